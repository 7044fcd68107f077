// Crystal index of the open vault: a device-local SQLite projection of the vault's crystal notes
// (one row per crystal, one per crystal and domain, one per connection edge, one stat row per
// indexed file), the refresh operations that keep it current, its queries and summaries, and the
// long-lived service `CrystalIndexState` with the module functions behind its twelve commands.
//
// Invariants:
//   1. The vault's notes are the truth; the index can be cleared and rebuilt at any time. Rows are
//      keyed by the note's path relative to the vault root ("/" separators), so a moved vault
//      keeps its rows; rows read back carry the absolute path again.
//   2. Each crystal is written in its own transaction together with its domain and edge rows, so
//      no reader sees half of a crystal. Foreign keys are declarations only: every removal
//      removes the domain and edge rows itself.
//   3. The logic version "v8_relative_path_keys" names the rules the rows were made under; an
//      opening that finds another value empties the crystal tables and the stat rows, and only a
//      full build writes the value again (with the integrity seal before it).
//   4. Lock order: the service lock of `CrystalIndexState`, then (in the query commands) the
//      private-folder registry's read lock, then the store's connection lock. A poisoned
//      connection lock fails every operation of that store until the next open replaces it.
//   5. Notes inside private folders are indexed like any other note; the query commands remove
//      them from every answer, before paging, so offset and limit count what the caller sees.
//
// Workload: a plan scan at every vault opening (one stat and one indexed lookup per unchanged
// note), single-note refreshes as notes change, an occasional full build, and paged reads of up
// to 500 rows from the memory views.
#pragma once

#include "common/poison_mutex.hpp"
#include "common/result.hpp"
#include "common/sqlite.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace command {
class AppHandle;
}
namespace sanctum {
class CfpSanctumState;
struct SanctumPathFilter;
}  // namespace sanctum

namespace crystal_index {

inline constexpr std::string_view logic_version = "v8_relative_path_keys";
inline constexpr std::string_view integrity_seal_key = "crystal_index.integrity_seal_v1";
inline constexpr std::string_view logic_version_key = "crystal_index.logic_version";

// ---- Crystal notes ----

// One crystal. JSON (`entry_json`): the fields in this order, under their own names; confidence
// with the shortest digits that give back the 32-bit value (null when infinite).
struct CrystalIndexEntry {
  std::string file_path;
  std::string revision_marker;  // "sha256:" and the first 16 hex digits of the file's digest
  std::string crystal_type;     // "blueprint", "isotope", "capture", "crystal", "log" or "wip"
  std::string status = "active";
  float confidence = 0.5f;
  std::vector<std::string> domain;
  std::vector<std::string> connections;  // connection names, then parent ids; no repeats
  std::string quor_id;
  std::vector<std::string> lineage_parents;
  std::string title;
  std::string created_at;
  std::string updated_at;
  std::string lineage_source;
  std::string original_file;
  std::string origin_source;  // without wikilink brackets
};

bool is_crystal_type(std::string_view type);

// The note's record, or none when it is not a crystal (unreadable, front matter that does not
// parse or is not a mapping, no `type` among the six, gone before it was hashed). Never fails.
std::optional<CrystalIndexEntry> extract_entry_from_file(const std::filesystem::path& path);

// "sha256:" and the first 16 lower-case hex digits of the digest of the file's bytes.
// Error: "read {}: {}" (the quoted path, the system's text).
[[nodiscard]] common::Result<std::string, std::string> compute_revision_marker(const std::filesystem::path& path);

// "[[x]]" (at least 4 bytes) gives "x"; any other text is returned unchanged.
std::string strip_outer_wikilink(std::string_view text);

// The creation time a "Crystal_YYYYMMDDhhmmss..." file stem names, as "YYYY-MM-DDThh:mm:ssZ";
// none unless the digits after "Crystal_" are exactly 14 with month 1-12 and day 1-31.
std::optional<std::string> created_at_from_stem(std::string_view stem);

// ---- Records ----

struct CrystalIndexHealth {
  bool bootstrapped = true;
  std::string db_path;
  std::uint64_t count = 0;
  std::optional<std::string> integrity_seal;
  bool logic_version_stale = false;
};

struct CrystalBuildReport {
  std::uint64_t indexed = 0;      // crystals written
  std::uint64_t skipped = 0;      // walked files that are not crystals (or cannot be stored)
  std::uint64_t total_files = 0;  // Markdown files walked
};

struct CrystalScanPlan {
  std::vector<std::string> needs_work;   // in request order
  std::vector<std::string> stale_paths;  // ascending by bytes
  std::uint32_t stat_skipped = 0;
  std::uint32_t missing = 0;
};

// The filter record of `crystal_index_query`. Absent (or null) fields constrain nothing; an
// empty list constrains nothing either.
struct CrystalQuery {
  std::optional<std::vector<std::string>> status;
  std::optional<std::vector<std::string>> crystal_type;
  std::optional<std::vector<std::string>> domain;
  std::optional<float> confidence_min;
  std::optional<float> confidence_max;
  std::optional<std::string> created_after;
  std::optional<std::string> created_before;
  std::optional<std::string> sort;      // "created_desc" (default), "conf_desc", "title_asc"
  std::optional<std::uint32_t> limit;   // 500 when absent, at most 5000
  std::optional<std::uint32_t> offset;  // 0 when absent
};

struct AdjacencyNeighbor {
  std::string token;
  std::optional<std::string> file_path;  // none when no note answers the token
  std::optional<std::string> title;
};

struct CrystalAdjacency {
  std::string file_path;  // the path as asked
  std::string basename;
  std::vector<AdjacencyNeighbor> forward;
  std::vector<AdjacencyNeighbor> reverse;
};

struct CrystalIndexStats {
  std::uint32_t total = 0;
  std::uint32_t domains = 0;
  std::uint32_t today = 0;
};

// (domain, number of visible notes carrying it), sorted by the ASCII-lower-cased domain, then
// by the domain's bytes.
using DomainSummary = std::vector<std::pair<std::string, std::uint32_t>>;

// Record readers and writers (keys literal, in record order).
[[nodiscard]] common::Result<CrystalQuery, std::string> decode_crystal_query(const nlohmann::ordered_json& value);
nlohmann::ordered_json entry_json(const CrystalIndexEntry& entry);
nlohmann::ordered_json health_json(const CrystalIndexHealth& health);
nlohmann::ordered_json build_report_json(const CrystalBuildReport& report);
nlohmann::ordered_json scan_plan_json(const CrystalScanPlan& plan);
nlohmann::ordered_json adjacency_json(const CrystalAdjacency& adjacency);
nlohmann::ordered_json stats_json(const CrystalIndexStats& stats);
nlohmann::ordered_json domain_summary_json(const DomainSummary& summary);

// ---- The store ----

// One vault's `index.db` behind its connection lock. Every operation takes the lock for its SQL
// and answers one error text, leaving the database as it was (transactions are rolled back).
class CrystalIndexStore {
 public:
  using Guard = common::PoisonMutex::Guard;

  // One opening attempt. Errors: "Failed to mkdir {}: {}", "Failed to open SQLite at {}: {}",
  // "Failed to set WAL mode: {}", "Failed to set synchronous mode: {}", "Failed to create
  // schema: {}", "read index logic version failed: {}", the reset's texts, "Failed to create v3
  // projection schema: {}", "integrity probe failed: {}".
  [[nodiscard]] static common::Result<std::unique_ptr<CrystalIndexStore>, std::string> open_inner_at(
      const std::string& vault_root, const std::filesystem::path& index_dir);
  // One attempt; when its error is corruption, the database files are removed,
  // "[CrystalIndex] corrupted db discarded, rebuilding (free): {}" is printed and one more
  // attempt decides.
  [[nodiscard]] static common::Result<std::unique_ptr<CrystalIndexStore>, std::string> open_or_create_at(
      const std::string& vault_root, const std::filesystem::path& index_dir);

  CrystalIndexStore(const CrystalIndexStore&) = delete;
  CrystalIndexStore& operator=(const CrystalIndexStore&) = delete;

  const std::filesystem::path& db_path() const { return db_path_; }
  const std::string& vault_root() const { return vault_root_; }

  // Row operations.
  [[nodiscard]] common::Result<void, std::string> upsert(const CrystalIndexEntry& entry);
  [[nodiscard]] common::Result<void, std::string> remove(std::string_view path);  // `delete`
  [[nodiscard]] common::Result<void, std::string> clear();
  [[nodiscard]] common::Result<std::uint64_t, std::string> count();
  [[nodiscard]] common::Result<void, std::string> record_stat(std::string_view path,
                                                              std::string_view revision_marker);
  [[nodiscard]] common::Result<std::optional<std::string>, std::string> read_integrity_seal();
  [[nodiscard]] common::Result<void, std::string> write_integrity_seal(std::string_view value);
  [[nodiscard]] common::Result<bool, std::string> logic_version_stale();
  [[nodiscard]] common::Result<void, std::string> write_logic_version();
  [[nodiscard]] common::Result<CrystalIndexHealth, std::string> health();

  // Vault-relative key of a path (the path itself when it lies outside the vault root), and the
  // absolute path of a key.
  std::string key_of(std::string_view path) const;
  std::string abs_of(std::string_view key) const;

  // Refresh (full build, single-note refresh, plan scan).
  [[nodiscard]] common::Result<CrystalBuildReport, std::string> build_index();
  [[nodiscard]] common::Result<bool, std::string> upsert_path(std::string_view path);
  [[nodiscard]] common::Result<CrystalScanPlan, std::string> plan_changed_with_content_verify(
      const std::vector<std::string>& paths, bool verify);

  // Queries.
  [[nodiscard]] common::Result<std::vector<CrystalIndexEntry>, std::string> query_by_filters(
      const CrystalQuery& query);
  // As `query_by_filters` with the rows inside private folders removed before paging: a hidden
  // row is neither returned nor counted by `offset` and `limit`.
  [[nodiscard]] common::Result<std::vector<CrystalIndexEntry>, std::string> query_by_filters_public(
      const CrystalQuery& query, const sanctum::SanctumPathFilter& filter);
  [[nodiscard]] common::Result<std::vector<CrystalIndexEntry>, std::string> query_by_terms(
      const std::vector<std::string>& terms, std::size_t limit);
  [[nodiscard]] common::Result<CrystalAdjacency, std::string> query_adjacency(std::string_view path);
  [[nodiscard]] common::Result<std::vector<CrystalIndexEntry>, std::string> query_by_origin(
      std::string_view origin);
  [[nodiscard]] common::Result<std::vector<CrystalIndexEntry>, std::string> query_by_original_file(
      std::string_view asset);
  [[nodiscard]] common::Result<std::optional<CrystalIndexEntry>, std::string> get(std::string_view path);
  // What `get` answers for each path, in order, with one statement for all of them.
  std::vector<common::Result<std::optional<CrystalIndexEntry>, std::string>> get_each(
      const std::vector<std::string>& paths);

  // Summaries over the rows outside private folders.
  [[nodiscard]] common::Result<CrystalIndexStats, std::string> stats_filtered(
      std::string_view today_prefix, const sanctum::SanctumPathFilter& filter);
  [[nodiscard]] common::Result<DomainSummary, std::string> domain_summary_filtered(
      const sanctum::SanctumPathFilter& filter);

  // Tests only: marks the connection lock as if an operation had failed inside it.
  void poison_connection_for_test() { mutex_.poison_for_test(); }

 private:
  CrystalIndexStore(std::filesystem::path db_path, std::string vault_root, common::sqlite::Database db);

  // "Mutex poisoned: {}" while the connection lock is poisoned.
  [[nodiscard]] common::Result<Guard, std::string> lock_connection();
  [[nodiscard]] common::Result<std::optional<CrystalIndexEntry>, std::string> get_locked(const Guard& guard,
                                                                                         std::string_view path);
  [[nodiscard]] common::Result<void, std::string> upsert_locked(const Guard& guard,
                                                                const CrystalIndexEntry& entry);
  [[nodiscard]] common::Result<void, std::string> record_stat_locked(const Guard& guard, std::string_view path,
                                                                     std::string_view revision_marker);

  std::filesystem::path db_path_;
  std::string vault_root_;  // exactly as the open command received it
  common::PoisonMutex mutex_;
  common::sqlite::Database db_;  // guarded by mutex_
};

// ---- The service ----

// One lock (the service lock) around the store of the vault opened last; empty until the first
// successful open.
class CrystalIndexState {
 public:
  using Guard = common::PoisonMutex::Guard;

  CrystalIndexState() = default;
  CrystalIndexState(const CrystalIndexState&) = delete;
  CrystalIndexState& operator=(const CrystalIndexState&) = delete;

  // The service lock; a poison mark is recovered (with the "[CrystalIndexStore] Recovering from
  // poisoned mutex" line) and the store is used as found.
  // Carries on past a failed holder without a word; the open command reports the recovery.
  Guard lock();
  Guard lock_recovering();
  // For readers that must not use a store a failed holder may have left half-changed (recall's
  // crystal layer): refuses while the poison mark is set and leaves the mark in place.
  [[nodiscard]] common::Result<Guard, common::Poisoned> lock_unless_poisoned();
  // The store, or null before the first successful open.
  CrystalIndexStore* store_locked(const Guard& guard);
  // Installs a newly opened store; the old one and its connection close.
  void install_locked(const Guard& guard, std::unique_ptr<CrystalIndexStore> store);

  // "ready", "not-open", "unavailable" (service lock poisoned), or from a failed health check
  // "permission-denied", "missing" or "corrupt". Neither a path nor an error text leaves it.
  std::string_view settings_redacted_status();

  // Tests only.
  void poison_for_test() { mutex_.poison_for_test(); }

 private:
  common::PoisonMutex mutex_;
  std::unique_ptr<CrystalIndexStore> store_;  // guarded by mutex_
};

// Private rows out of query answers, keeping the order of the rest.
void retain_public_crystal_rows(std::vector<CrystalIndexEntry>& rows, const sanctum::SanctumPathFilter& filter);
void retain_public_adjacency(std::vector<AdjacencyNeighbor>& neighbors, const sanctum::SanctumPathFilter& filter);

// ---- The commands' module functions ----

inline constexpr std::string_view not_opened = "Crystal index not opened";
inline constexpr std::string_view build_not_opened =
    "Crystal index not opened \xE2\x80\x94 call crystal_index_open_vault first";

// Opens (or reopens) the vault's index on the blocking pool and installs it; a failed open keeps
// the previous store. Errors: the application-data, local-directory and opening texts, "Spawn
// error: {}".
[[nodiscard]] common::Result<CrystalIndexHealth, std::string> crystal_index_open_vault(
    const command::AppHandle& app, CrystalIndexState& state, const std::string& vault_path);
[[nodiscard]] common::Result<CrystalBuildReport, std::string> crystal_index_build(CrystalIndexState& state);
[[nodiscard]] common::Result<bool, std::string> crystal_index_upsert(CrystalIndexState& state,
                                                                     const std::string& file_path);
[[nodiscard]] common::Result<void, std::string> crystal_index_remove(CrystalIndexState& state,
                                                                     const std::string& file_path);
[[nodiscard]] common::Result<CrystalScanPlan, std::string> crystal_index_plan_scan(
    CrystalIndexState& state, const std::vector<std::string>& file_paths, std::optional<bool> verify_indexed);
[[nodiscard]] common::Result<CrystalIndexHealth, std::string> crystal_index_health(CrystalIndexState& state);

[[nodiscard]] common::Result<std::vector<CrystalIndexEntry>, std::string> crystal_index_query(
    CrystalIndexState& state, const sanctum::CfpSanctumState& sanctum, const CrystalQuery& q);
[[nodiscard]] common::Result<CrystalIndexStats, std::string> crystal_index_stats(
    CrystalIndexState& state, const sanctum::CfpSanctumState& sanctum, const std::string& today_iso_prefix);
[[nodiscard]] common::Result<DomainSummary, std::string> crystal_index_domain_summary(
    CrystalIndexState& state, const sanctum::CfpSanctumState& sanctum);
[[nodiscard]] common::Result<CrystalAdjacency, std::string> crystal_index_adjacency(
    CrystalIndexState& state, const sanctum::CfpSanctumState& sanctum, const std::string& file_path);
[[nodiscard]] common::Result<std::vector<CrystalIndexEntry>, std::string> crystal_index_by_origin(
    CrystalIndexState& state, const sanctum::CfpSanctumState& sanctum, const std::string& origin_path);
// One answer per origin, in their order, each as `crystal_index_by_origin` gives it, under one hold
// of the index (a project's members are looked up together, not a round trip each). More than
// `max_origin_batch` origins is refused before the index is read.
inline constexpr std::size_t max_origin_batch = 4096;
[[nodiscard]] common::Result<std::vector<std::vector<CrystalIndexEntry>>, std::string> crystal_index_by_origins(
    CrystalIndexState& state, const sanctum::CfpSanctumState& sanctum,
    const std::vector<std::string>& origin_paths);
[[nodiscard]] common::Result<std::vector<CrystalIndexEntry>, std::string> crystal_index_by_original_file(
    CrystalIndexState& state, const sanctum::CfpSanctumState& sanctum, const std::string& asset_path);

}  // namespace crystal_index
