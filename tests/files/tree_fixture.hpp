// What the move and rename tests share: a vault with one private folder, entry revisions read from
// disk, outcome texts and the NFC/NFD spellings of one name.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "files/outcome_text.hpp"
#include "files/vault_capabilities.hpp"
#include "files/vault_paths.hpp"
#include "files/vault_structure.hpp"
#include "support/temp_dir.hpp"
#include "vault/sanctum.hpp"

namespace tree_fixture {

inline const std::string nfc_cafe = "caf\xC3\xA9";   // U+00E9
inline const std::string nfd_cafe = "cafe\xCC\x81";  // e + U+0301

using files_test::outcome_text;

inline std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) found.push_back(it->path());
  }
  return found;
}

// A vault whose "Journal" folder is private.
struct TreeVault {
  test_support::TempDir dir;
  std::filesystem::path path = dir / "vault";
  sanctum::SanctumPathFilter filter;
  TreeVault() {
    std::filesystem::create_directories(path / "Journal");
    filter = {path.string(), {(path / "Journal").string()}};
  }
  std::string entry(const std::string& relative) const {
    struct stat metadata {};
    EXPECT_EQ(::lstat((path / relative).c_str(), &metadata), 0) << relative;
    return vault_capabilities::entry_revision(relative, S_ISDIR(metadata.st_mode) ? "folder" : "file", metadata);
  }
};

// A vault with "Notes" and "Archive" and the private folder "Private", its root canonical so that
// paths read back from receipts compare equal.
struct ArchiveVault {
  test_support::TempDir dir;
  std::filesystem::path root;
  sanctum::SanctumPathFilter filter;
  ArchiveVault() {
    std::filesystem::create_directories(dir / "vault" / "Private");
    std::filesystem::create_directories(dir / "vault" / "Notes");
    std::filesystem::create_directories(dir / "vault" / "Archive");
    root = std::filesystem::canonical(dir / "vault");
    filter = {root.string(), {(root / "Private").string()}};
  }
  std::filesystem::path receipts(const char* kind = "copy") const {
    return root / ".quorvantis_sys" / "foundry-recovery" / kind;
  }
  static vault_capabilities::Components components_of(const std::string& relative) {
    return relative == "." ? vault_capabilities::Components{}
                           : vault_capabilities::normalize_relative(relative, false).value();
  }
  std::string entry_revision(const std::string& relative) const {
    struct stat metadata {};
    ::lstat((root / relative).c_str(), &metadata);
    return vault_capabilities::entry_revision(relative, S_ISDIR(metadata.st_mode) ? "folder" : "file", metadata);
  }
  std::string tree_revision(const std::string& relative, const char* space = "master") const {
    const std::filesystem::path folder = relative == "." ? root : root / relative;
    return vault_capabilities::parent_tree_revision(folder, components_of(relative), space, filter).value();
  }
};

}  // namespace tree_fixture
