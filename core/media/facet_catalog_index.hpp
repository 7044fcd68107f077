// The media catalog: a device-local list of the vault's verified media files.
//
// The catalog lives in the vault's "facet-catalog" folder as generations of append-only segment
// files. "CURRENT" names the current generation; each generation folder holds "TAIL" (the next
// free segment ordinal) and numbered segments of newline-separated compact JSON records; folding
// a generation's records in ordinal order gives the live entries. "DELTA_BINDING.json" names the
// one authority session that may append delta segments outside a scan.
//
// Invariants:
//   1. A published file is never rewritten: segments are created once (a rename that refuses an
//      existing name); "CURRENT", "TAIL" and the binding are replaced whole by rename.
//   2. "TAIL" moves before the segment it announces is written, so an interrupted write leaves a
//      gap in the ordinals, never a reused one.
//   3. A scan's tombstones take effect only at its "complete_scan" marker, so an interrupted scan
//      can add and refresh entries but never remove one; a delta's tombstones apply at once.
//   4. A new folder is flushed into its parent before any file names it, and "CURRENT" is written
//      only after the first segment of its generation is on disk.
//   5. Every failure is one bare "FACET_CATALOG_" code; reading never repairs or removes a file.
//
// Locks: one runtime lock (`FacetCatalogIndexState`) serialises every catalog command of the
// process, and a complete scan holds it for its whole run. The completion registry
// (`FacetCatalogCompleteState`) has its own lock and each gate its own; order: registry before
// gate, runtime before gate, and nothing takes the runtime lock while holding either. Across
// processes a non-waiting flock on the catalog folder keeps writers and deltas apart.
//
// Workload: files are small and read whole (a segment at most 1049600 bytes, "CURRENT" 192,
// "TAIL" 32, the binding 1024); large catalogs spread over many segments and are folded record
// by record, keeping only the live entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/poison_mutex.hpp"
#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace facet_foundation {
class FacetVaultAuthorityState;
}

namespace facet_catalog_index {

// ---- Error words ----

inline constexpr std::string_view catalog_io = "FACET_CATALOG_IO";
inline constexpr std::string_view catalog_corrupt = "FACET_CATALOG_CORRUPT";
inline constexpr std::string_view catalog_invalid_request = "FACET_CATALOG_INVALID_REQUEST";
inline constexpr std::string_view catalog_writer_busy = "FACET_CATALOG_WRITER_BUSY";
inline constexpr std::string_view catalog_session_not_found = "FACET_CATALOG_SESSION_NOT_FOUND";
inline constexpr std::string_view catalog_delta_maintenance_required = "FACET_CATALOG_DELTA_MAINTENANCE_REQUIRED";
inline constexpr std::string_view catalog_stale_runtime_epoch = "FACET_CATALOG_STALE_RUNTIME_EPOCH";
inline constexpr std::string_view catalog_stale_cursor = "FACET_CATALOG_STALE_CURSOR";
inline constexpr std::string_view catalog_cancelled = "FACET_CATALOG_CANCELLED";
inline constexpr std::string_view catalog_clear_failed = "FACET_CATALOG_CLEAR_FAILED";

template <typename T>
using Result = common::Result<T, std::string>;

// ---- Limits ----

inline constexpr std::uint64_t max_safe_integer = (std::uint64_t{1} << 53) - 1;
inline constexpr std::size_t max_segment_file_bytes = 1049600;
inline constexpr std::size_t max_content_bytes = 1048576;
inline constexpr std::size_t delta_overhead_bytes = 1024;
inline constexpr std::size_t max_records_per_segment = 256;
inline constexpr std::size_t max_operations = 256;
inline constexpr std::size_t max_current_bytes = 192;
inline constexpr std::size_t max_tail_bytes = 32;
inline constexpr std::size_t max_binding_bytes = 1024;
inline constexpr std::size_t max_key_bytes = 512;
inline constexpr std::size_t max_location_bytes = 16384;

// ---- Records ----

struct CatalogObservation {
  std::uint64_t byte_length = 0;               // 0..2^53-1
  std::optional<std::string> modified_ns{};    // 1 to 64 bytes when present
  std::optional<std::string> file_identity{};  // 1 to 512 bytes when present
  std::optional<std::string> change_token{};   // 1 to 512 bytes when present
  bool operator==(const CatalogObservation&) const = default;
};

struct CatalogEntry {
  std::string key{};       // 1 to 512 bytes; one live entry per key
  std::string location{};  // vault-relative path
  CatalogObservation observation{};
  std::string verified_fingerprint{};      // "sha256:" + 64 lower-case hex digits
  std::string asset_id{};                  // "fac_asset_" + lower-case v4 UUID
  std::uint64_t verified_byte_length = 0;  // equals observation.byte_length
  std::string verified_at{};               // 1 to 128 bytes
  std::string hash_version{};              // "sha256-v1"
  bool operator==(const CatalogEntry&) const = default;
};

// A delta's or a checkpoint's operation. `entry` is set for an upsert only; `key` for the other
// two kinds. Deltas take upserts and tombstones, checkpoints upserts and observes.
enum class OperationKind { upsert, tombstone, observe };
struct Operation {
  OperationKind kind = OperationKind::upsert;
  std::optional<CatalogEntry> entry{};
  std::string key{};
  // The operation's catalog key: the entry's key for an upsert.
  const std::string& catalog_key() const { return entry ? entry->key : key; }
};

enum class RecordKind { upsert, tombstone, complete_scan, delta };
struct SegmentRecord {
  RecordKind kind = RecordKind::upsert;
  std::uint32_t schema_version = 1;
  std::string scan_id{};                     // all but delta
  std::optional<CatalogEntry> entry{};       // upsert
  std::string key{};                         // tombstone
  std::uint32_t binding_schema_version = 1;  // delta
  std::uint64_t binding_revision = 0;        // delta
  std::string authority_session_id{};        // delta
  std::string runtime_epoch{};               // delta
  std::vector<Operation> operations{};       // delta
};

struct DeltaPersistentBinding {
  std::uint32_t schema_version = 1;
  std::string authority_session_id{};
  std::string runtime_epoch{};
  std::uint64_t revision = 1;  // 1..2^53-1
  bool operator==(const DeltaPersistentBinding&) const = default;
};

struct WriteMetrics {
  std::uint64_t checkpoint_count = 0;
  std::uint64_t content_segments_written = 0;
  std::uint64_t serialized_operation_bytes = 0;
  std::uint64_t index_bytes_written = 0;
  std::uint64_t full_catalog_rewrites = 0;
  std::uint64_t tombstone_count = 0;
  WriteMetrics& operator+=(const WriteMetrics& other);
  bool operator==(const WriteMetrics&) const = default;
};

// ---- Validation and encoding (errors: "FACET_CATALOG_INVALID_REQUEST") ----

bool valid_fingerprint(std::string_view text);
[[nodiscard]] Result<void> validate_relative_location(std::string_view location);
[[nodiscard]] Result<void> validate_entry(const CatalogEntry& entry);

struct OperationListSummary {
  std::uint64_t serialized_bytes = 0;  // S: the list as one compact JSON array
  std::uint64_t upserts = 0;
  std::uint64_t tombstones = 0;
};
[[nodiscard]] Result<OperationListSummary> validate_delta_operations(const std::vector<Operation>& operations);

nlohmann::ordered_json encode_entry(const CatalogEntry& entry);
nlohmann::ordered_json encode_operation(const Operation& operation);
nlohmann::ordered_json encode_record(const SegmentRecord& record);
nlohmann::ordered_json encode_binding(const DeltaPersistentBinding& binding);
// Compact text of one value; fails on text that is not UTF-8.
[[nodiscard]] Result<std::string> compact(const nlohmann::ordered_json& value);

// The bytes of a content segment: 1 to 256 non-delta records, each followed by "\n", at most
// 1 MiB.
[[nodiscard]] Result<std::string> encode_records(const std::vector<SegmentRecord>& records);
// The bytes of a delta segment: the one record and "\n", within S + 1024 and 1049600 bytes.
[[nodiscard]] Result<std::string> encode_delta_record(const SegmentRecord& record, std::uint64_t serialized_bytes);

// Readers of caller data, all "FACET_CATALOG_INVALID_REQUEST": required keys, a key twice
// refused, unknown keys ignored, integers within width; then the meaning checks.
[[nodiscard]] Result<CatalogEntry> decode_entry(const nlohmann::ordered_json& value);
[[nodiscard]] Result<std::vector<Operation>> decode_delta_operations(const nlohmann::ordered_json& value);
[[nodiscard]] Result<std::vector<Operation>> decode_checkpoint_operations(const nlohmann::ordered_json& value);

// One segment line; "FACET_CATALOG_CORRUPT" for anything but a well-formed, valid record.
[[nodiscard]] Result<SegmentRecord> decode_record_line(std::string_view line);
// "DELTA_BINDING.json" content; unknown keys refused. "FACET_CATALOG_CORRUPT".
[[nodiscard]] Result<DeltaPersistentBinding> decode_binding(std::string_view bytes);
[[nodiscard]] Result<void> validate_delta_binding(const DeltaPersistentBinding& binding);

// Unicode White_Space trimmed at both ends of valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);
// An optional "+" then 1 or more ASCII digits, fitting 64 bits.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

// ---- Tokens, paths and publication ----

// Two fresh version-4 UUIDs in simple form: 64 lower-case hex digits.
std::string opaque_token();

// "segment-" + ordinal zero-padded to 8 digits + ".ndjson".
std::string segment_file_name(std::uint64_t ordinal);
// <catalog>/generations/<name>; "FACET_CATALOG_CORRUPT" for a name that is not an OpaqueId.
[[nodiscard]] Result<std::filesystem::path> generation_dir(const std::filesystem::path& catalog,
                                                           std::string_view name);
[[nodiscard]] Result<std::filesystem::path> segment_path(const std::filesystem::path& catalog,
                                                         std::string_view name, std::uint64_t ordinal);
[[nodiscard]] Result<std::filesystem::path> generation_tail_path(const std::filesystem::path& catalog,
                                                                 std::string_view name);

enum class Replace { allowed, refused };
// ".<name>.<token>.tmp" beside the target, O_EXCL, mode 0600, file flush, rename (refusing an
// existing target for segments: "FACET_CATALOG_CORRUPT"), folder flush. Answers the byte count.
[[nodiscard]] Result<std::uint64_t> write_temp_and_publish(const std::filesystem::path& target,
                                                           std::string_view bytes, Replace replace);
// Creates the folder and its missing parents (each new one flushed into its parent), then sets
// the folder itself to 0700. "FACET_CATALOG_IO".
[[nodiscard]] Result<void> create_private_dir(const std::filesystem::path& dir);
// The catalog folder opened and flock'ed exclusively without waiting: "FACET_CATALOG_IO",
// "FACET_CATALOG_WRITER_BUSY". The lock lasts until the descriptor closes.
[[nodiscard]] Result<common::UniqueFd> acquire_writer_lock(const std::filesystem::path& catalog);

// Tests only: called at each publication point with the file being published (or removed), so a
// test can end the process there. Null in the product.
enum class PublishPoint { temp_flushed, renamed, folder_flushed, removed };
using PublishHook = void (*)(PublishPoint point, const std::filesystem::path& target);
void set_publish_hook_for_test(PublishHook hook);
// Calls the hook, if one is set.
void publish_point_reached(PublishPoint point, const std::filesystem::path& target);

// ---- Generations ----

struct ListedSegment {
  std::uint64_t ordinal = 0;
  std::filesystem::path path{};
};

struct MaterializedGeneration {
  std::map<std::string, CatalogEntry> entries{};  // live entries, byte-wise key order
  std::optional<std::string> last_complete_scan{};
  std::uint64_t segments_read = 0;
  std::uint64_t operations_applied = 0;
};

// Answers true when the fold must stop with "FACET_CATALOG_CANCELLED".
using CancelCheck = std::function<bool()>;

[[nodiscard]] Result<std::optional<std::string>> read_current(const std::filesystem::path& catalog);
[[nodiscard]] Result<std::uint64_t> write_current(const std::filesystem::path& catalog, std::string_view name);
[[nodiscard]] Result<std::vector<ListedSegment>> list_segments(const std::filesystem::path& catalog,
                                                               std::string_view name);
[[nodiscard]] Result<std::uint64_t> max_segment_ordinal(const std::filesystem::path& catalog,
                                                        std::string_view name);
[[nodiscard]] Result<std::vector<SegmentRecord>> decode_segment(const std::filesystem::path& path);
// The fold through `highest` (inclusive); with a check, it runs before each segment and record.
[[nodiscard]] Result<MaterializedGeneration> materialize_generation(const std::filesystem::path& catalog,
                                                                    std::string_view name, std::uint64_t highest,
                                                                    const CancelCheck& cancelled = {});
[[nodiscard]] Result<std::uint64_t> read_generation_tail(const std::filesystem::path& catalog,
                                                         std::string_view name);
[[nodiscard]] Result<std::uint64_t> write_generation_tail(const std::filesystem::path& catalog,
                                                          std::string_view name, std::uint64_t next);
[[nodiscard]] Result<std::uint64_t> generation_count(const std::filesystem::path& catalog);

struct ResolvedBinding {
  DeltaPersistentBinding binding{};
  std::uint64_t bytes_written = 0;  // 0 when the stored binding was kept
};
[[nodiscard]] Result<ResolvedBinding> resolve_delta_binding(const std::filesystem::path& catalog,
                                                            const std::string& authority_session_id,
                                                            const std::string& runtime_epoch,
                                                            const std::set<std::string>& open_sessions);

// ---- Sessions ----

struct WriterSession {
  std::filesystem::path catalog{};
  std::string runtime_epoch{};
  std::string generation{};
  std::string scan_id{};
  std::set<std::string> seen_keys{};
  std::uint64_t next_ordinal = 1;
  common::UniqueFd writer_lock = common::UniqueFd();  // invalid for compaction's temporary session
  bool published = false;                             // the generation is the one CURRENT names
  bool publish_on_first_segment = true;
};

struct ReaderSession {
  std::filesystem::path catalog{};
  std::string runtime_epoch{};
  std::optional<std::string> generation{};
  std::uint64_t read_through = 0;
  std::vector<CatalogEntry> entries{};  // key order, copied at open
  std::string cursor{};
  std::size_t position = 0;
};

// One segment appended to the session's generation: TAIL first, then the segment, then CURRENT
// for a session that publishes on its first segment. 1 to 256 non-delta records.
[[nodiscard]] Result<WriteMetrics> publish_records(WriterSession& session,
                                                   const std::vector<SegmentRecord>& records, bool content);

struct IndexRuntime {
  std::map<std::string, WriterSession> writers;
  std::map<std::string, ReaderSession> readers;
};

// The runtime lock over the session maps. A lock left poisoned is used as it is by the commands;
// only the status word reports it.
class FacetCatalogIndexState {
 public:
  FacetCatalogIndexState() = default;
  FacetCatalogIndexState(const FacetCatalogIndexState&) = delete;
  FacetCatalogIndexState& operator=(const FacetCatalogIndexState&) = delete;

  using Guard = common::PoisonMutex::Guard;
  Guard lock() { return mutex_.lock_ignoring_poison(); }
  IndexRuntime& runtime_locked(const Guard& /*held*/) { return runtime_; }

  // "unavailable" (lock poisoned), "ready" (a session is open) or "not-open". Never fails.
  std::string settings_redacted_status();
  // Tests only.
  void poison_for_test() { mutex_.poison_for_test(); }

 private:
  common::PoisonMutex mutex_;  // the runtime lock; taken before any gate lock
  IndexRuntime runtime_;       // guarded by mutex_
};

// A complete scan's gate: 0 running, 1 cancel requested, 2 terminal admitted, 3 finished.
struct CompletionGate {
  std::mutex mutex;        // taken after the runtime lock (by the scan) or the registry lock (cancel)
  std::uint8_t state = 0;  // guarded by mutex
};
inline constexpr std::uint8_t gate_running = 0;
inline constexpr std::uint8_t gate_cancel_requested = 1;
inline constexpr std::uint8_t gate_terminal_admitted = 2;
inline constexpr std::uint8_t gate_finished = 3;

class FacetCatalogCompleteState {
 public:
  FacetCatalogCompleteState() = default;
  FacetCatalogCompleteState(const FacetCatalogCompleteState&) = delete;
  FacetCatalogCompleteState& operator=(const FacetCatalogCompleteState&) = delete;

  // A fresh gate in state 0 under the id, replacing any gate already there.
  std::shared_ptr<CompletionGate> register_gate(const std::string& session_id);
  // Removes the id's gate only while it is still `gate`, so a newer scan's gate stays.
  void finish(const std::string& session_id, const std::shared_ptr<CompletionGate>& gate);
  // "not_found", "cancelled" (state 0 or 1, now 1), "terminal_admitted" or "finished". Never
  // waits for a scan: takes only the registry lock and the gate lock.
  std::string cancel(const std::string& session_id);

 private:
  std::mutex mutex_;                                              // the registry lock; taken before a gate lock
  std::map<std::string, std::shared_ptr<CompletionGate>> gates_;  // guarded by mutex_
};

// ---- Commands ----

enum class CatalogAccess { writer, reader };
// "writer" or "reader"; anything else is the reader's reason.
[[nodiscard]] common::Result<CatalogAccess, std::string> decode_access(const nlohmann::ordered_json& value);

struct OpenResponse {
  std::string session_id{};
  CatalogAccess kind = CatalogAccess::reader;
  std::uint64_t entry_count = 0;
  std::optional<std::string> cursor{};
};
struct ReadBatchResponse {
  std::vector<CatalogEntry> entries{};
  std::optional<std::string> next_cursor{};
};
struct CompleteScanResponse {
  WriteMetrics metrics{};
  std::uint64_t entry_count = 0;
};
struct DeltaResponse {
  WriteMetrics metrics{};
  std::uint64_t operation_count = 0;
  std::uint64_t upsert_count = 0;
  std::uint64_t tombstone_count = 0;
};
struct CompactResponse {
  bool compacted = false;
  WriteMetrics metrics{};
  std::uint64_t retained_generations = 0;
};
struct GarbageResponse {
  std::uint64_t removed_generations = 0;
  std::uint64_t retained_generations = 0;
};

nlohmann::ordered_json encode_metrics(const WriteMetrics& metrics);
nlohmann::ordered_json encode_open(const OpenResponse& response);
nlohmann::ordered_json encode_read_batch(const ReadBatchResponse& response);
// The same answer from the page's entries already encoded (`encode_entry`), in page order.
nlohmann::ordered_json encode_read_batch(const ReadBatchResponse& response,
                                         std::vector<nlohmann::ordered_json> encoded_entries);

// The vault root of an authority session: "FACET_CATALOG_INVALID_REQUEST" (not an OpaqueId),
// "FACET_CATALOG_SESSION_NOT_FOUND".
[[nodiscard]] Result<std::filesystem::path> authority_vault_root(
    const facet_foundation::FacetVaultAuthorityState& authorities, std::string_view session_id);

// `app_data` is the application data folder (resolved by the caller; its failure is
// "FACET_CATALOG_IO").
[[nodiscard]] Result<OpenResponse> facet_catalog_index_open(
    FacetCatalogIndexState& state, const facet_foundation::FacetVaultAuthorityState& authorities,
    const std::filesystem::path& app_data, const std::string& vault_authority_session_id,
    const std::string& runtime_epoch, CatalogAccess access);

[[nodiscard]] Result<ReadBatchResponse> facet_catalog_index_read_batch(FacetCatalogIndexState& state,
                                                                       const std::string& session_id,
                                                                       const std::string& cursor);
// The same page with its entries answered in `encoded_entries` as `encode_entry` gives them (the
// encoding the byte budget was measured on) and `entries` left empty, for the command, which
// sends them as they are.
[[nodiscard]] Result<ReadBatchResponse> facet_catalog_index_read_batch(
    FacetCatalogIndexState& state, const std::string& session_id, const std::string& cursor,
    std::vector<nlohmann::ordered_json>& encoded_entries);

std::string facet_catalog_index_cancel_complete_scan(FacetCatalogCompleteState& complete,
                                                     const std::string& session_id);

[[nodiscard]] Result<bool> facet_catalog_index_abort(FacetCatalogIndexState& state,
                                                     FacetCatalogCompleteState& complete,
                                                     const std::string& session_id);

[[nodiscard]] Result<std::uint64_t> facet_catalog_local_state_clear(
    FacetCatalogIndexState& state, const facet_foundation::FacetVaultAuthorityState& authorities,
    const std::filesystem::path& app_data, const std::string& vault_authority_session_id);

[[nodiscard]] Result<WriteMetrics> facet_catalog_index_checkpoint(FacetCatalogIndexState& state,
                                                                  const std::string& session_id,
                                                                  const std::vector<Operation>& operations);

// The named points where a complete scan checks its gate, for tests that cancel at each.
enum class GatePoint { start, before_segment, before_record, before_tombstones, before_batch, final };
using GateHook = std::function<void(GatePoint)>;

// The scan's job, run under the runtime lock for its whole length, against a gate registered by
// the caller. The hook (tests) runs right before each gate check.
[[nodiscard]] Result<CompleteScanResponse> complete_scan_cancellable(FacetCatalogIndexState& state,
                                                                     CompletionGate& gate,
                                                                     const std::string& session_id,
                                                                     const GateHook& hook = {});

[[nodiscard]] Result<DeltaResponse> facet_catalog_index_commit_delta(
    FacetCatalogIndexState& state, const facet_foundation::FacetVaultAuthorityState& authorities,
    const std::filesystem::path& app_data, const std::string& vault_authority_session_id,
    const std::string& runtime_epoch, const std::vector<Operation>& operations);

[[nodiscard]] Result<CompactResponse> facet_catalog_index_compact(FacetCatalogIndexState& state,
                                                                  const std::string& session_id);

[[nodiscard]] Result<GarbageResponse> facet_catalog_index_collect_garbage(FacetCatalogIndexState& state,
                                                                          const std::string& session_id,
                                                                          std::uint64_t max_generations);

}  // namespace facet_catalog_index
