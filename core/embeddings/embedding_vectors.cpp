// The vector operations of the embedding store: writes, reads, search, pairwise similarity,
// change planning, the private-folder purge, and the command bodies that find the open store.
//
// Kept apart from embedding_local.cpp, which opens and migrates the database: these run on an
// open store, one per command, each under the service lock and then the connection lock.
//
// Search scores the store's in-memory matrix (embedding_matrix.hpp), which every write here
// keeps equal to the table. The table scan below is the reference it answers like, and answers
// itself when the matrix cannot be had or holds a row it cannot read: it streams the namespace's
// rows once per search, whatever the number of quotas, and scores them in blocks of
// `score_block_rows` vectors (interleaving rows, never one row's sums).
#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_set>

#include "embeddings/embedding_cosine.hpp"
#include "embeddings/embedding_local.hpp"
#include "embeddings/embedding_local_internal.hpp"
#include "embeddings/embedding_matrix.hpp"
#include "indexes/index_db.hpp"

namespace embedding_local {
namespace {

using common::err;
using common::sqlite::Database;
using common::sqlite::Statement;
using common::sqlite::StepResult;

std::string blob_length_error(std::size_t bytes) {
  return "Invalid BLOB length " + std::to_string(bytes) + ": must be multiple of 4 (f32 size)";
}

// A statement step whose error is wrapped in the operation's words.
common::Result<StepResult, std::string> step_or(Statement& stmt, std::string_view failure) {
  auto step = stmt.step();
  if (!step.ok()) return err(std::string(failure) + step.error());
  return step.value();
}

// The hash of any one row of the file; no ordering, as every row of a file carries the same one.
common::Result<std::optional<std::string>, std::string> any_row_hash(Database& db, std::string_view file_path,
                                                                     std::string_view failure) {
  auto stmt = db.prepare("SELECT content_hash FROM vector_records WHERE file_path = ?1 LIMIT 1");
  if (!stmt.ok()) return err(std::string(failure) + stmt.error());
  auto bound = stmt.value().bind_text(1, file_path);
  if (!bound.ok()) return err(std::string(failure) + bound.error());
  auto step = step_or(stmt.value(), failure);
  if (!step.ok()) return err(std::move(step).error());
  if (step.value() == StepResult::done) return std::optional<std::string>();
  return std::optional<std::string>(stmt.value().column_text(0));
}

common::Result<std::optional<std::vector<float>>, std::string> first_chunk_vector(Database& db,
                                                                                  std::string_view file_path,
                                                                                  std::string_view failure) {
  auto stmt =
      db.prepare("SELECT vector_blob FROM vector_records WHERE file_path = ?1 ORDER BY chunk_seq ASC LIMIT 1");
  if (!stmt.ok()) return err(std::string(failure) + stmt.error());
  auto bound = stmt.value().bind_text(1, file_path);
  if (!bound.ok()) return err(std::string(failure) + bound.error());
  auto step = step_or(stmt.value(), failure);
  if (!step.ok()) return err(std::move(step).error());
  if (step.value() == StepResult::done) return std::optional<std::vector<float>>();
  auto vector = blob_to_vec(stmt.value().column_blob(0));
  if (!vector.ok()) return err(std::move(vector).error());
  return std::optional<std::vector<float>>(std::move(vector).value());
}

// Binds an optional unsigned span value as the signed integer with the same bits.
common::Result<void, std::string> bind_optional(Statement& stmt, int index,
                                                const std::optional<std::uint64_t>& value) {
  if (!value) return stmt.bind_null(index);
  return stmt.bind_int64(index, static_cast<std::int64_t>(*value));
}
common::Result<void, std::string> bind_optional(Statement& stmt, int index,
                                                const std::optional<std::uint32_t>& value) {
  if (!value) return stmt.bind_null(index);
  return stmt.bind_int64(index, static_cast<std::int64_t>(*value));
}
common::Result<void, std::string> bind_optional(Statement& stmt, int index,
                                                const std::optional<std::string>& value) {
  if (!value) return stmt.bind_null(index);
  return stmt.bind_text(index, *value);
}

constexpr std::string_view insert_row_sql =
    "INSERT INTO vector_records (file_path, chunk_seq, content_hash, vector_blob, vector_dim,"
    " model_id, vault_namespace, embedded_at, token_count, media_type, mime_type,"
    " chunk_start_ms, chunk_end_ms, chunk_page, chunk_frame)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";

struct RowFields {
  std::string_view file_path;
  std::int64_t chunk_seq = 0;
  std::string_view content_hash;
  const std::vector<float>* vector = nullptr;
  std::string_view model_id;
  std::string_view vault_namespace;
  std::string_view embedded_at;
  std::int64_t token_count = 0;
  std::string_view media_type;
  const std::optional<std::string>* mime_type = nullptr;
  const std::optional<std::uint64_t>* chunk_start_ms = nullptr;
  const std::optional<std::uint64_t>* chunk_end_ms = nullptr;
  const std::optional<std::uint32_t>* chunk_page = nullptr;
  const std::optional<std::uint64_t>* chunk_frame = nullptr;
};

// Binds and runs one insert; answers SQLite's message.
common::Result<void, std::string> insert_row(Statement& stmt, const RowFields& row) {
  const std::vector<std::uint8_t> blob = vec_to_blob(*row.vector);
  std::vector<common::Result<void, std::string>> binds;
  binds.push_back(stmt.bind_text(1, row.file_path));
  binds.push_back(stmt.bind_int64(2, row.chunk_seq));
  binds.push_back(stmt.bind_text(3, row.content_hash));
  // SQLite binds a null data pointer as NULL, not as an empty blob, and the column is NOT NULL:
  // an empty vector must still be a zero-length blob.
  static const std::uint8_t no_bytes = 0;
  binds.push_back(stmt.bind_blob(4, blob.empty() ? &no_bytes : blob.data(), blob.size()));
  binds.push_back(stmt.bind_int64(5, static_cast<std::int64_t>(row.vector->size())));
  binds.push_back(stmt.bind_text(6, row.model_id));
  binds.push_back(stmt.bind_text(7, row.vault_namespace));
  binds.push_back(stmt.bind_text(8, row.embedded_at));
  binds.push_back(stmt.bind_int64(9, row.token_count));
  binds.push_back(stmt.bind_text(10, row.media_type));
  binds.push_back(bind_optional(stmt, 11, *row.mime_type));
  binds.push_back(bind_optional(stmt, 12, *row.chunk_start_ms));
  binds.push_back(bind_optional(stmt, 13, *row.chunk_end_ms));
  binds.push_back(bind_optional(stmt, 14, *row.chunk_page));
  binds.push_back(bind_optional(stmt, 15, *row.chunk_frame));
  for (auto& bound : binds) {
    if (!bound.ok()) return err(bound.error());
  }
  auto step = stmt.step();
  if (!step.ok()) return err(std::move(step).error());
  auto reset = stmt.reset();
  if (!reset.ok()) return err(reset.error());
  return {};
}

common::Result<void, std::string> delete_rows_of(Database& db, std::string_view file_path) {
  auto stmt = db.prepare("DELETE FROM vector_records WHERE file_path = ?1");
  if (!stmt.ok()) return err(stmt.error());
  auto bound = stmt.value().bind_text(1, file_path);
  if (!bound.ok()) return err(bound.error());
  auto step = stmt.value().step();
  if (!step.ok()) return err(std::move(step).error());
  return {};
}

// Runs `fill` inside BEGIN … COMMIT; a failed step rolls back and answers `fill`'s message.
template <typename Fill>
common::Result<void, std::string> in_transaction(Database& db, Fill&& fill) {
  auto begun = db.exec("BEGIN");
  if (!begun.ok()) return err("Begin failed: " + begun.error());
  auto filled = fill();
  if (!filled.ok()) {
    internal::rollback_quietly(db);
    return filled;
  }
  auto committed = db.exec("COMMIT");
  if (!committed.ok()) {
    internal::rollback_quietly(db);
    return err("Commit failed: " + committed.error());
  }
  return {};
}

// ---- the matrix ----

// Keeps the store's matrix equal to the table across one write of this connection, whichever
// way the write ends (embedding_matrix.hpp, rule 3): declared after the connection, it follows
// while the connection lock is still held.
class MatrixFollower {
 public:
  // `file_path`: the one file whose vector rows the write may change; none when it changes no
  // vector row.
  MatrixFollower(EmbeddingStore::Connection& conn, std::optional<std::string_view> file_path)
      : conn_(conn), file_path_(file_path) {
    if (!conn_.matrix()) return;
    auto marks = VectorMatrix::marks_of(conn_.db());
    if (marks.ok()) before_ = marks.value();
  }
  MatrixFollower(const MatrixFollower&) = delete;
  MatrixFollower& operator=(const MatrixFollower&) = delete;
  ~MatrixFollower() {
    std::unique_ptr<VectorMatrix>& matrix = conn_.matrix();
    // A matrix still loading in the background is told what changed, to read again when adopted.
    if (!matrix && conn_.warmup()) {
      if (drop_) conn_.warmup()->dropped = true;
      if (file_path_) conn_.warmup()->dirty_files.emplace_back(*file_path_);
      return;
    }
    if (!matrix) return;
    const bool kept = !drop_ && before_ &&
                      (file_path_ ? matrix->follow_file(conn_.db(), *before_, *file_path_)
                                  : matrix->follow_other(conn_.db(), *before_));
    if (!kept) matrix.reset();
  }
  // For a write the matrix cannot follow row by row.
  void drop() { drop_ = true; }

 private:
  EmbeddingStore::Connection& conn_;
  std::optional<std::string_view> file_path_;
  std::optional<VectorMatrix::Marks> before_;
  bool drop_ = false;
};

// The matrix, loaded again when the table changed since it last followed; none when it cannot
// be had, and the scan then answers.
VectorMatrix* current_matrix(EmbeddingStore::Connection& conn) {
  std::unique_ptr<VectorMatrix>& matrix = conn.matrix();
  auto marks = VectorMatrix::marks_of(conn.db());
  if (!marks.ok()) {
    matrix.reset();
    return nullptr;
  }
  if (matrix && matrix->is_current(marks.value())) return matrix.get();
  matrix.reset();  // before loading, so that memory never holds two copies
  if (std::shared_ptr<MatrixWarmup> warmup = conn.warmup()) {
    std::unique_ptr<VectorMatrix> ready;
    // A copy beside the store is read in a fraction of one scan: this search reads it when the
    // job has not begun to, or waits while the job reads it.
    (void)warmup->read_copy_if_pending();
    {
      std::unique_lock<std::mutex> lock(warmup->mutex);
      warmup->settled.wait(lock, [&] { return warmup->copy != MatrixWarmup::Copy::reading; });
      // Still loading from the table: this search scans rather than load a second copy beside it.
      if (!warmup->done) return nullptr;
      ready = std::move(warmup->ready);
    }
    conn.warmup().reset();
    if (ready && !warmup->dropped && ready->catch_up(conn.db(), warmup->started, warmup->dirty_files)) {
      matrix = std::move(ready);
      return matrix.get();
    }
  }
  auto loaded = VectorMatrix::load(conn.db());
  if (!loaded.ok()) return nullptr;
  matrix = std::move(loaded).value();
  return matrix.get();
}

// ---- search ----

// One selected row, scored, without its vector.
struct ScoredRows {
  std::vector<VectorHit> hits;       // row order
  std::vector<std::uint32_t> order;  // indices into hits, best first, stable
};

std::optional<std::int64_t> optional_int(const Statement& stmt, int column) {
  if (stmt.is_null(column)) return std::nullopt;
  return stmt.column_int64(column);
}

// One media type's rows of a scan, or every row when the scan has no media filter.
struct Group {
  ScoredRows scored;
  std::vector<float> scores;                  // by row, parallel to scored.hits
  std::optional<std::string> decode_problem;  // the first row that could not be read
  std::optional<std::string> blob_problem;    // the first torn blob
};

// Streams the namespace's rows once, scoring full blocks of same-length vectors as they fill,
// and sorts each group's hits. With `media_types` (distinct, in quota order) only those types are
// read and each has its own group; without, there is one group of every row.
//
// One pass serves every quota, so the namespace is read once instead of once per quota; what
// each group holds, and which error answers, are what a query restricted to that one type would
// give: rows in the same order, and the first group (in quota order) with a problem fails the
// whole scan. Within a group a row that cannot be read is reported before a torn blob, as when
// every row is read before any is scored.
common::Result<std::vector<ScoredRows>, std::string> scan_groups(Database& db, std::span<const float> query,
                                                                 std::string_view vault_namespace,
                                                                 const std::vector<std::string>* media_types) {
  std::string sql(internal::hit_select_sql);
  sql += " FROM vector_records WHERE vault_namespace = ?1";
  if (media_types) {
    sql += " AND media_type IN (";
    for (std::size_t type_idx = 0; type_idx < media_types->size(); ++type_idx) {
      sql += (type_idx == 0 ? "?" : ", ?") + std::to_string(type_idx + 2);
    }
    sql += ")";
  }
  auto stmt = db.prepare(sql);
  if (!stmt.ok()) return err("Prepare failed: " + stmt.error());
  auto bound = stmt.value().bind_text(1, vault_namespace);
  for (std::size_t type_idx = 0; media_types && bound.ok() && type_idx < media_types->size(); ++type_idx) {
    bound = stmt.value().bind_text(static_cast<int>(type_idx + 2), (*media_types)[type_idx]);
  }
  if (!bound.ok()) return err("Query failed: " + bound.error());

  std::vector<Group> groups(media_types ? media_types->size() : 1);
  const auto group_of = [&](std::string_view media_type) -> Group* {
    if (!media_types) return &groups[0];
    for (std::size_t type_idx = 0; type_idx < media_types->size(); ++type_idx) {
      if ((*media_types)[type_idx] == media_type) return &groups[type_idx];
    }
    return nullptr;  // a value the IN test matched by affinity but not byte for byte
  };

  const std::size_t dim = query.size();
  const float query_self_dot = self_dot(query);
  std::vector<float> block(score_block_rows * dim);
  const float* block_rows[score_block_rows];
  float* block_out[score_block_rows];
  float block_scores[score_block_rows];
  std::size_t block_count = 0;
  for (std::size_t slot = 0; slot < score_block_rows; ++slot) block_rows[slot] = &block[slot * dim];
  const auto flush = [&] {
    if (block_count == 0) return;
    cosine_scores_block(query, query_self_dot, block_rows, block_count, block_scores);
    for (std::size_t slot = 0; slot < block_count; ++slot) *block_out[slot] = block_scores[slot];
    block_count = 0;
  };
  // Scores are written through pointers into the groups' vectors, so those must not move while
  // a block is pending: flush before any push_back that could reallocate.
  const auto push_score = [&](Group& group) {
    if (group.scores.size() == group.scores.capacity()) flush();
    group.scores.push_back(0.0f);
  };

  for (;;) {
    auto step = stmt.value().step();
    if (!step.ok()) return err("Query failed: " + step.error());
    if (step.value() == StepResult::done) break;
    const Statement& row = stmt.value();
    const std::string media_type = row.column_text(4);
    Group* group = group_of(media_type);
    if (group == nullptr || group->decode_problem) continue;
    if (auto problem = internal::row_decode_problem(row)) {
      group->decode_problem = "Row decode failed: " + *problem;
      continue;
    }
    VectorHit hit;
    hit.file_path = row.column_text(0);
    hit.model_id = row.column_text(2);
    hit.vault_namespace = row.column_text(3);
    hit.media_type = media_type;
    hit.chunk_start_ms = optional_int(row, 5);
    hit.chunk_end_ms = optional_int(row, 6);
    if (!row.is_null(7)) hit.chunk_page = static_cast<std::uint32_t>(row.column_int64(7));
    hit.chunk_frame = optional_int(row, 8);
    group->scored.hits.push_back(std::move(hit));
    push_score(*group);
    if (group->blob_problem) continue;
    const std::vector<std::uint8_t> blob = row.column_blob(1);
    if (blob.size() % 4 != 0) {
      group->blob_problem = blob_length_error(blob.size());
      continue;
    }
    // Other lengths score 0, which the slot already holds.
    if (dim == 0 || blob.size() / 4 != dim) continue;
    internal::decode_floats(blob.data(), dim, &block[block_count * dim]);
    block_out[block_count++] = &group->scores.back();
    if (block_count == score_block_rows) flush();
  }
  flush();

  std::vector<ScoredRows> out;
  out.reserve(groups.size());
  for (Group& group : groups) {
    if (group.decode_problem) return err(std::move(*group.decode_problem));
    if (group.blob_problem) return err(std::move(*group.blob_problem));
    ScoredRows& scored = group.scored;
    for (std::size_t hit_idx = 0; hit_idx < scored.hits.size(); ++hit_idx) {
      scored.hits[hit_idx].score = group.scores[hit_idx];
    }
    scored.order.resize(scored.hits.size());
    for (std::size_t hit_idx = 0; hit_idx < scored.order.size(); ++hit_idx) {
      scored.order[hit_idx] = static_cast<std::uint32_t>(hit_idx);
    }
    internal::stable_sort_by_score(scored.order, group.scores);
    out.push_back(std::move(scored));
  }
  return out;
}

// The best chunk of each file, best first, at most `limit` of them.
std::vector<VectorHit> best_per_file(ScoredRows& scored, std::uint64_t limit) {
  std::vector<VectorHit> out;
  std::unordered_set<std::string_view> seen;
  for (std::uint32_t hit_idx : scored.order) {
    if (out.size() >= limit) break;
    VectorHit& hit = scored.hits[hit_idx];
    if (!seen.insert(hit.file_path).second) continue;
    out.push_back(hit);
  }
  return out;
}

// Descending and stable for a list whose elements carry a `score`.
template <typename T>
void stable_sort_items_by_score(std::vector<T>& items) {
  std::vector<float> scores;
  scores.reserve(items.size());
  for (const auto& item : items) scores.push_back(item.score);
  std::vector<std::uint32_t> order(items.size());
  for (std::size_t idx = 0; idx < order.size(); ++idx) order[idx] = static_cast<std::uint32_t>(idx);
  internal::stable_sort_by_score(order, scores);
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (std::uint32_t idx : order) sorted.push_back(std::move(items[idx]));
  items.swap(sorted);
}

// ---- paths ----

struct PathParts {
  bool absolute = false;
  std::vector<std::string_view> parts;
};

PathParts split_path(std::string_view path) {
  PathParts split;
  split.absolute = !path.empty() && path.front() == '/';
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") split.parts.push_back(part);
    start = end + 1;
  }
  return split;
}

// ---- command helpers ----

template <typename Op>
auto with_open_store(EmbeddingState& state, std::string_view not_open, Op&& op)
    -> decltype(op(std::declval<EmbeddingStore&>())) {
  auto guard = state.lock();
  auto& store = state.store_locked(guard);
  if (!store) return err(std::string(not_open));
  return op(*store);
}

}  // namespace

namespace internal {

// Descending by score and stable: a later element moves before an earlier one only when its
// score is strictly greater, so equal scores keep row order and a NaN (never greater, never
// less) stays where it is relative to its neighbours. A merge sort of our own rather than
// std::stable_sort because that comparison is not a strict weak order once a NaN is present.
void stable_sort_by_score(std::vector<std::uint32_t>& order, const std::vector<float>& scores) {
  const auto greater = [&](std::uint32_t a, std::uint32_t b) { return scores[a] > scores[b]; };
  std::vector<std::uint32_t> buffer(order.size());
  constexpr std::size_t run = 16;
  for (std::size_t start = 0; start < order.size(); start += run) {
    const std::size_t end = std::min(order.size(), start + run);
    for (std::size_t idx = start + 1; idx < end; ++idx) {
      std::uint32_t moving = order[idx];
      std::size_t at = idx;
      while (at > start && greater(moving, order[at - 1])) {
        order[at] = order[at - 1];
        --at;
      }
      order[at] = moving;
    }
  }
  for (std::size_t width = run; width < order.size(); width *= 2) {
    for (std::size_t left = 0; left < order.size(); left += 2 * width) {
      const std::size_t mid = std::min(order.size(), left + width);
      const std::size_t right_end = std::min(order.size(), left + 2 * width);
      std::size_t a = left;
      std::size_t b = mid;
      std::size_t out = left;
      while (a < mid && b < right_end) {
        buffer[out++] = greater(order[b], order[a]) ? order[b++] : order[a++];
      }
      while (a < mid) buffer[out++] = order[a++];
      while (b < right_end) buffer[out++] = order[b++];
    }
    order.swap(buffer);
  }
}

// Bit i set: column i of the hit query cannot be read as its type (text for the strings, a blob
// for the vector, an integer or null for the spans, within u32 for the page). SQLite gives "<<"
// and "|" one precedence, hence every shift in its own parentheses.
const std::string_view hit_select_sql =
    "SELECT file_path, vector_blob, model_id, vault_namespace, media_type,"
    " chunk_start_ms, chunk_end_ms, chunk_page, chunk_frame,"
    " (typeof(file_path) <> 'text')"
    " | ((typeof(vector_blob) <> 'blob') << 1)"
    " | ((typeof(model_id) <> 'text') << 2)"
    " | ((typeof(vault_namespace) <> 'text') << 3)"
    " | ((typeof(media_type) <> 'text') << 4)"
    " | ((typeof(chunk_start_ms) NOT IN ('integer', 'null')) << 5)"
    " | ((typeof(chunk_end_ms) NOT IN ('integer', 'null')) << 6)"
    " | ((typeof(chunk_page) NOT IN ('integer', 'null')"
    "     OR (typeof(chunk_page) = 'integer' AND (chunk_page < 0 OR chunk_page > 4294967295))) << 7)"
    " | ((typeof(chunk_frame) NOT IN ('integer', 'null')) << 8)";

const char* const hit_columns[] = {"file_path",      "vector_blob",  "model_id",   "vault_namespace", "media_type",
                                   "chunk_start_ms", "chunk_end_ms", "chunk_page", "chunk_frame"};

std::optional<std::string> row_decode_problem(const Statement& stmt) {
  const std::int64_t bad = stmt.column_int64(9);
  for (int column = 0; column < 9; ++column) {
    if ((bad >> column) & 1) {
      return "invalid column type or value at index " + std::to_string(column) + ", name " + hit_columns[column];
    }
  }
  for (int column : {0, 2, 3, 4}) {
    if (!is_valid_utf8(stmt.column_text(column))) {
      return "invalid UTF-8 at index " + std::to_string(column) + ", name " + hit_columns[column];
    }
  }
  return std::nullopt;
}

}  // namespace internal

// ---- blob form ----

std::vector<std::uint8_t> vec_to_blob(std::span<const float> vector) {
  std::vector<std::uint8_t> blob(vector.size() * 4);
  for (std::size_t elem_idx = 0; elem_idx < vector.size(); ++elem_idx) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(vector[elem_idx]);
    blob[elem_idx * 4 + 0] = static_cast<std::uint8_t>(bits);
    blob[elem_idx * 4 + 1] = static_cast<std::uint8_t>(bits >> 8);
    blob[elem_idx * 4 + 2] = static_cast<std::uint8_t>(bits >> 16);
    blob[elem_idx * 4 + 3] = static_cast<std::uint8_t>(bits >> 24);
  }
  return blob;
}

common::Result<std::vector<float>, std::string> blob_to_vec(std::span<const std::uint8_t> blob) {
  if (blob.size() % 4 != 0) return err(blob_length_error(blob.size()));
  std::vector<float> vector(blob.size() / 4);
  internal::decode_floats(blob.data(), vector.size(), vector.data());
  return vector;
}

// ---- reads ----

common::Result<std::optional<std::vector<float>>, std::string> EmbeddingStore::get_vector(
    std::string_view file_path) {
  auto conn = lock_connection();
  if (!conn.ok()) return err(conn.error());
  return first_chunk_vector(conn.value().db(), file_path, "get_vector query failed: ");
}

common::Result<std::optional<std::string>, std::string> EmbeddingStore::get_content_hash(
    std::string_view file_path) {
  auto conn = lock_connection();
  if (!conn.ok()) return err(conn.error());
  return any_row_hash(conn.value().db(), file_path, "get_content_hash query failed: ");
}

// ---- writes ----

common::Result<UpsertReport, std::string> upsert(EmbeddingStore& store, const VectorRecord& record, bool deleted) {
  if (auto key = check_key_path(record.file_path); !key.ok()) return err(key.error());
  auto conn = store.lock_connection();
  if (!conn.ok()) return err(conn.error());
  MatrixFollower follower(conn.value(), record.file_path);
  Database& db = conn.value().db();
  UpsertReport report{UpsertOutcome::embedded, record.file_path, record.vault_namespace};
  if (deleted) {
    auto removed = delete_rows_of(db, record.file_path);
    if (!removed.ok()) return err("Delete failed: " + removed.error());
    auto sealed = write_integrity_seal_inner(db);
    if (!sealed.ok()) return err(sealed.error());
    report.outcome = UpsertOutcome::deleted;
    return report;
  }
  auto stored = any_row_hash(db, record.file_path, "Hash check failed: ");
  if (!stored.ok()) return err(std::move(stored).error());
  if (stored.value() && *stored.value() == record.content_hash) {
    report.outcome = UpsertOutcome::skipped;
    return report;
  }
  auto written = in_transaction(db, [&]() -> common::Result<void, std::string> {
    // Every old row goes first, so a record with any chunk_seq replaces all of the file's rows.
    auto swept = delete_rows_of(db, record.file_path);
    if (!swept.ok()) return err("Stale-chunk sweep failed: " + swept.error());
    auto insert = db.prepare(insert_row_sql);
    if (!insert.ok()) return err("Insert failed: " + insert.error());
    RowFields row{record.file_path,   record.chunk_seq,       record.content_hash,    &record.vector,
                  record.model_id,    record.vault_namespace, record.embedded_at,     record.token_count,
                  record.media_type,  &record.mime_type,      &record.chunk_start_ms, &record.chunk_end_ms,
                  &record.chunk_page, &record.chunk_frame};
    auto inserted = insert_row(insert.value(), row);
    if (!inserted.ok()) return err("Insert failed: " + inserted.error());
    return {};
  });
  if (!written.ok()) return err(written.error());
  auto sealed = write_integrity_seal_inner(db);
  if (!sealed.ok()) return err(sealed.error());
  return report;
}

common::Result<UpsertReport, std::string> upsert_chunked(EmbeddingStore& store, const ChunkedUpsertBase& base,
                                                         const std::vector<ChunkVector>& chunks) {
  if (auto key = check_key_path(base.file_path); !key.ok()) return err(key.error());
  if (chunks.empty()) return err(std::string("upsert_chunked: chunks must be non-empty"));
  auto conn = store.lock_connection();
  if (!conn.ok()) return err(conn.error());
  MatrixFollower follower(conn.value(), base.file_path);
  Database& db = conn.value().db();
  UpsertReport report{UpsertOutcome::embedded, base.file_path, base.vault_namespace};
  auto stored = any_row_hash(db, base.file_path, "Hash check failed: ");
  if (!stored.ok()) return err(std::move(stored).error());
  if (stored.value() && *stored.value() == base.content_hash) {
    report.outcome = UpsertOutcome::skipped;
    return report;
  }
  auto written = in_transaction(db, [&]() -> common::Result<void, std::string> {
    auto swept = delete_rows_of(db, base.file_path);
    if (!swept.ok()) return err("Old-chunk sweep failed: " + swept.error());
    auto insert = db.prepare(insert_row_sql);
    if (!insert.ok()) return err("Chunk 0 insert failed: " + insert.error());
    for (std::size_t chunk_idx = 0; chunk_idx < chunks.size(); ++chunk_idx) {
      const ChunkVector& chunk = chunks[chunk_idx];
      RowFields row{base.file_path,        static_cast<std::int64_t>(chunk_idx),
                    base.content_hash,     &chunk.vector,
                    base.model_id,         base.vault_namespace,
                    base.embedded_at,      base.token_count,
                    base.media_type,       &base.mime_type,
                    &chunk.chunk_start_ms, &chunk.chunk_end_ms,
                    &chunk.chunk_page,     &chunk.chunk_frame};
      auto inserted = insert_row(insert.value(), row);
      if (!inserted.ok()) {
        return err("Chunk " + std::to_string(chunk_idx) + " insert failed: " + inserted.error());
      }
    }
    return {};
  });
  if (!written.ok()) return err(written.error());
  auto sealed = write_integrity_seal_inner(db);
  if (!sealed.ok()) return err(sealed.error());
  return report;
}

common::Result<void, std::string> delete_file(EmbeddingStore& store, std::string_view file_path) {
  if (auto key = check_key_path(file_path); !key.ok()) return key;
  auto conn = store.lock_connection();
  if (!conn.ok()) return err(conn.error());
  MatrixFollower follower(conn.value(), file_path);
  Database& db = conn.value().db();
  auto removed = delete_rows_of(db, file_path);
  if (!removed.ok()) return err("Delete failed: " + removed.error());
  return write_integrity_seal_inner(db);
}

// ---- search ----

common::Result<std::vector<VectorHit>, std::string> query_chunk_hits(Database& db, std::span<const float> query,
                                                                     std::string_view vault_namespace,
                                                                     std::optional<std::string_view> media_type) {
  const std::vector<std::string> types = media_type ? std::vector<std::string>{std::string(*media_type)}
                                                    : std::vector<std::string>{};
  auto scanned = scan_groups(db, query, vault_namespace, media_type ? &types : nullptr);
  if (!scanned.ok()) return err(std::move(scanned).error());
  ScoredRows& scored = scanned.value().front();
  std::vector<VectorHit> hits;
  hits.reserve(scored.order.size());
  for (std::uint32_t hit_idx : scored.order) hits.push_back(std::move(scored.hits[hit_idx]));
  return hits;
}

namespace {

enum class SearchSource { matrix, table };

common::Result<std::vector<VectorHit>, std::string> search_from(
    SearchSource source, EmbeddingStore& store, std::span<const float> query, std::uint64_t top_k,
    const std::optional<std::string>& vault_namespace, const std::optional<std::vector<ModalityQuota>>& quotas) {
  if (query.empty()) return std::vector<VectorHit>();
  auto conn = store.lock_connection();
  if (!conn.ok()) return err(conn.error());
  Database& db = conn.value().db();
  const std::string_view space = vault_namespace ? std::string_view(*vault_namespace) : default_namespace;
  // Distinct types in the order their first quota names them, so the first quota whose rows
  // fail is the one that answers; each with the largest cut any quota of it asks for.
  std::vector<std::string> types;
  std::vector<std::uint64_t> limits;
  if (quotas) {
    for (const ModalityQuota& quota : *quotas) {
      const auto at = std::find(types.begin(), types.end(), quota.media_type);
      if (at == types.end()) {
        types.push_back(quota.media_type);
        limits.push_back(quota.top_k);
      } else {
        std::uint64_t& limit = limits[static_cast<std::size_t>(at - types.begin())];
        limit = std::max(limit, quota.top_k);
      }
    }
    if (types.empty()) return std::vector<VectorHit>();
  } else {
    limits.push_back(top_k);
  }
  const std::vector<std::string>* media_types = quotas ? &types : nullptr;

  std::vector<std::vector<VectorHit>> groups;
  VectorMatrix* matrix = source == SearchSource::matrix ? current_matrix(conn.value()) : nullptr;
  if (matrix != nullptr && matrix->is_searchable()) {
    groups = matrix->best_per_file(query, space, media_types, limits);
  } else {
    auto scanned = scan_groups(db, query, space, media_types);
    if (!scanned.ok()) return err(std::move(scanned).error());
    for (std::size_t group_idx = 0; group_idx < limits.size(); ++group_idx) {
      groups.push_back(best_per_file(scanned.value()[group_idx], limits[group_idx]));
    }
  }
  if (!quotas) return std::move(groups.front());
  // Each group is a file's best chunk first, so a quota's cut is a head of its type's group.
  std::vector<VectorHit> result;
  for (const ModalityQuota& quota : *quotas) {
    const std::size_t type_idx =
        static_cast<std::size_t>(std::find(types.begin(), types.end(), quota.media_type) - types.begin());
    const std::vector<VectorHit>& group = groups[type_idx];
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(quota.top_k, group.size()));
    result.insert(result.end(), group.begin(), group.begin() + static_cast<std::ptrdiff_t>(take));
  }
  return result;
}

}  // namespace

common::Result<std::vector<VectorHit>, std::string> search(
    EmbeddingStore& store, std::span<const float> query, std::uint64_t top_k,
    const std::optional<std::string>& vault_namespace, const std::optional<std::vector<ModalityQuota>>& quotas) {
  return search_from(SearchSource::matrix, store, query, top_k, vault_namespace, quotas);
}

common::Result<std::vector<VectorHit>, std::string> search_scan(
    EmbeddingStore& store, std::span<const float> query, std::uint64_t top_k,
    const std::optional<std::string>& vault_namespace, const std::optional<std::vector<ModalityQuota>>& quotas) {
  return search_from(SearchSource::table, store, query, top_k, vault_namespace, quotas);
}

namespace {

std::optional<std::vector<VectorHit>> scoped_from_matrix(EmbeddingStore& store, std::span<const float> query,
                                                         std::string_view vault_namespace,
                                                         const std::vector<std::string>& paths,
                                                         std::size_t batch_size, ScoreFinish finish,
                                                         const ScopedPick* pick) {
  if (query.empty()) return std::nullopt;
  auto conn = store.lock_connection();
  if (!conn.ok()) return std::nullopt;
  VectorMatrix* matrix = current_matrix(conn.value());
  if (matrix == nullptr || !matrix->is_searchable()) return std::nullopt;
  return matrix->rows_of_paths(query, vault_namespace, paths, batch_size, finish, pick);
}

}  // namespace

std::optional<std::vector<VectorHit>> scoped_rows_from_matrix(EmbeddingStore& store, std::span<const float> query,
                                                              std::string_view vault_namespace,
                                                              const std::vector<std::string>& paths,
                                                              std::size_t batch_size, ScoreFinish finish) {
  return scoped_from_matrix(store, query, vault_namespace, paths, batch_size, finish, nullptr);
}

std::optional<std::vector<VectorHit>> scoped_hits_from_matrix(EmbeddingStore& store, std::span<const float> query,
                                                              std::string_view vault_namespace,
                                                              const std::vector<std::string>& paths,
                                                              std::size_t batch_size, ScoreFinish finish,
                                                              const ScopedPick& pick) {
  return scoped_from_matrix(store, query, vault_namespace, paths, batch_size, finish, &pick);
}

common::Result<std::vector<PairHit>, std::string> pairwise_top(EmbeddingStore& store,
                                                               const std::vector<std::string>& file_paths,
                                                               std::uint64_t top_k_per_item, float min_score) {
  auto conn = store.lock_connection();
  if (!conn.ok()) return err(conn.error());
  Database& db = conn.value().db();
  struct Item {
    const std::string* path;
    std::vector<float> vector;
  };
  std::vector<Item> items;
  for (const std::string& path : file_paths) {
    auto vector = first_chunk_vector(db, path, "pairwise_top read failed: ");
    if (!vector.ok()) return err(std::move(vector).error());
    if (!vector.value() || vector.value()->empty()) continue;
    items.push_back(Item{&path, std::move(*vector.value())});
  }
  if (items.size() < 2) return std::vector<PairHit>();
  struct Candidate {
    std::size_t other = 0;
    float score = 0;
  };
  std::vector<std::vector<Candidate>> candidates(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (std::size_t j = i + 1; j < items.size(); ++j) {
      const float score = cosine_score(items[i].vector, items[j].vector);
      if (!(score >= min_score)) continue;  // a NaN score never qualifies
      candidates[i].push_back(Candidate{j, score});
      candidates[j].push_back(Candidate{i, score});
    }
  }
  if (top_k_per_item == 0) return std::vector<PairHit>();
  std::vector<PairHit> pairs;
  std::set<std::pair<std::string, std::string>> emitted;
  for (std::size_t i = 0; i < items.size(); ++i) {
    stable_sort_items_by_score(candidates[i]);
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(top_k_per_item, candidates[i].size()));
    for (std::size_t cand_idx = 0; cand_idx < take; ++cand_idx) {
      const Candidate& cand = candidates[i][cand_idx];
      const std::string& mine = *items[i].path;
      const std::string& theirs = *items[cand.other].path;
      const bool mine_first = mine.compare(theirs) <= 0;
      std::pair<std::string, std::string> key{mine_first ? mine : theirs, mine_first ? theirs : mine};
      if (!emitted.insert(key).second) continue;
      pairs.push_back(PairHit{key.first, key.second, cand.score});
    }
  }
  stable_sort_items_by_score(pairs);
  return pairs;
}

// ---- change planning and stat rows ----

std::optional<StatPair> file_size_mtime_ms(const std::filesystem::path& path) {
  // The stat rule shared with the crystal index, so both stores skip the same files.
  auto stat = index_db::file_size_mtime_ms(path);
  if (!stat) return std::nullopt;
  return StatPair{static_cast<std::int64_t>(stat->first), stat->second};
}

namespace {

constexpr std::string_view stat_exists_sql =
    "SELECT 1 FROM file_index_stat WHERE file_path = ?1 AND file_size = ?2 AND file_mtime_ms = ?3"
    " LIMIT 1";

common::Result<bool, std::string> stat_row_exists(Statement& stmt, std::string_view file_path, std::int64_t size,
                                                  std::int64_t mtime_ms) {
  auto bound = stmt.bind_text(1, file_path);
  if (bound.ok()) bound = stmt.bind_int64(2, size);
  if (bound.ok()) bound = stmt.bind_int64(3, mtime_ms);
  if (!bound.ok()) return err(bound.error());
  auto step = stmt.step();
  if (!step.ok()) return err(std::move(step).error());
  auto reset = stmt.reset();
  if (!reset.ok()) return err(reset.error());
  return step.value() == StepResult::row;
}

common::Result<void, std::string> write_stat_row(Database& db, std::string_view file_path, std::int64_t size,
                                                 std::int64_t mtime_ms, std::string_view content_hash) {
  auto stmt = db.prepare(
      "INSERT OR REPLACE INTO file_index_stat (file_path, file_size, file_mtime_ms, content_hash)"
      " VALUES (?1, ?2, ?3, ?4)");
  if (!stmt.ok()) return err(stmt.error());
  auto bound = stmt.value().bind_text(1, file_path);
  if (bound.ok()) bound = stmt.value().bind_int64(2, size);
  if (bound.ok()) bound = stmt.value().bind_int64(3, mtime_ms);
  if (bound.ok()) bound = stmt.value().bind_text(4, content_hash);
  if (!bound.ok()) return err(bound.error());
  auto step = stmt.value().step();
  if (!step.ok()) return err(std::move(step).error());
  return {};
}

}  // namespace

common::Result<ScanPlan, std::string> plan_scan(EmbeddingStore& store,
                                                const std::vector<std::string>& file_paths) {
  auto conn = store.lock_connection();
  if (!conn.ok()) return err(conn.error());
  auto stmt = conn.value().db().prepare(stat_exists_sql);
  if (!stmt.ok()) return err("scan query failed: " + stmt.error());
  ScanPlan plan;
  for (const std::string& path : file_paths) {
    auto stat = file_size_mtime_ms(path);
    if (!stat) {
      ++plan.missing;
      continue;
    }
    auto found = stat_row_exists(stmt.value(), path, stat->size, stat->mtime_ms);
    if (!found.ok()) return err("scan query failed: " + found.error());
    if (found.value()) {
      ++plan.stat_skipped;
    } else {
      plan.needs_work.push_back(path);
    }
  }
  return plan;
}

common::Result<bool, std::string> check_skip(EmbeddingStore& store, std::string_view file_path,
                                             std::string_view content_hash) {
  auto conn = store.lock_connection();
  if (!conn.ok()) return err(conn.error());
  auto stored = any_row_hash(conn.value().db(), file_path, "Hash check failed: ");
  if (!stored.ok()) return err(std::move(stored).error());
  return stored.value().has_value() && *stored.value() == content_hash;
}

common::Result<bool, std::string> check_skip_stat(EmbeddingStore& store, std::string_view file_path,
                                                  std::int64_t file_size, std::int64_t file_mtime_ms) {
  auto conn = store.lock_connection();
  if (!conn.ok()) return err(conn.error());
  auto stmt = conn.value().db().prepare(stat_exists_sql);
  if (!stmt.ok()) return err("stat skip check failed: " + stmt.error());
  auto found = stat_row_exists(stmt.value(), file_path, file_size, file_mtime_ms);
  if (!found.ok()) return err("stat skip check failed: " + found.error());
  return found.value();
}

common::Result<void, std::string> record_stat(EmbeddingStore& store, std::string_view file_path,
                                              std::int64_t file_size, std::int64_t file_mtime_ms,
                                              std::string_view content_hash) {
  if (auto key = check_key_path(file_path); !key.ok()) return key;
  auto conn = store.lock_connection();
  if (!conn.ok()) return err(conn.error());
  MatrixFollower follower(conn.value(), std::nullopt);
  auto written = write_stat_row(conn.value().db(), file_path, file_size, file_mtime_ms, content_hash);
  if (!written.ok()) return err("record_stat failed: " + written.error());
  return {};
}

common::Result<void, std::string> record_stat_native(EmbeddingStore& store, std::string_view file_path,
                                                     std::string_view content_hash) {
  if (auto key = check_key_path(file_path); !key.ok()) return key;
  // Read before the lock: the row describes the file as found now, and a slow file system must
  // not hold up the other store operations.
  auto stat = file_size_mtime_ms(std::string(file_path));
  if (!stat) return {};
  auto conn = store.lock_connection();
  if (!conn.ok()) return err(conn.error());
  MatrixFollower follower(conn.value(), std::nullopt);
  auto written = write_stat_row(conn.value().db(), file_path, stat->size, stat->mtime_ms, content_hash);
  if (!written.ok()) return err("record_stat_native failed: " + written.error());
  return {};
}

common::Result<void, std::string> clear_stat(EmbeddingStore& store) {
  auto conn = store.lock_connection();
  if (!conn.ok()) return err(conn.error());
  MatrixFollower follower(conn.value(), std::nullopt);
  auto cleared = conn.value().db().exec("DELETE FROM file_index_stat");
  if (!cleared.ok()) return err("clear_stat failed: " + cleared.error());
  return {};
}

// ---- purge ----

common::Result<std::uint64_t, std::string> purge_prefix(EmbeddingStore& store, std::string_view dir_path) {
  // A purge removes rows the user paid to embed, so a folder that would reach beyond one
  // private folder is refused before anything is touched: the empty text and "/" would match
  // every path, and a folder outside the vault (or the vault itself) is no private folder of it.
  if (dir_path.empty()) return err(std::string("Purge refused: empty folder path"));
  const std::string_view folder = internal::trim_trailing_slashes(dir_path);
  const std::string vault = store.vault_path().string();
  if (folder.empty() || has_dot_component(folder) || !is_path_within(folder, vault) ||
      is_same_path(folder, vault)) {
    return err("Purge refused: " + std::string(dir_path) + " is not a folder inside the open vault " + vault);
  }
  auto conn = store.lock_connection();
  if (!conn.ok()) return err(conn.error());
  // A purge removes rows by a case-blind prefix the matrix does not match: unless it removed no
  // vector row, the matrix is loaded again at the next search.
  MatrixFollower follower(conn.value(), std::nullopt);
  Database& db = conn.value().db();
  const std::string pattern = internal::like_prefix_pattern(std::string(folder) + "/");
  std::uint64_t removed = 0;
  for (std::string_view table : {"vector_records", "file_index_stat"}) {
    const bool vectors = table == "vector_records";
    const std::string failure = vectors ? "Purge vectors failed: " : "Purge stat failed: ";
    auto stmt =
        db.prepare("DELETE FROM " + std::string(table) + " WHERE file_path = ?1 OR file_path LIKE ?2 ESCAPE '\\'");
    if (!stmt.ok()) return err(failure + stmt.error());
    auto bound = stmt.value().bind_text(1, folder);
    if (bound.ok()) bound = stmt.value().bind_text(2, pattern);
    if (!bound.ok()) return err(failure + bound.error());
    auto step = stmt.value().step();
    if (!step.ok()) return err(failure + step.error());
    if (vectors) removed = static_cast<std::uint64_t>(db.changes());
    if (removed > 0) follower.drop();
  }
  auto sealed = write_integrity_seal_inner(db);
  if (!sealed.ok()) return err(sealed.error());
  return removed;
}

// ---- paths ----

bool is_path_within(std::string_view path, std::string_view root) {
  const PathParts p = split_path(path);
  const PathParts r = split_path(root);
  if (p.absolute != r.absolute || p.parts.size() < r.parts.size()) return false;
  return std::equal(r.parts.begin(), r.parts.end(), p.parts.begin());
}

bool is_same_path(std::string_view a, std::string_view b) {
  const PathParts x = split_path(a);
  const PathParts y = split_path(b);
  return x.absolute == y.absolute && x.parts == y.parts;
}

bool has_dot_component(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return true;
    start = end + 1;
  }
  return false;
}

common::Result<void, std::string> check_key_path(std::string_view file_path) {
  if (!has_dot_component(file_path)) return {};
  return err("EMBEDDING_PATH_REJECTED: " + std::string(file_path) + " has a \".\" or \"..\" component");
}

common::Result<void, std::string> check_stale_write(const EmbeddingStore& store, std::string_view file_path) {
  auto key = check_key_path(file_path);
  if (!key.ok()) return key;
  const std::string vault = store.vault_path().string();
  if (is_path_within(file_path, vault)) return {};
  return err("STALE_EMBEDDING_WRITE_REJECTED: " + std::string(file_path) + " is outside the open vault " + vault);
}

// ---- commands' bodies ----

common::Result<HealthReport, std::string> embedding_index_health(EmbeddingState& state) {
  return with_open_store(state, not_opened_error, [](EmbeddingStore& store) { return health(store); });
}

common::Result<UpsertReport, std::string> embedding_upsert(EmbeddingState& state, const VectorRecord& record,
                                                           bool deleted) {
  return with_open_store(state, not_opened_for_upsert_error,
                         [&](EmbeddingStore& store) -> common::Result<UpsertReport, std::string> {
                           auto fresh = check_stale_write(store, record.file_path);
                           if (!fresh.ok()) return err(fresh.error());
                           return upsert(store, record, deleted);
                         });
}

common::Result<UpsertReport, std::string> embedding_upsert_chunked(EmbeddingState& state,
                                                                   const ChunkedUpsertBase& base,
                                                                   const std::vector<ChunkVector>& chunks) {
  return with_open_store(state, not_opened_for_upsert_error,
                         [&](EmbeddingStore& store) -> common::Result<UpsertReport, std::string> {
                           auto fresh = check_stale_write(store, base.file_path);
                           if (!fresh.ok()) return err(fresh.error());
                           return upsert_chunked(store, base, chunks);
                         });
}

common::Result<void, std::string> embedding_delete(EmbeddingState& state, std::string_view file_path) {
  return with_open_store(state, not_opened_error, [&](EmbeddingStore& store) -> common::Result<void, std::string> {
    auto fresh = check_stale_write(store, file_path);
    if (!fresh.ok()) return fresh;
    return delete_file(store, file_path);
  });
}

common::Result<std::optional<std::vector<float>>, std::string> embedding_get_vector(EmbeddingState& state,
                                                                                    std::string_view file_path) {
  return with_open_store(state, not_opened_error,
                         [&](EmbeddingStore& store) { return store.get_vector(file_path); });
}

common::Result<std::vector<VectorHit>, std::string> embedding_search(
    EmbeddingState& state, std::span<const float> query, std::uint64_t top_k,
    const std::optional<std::string>& vault_namespace, const std::optional<std::vector<ModalityQuota>>& quotas) {
  return with_open_store(state, not_opened_error, [&](EmbeddingStore& store) {
    return search(store, query, top_k, vault_namespace, quotas);
  });
}

common::Result<std::vector<PairHit>, std::string> embedding_pairwise_top(
    EmbeddingState& state, const std::vector<std::string>& file_paths, std::uint64_t top_k_per_item,
    float min_score) {
  return with_open_store(state, not_opened_error, [&](EmbeddingStore& store) {
    return pairwise_top(store, file_paths, top_k_per_item, min_score);
  });
}

common::Result<ScanPlan, std::string> embedding_plan_scan(EmbeddingState& state,
                                                          const std::vector<std::string>& file_paths) {
  return with_open_store(state, not_opened_error,
                         [&](EmbeddingStore& store) { return plan_scan(store, file_paths); });
}

common::Result<bool, std::string> embedding_check_skip(EmbeddingState& state, std::string_view file_path,
                                                       std::string_view content_hash) {
  return with_open_store(state, not_opened_error,
                         [&](EmbeddingStore& store) { return check_skip(store, file_path, content_hash); });
}

common::Result<bool, std::string> embedding_check_skip_stat(EmbeddingState& state, std::string_view file_path,
                                                            std::int64_t file_size, std::int64_t file_mtime_ms) {
  return with_open_store(state, not_opened_error, [&](EmbeddingStore& store) {
    return check_skip_stat(store, file_path, file_size, file_mtime_ms);
  });
}

common::Result<void, std::string> embedding_record_stat(EmbeddingState& state, std::string_view file_path,
                                                        std::int64_t file_size, std::int64_t file_mtime_ms,
                                                        std::string_view content_hash) {
  return with_open_store(state, not_opened_error, [&](EmbeddingStore& store) -> common::Result<void, std::string> {
    auto fresh = check_stale_write(store, file_path);
    if (!fresh.ok()) return fresh;
    return record_stat(store, file_path, file_size, file_mtime_ms, content_hash);
  });
}

common::Result<void, std::string> embedding_record_stat_native(EmbeddingState& state, std::string_view file_path,
                                                               std::string_view content_hash) {
  return with_open_store(state, not_opened_error, [&](EmbeddingStore& store) -> common::Result<void, std::string> {
    auto fresh = check_stale_write(store, file_path);
    if (!fresh.ok()) return fresh;
    return record_stat_native(store, file_path, content_hash);
  });
}

common::Result<void, std::string> embedding_clear_stat(EmbeddingState& state) {
  return with_open_store(state, not_opened_error, [](EmbeddingStore& store) { return clear_stat(store); });
}

common::Result<std::uint64_t, std::string> sanctum_purge_vectors(EmbeddingState& state,
                                                                 std::string_view dir_path) {
  return with_open_store(state, not_opened_for_purge_error,
                         [&](EmbeddingStore& store) { return purge_prefix(store, dir_path); });
}

}  // namespace embedding_local
