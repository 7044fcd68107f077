// What the move and rename tests share: a vault with one private folder, entry revisions read from
// disk, outcome texts and the NFC/NFD spellings of one name.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cfp/sanctum.hpp"
#include "files/vault_capabilities.hpp"
#include "files/vault_paths.hpp"
#include "support/temp_dir.hpp"

namespace tree_fixture {

inline const std::string nfc_cafe = "caf\xC3\xA9";   // U+00E9
inline const std::string nfd_cafe = "cafe\xCC\x81";  // e + U+0301

template <typename T>
std::string outcome_text(const vault_capabilities::Outcome<T>& outcome) {
  return outcome.ok() ? "ok" : outcome.error().error_code + ": " + outcome.error().message;
}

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
  cfp::sanctum::SanctumPathFilter filter;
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

}  // namespace tree_fixture
