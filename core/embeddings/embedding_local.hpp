// The embedding store: per vault and device, the vectors the UI obtained from the remote
// embedding service, per file and chunk, in one SQLite file `<dir>/index.db`.
//
// The core never computes a vector; it stores, searches and compares them. Invariants:
//   1. All rows of one file share one `content_hash`: every write replaces all rows of the file.
//   2. `vector_records` is a contract with recall, which opens the file read-only on a connection
//      of its own: its columns and the blob form (4-byte little-endian IEEE floats, no header)
//      never change.
//   3. The database is never deleted, moved or rebuilt by the core: a file that fails the
//      integrity probe fails every open and stays for the user to recover.
//   4. The integrity seal "embedding.integrity_seal_v1" is rewritten after every vector write
//      and every purge, never by an open or a stat operation.
//   5. A write for a path outside the open vault is refused before any database work.
//
// Locks, in this order: `EmbeddingState::mutex_` (the service), then the store's connection lock
// `EmbeddingStore::connection_mutex_`. A poisoned service lock is taken over; a poisoned
// connection lock fails every operation of that store until an open replaces it.
//
// Workload: a search is a brute-force score of every vector of one namespace. The vectors are
// held once in memory per store (embedding_matrix.hpp), so a search pays no page reads; plans
// read file metadata only and never content.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/poison_mutex.hpp"
#include "common/result.hpp"
#include "common/sqlite.hpp"

namespace common {
class Runtime;
}

namespace embedding_local {

class VectorMatrix;
struct MatrixWarmup;

inline constexpr std::string_view log_tag = "EmbeddingStore";
inline constexpr std::string_view seal_key = "embedding.integrity_seal_v1";
inline constexpr int busy_timeout_ms = 15000;
inline constexpr std::string_view default_namespace = "master";
// The copy of the search matrix kept beside `index.db`; a cache, never the only copy of anything.
inline constexpr std::string_view matrix_copy_name = "vectors.matrix";

inline constexpr std::string_view not_opened_error = "Embedding store not opened yet";
inline constexpr std::string_view not_opened_for_upsert_error =
    "Embedding store not opened yet — call embedding_open_vault first";
inline constexpr std::string_view not_opened_for_purge_error =
    "Embedding store not opened — call embedding_open_vault first";

// One vector for one file (argument `record` of `embedding_upsert`).
struct VectorRecord {
  std::string file_path;     // absolute path of the vault file
  std::string content_hash;  // compared byte for byte
  std::vector<float> vector;
  std::string model_id;
  std::string vault_namespace;  // "master" or "sanctum"
  std::string embedded_at;      // stored as given
  std::int64_t token_count = 0;
  std::string media_type;  // "text", "image", "pdf", "audio", "video"
  std::optional<std::string> mime_type;
  std::int64_t chunk_seq = 0;
  std::optional<std::uint64_t> chunk_start_ms;
  std::optional<std::uint64_t> chunk_end_ms;
  std::optional<std::uint32_t> chunk_page;
  std::optional<std::uint64_t> chunk_frame;
};

// The fields all chunks of one file share (argument `base` of `embedding_upsert_chunked`).
struct ChunkedUpsertBase {
  std::string file_path;
  std::string content_hash;
  std::string model_id;
  std::string vault_namespace;
  std::string embedded_at;
  std::int64_t token_count = 0;
  std::string media_type;
  std::optional<std::string> mime_type;
};

struct ChunkVector {
  std::vector<float> vector;
  std::optional<std::uint64_t> chunk_start_ms;
  std::optional<std::uint64_t> chunk_end_ms;
  std::optional<std::uint32_t> chunk_page;
  std::optional<std::uint64_t> chunk_frame;
};

enum class UpsertOutcome { embedded, skipped, deleted };

struct UpsertReport {
  UpsertOutcome outcome = UpsertOutcome::embedded;
  std::string file_path;        // echoed as given
  std::string vault_namespace;  // echoed as given
};

struct HealthReport {
  bool bootstrapped = true;
  std::string vault_path;              // invalid UTF-8 replaced by U+FFFD
  std::string db_path;                 // likewise
  std::uint64_t record_count = 0;      // distinct file paths
  std::uint64_t chunk_row_count = 0;   // rows
  std::vector<std::string> model_ids;  // distinct, in the order SQLite returns them
  std::optional<std::string> integrity_seal;
};

// One search result: the chunk that gave its file the score.
struct VectorHit {
  std::string file_path;
  float score = 0;
  std::string model_id;
  std::string vault_namespace;
  std::string media_type;
  std::optional<std::int64_t> chunk_start_ms;
  std::optional<std::int64_t> chunk_end_ms;
  std::optional<std::uint32_t> chunk_page;
  std::optional<std::int64_t> chunk_frame;
};

struct ModalityQuota {
  std::string media_type;
  std::uint64_t top_k = 0;
};

// `a` is never greater than `b` bytewise.
struct PairHit {
  std::string a;
  std::string b;
  float score = 0;
};

struct ScanPlan {
  std::vector<std::string> needs_work;  // input order
  std::uint32_t stat_skipped = 0;
  std::uint32_t missing = 0;
};

// Size in bytes and modification time in whole milliseconds since the epoch (truncated).
struct StatPair {
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
};

// The store of one open vault. Created only by `open_or_create_local`; owned by `EmbeddingState`.
// Dropping it closes the connection.
class EmbeddingStore {
 public:
  // The connection for one operation, its lock held until this is dropped.
  class Connection {
   public:
    common::sqlite::Database& db() { return *db_; }
    // The in-memory copy of the vectors that searches score (embedding_matrix.hpp), or none.
    std::unique_ptr<VectorMatrix>& matrix() { return *matrix_; }
    // The load of the matrix running in the background since the open, or none.
    std::shared_ptr<MatrixWarmup>& warmup() { return *warmup_; }

   private:
    friend class EmbeddingStore;
    Connection(common::PoisonMutex::Guard guard, common::sqlite::Database* db,
               std::unique_ptr<VectorMatrix>* matrix, std::shared_ptr<MatrixWarmup>* warmup)
        : guard_(std::move(guard)), db_(db), matrix_(matrix), warmup_(warmup) {}
    common::PoisonMutex::Guard guard_;
    common::sqlite::Database* db_;
    std::unique_ptr<VectorMatrix>* matrix_;
    std::shared_ptr<MatrixWarmup>* warmup_;
  };

  // Creates `dir`, imports the older in-vault store when `<dir>/index.db` is absent and
  // `<vault>/.quorvantis/embeddings/index.db` is present, then opens. Errors: the step's message
  // ("Failed to mkdir {}: {}", "LEGACY_EMBEDDING_IMPORT_FAILED: {}. Original paid vectors remain
  // untouched at {}", "embedding integrity probe failed: {}", ...).
  static common::Result<std::unique_ptr<EmbeddingStore>, std::string> open_or_create_local(
      const std::filesystem::path& vault_path, const std::filesystem::path& dir);
  // The open proper (schema, migrations, re-anchoring, integrity probe); used by the above.
  static common::Result<std::unique_ptr<EmbeddingStore>, std::string> open_at(
      const std::filesystem::path& vault_path, const std::filesystem::path& dir);
  // `PRAGMA quick_check`: passes on exactly one row "ok" (any ASCII case). Errors start with
  // `label`: "{} is malformed: {}" (rows joined by " | ") or "{} quick_check ... failed: {}".
  static common::Result<void, std::string> assert_integrity(common::sqlite::Database& db, std::string_view label);

  EmbeddingStore(const EmbeddingStore&) = delete;
  EmbeddingStore& operator=(const EmbeddingStore&) = delete;
  ~EmbeddingStore();

  // The vault root exactly as the caller of the open passed it.
  const std::filesystem::path& vault_path() const { return vault_path_; }
  const std::filesystem::path& db_path() const { return db_path_; }

  // Error: "Mutex poisoned: poisoned lock: another task failed inside".
  common::Result<Connection, std::string> lock_connection();

  // Starts loading the search matrix on `runtime`'s blocking pool (embedding_matrix.hpp,
  // `MatrixWarmup`), unless it is loaded or loading; from the copy beside the store
  // (`matrix_copy_name`) when that matches the table. Quietly does nothing when it cannot start:
  // the first search then loads it as it always could.
  // `copy`: whether the copy of the matrix beside the store is read and written (a benchmark
  // compares the two). Closing the store or shutting the runtime down stops a copy being written:
  // its temporary file goes and the copy before it, if any, stays.
  enum class MatrixCopy { use, ignore };
  void start_matrix_warmup(common::Runtime& runtime, MatrixCopy copy = MatrixCopy::use);

  // Writes the copy beside the store anew from the matrix in memory once vector writes have gone
  // quiet, so that the next open reads it instead of the table: when the matrix is loaded and
  // current, the copy does not show the table, the table's stamp has stayed the same since a
  // call at least `copy_quiet_period` ago, and no copy was written in that long. The copy is
  // staged here, under the connection lock and in the read transaction its stamp comes from, so
  // it holds exactly what that stamp names (a commit of another connection the matrix has not
  // followed makes the matrix not current, and none is written); the flush and rename run on
  // `runtime`'s blocking pool and stop as the warm-up's do. Quietly does nothing otherwise.
  // Callers call it whenever convenient (after a search); it costs a read of the stamp when
  // there is nothing to write.
  static constexpr std::chrono::seconds copy_quiet_period{30};
  void refresh_matrix_copy_if_quiet(common::Runtime& runtime);
  // Tests only: the clock the quiet period is measured by.
  void set_clock_for_test(std::function<std::chrono::steady_clock::time_point()> clock) {
    clock_ = std::move(clock);
  }

  // The vector of the file's lowest chunk; none without rows; an empty blob gives an empty list.
  // Errors: "get_vector query failed: {}", "Invalid BLOB length {}: must be multiple of 4 (f32
  // size)", the poisoned-lock message.
  common::Result<std::optional<std::vector<float>>, std::string> get_vector(std::string_view file_path);
  // The hash of any one row of the file (exact path match); none without rows. Recall's vector
  // layer calls this while holding the `EmbeddingState` lock. Errors: "get_content_hash query
  // failed: {}", the poisoned-lock message.
  common::Result<std::optional<std::string>, std::string> get_content_hash(std::string_view file_path);

  // Tests only: marks the connection lock as if a holder had failed.
  void poison_connection_for_test() { connection_mutex_.poison_for_test(); }

 private:
  EmbeddingStore(std::filesystem::path vault_path, std::filesystem::path db_path, common::sqlite::Database db);

  common::PoisonMutex connection_mutex_;  // second in the lock order, after EmbeddingState
  common::sqlite::Database db_;           // guarded by connection_mutex_
  // Loaded by the first search, kept equal to the table, dropped when it cannot be.
  std::unique_ptr<VectorMatrix> matrix_;  // guarded by connection_mutex_
  std::shared_ptr<MatrixWarmup> warmup_;  // guarded by connection_mutex_ (the pointer)
  // Set as the store closes; a job still writing the copy beside it sees it and gives up.
  std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
  // What `refresh_matrix_copy_if_quiet` saw; guarded by connection_mutex_.
  std::function<std::chrono::steady_clock::time_point()> clock_ = [] { return std::chrono::steady_clock::now(); };
  std::optional<std::int64_t> seen_generation_;
  std::chrono::steady_clock::time_point seen_at_{};
  std::optional<std::chrono::steady_clock::time_point> copy_written_at_;
  // Set while a refreshed copy is flushed and renamed: at most one at a time.
  std::shared_ptr<std::atomic<bool>> copy_publishing_ = std::make_shared<std::atomic<bool>>(false);
  const std::filesystem::path vault_path_;
  const std::filesystem::path db_path_;
};

// The long-lived service: the open vault's store, or none. Created empty at start; filled by
// `embedding_open_vault`, emptied at the start of the next open.
class EmbeddingState {
 public:
  using Guard = common::PoisonMutex::Guard;

  EmbeddingState() = default;
  EmbeddingState(const EmbeddingState&) = delete;
  EmbeddingState& operator=(const EmbeddingState&) = delete;

  // Takes the lock; a lock left poisoned is taken over (see the source for the diagnostic).
  Guard lock();
  // Takes the lock; a poisoned lock prints "[EmbeddingStore] Recovering from poisoned mutex".
  Guard lock_recovering();
  std::unique_ptr<EmbeddingStore>& store_locked(const Guard&) { return store_; }

  // "not-open", "unavailable" (poisoned lock), "ready", "permission-denied", "missing" or
  // "corrupt". Never fails.
  std::string settings_redacted_status();

  // Tests only.
  void poison_for_test() { mutex_.poison_for_test(); }

 private:
  common::PoisonMutex mutex_;              // first in the lock order
  std::unique_ptr<EmbeddingStore> store_;  // guarded by mutex_
};

// ---- Store operations (each locks the store's connection for its whole call) ----

// The storage form: each element as 4 little-endian bytes, in order, no header.
std::vector<std::uint8_t> vec_to_blob(std::span<const float> vector);
// Error: "Invalid BLOB length {}: must be multiple of 4 (f32 size)".
common::Result<std::vector<float>, std::string> blob_to_vec(std::span<const std::uint8_t> blob);

// Inserts or replaces the seal with "epoch:" and the Unix seconds. Caller holds the connection.
// Error: "Write integrity_seal failed: {}".
common::Result<void, std::string> write_integrity_seal_inner(common::sqlite::Database& db);

common::Result<HealthReport, std::string> health(EmbeddingStore& store);

// One vector (replacing every row of the file), or with `deleted` a delete of the file's rows.
// `skipped` when a stored row already carries the record's hash.
common::Result<UpsertReport, std::string> upsert(EmbeddingStore& store, const VectorRecord& record, bool deleted);
// Replaces every row of the file by one row per chunk (chunk_seq = list position).
// Error first of all: "upsert_chunked: chunks must be non-empty".
common::Result<UpsertReport, std::string> upsert_chunked(EmbeddingStore& store, const ChunkedUpsertBase& base,
                                                         const std::vector<ChunkVector>& chunks);
// Deletes every vector row of the file; its stat row stays. Error: "Delete failed: {}".
common::Result<void, std::string> delete_file(EmbeddingStore& store, std::string_view file_path);

// Every row of `vault_namespace` (and `media_type` when given) scored against `query`, sorted
// by descending score, stably (ties keep row order). Caller holds the connection.
common::Result<std::vector<VectorHit>, std::string> query_chunk_hits(common::sqlite::Database& db,
                                                                     std::span<const float> query,
                                                                     std::string_view vault_namespace,
                                                                     std::optional<std::string_view> media_type);
// Brute-force cosine search; recall's vector layer calls it with the `EmbeddingState` lock held.
// Scores the store's in-memory matrix, loaded at the first search and kept equal to the table
// (see embedding_matrix.hpp); the answer is the one `search_scan` reads from the table.
// An empty query answers an empty list without locking. Without quotas: the best chunk of each
// file, cut to `top_k`. With quotas (an empty list too): one group per quota in quota order, each
// cut to its own `top_k`; `top_k` is then unused. Namespace none means "master".
common::Result<std::vector<VectorHit>, std::string> search(
    EmbeddingStore& store, std::span<const float> query, std::uint64_t top_k,
    const std::optional<std::string>& vault_namespace, const std::optional<std::vector<ModalityQuota>>& quotas);
// `search` read straight from the table on every call, without the matrix: the reference the
// matrix answers like, and what answers while the matrix holds a row it cannot score.
common::Result<std::vector<VectorHit>, std::string> search_scan(
    EmbeddingStore& store, std::span<const float> query, std::uint64_t top_k,
    const std::optional<std::string>& vault_namespace, const std::optional<std::vector<ModalityQuota>>& quotas);
// How a score is made from its three sums, each added in index order in 32-bit floats.
using ScoreFinish = float (*)(float dot, float query_self_dot, float vector_self_dot);
// For recall's scoped vector layer, which reads the table on a connection of its own, one query
// per run of `batch_size` paths, and scores with its own rule: what those queries would give,
// taken from the store's matrix. The rows of `vault_namespace` whose path is one of `paths`, the
// runs in order, each run's rows in table order (a path named in two runs comes twice); each
// scores `finish` of its sums when it has the query's length, 0 otherwise. None when the matrix
// cannot answer (the lock is poisoned, the matrix cannot be had, or it holds a row the search
// cannot read): the caller then reads the table itself.
std::optional<std::vector<VectorHit>> scoped_rows_from_matrix(EmbeddingStore& store, std::span<const float> query,
                                                              std::string_view vault_namespace,
                                                              const std::vector<std::string>& paths,
                                                              std::size_t batch_size, ScoreFinish finish);
// One row of such a read, as the matrix holds it: the views are valid only inside the pick.
struct ScopedRow {
  float score = 0;
  std::string_view file_path;
  std::string_view media_type;
};
// Chooses rows of a scoped read by their positions in it, in the order the hits are wanted.
using ScopedPick = std::function<std::vector<std::size_t>(const std::vector<ScopedRow>&)>;
// `scoped_rows_from_matrix`, but only the rows `pick` chooses become hits: a project's read can
// hold many times the rows its caller keeps, and making a hit of each (its texts copied) cost
// more than scoring them. `pick` runs under the store's connection lock and must not call the store.
std::optional<std::vector<VectorHit>> scoped_hits_from_matrix(EmbeddingStore& store, std::span<const float> query,
                                                              std::string_view vault_namespace,
                                                              const std::vector<std::string>& paths,
                                                              std::size_t batch_size, ScoreFinish finish,
                                                              const ScopedPick& pick);
// The most alike pairs among the files' first chunks.
common::Result<std::vector<PairHit>, std::string> pairwise_top(EmbeddingStore& store,
                                                               const std::vector<std::string>& file_paths,
                                                               std::uint64_t top_k_per_item, float min_score);

// Read following symbolic links; none when unreadable or before the epoch.
std::optional<StatPair> file_size_mtime_ms(const std::filesystem::path& path);
common::Result<ScanPlan, std::string> plan_scan(EmbeddingStore& store, const std::vector<std::string>& file_paths);
common::Result<bool, std::string> check_skip(EmbeddingStore& store, std::string_view file_path,
                                             std::string_view content_hash);
common::Result<bool, std::string> check_skip_stat(EmbeddingStore& store, std::string_view file_path,
                                                  std::int64_t file_size, std::int64_t file_mtime_ms);
common::Result<void, std::string> record_stat(EmbeddingStore& store, std::string_view file_path,
                                              std::int64_t file_size, std::int64_t file_mtime_ms,
                                              std::string_view content_hash);
// Records the stat pair read now; writes nothing (and succeeds) when the file has none.
common::Result<void, std::string> record_stat_native(EmbeddingStore& store, std::string_view file_path,
                                                     std::string_view content_hash);
common::Result<void, std::string> clear_stat(EmbeddingStore& store);
// Deletes the vector and stat rows of the folder and everything below it (trailing "/" dropped;
// ASCII case-insensitive prefix, wildcards escaped); answers the vector rows removed. Refuses,
// before touching anything, an empty folder, the root and any folder that does not lie strictly
// inside the store's vault: "Purge refused: empty folder path", "Purge refused: {} is not a folder
// inside the open vault {}".
common::Result<std::uint64_t, std::string> purge_prefix(EmbeddingStore& store, std::string_view dir_path);

// ---- Paths ----

// Component-wise, lexical: `path` equals `root` or lies below it. Empty and "." components do not
// count, so "/v/a/" is "/v/a"; "/v/ab/x.md" is not under "/v/a".
bool is_path_within(std::string_view path, std::string_view root);
bool is_same_path(std::string_view a, std::string_view b);
// A "." or ".." component anywhere in `path`. The checks above compare texts, so such a path
// could name a file outside the vault while looking inside it ("/v/a/../x.md"); the store never
// takes one as a key.
bool has_dot_component(std::string_view path);
// "EMBEDDING_PATH_REJECTED: {} has a \".\" or \"..\" component" for such a key; every write that
// takes a file path as its key checks it first.
common::Result<void, std::string> check_key_path(std::string_view file_path);
// The key check, then "STALE_EMBEDDING_WRITE_REJECTED: {} is outside the open vault {}".
common::Result<void, std::string> check_stale_write(const EmbeddingStore& store, std::string_view file_path);

// ---- Commands' bodies: lock the service, find the open store, run the operation ----

common::Result<HealthReport, std::string> embedding_index_health(EmbeddingState& state);
common::Result<UpsertReport, std::string> embedding_upsert(EmbeddingState& state, const VectorRecord& record,
                                                           bool deleted);
common::Result<UpsertReport, std::string> embedding_upsert_chunked(EmbeddingState& state,
                                                                   const ChunkedUpsertBase& base,
                                                                   const std::vector<ChunkVector>& chunks);
common::Result<void, std::string> embedding_delete(EmbeddingState& state, std::string_view file_path);
common::Result<std::optional<std::vector<float>>, std::string> embedding_get_vector(EmbeddingState& state,
                                                                                    std::string_view file_path);
common::Result<std::vector<VectorHit>, std::string> embedding_search(
    EmbeddingState& state, std::span<const float> query, std::uint64_t top_k,
    const std::optional<std::string>& vault_namespace, const std::optional<std::vector<ModalityQuota>>& quotas);
common::Result<std::vector<PairHit>, std::string> embedding_pairwise_top(
    EmbeddingState& state, const std::vector<std::string>& file_paths, std::uint64_t top_k_per_item,
    float min_score);
common::Result<ScanPlan, std::string> embedding_plan_scan(EmbeddingState& state,
                                                          const std::vector<std::string>& file_paths);
common::Result<bool, std::string> embedding_check_skip(EmbeddingState& state, std::string_view file_path,
                                                       std::string_view content_hash);
common::Result<bool, std::string> embedding_check_skip_stat(EmbeddingState& state, std::string_view file_path,
                                                            std::int64_t file_size, std::int64_t file_mtime_ms);
common::Result<void, std::string> embedding_record_stat(EmbeddingState& state, std::string_view file_path,
                                                        std::int64_t file_size, std::int64_t file_mtime_ms,
                                                        std::string_view content_hash);
common::Result<void, std::string> embedding_record_stat_native(EmbeddingState& state, std::string_view file_path,
                                                               std::string_view content_hash);
common::Result<void, std::string> embedding_clear_stat(EmbeddingState& state);
common::Result<std::uint64_t, std::string> sanctum_purge_vectors(EmbeddingState& state, std::string_view dir_path);

}  // namespace embedding_local
