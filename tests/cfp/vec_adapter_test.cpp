// The vector layer's scoped search, which binds its member paths 400 to a statement: what lies
// past the first statement must be searched, ranked and cut together with the rest.
#include "cfp/adapters/vec_adapter.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/runtime.hpp"
#include "common/sqlite.hpp"
#include "embeddings/embedding_local.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace el = embedding_local;
namespace ca = cfp::adapters;

struct Row {
  std::string path;
  std::vector<float> vector;
  std::string media_type = "text";
};

// A store in a temporary folder, its rows written in one transaction.
struct ScopedStore {
  test_support::TempDir dir;
  std::unique_ptr<el::EmbeddingStore> store;

  explicit ScopedStore(const std::vector<Row>& rows) {
    auto opened = el::EmbeddingStore::open_or_create_local(dir / "vault", dir / "embeddings");
    if (!opened.ok()) throw std::runtime_error(opened.error());
    store = std::move(opened).value();
    auto conn = store->lock_connection();
    auto& db = conn.value().db();
    EXPECT_TRUE(db.exec("BEGIN").ok());
    auto insert = db.prepare(
        "INSERT INTO vector_records (file_path, chunk_seq, content_hash, vector_blob, vector_dim,"
        " model_id, vault_namespace, embedded_at, token_count, media_type)"
        " VALUES (?1, 0, 'h', ?2, ?3, 'm', 'master', 't', 0, ?4)");
    auto& stmt = insert.value();
    for (const auto& row : rows) {
      const auto blob = el::vec_to_blob(row.vector);
      EXPECT_TRUE(stmt.bind_text(1, row.path).ok() && stmt.bind_blob(2, blob.data(), blob.size()).ok() &&
                  stmt.bind_int64(3, static_cast<std::int64_t>(row.vector.size())).ok() &&
                  stmt.bind_text(4, row.media_type).ok() && stmt.step().ok() && stmt.reset().ok());
    }
    EXPECT_TRUE(db.exec("COMMIT").ok());
  }
};

std::string path_of(std::size_t index) { return "/v/notes/n" + std::to_string(index) + ".md"; }

// n rows whose cosine with the query [1, 0] grows with the index: the last path is the best.
std::vector<Row> rising_rows(std::size_t n) {
  std::vector<Row> rows;
  for (std::size_t index = 0; index < n; ++index) {
    rows.push_back({path_of(index), {1.0f, static_cast<float>(n - 1 - index)}});
  }
  return rows;
}

std::vector<std::string> paths_of(std::size_t n) {
  std::vector<std::string> paths;
  for (std::size_t index = 0; index < n; ++index) paths.push_back(path_of(index));
  return paths;
}

const std::vector<float> query = {1.0f, 0.0f};

TEST(VecScopedSearch, EveryBatchOfPathsIsSearchedAndRankedTogether) {
  // 400 fill one statement exactly; 401 put one path alone in a second; 801 need three.
  for (std::size_t n : {std::size_t{400}, std::size_t{401}, std::size_t{801}}) {
    SCOPED_TRACE(n);
    ScopedStore t(rising_rows(n));
    const std::vector<std::string> scope = paths_of(n);

    auto best = ca::search_vectors_scoped(t.store->db_path(), query, 1, std::nullopt, std::nullopt, scope);
    ASSERT_TRUE(best.ok()) << best.error();
    ASSERT_EQ(best.value().size(), 1u);
    EXPECT_EQ(best.value()[0].file_path, path_of(n - 1));
    EXPECT_FLOAT_EQ(best.value()[0].score, 1.0f);

    auto all = ca::search_vectors_scoped(t.store->db_path(), query, 10000, std::nullopt, std::nullopt, scope);
    ASSERT_TRUE(all.ok()) << all.error();
    ASSERT_EQ(all.value().size(), n);
    for (std::size_t rank = 0; rank < n; ++rank) {
      ASSERT_EQ(all.value()[rank].file_path, path_of(n - 1 - rank)) << rank;
    }
  }
}

TEST(VecScopedSearch, APathNamedInTwoBatchesCountsOnce) {
  ScopedStore t(rising_rows(400));
  std::vector<std::string> scope = paths_of(400);
  scope.push_back(path_of(0));  // the 401st path, alone in the second statement
  auto found = ca::search_vectors_scoped(t.store->db_path(), query, 10000, std::nullopt, std::nullopt, scope);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found.value().size(), 400u);
  std::set<std::string> distinct;
  for (const auto& hit : found.value()) distinct.insert(hit.file_path);
  EXPECT_EQ(distinct.size(), 400u);
}

TEST(VecScopedSearch, QuotasTakeTheBestOfEveryBatch) {
  // Even indexes are text, odd ones images; the best of each type lies in the second statement.
  std::vector<Row> rows = rising_rows(402);
  for (std::size_t index = 1; index < rows.size(); index += 2) rows[index].media_type = "image";
  ScopedStore t(rows);
  const std::vector<el::ModalityQuota> quotas = {{"image", 2}, {"text", 1}};
  auto found = ca::search_vectors_scoped(t.store->db_path(), query, 1, std::nullopt, quotas, paths_of(402));
  ASSERT_TRUE(found.ok()) << found.error();
  std::vector<std::string> got;
  for (const auto& hit : found.value()) got.push_back(hit.file_path);
  // Quota order, no overall cut to top_k.
  EXPECT_EQ(got, (std::vector<std::string>{path_of(401), path_of(399), path_of(400)}));
}

TEST(VecScopedSearch, TheLayerRanksMembersPastTheFirstBatch) {
  ScopedStore t(rising_rows(401));
  auto state = std::make_shared<el::EmbeddingState>();
  {
    auto guard = state->lock();
    state->store_locked(guard) = std::move(t.store);
  }
  common::Runtime runtime;
  ca::VecAdapter adapter(state, runtime);
  const std::vector<el::ModalityQuota> quotas = {{"text", 3}};
  for (std::size_t members : {std::size_t{400}, std::size_t{401}}) {
    SCOPED_TRACE(members);
    auto hits = adapter.query_inner(query, {}, quotas, 1, paths_of(members));
    ASSERT_TRUE(hits.ok()) << hits.error();
    ASSERT_EQ(hits.value().size(), 1u);
    EXPECT_EQ(hits.value()[0].path, path_of(members - 1));
  }
  runtime.shutdown();
}

}  // namespace
