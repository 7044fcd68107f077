// Change baseline of the open vault: for each note it has been shown, the note's size,
// modification time and SHA-256 as they were when last seen, so a scan can say which notes are
// new or changed since. Despite its name it does not index isotope trait files: it feeds the UI's
// change producer, which seeds it once per vault and then scans what the watcher reports.
//
// Invariants:
//   1. Rows are keyed by the note's path relative to the vault root ("/" separators), so a moved
//      vault keeps its baseline; the key rule in force is stamped in `meta` ("rel_v2"), and an
//      opening that finds another stamp empties the baseline and removes its seal.
//   2. Stat first: a note whose size and modification time (ms) equal its row is never read; only
//      a moved stat is hashed, and only a real change of content is reported.
//   3. A scan or seed records each row as its own write and writes the seal only after its last
//      path; one that fails midway keeps the rows it wrote and writes no seal.
//   4. Lock order: the service lock of `IsotopeIndexState`, then the store's connection lock,
//      which is held per statement group and never across hashing.
#pragma once

#include "common/poison_mutex.hpp"
#include "common/result.hpp"
#include "common/sqlite.hpp"
#include "indexes/index_db.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace command {
class AppHandle;
}

namespace isotope_index {

inline constexpr std::string_view key_schema_key = "isotope_index.key_schema";
inline constexpr std::string_view key_schema = "rel_v2";
inline constexpr std::string_view integrity_seal_key = "isotope_index.integrity_seal_v1";

struct IsotopeScanResult {
  std::vector<std::string> changed;  // as the caller gave them, in the caller's order
  std::uint32_t stat_skipped = 0;
  std::uint32_t hash_skipped = 0;
  std::uint32_t missing = 0;
};

struct IsotopeSeedResult {
  std::uint64_t seeded = 0;
  std::uint64_t skipped = 0;
  std::uint64_t total = 0;
};

struct IsotopeIndexHealth {
  bool bootstrapped = true;
  std::string db_path;
  std::uint64_t count = 0;
  std::optional<std::string> integrity_seal;
};

nlohmann::ordered_json scan_result_json(const IsotopeScanResult& result);
nlohmann::ordered_json seed_result_json(const IsotopeSeedResult& result);
nlohmann::ordered_json health_json(const IsotopeIndexHealth& health);

// SHA-256 of the whole file as 64 lower-case hex digits; none when it cannot be read (a folder,
// a missing file, no permission).
std::optional<std::string> hash_file_raw(const std::filesystem::path& path);

class IsotopeIndexStore {
 public:
  using Guard = common::PoisonMutex::Guard;

  // One opening attempt. Errors: the texts of the shared opening steps, "Failed to create
  // schema: {}", "integrity probe failed: {}", "read key_schema failed: {}", "key-schema
  // migration wipe failed: {}", "key-schema migration seal wipe failed: {}", "key-schema
  // migration stamp failed: {}".
  [[nodiscard]] static common::Result<std::unique_ptr<IsotopeIndexStore>, std::string> open_inner_at(
      const std::string& vault_root, const std::filesystem::path& index_dir);
  // With the discard-and-rebuild of a corrupt database ("[IsotopeIndex] corrupted db discarded,
  // rebuilding baseline (free): {}" on standard output).
  [[nodiscard]] static common::Result<std::unique_ptr<IsotopeIndexStore>, std::string> open_or_create_at(
      const std::string& vault_root, const std::filesystem::path& index_dir);

  IsotopeIndexStore(const IsotopeIndexStore&) = delete;
  IsotopeIndexStore& operator=(const IsotopeIndexStore&) = delete;

  const std::filesystem::path& db_path() const { return db_path_; }
  const std::string& vault_root() const { return vault_root_; }

  std::string key_of(std::string_view path) const;
  // Error: "record failed: {}".
  [[nodiscard]] common::Result<void, std::string> record(std::string_view path, std::uint64_t size,
                                                         std::int64_t mtime_ms, std::string_view content_hash);
  // Errors: "get_row failed: {}", "record failed: {}", "write_integrity_seal failed: {}".
  [[nodiscard]] common::Result<IsotopeScanResult, std::string> scan(const std::vector<std::string>& paths);
  // Errors: "record failed: {}", "write_integrity_seal failed: {}".
  [[nodiscard]] common::Result<IsotopeSeedResult, std::string> seed(const std::vector<std::string>& paths);
  // Errors: "count failed: {}", "read_integrity_seal failed: {}".
  [[nodiscard]] common::Result<IsotopeIndexHealth, std::string> health();
  [[nodiscard]] common::Result<std::optional<std::string>, std::string> read_integrity_seal();
  [[nodiscard]] common::Result<void, std::string> write_integrity_seal(std::string_view value);

  // Tests only: marks the connection lock as if an operation had failed inside it.
  void poison_connection_for_test() { mutex_.poison_for_test(); }

 private:
  struct Row {
    std::int64_t size = 0;
    std::int64_t mtime_ms = 0;
    std::string content_hash;
  };

  IsotopeIndexStore(std::filesystem::path db_path, std::string vault_root, common::sqlite::Database db);
  // "Mutex poisoned: {}" while the connection lock is poisoned.
  [[nodiscard]] common::Result<Guard, std::string> lock_connection();
  [[nodiscard]] common::Result<std::optional<Row>, std::string> get_row(std::string_view key);

  std::filesystem::path db_path_;
  std::string vault_root_;  // the `vaultPath` of the open command, unchanged
  common::PoisonMutex mutex_;
  common::sqlite::Database db_;  // guarded by mutex_
};

// One lock (the service lock) around the store of the vault opened last.
class IsotopeIndexState {
 public:
  using Guard = common::PoisonMutex::Guard;

  IsotopeIndexState() = default;
  IsotopeIndexState(const IsotopeIndexState&) = delete;
  IsotopeIndexState& operator=(const IsotopeIndexState&) = delete;

  // A poison mark is recovered with the "[IsotopeIndexStore] Recovering from poisoned mutex"
  // line and the store is used as found.
  // Carries on past a failed holder without a word; the open command reports the recovery.
  Guard lock();
  Guard lock_recovering();
  IsotopeIndexStore* store_locked(const Guard& guard);
  void install_locked(const Guard& guard, std::unique_ptr<IsotopeIndexStore> store);

 private:
  common::PoisonMutex mutex_;
  std::unique_ptr<IsotopeIndexStore> store_;  // guarded by mutex_
};

inline constexpr std::string_view scan_not_opened = "Isotope index not opened";
inline constexpr std::string_view seed_not_opened =
    "Isotope index not opened \xE2\x80\x94 call isotope_index_open_vault first";

[[nodiscard]] common::Result<IsotopeIndexHealth, std::string> isotope_index_open_vault(
    const command::AppHandle& app, IsotopeIndexState& state, const std::string& vault_path);
[[nodiscard]] common::Result<IsotopeSeedResult, std::string> isotope_index_seed(
    IsotopeIndexState& state, const std::vector<std::string>& file_paths);
[[nodiscard]] common::Result<IsotopeScanResult, std::string> isotope_index_scan(
    IsotopeIndexState& state, const std::vector<std::string>& file_paths);

}  // namespace isotope_index
