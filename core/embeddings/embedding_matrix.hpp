// The vector matrix: one store's `vector_records` held in memory, so a search scores vectors
// without paying SQLite's page reads and blob copies on every call. Nothing outside
// core/embeddings includes this.
//
// It stands apart from embedding_vectors.cpp because it is a second copy of the table with its
// own rules for staying equal to it:
//   1. Rows are kept in rowid order, which is the order the table scan of the search returns
//      them in, so stable ties come out as the scan gives them.
//   2. The matrix is current while the connection's `PRAGMA data_version` (changed by commits of
//      any other connection) and its total change count (changed by every write of this
//      connection) are what they were when the matrix last followed the table. A search finds a
//      matrix that is not current and loads it again.
//   3. A write of this connection to one file's rows is followed by re-reading that file's rows
//      (`follow_file`); any other write through the connection that changes no vector row is
//      followed by `follow_other`. A write the matrix cannot follow (a purge) drops it.
//   4. A row the search could not read (a wrong column type, bad UTF-8, a torn blob) makes the
//      matrix unusable for searching: the table scan then answers, with its exact error.
//
// Memory: the vectors once (4 bytes per element, rows padded to blocks of eight), one sum and a
// few small fields per row, the member list of the last project read with the rows it selects,
// and a copy of those rows when they lie spread over the matrix (at most a quarter of them);
// released with the store.
#pragma once

#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/unique_fd.hpp"
#include "common/sqlite.hpp"
#include "embeddings/embedding_local.hpp"

namespace embedding_local {

// Storage for the vectors: past a few megabytes, aligned to and advised for the kernel's huge
// pages, so that a scan of hundreds of megabytes is not slowed by a page-table walk every 4 KiB.
template <typename T>
struct LargeBlockAllocator {
  using value_type = T;
  LargeBlockAllocator() = default;
  template <typename U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) {}
  T* allocate(std::size_t count);
  void deallocate(T* at, std::size_t) { std::free(at); }
  // Growth without a value leaves the elements as the memory had them, so that a copy read into
  // the vectors touches each page once, from the threads that fill it; every other growth gives
  // its value (zero) explicitly.
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const LargeBlockAllocator&, const LargeBlockAllocator&) { return true; }
};

class VectorMatrix {
 public:
  // The change marks of the connection now: what the matrix compares to stay current.
  struct Marks {
    std::int64_t data_version = 0;
    std::int64_t total_changes = 0;
    bool operator==(const Marks&) const = default;
  };
  static common::Result<Marks, std::string> marks_of(common::sqlite::Database& db);

  // Every row of `vector_records`. Errors: "Prepare failed: {}", "Query failed: {}", and
  // "Out of memory" when the vectors do not fit.
  static common::Result<std::unique_ptr<VectorMatrix>, std::string> load(common::sqlite::Database& db);

  VectorMatrix(const VectorMatrix&) = delete;
  VectorMatrix& operator=(const VectorMatrix&) = delete;

  bool is_current(const Marks& now) const { return marks_ == now; }
  // False when some row could not be read as the search reads it (rule 4).
  bool is_searchable() const { return unreadable_rows_ == 0; }

  // Rule 3: `before` are the marks taken just before the write. Answers false when the matrix
  // could not follow (it was not current before, or the re-read failed); the caller then drops it.
  [[nodiscard]] bool follow_file(common::sqlite::Database& db, const Marks& before, std::string_view file_path);
  [[nodiscard]] bool follow_other(common::sqlite::Database& db, const Marks& before);

  // A matrix a warm-up read on a connection of its own, made current for `db`, the store's
  // connection: `started` are `db`'s marks when the warm-up's snapshot began, `dirty_files` the
  // files whose vector rows this connection wrote since. No other connection may have committed
  // since (`db`'s data version is unchanged); the dirty files' rows are read again. Answers false
  // when it cannot be made current; the caller then drops it.
  [[nodiscard]] bool catch_up(common::sqlite::Database& db, const Marks& started,
                              const std::vector<std::string>& dirty_files);

  // The best chunk of each file among the rows of `vault_namespace` (and of `media_type` when
  // given), best first, stable, at most `limit` files: what the table scan, its stable sort and
  // the first-hit-per-file cut give. Requires `is_searchable()`; `query` is not empty.
  // One list per group: with `media_types` (distinct) one group per type, cut to the limit of the
  // same position; without, one group of every row cut to `limits[0]`.
  std::vector<std::vector<VectorHit>> best_per_file(std::span<const float> query, std::string_view vault_namespace,
                                                    const std::vector<std::string>* media_types,
                                                    const std::vector<std::uint64_t>& limits) const;

  // The rows of `vault_namespace` whose path is one of `paths`, as one query per run of
  // `batch_size` paths reads them: runs in order, each run's rows once and in table order. Each
  // scores `finish(q·v, q·q, v·v)` when it has the query's length and 0 otherwise. Requires
  // `is_searchable()`; `query` is not empty.
  // With `pick`, only the rows it chooses become hits, in its order (see `scoped_hits_from_matrix`).
  std::vector<VectorHit> rows_of_paths(std::span<const float> query, std::string_view vault_namespace,
                                       const std::vector<std::string>& paths, std::size_t batch_size,
                                       ScoreFinish finish, const ScopedPick* pick = nullptr) const;

  // ---- the copy beside the store ----
  //
  // A load from the table costs a second or more at 100,000 vectors, most of it SQLite handing
  // over blobs; a copy of a freshly loaded matrix, written beside the store, is read back in a
  // tenth of that. It is only a cache: a copy is used when its header names the stamp the table
  // has in the load's read transaction (the store's random id, the count of vector writes that
  // the table's triggers keep, the row count), its size is what the header says, every index in
  // it points where it may and its checksum holds; anything else and the table is read as before.
  // It is written to a temporary file, flushed, then renamed over the old one, so a reader never
  // sees it half written.

  // The table's stamp as the connection's read transaction sees it. Errors: "Query failed: {}"
  // and "no stamp" for a store opened without one.
  struct Stamp {
    std::string store_id;
    std::int64_t generation = 0;
    std::uint64_t rows = 0;
    bool operator==(const Stamp&) const = default;
  };
  // Without `count_rows`, `rows` stays 0 and no row is counted: enough to see whether the table
  // changed since an earlier stamp, in a fraction of the time.
  static common::Result<Stamp, std::string> stamp_of(common::sqlite::Database& db, bool count_rows = true);

  // An open copy whose header matches a stamp; read with `read_copy`.
  struct CopyFile {
    common::UniqueFd fd;
    std::uint64_t bytes = 0;
  };
  // The copy at `path` when its header matches `stamp` and its size the header; none otherwise.
  static std::optional<CopyFile> open_copy(const std::filesystem::path& path, const Stamp& stamp);
  // The matrix the copy holds, not yet current for any connection (see `catch_up`); none when any
  // check of its body fails or memory runs out.
  static std::unique_ptr<VectorMatrix> read_copy(const CopyFile& copy);
  // Asked between the steps of writing a copy (a few megabytes apart): true when the store is
  // closing or the runtime shutting down, so that neither waits for a copy only a later open uses.
  using CopyStop = std::function<bool()>;
  // Writes this matrix, as loaded and before any write was followed, to a temporary file beside
  // `path`, not yet flushed. Answers the temporary file's path; a failure, or `stop` answering
  // true ("Stopped"), leaves none.
  common::Result<std::filesystem::path, std::string> stage_copy(const std::filesystem::path& path,
                                                                const Stamp& stamp, const CopyStop& stop) const;
  // Flushes the staged file and renames it over `path`, then flushes the folder; a failure, or
  // `stop` answering true before the rename ("Stopped"), removes the staged file and leaves `path`
  // as it was.
  static common::Result<void, std::string> publish_copy(const std::filesystem::path& staged,
                                                        const std::filesystem::path& path, const CopyStop& stop);
  // Drops the rows later writes removed, so that the matrix can be written as a copy (its rows
  // then are the table's, one for one). Searches answer as before.
  void compact_for_copy();
  // Tests only: called by the job that writes a copy between staging it and publishing it, so
  // that a test can close the store, stop the runtime or write to the table at that point.
  // Empty when unset.
  static std::function<void()>& staged_hook_for_test();

  // Tests only: rows held, the dead ones included.
  std::size_t held_rows_for_test() const { return rows_.size(); }

 private:
  static constexpr std::uint32_t no_pack = 0xffffffffu;
  static constexpr std::int32_t not_text = -1;

  struct Row {
    std::int64_t rowid = 0;
    std::string file_path;
    std::int32_t model_idx = not_text;  // into names_
    std::int32_t space_idx = not_text;  // namespace, into names_; not_text when not a text
    std::int32_t media_idx = not_text;  // into names_
    std::optional<std::int64_t> chunk_start_ms;
    std::optional<std::int64_t> chunk_end_ms;
    std::optional<std::uint32_t> chunk_page;
    std::optional<std::int64_t> chunk_frame;
    std::uint32_t pack = no_pack;  // no_pack: an empty vector, which scores 0 against any query
    std::uint32_t slot = 0;        // position in the pack
    bool live = true;              // false once a later write removed the row
    bool unreadable = false;       // the search cannot read it (rule 4); never in a pack
    bool keyed = true;             // its path is a text, which writes match
  };

  // What a whole-vault search reads of each row, beside `rows_` (same index): a search walks
  // every row, and a walk of these is a sixth of the memory of one through the rows themselves.
  struct RowKey {
    std::uint32_t pack = no_pack;
    std::uint32_t slot = 0;
    std::int32_t space_idx = not_text;  // not_text too once the row is dead
    std::int32_t media_idx = not_text;
  };

  // The rows of one namespace and one vector length, interleaved for the block kernel.
  struct Pack {
    std::int32_t space_idx = not_text;
    std::size_t dim = 0;
    std::vector<float, LargeBlockAllocator<float>> blocks;  // interleave_rows rows per block
    std::vector<float> self_dots;                           // v·v of each slot, in index order
    std::vector<std::uint32_t> rows;                        // slot to row
    std::size_t finished_blocks = 0;                        // blocks whose self_dots are summed and stay so
  };

  VectorMatrix() = default;

  void reserve_rows(common::sqlite::Database& db);
  // Sums v·v for the slots appended since the last call; every append ends with it.
  void finish_self_dots();
  // Reads the rows the statement steps through and appends them. Error: "Query failed: {}".
  common::Result<void, std::string> append_rows(common::sqlite::Statement& stmt);
  void append_row(Row row, std::span<const std::uint8_t> blob);
  std::int32_t name_index(std::string_view name);
  std::int32_t find_name(std::string_view name) const;
  // The live rows of each file whose path is a text, in row order: what writes and project reads
  // find rows by. A search of the whole vault needs none of it, so a matrix read from the copy
  // makes it at its first use (a hundred thousand entries cost a tenth of that read). Requires
  // the store's connection lock, as every use of the matrix does.
  std::unordered_map<std::string, std::vector<std::uint32_t>>& files() const;
  void kill_rows_of(std::string_view file_path);
  // Brings one file's rows to what the table holds now. False when it cannot (rule 1, a failed read).
  [[nodiscard]] bool reread_file(common::sqlite::Database& db, std::string_view file_path);
  void compact_if_sparse();
  void compact();
  struct BlockRange {
    std::size_t first = 0;
    std::size_t last = 0;  // past the end
  };
  static std::size_t block_count_of(const Pack& pack);
  // Scores every slot of `pack` against the query, spreading blocks over the scoring workers.
  std::vector<float> score_pack(const Pack& pack, std::span<const float> query, ScoreFinish finish) const;
  // Likewise the blocks of `ranges` only (ascending, apart): one score per slot of the pack, those of
  // other blocks left 0.
  std::vector<float> score_blocks(const Pack& pack, std::span<const float> query, ScoreFinish finish,
                                  const std::vector<BlockRange>& ranges) const;
  // `best_per_file`'s answer from a bounded head of each group's best rows, kept while walking
  // the rows once, without holding every row's score per group. False, with `out` untouched,
  // when that cannot give the whole answer (a NaN score, a limit near the row count, or a head
  // used up by chunks of files already taken): the caller then sorts the groups whole.
  bool best_heads(const std::vector<float>& pack_scores, std::uint32_t target,
                  const std::function<std::int32_t(const RowKey&)>& group_of,
                  const std::vector<std::uint64_t>& limits, std::vector<std::vector<VectorHit>>& out) const;
  // A project read's rows in a pack of their own, so that a search of spread rows reads only
  // theirs. Kept for the next read of the same rows while the matrix's rows stay as they were.
  struct GatheredPack {
    std::uint64_t rows_version = 0;      // `rows_version_` when gathered
    std::uint32_t target = no_pack;      // the pack the rows were taken from
    std::vector<std::uint32_t> order;    // the read's rows in answer order: what it was gathered for
    Pack pack;                           // their vectors and v·v, copied as they are
    std::vector<std::uint32_t> slot_of;  // per position of `order`: its slot, no_pack outside `target`
  };
  // The rows a project read selects, in answer order (see `rows_of_paths`), kept for the next
  // read with the same list while the matrix's rows stay as they were.
  struct Selection {
    std::uint64_t rows_version = 0;  // `rows_version_` when made
    std::int32_t space_idx = not_text;
    std::size_t batch_size = 0;
    std::vector<std::string> paths;
    std::vector<std::uint32_t> order;
  };
  // Requires the store's connection lock, as every use of the matrix does.
  const std::vector<std::uint32_t>& selection_of(std::int32_t space_idx, const std::vector<std::string>& paths,
                                                 std::size_t batch_size) const;
  // The gathered pack of `order`'s rows in `target`, made again unless the last one is of the
  // same rows. Requires the store's connection lock, as every use of the matrix does.
  const GatheredPack& gathered_for(std::uint32_t target, const std::vector<std::uint32_t>& order) const;
  VectorHit hit_of(const Row& row, float score) const;
  std::uint32_t pack_for(std::int32_t space_idx, std::size_t dim) const;

  Marks marks_;
  std::vector<Row> rows_;  // rowid order
  std::vector<RowKey> keys_;
  std::vector<Pack> packs_;
  std::vector<std::string> names_;  // namespaces, media types and model ids
  std::unordered_map<std::string, std::int32_t> name_indexes_;
  // Live rows only; use `files()`, which makes it when a read of the copy left it out.
  mutable std::unordered_map<std::string, std::vector<std::uint32_t>> rows_of_file_;
  mutable bool rows_of_file_made_ = true;
  std::size_t dead_rows_ = 0;
  std::size_t expected_rows_ = 0;                   // while loading: the table's row count
  std::size_t unreadable_rows_ = 0;                 // live ones
  std::uint64_t rows_version_ = 0;                  // changes with every row added or killed
  mutable std::unique_ptr<Selection> selection_;    // the last project read's
  mutable std::unique_ptr<GatheredPack> gathered_;  // the last spread project read's rows
};

// A load of the matrix that runs on the blocking pool as the store opens, so that the first
// search finds it ready instead of paying for it (a second or more at 100,000 vectors). The
// load reads on a connection of its own inside one read transaction, so it holds no lock of the
// store; while it runs, searches take the table scan and writes note which files they changed.
// The first search after it ends adopts it (`VectorMatrix::catch_up`) or, when it cannot be made
// current, loads the matrix as before.
//
// When the copy beside the store matches the table (checked as the load starts, in its read
// transaction), the load reads the copy instead, and a search that comes meanwhile waits for it
// rather than scan: reading the copy is quicker than one scan. Whoever comes first reads it, the
// pool's job or that search, so a search never waits for a job still queued behind others. A copy
// that fails its checks is dropped: the job then loads from the table and searches scan meanwhile.
// After a load from the table the job writes the copy anew for the next open.
struct MatrixWarmup {
  // Guarded by the store's connection lock: the writes made while the load runs.
  std::vector<std::string> dirty_files;
  bool dropped = false;         // a write the matrix cannot follow (a purge) happened
  VectorMatrix::Marks started;  // the store connection's marks when the load's snapshot began

  // Guarded by `mutex`; `settled` is told whenever `done` or `copy` changes.
  enum class Copy {
    none,     // no copy matched, or the one that did failed its checks
    pending,  // a copy matched and nobody reads it yet
    reading,  // the job or a search reads it
  };
  std::mutex mutex;
  std::condition_variable settled;
  Copy copy = Copy::none;
  std::optional<VectorMatrix::CopyFile> copy_file;  // while pending
  bool done = false;
  std::unique_ptr<VectorMatrix> ready;  // none when the load failed

  // Reads the pending copy, if it still is, into `ready` (setting `done`), or drops it when its
  // checks fail. False when there was no pending copy to read. Takes `mutex` itself.
  bool read_copy_if_pending();
};
}  // namespace embedding_local
