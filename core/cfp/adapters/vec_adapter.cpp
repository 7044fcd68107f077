/*
 * Answers a vector query with ranked, file-level hits, either across a whole vault namespace or
 * only among given paths. The job built by start holds the store lock, runs the scoped or unscoped
 * search, drops unwanted extensions and turns scores into distances, while query_inner waits for
 * it. A scoped search first tries the store's in-memory matrix and falls back to reading the
 * table, and both routes share the same cosine ending and selection rule. The store must have been
 * opened beforehand, otherwise the search reports an error and the hash lookup returns an empty
 * map.
 */
#include "cfp/adapters/vec_adapter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "cfp/adapters/file_ext.hpp"
#include "common/runtime.hpp"
#include "common/sqlite.hpp"
#include "embeddings/embedding_local.hpp"

namespace cfp::adapters {
namespace {

namespace el = embedding_local;

// Caps the path placeholders in one IN list, so a statement binds at most 401 values, the
// namespace included. 900 paths take three statements of 400, 400 and 100.
constexpr std::size_t max_paths_per_statement = 400;

// The layer's own rule: a norm that is not a number does not make the score 0, it makes it not a
// number. Shared by the table read and the store's matrix, so both score alike.
float finish_cosine(float dot, float norm_a, float norm_b) {
  // Both norms arrive as sums of squares, with the roots still to be taken. For (3,4) and (3,0)
  // they are 25 and 9 and the dot product is 9, giving 9 / (5 * 3) = 0.6. An all-zero vector stops
  // here instead of dividing zero by zero.
  if (norm_a <= 0.0f || norm_b <= 0.0f) return 0.0f;
  return dot / (std::sqrt(norm_a) * std::sqrt(norm_b));
}

// Vectors of different lengths score 0 rather than failing, so a row stored with another dimension
// stays a candidate and can still fill a place in the answer.
float cosine(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size() || a.empty()) return 0.0f;
  float dot = 0.0f;
  float norm_a = 0.0f;
  float norm_b = 0.0f;
  for (std::size_t k = 0; k < a.size(); ++k) {
    dot += a[k] * b[k];
    norm_a += a[k] * a[k];
    norm_b += b[k] * b[k];
  }
  return finish_cosine(dot, norm_a, norm_b);
}

// The rows of `order` (indices into `rows`, in read order) best first, stable, keeping each
// file's first: what a stable sort by score and a first-per-file cut give, without copying rows.
template <typename Row>
std::vector<std::size_t> best_per_file_order(const std::vector<Row>& rows, std::vector<std::size_t> order,
                                             std::uint64_t top_k) {
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rows[a].score > rows[b].score; });
  // The set borrows the path text, so the rows must stay unchanged while it is in use; only
  // indices are reordered here.
  std::unordered_set<std::string_view> seen;
  std::vector<std::size_t> kept;
  for (const std::size_t row_idx : order) {
    // The cut counts files, not chunks: with top_k 2 and sorted paths a, a, b, c, the result holds
    // a and b.
    if (kept.size() >= top_k) break;
    if (seen.insert(rows[row_idx].file_path).second) kept.push_back(row_idx);
  }
  return kept;
}

// The best chunk of each file, then the quotas, from the rows in the order they were read: the
// positions of the rows kept, in answer order. A project's rows can be many times what the quotas
// keep, so only indices move; the table's read (hits) and the matrix's (views) share this rule.
template <typename Row>
std::vector<std::size_t> pick_scoped_rows(const std::vector<Row>& rows, std::uint64_t top_k,
                                          const std::optional<std::vector<el::ModalityQuota>>& quotas) {
  // Without quotas top_k bounds the answer; with them it is ignored and each quota brings its own
  // limit. An empty quota list therefore picks nothing.
  if (!quotas) {
    std::vector<std::size_t> all(rows.size());
    for (std::size_t row_idx = 0; row_idx < rows.size(); ++row_idx) all[row_idx] = row_idx;
    return best_per_file_order(rows, std::move(all), top_k);
  }
  std::vector<std::size_t> picked;
  // Groups are appended in quota order and not merged by score, so the result as a whole need not
  // be best first. A media type without a quota is dropped, and a file with rows of two media
  // types can appear once in each group.
  for (const auto& quota : *quotas) {
    std::vector<std::size_t> group;
    for (std::size_t row_idx = 0; row_idx < rows.size(); ++row_idx) {
      if (rows[row_idx].media_type == quota.media_type) group.push_back(row_idx);
    }
    const auto kept = best_per_file_order(rows, std::move(group), quota.top_k);
    picked.insert(picked.end(), kept.begin(), kept.end());
  }
  return picked;
}

std::vector<el::VectorHit> select_scoped_hits(std::vector<el::VectorHit> rows, std::uint64_t top_k,
                                              const std::optional<std::vector<el::ModalityQuota>>& quotas) {
  const std::vector<std::size_t> picked = pick_scoped_rows(rows, top_k, quotas);
  std::vector<el::VectorHit> out;
  out.reserve(picked.size());
  // Rows are copied, not moved, because two quotas naming the same media type would pick the same
  // index twice.
  for (const std::size_t row_idx : picked) out.push_back(rows[row_idx]);
  return out;
}

std::optional<std::int64_t> optional_int(const common::sqlite::Statement& row, int column) {
  if (row.is_null(column)) return std::nullopt;
  return row.column_int64(column);
}

}  // namespace

// Sorting first makes the first hit seen for a file its best one, with ties keeping their incoming
// order. The set owns its strings because erasing shifts the hits, which would spoil views into
// them.
void dedup_vector_hits_by_file(std::vector<el::VectorHit>& hits) {
  std::stable_sort(hits.begin(), hits.end(),
                   [](const el::VectorHit& a, const el::VectorHit& b) { return a.score > b.score; });
  std::unordered_set<std::string> seen;
  std::erase_if(hits, [&](const el::VectorHit& hit) { return !seen.insert(hit.file_path).second; });
}

common::Result<std::vector<el::VectorHit>, std::string> search_vectors_scoped(
    const std::filesystem::path& db_path, const std::vector<float>& query, std::uint64_t top_k,
    const std::optional<std::string>& vault_namespace, const std::optional<std::vector<el::ModalityQuota>>& quotas,
    const std::vector<std::string>& paths) {
  // Returns before the database is opened, so an empty query or path list succeeds even when the
  // file cannot be read.
  if (query.empty() || paths.empty()) return std::vector<el::VectorHit>{};
  auto db = common::sqlite::Database::open(db_path, common::sqlite::OpenMode::read_only, 15000);
  if (!db.ok()) return common::err("Open scoped embedding reader failed: " + db.error());
  const std::string ns = vault_namespace.value_or("master");
  std::vector<el::VectorHit> rows;
  // Rows of all batches are gathered before any selection, since the per-file and quota cuts need
  // every candidate. A path repeated across batches yields its rows twice, and the per-file cut
  // removes the repeat.
  for (std::size_t first = 0; first < paths.size(); first += max_paths_per_statement) {
    const std::size_t count = std::min(max_paths_per_statement, paths.size() - first);
    std::string placeholders;
    for (std::size_t k = 0; k < count; ++k) placeholders += k == 0 ? "?" : ",?";
    auto statement = db.value().prepare(
        "SELECT file_path, vector_blob, model_id, vault_namespace, media_type, chunk_start_ms, "
        "chunk_end_ms, chunk_page, chunk_frame FROM vector_records WHERE vault_namespace = ? AND "
        "file_path IN (" +
        placeholders + ")");
    if (!statement.ok()) return common::err("Prepare scoped vector query failed: " + statement.error());
    auto& stmt = statement.value();
    if (auto bound = stmt.bind_text(1, ns); !bound.ok()) {
      return common::err("Query scoped vectors failed: " + bound.error());
    }
    for (std::size_t k = 0; k < count; ++k) {
      // Parameters count from 1 and the namespace holds the first, so paths begin at 2. In the
      // second batch, k = 0 binds paths[400] to parameter 2.
      if (auto bound = stmt.bind_text(static_cast<int>(k + 2), paths[first + k]); !bound.ok()) {
        return common::err("Query scoped vectors failed: " + bound.error());
      }
    }
    while (true) {
      auto step = stmt.step();
      if (!step.ok()) return common::err("Decode scoped vector row failed: " + step.error());
      if (step.value() == common::sqlite::StepResult::done) break;
      const std::vector<std::uint8_t> blob = stmt.column_blob(1);
      // One malformed blob fails the whole search instead of being skipped.
      if (blob.size() % 4 != 0) {
        return common::err("Invalid scoped vector BLOB length " + std::to_string(blob.size()) +
                           ": must be a multiple of 4");
      }
      std::vector<float> stored(blob.size() / 4);
      for (std::size_t k = 0; k < stored.size(); ++k) {
        // Components are stored as little-endian 32-bit floats and assembled byte by byte, so the
        // result does not depend on the host's byte order. Bytes 00 00 80 3F become 0x3F800000,
        // which is 1.0.
        const std::uint32_t bits =
            static_cast<std::uint32_t>(blob[4 * k]) | static_cast<std::uint32_t>(blob[4 * k + 1]) << 8 |
            static_cast<std::uint32_t>(blob[4 * k + 2]) << 16 | static_cast<std::uint32_t>(blob[4 * k + 3]) << 24;
        std::memcpy(&stored[k], &bits, sizeof bits);
      }
      el::VectorHit hit;
      hit.file_path = stmt.column_text(0);
      hit.score = cosine(query, stored);
      hit.model_id = stmt.column_text(2);
      hit.vault_namespace = stmt.column_text(3);
      hit.media_type = stmt.column_text(4);
      hit.chunk_start_ms = optional_int(stmt, 5);
      hit.chunk_end_ms = optional_int(stmt, 6);
      if (auto page = optional_int(stmt, 7)) hit.chunk_page = static_cast<std::uint32_t>(*page);
      hit.chunk_frame = optional_int(stmt, 8);
      rows.push_back(std::move(hit));
    }
  }
  return select_scoped_hits(std::move(rows), top_k, quotas);
}

common::Result<std::vector<el::VectorHit>, std::string> search_vectors_scoped(
    el::EmbeddingStore& store, const std::vector<float>& query, std::uint64_t top_k,
    const std::optional<std::string>& vault_namespace, const std::optional<std::vector<el::ModalityQuota>>& quotas,
    const std::vector<std::string>& paths) {
  if (query.empty() || paths.empty()) return std::vector<el::VectorHit>{};
  // Captures by reference, so this callback must not outlive the current call.
  const el::ScopedPick pick = [&](const std::vector<el::ScopedRow>& rows) {
    return pick_scoped_rows(rows, top_k, quotas);
  };
  auto hits = el::scoped_hits_from_matrix(store, query, vault_namespace.value_or("master"), paths,
                                          max_paths_per_statement, &finish_cosine, pick);
  // No result from the matrix means the same question goes to the table through the store's
  // database path.
  if (!hits) return search_vectors_scoped(store.db_path(), query, top_k, vault_namespace, quotas, paths);
  return std::move(*hits);
}

common::JobHandle<VecAdapter::Outcome> VecAdapter::start(const std::vector<float>& query,
                                                         const profile::Filters& filters,
                                                         const std::vector<el::ModalityQuota>& quotas,
                                                         std::size_t limit,
                                                         const std::optional<std::vector<std::string>>& scope) {
  // The job owns copies of its arguments because it runs on another thread, possibly after the
  // caller's references are gone.
  auto job = [state = state_, query, vault_scope = filters.vault_scope, file_ext = filters.file_ext, quotas, limit,
              scope]() -> common::Result<std::vector<fusion::VecHit>, std::string> {
    // The guard lives until the job returns, so the lock covers the search as well as the shaping
    // of the hits.
    auto guard = state->lock();
    auto& store = state->store_locked(guard);
    if (!store) {
      return common::err(std::string("Embedding store not opened (call embedding_open_vault first)"));
    }
    std::optional<std::string> ns;
    // Only the first vault scope entry counts; without one, a scoped search uses "master".
    if (vault_scope && !vault_scope->empty()) ns = vault_scope->front();
    // Asks for three candidates per wanted hit, 30 for a limit of 10, as the extension filter runs
    // after the search. The quota list is always set here, so in a scoped search the quotas' own
    // limits decide instead.
    const std::uint64_t top_k = 3 * static_cast<std::uint64_t>(limit);
    const std::optional<std::vector<el::ModalityQuota>> quota_list = quotas;
    // An absent scope searches without a path restriction, whereas a present but empty one finds
    // nothing.
    auto found = scope ? search_vectors_scoped(*store, query, top_k, ns, quota_list, *scope)
                       : el::search(*store, query, top_k, ns, quota_list);
    if (!found.ok()) return common::err(std::move(found).error());
    std::vector<fusion::VecHit> hits;
    for (const auto& row : found.value()) {
      if (!passes_file_ext(row.file_path, file_ext)) continue;
      // Distance runs opposite to score: 0.8 becomes 0.2, and a score of 0 becomes 1.
      fusion::VecHit hit{row.file_path, "", std::nullopt, 1.0f - row.score};
      if (row.media_type == "audio" && row.chunk_start_ms) {
        const auto start = static_cast<std::uint32_t>(*row.chunk_start_ms);
        // A chunk without an end time becomes a range that starts and ends at the same point.
        const auto end = static_cast<std::uint32_t>(row.chunk_end_ms.value_or(*row.chunk_start_ms));
        hit.locator = locator::Audio{{start, end}};
      } else if (row.chunk_page) {
        hit.locator = locator::Pdf{{*row.chunk_page, *row.chunk_page}};
      }
      hits.push_back(std::move(hit));
    }
    // Quota groups arrive one after another, so a later group may hold nearer hits. Sorting again
    // before the cut makes the limit keep the nearest across media types.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const fusion::VecHit& a, const fusion::VecHit& b) { return a.distance < b.distance; });
    if (hits.size() > limit) hits.resize(limit);
    return hits;
  };
  return runtime_.spawn_blocking(std::move(job));
}

common::Result<std::vector<fusion::VecHit>, std::string> VecAdapter::query_inner(
    const std::vector<float>& query, const profile::Filters& filters, const std::vector<el::ModalityQuota>& quotas,
    std::size_t limit, const std::optional<std::vector<std::string>>& scope) {
  if (query.empty()) return std::vector<fusion::VecHit>{};
  // Two kinds of failure stay apart: a job that did not complete gets the join error text, while
  // the search's own error passes through unchanged in the outcome.
  auto outcome = start(query, filters, quotas, limit, scope).wait();
  if (!outcome.ok()) return common::err("spawn_blocking join error: " + outcome.error().message);
  return std::move(outcome).value();
}

std::unordered_map<std::string, std::string> VecAdapter::content_hashes_for(
    const std::vector<std::string>& paths) {
  std::unordered_map<std::string, std::string> hashes;
  auto guard = state_->lock();
  auto& store = state_->store_locked(guard);
  if (!store) return hashes;
  for (const auto& path : paths) {
    auto hash = store->get_content_hash(path);
    // A failed lookup and a path without a hash are both left out silently, so callers must read a
    // missing key as "hash unknown".
    if (hash.ok() && hash.value()) hashes.emplace(path, *hash.value());
  }
  return hashes;
}

}  // namespace cfp::adapters
