// Builders shared by the catalog tests: entries with defaults, record lines as the encoder writes
// them, and hand-written generations in a temporary catalog folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "media/facet_catalog_index.hpp"
#include "support/temp_dir.hpp"

namespace catalog_test {

namespace fs = std::filesystem;
namespace fc = facet_catalog_index;

// One object shared by the test files that include this header. It is a string_view, so entry()
// has to build a std::string from it.
inline constexpr std::string_view asset_id = "fac_asset_123e4567-e89b-42d3-a456-426614174000";
// scan_a, scan_b and generation are each 64 characters long and differ from one another, so
// records of one scan can be told from those of another.
inline const std::string scan_a = std::string(64, 'a');
inline const std::string scan_b = std::string(64, 'b');
inline const std::string generation = std::string(64, 'c');

inline fc::CatalogEntry entry(std::string key, std::uint64_t bytes = 3) {
  fc::CatalogEntry e;
  // Must come before the key is moved on the next line, or the location would be built from a
  // moved-from string. entry("k") gives "p/k.png".
  e.location = "p/" + key + ".png";
  e.key = std::move(key);
  e.observation = {.byte_length = bytes, .modified_ns = "1", .file_identity = "2:3", .change_token = "4:5"};
  e.verified_fingerprint = "sha256:" + std::string(64, '0');
  e.asset_id = std::string(asset_id);
  // Same number as the observed length above, so an entry looks unchanged since its verification
  // unless a test edits one of the two.
  e.verified_byte_length = bytes;
  e.verified_at = "2026-12-15T00:00:00.000Z";
  e.hash_version = "sha256-v1";
  return e;
}

// Calls value() without a check, so the record has to be one the encoder accepts. The newline
// closes the record, which lets a segment be made by joining lines.
inline std::string line(const fc::SegmentRecord& record) {
  return fc::compact(fc::encode_record(record)).value() + "\n";
}
inline std::string upsert_line(const std::string& scan, const fc::CatalogEntry& e) {
  return line({.kind = fc::RecordKind::upsert, .scan_id = scan, .entry = e});
}
inline std::string tombstone_line(const std::string& scan, const std::string& key) {
  return line({.kind = fc::RecordKind::tombstone, .scan_id = scan, .key = key});
}
inline std::string complete_line(const std::string& scan) {
  return line({.kind = fc::RecordKind::complete_scan, .scan_id = scan});
}
inline fc::Operation upsert_op(const fc::CatalogEntry& e) {
  return {.kind = fc::OperationKind::upsert, .entry = e};
}
inline fc::Operation tombstone_op(std::string key) {
  return {.kind = fc::OperationKind::tombstone, .key = std::move(key)};
}
inline fc::Operation observe_op(std::string key) {
  return {.kind = fc::OperationKind::observe, .key = std::move(key)};
}
// Sets no scan id, unlike the three line builders above; a binding revision, a session id and a
// runtime epoch stand in its place.
inline std::string delta_line(const std::vector<fc::Operation>& operations) {
  return line({.kind = fc::RecordKind::delta,
               .binding_revision = 1,
               .authority_session_id = std::string(20, 's'),
               .runtime_epoch = "facet_runtime_epoch_1",
               .operations = operations});
}

// A catalog folder with one generation named `generation` written by hand.
struct HandCatalog {
  // Has to stay the first member: catalog is initialised from dir, and gen from catalog, in the
  // order of declaration.
  test_support::TempDir dir;
  fs::path catalog = dir.path() / "catalog";
  fs::path gen = catalog / "generations" / generation;

  // Creates the folders only. Until current() is called there is no CURRENT file, which lets a
  // test look at that state too.
  HandCatalog() { fs::create_directories(gen); }
  void segment(std::uint64_t ordinal, std::string_view bytes) const {
    test_support::write_file(gen / fc::segment_file_name(ordinal), bytes);
  }
  // The default is the generation's name and a newline; pass other bytes for a pointer that is
  // damaged or names something else.
  void current(std::string_view bytes = generation + "\n") const {
    test_support::write_file(catalog / "CURRENT", bytes);
  }
};

// Every regular file below a folder with its bytes, for "nothing changed" checks.
inline std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // Tested first because is_regular_file() follows links, so a link to a file would otherwise be
    // recorded as a file.
    if (it->is_symlink()) {
      files.emplace_back(it->path().string(), "(link)");
    } else if (it->is_regular_file()) {
      files.emplace_back(it->path().string(), test_support::read_file(it->path()));
    } else if (!it->is_directory()) {
      files.emplace_back(it->path().string(), "(special)");
    }
  }
  // Directory order is unspecified, so two snapshots of an unchanged folder compare equal only
  // once sorted.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace catalog_test
