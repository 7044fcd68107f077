// The vector layer's scoped search, which binds its member paths 400 to a statement: what lies
// past the first statement must be searched, ranked and cut together with the rest. Answered from
// the store's in-memory matrix, it must give what the read of the table gives, bit for bit.
#include "cfp/adapters/vec_adapter.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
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

std::vector<std::string> described(const common::Result<std::vector<el::VectorHit>, std::string>& hits) {
  if (!hits.ok()) return {"error: " + hits.error()};
  std::vector<std::string> out;
  for (const auto& hit : hits.value()) {
    const auto opt = [](const auto& value) { return value ? std::to_string(*value) : std::string("-"); };
    out.push_back(hit.file_path + " " + std::to_string(std::bit_cast<std::uint32_t>(hit.score)) + " " +
                  hit.model_id + " " + hit.vault_namespace + " " + hit.media_type + " " + opt(hit.chunk_start_ms) +
                  " " + opt(hit.chunk_page));
  }
  return out;
}

// Chunks, two namespaces, two lengths, coarse values (many equal scores), infinite elements (NaN
// scores, and a NaN norm, which this layer does not turn into 0), member lists with missing
// paths, a path in two statements, and one past the first statement: the matrix and the table
// give the same hits in the same order with the same bits; with a torn blob, the same error.
TEST(VecScopedSearch, MatrixAnswersAsTheTableRead) {
  ScopedStore t({});
  std::mt19937 rng(9);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  const float inf = std::numeric_limits<float>::infinity();
  {
    auto conn = t.store->lock_connection();
    auto& db = conn.value().db();
    ASSERT_TRUE(db.exec("BEGIN").ok());
    auto insert = db.prepare(
        "INSERT INTO vector_records (file_path, chunk_seq, content_hash, vector_blob, vector_dim,"
        " model_id, vault_namespace, embedded_at, media_type, chunk_start_ms, chunk_page)"
        " VALUES (?1, ?2, 'h', ?3, 4, 'm', ?4, 't', ?5, ?6, ?7)");
    auto& stmt = insert.value();
    const char* media[] = {"text", "image", "audio"};
    for (std::size_t index = 0; index < 450; ++index) {
      for (std::int64_t chunk = 0; chunk <= static_cast<std::int64_t>(index % 3); ++chunk) {
        std::vector<float> vector(index % 11 == 0 ? 3 : 4);
        for (float& x : vector) x = std::round(normal(rng));
        if (index == 7) vector[1] = inf;
        if (index == 8) vector[0] = -inf;
        if (index == 6) vector[2] = std::nanf("");  // a norm that is not a number
        const auto blob = el::vec_to_blob(vector);
        ASSERT_TRUE(stmt.bind_text(1, path_of(index)).ok() && stmt.bind_int64(2, chunk).ok() &&
                    stmt.bind_blob(3, blob.data(), blob.size()).ok() &&
                    stmt.bind_text(4, index % 13 == 0 ? "sanctum" : "master").ok() &&
                    stmt.bind_text(5, media[index % 3]).ok() && stmt.bind_int64(6, chunk * 10).ok() &&
                    stmt.bind_int64(7, chunk).ok() && stmt.step().ok() && stmt.reset().ok());
      }
    }
    ASSERT_TRUE(db.exec("COMMIT").ok());
  }
  std::vector<std::string> members;
  for (std::size_t index = 450; index-- > 0;) {
    if (index % 5 != 4) members.push_back(path_of(index));  // reversed, some left out
  }
  members.insert(members.begin() + 3, "/v/notes/missing.md");
  members.push_back(path_of(2));  // past the first statement, named twice
  const std::vector<std::vector<float>> queries = {{1, 0, 0, 1}, {1, 1, 1}, {0, 0, 0, 0}, {inf, 1, 0, 0}};
  const std::optional<std::vector<el::ModalityQuota>> quota_cases[] = {
      std::nullopt, std::vector<el::ModalityQuota>{{"text", 5}, {"image", 2}, {"text", 1}, {"none", 3}}};
  // A few members and many: each read scores only the blocks that hold its members.
  std::vector<std::string> few = {path_of(6), path_of(7), path_of(12), path_of(6), path_of(26)};
  const auto compare = [&](const std::string& label) {
    for (const auto* scope : {&members, &few}) {
      for (std::size_t query_idx = 0; query_idx < queries.size(); ++query_idx) {
        for (const auto& quotas : quota_cases) {
          for (const auto& space : {std::optional<std::string>(), std::optional<std::string>("sanctum")}) {
            SCOPED_TRACE(label + ", " + std::to_string(scope->size()) + " members, query " +
                         std::to_string(query_idx) + (quotas ? ", quotas" : "") + (space ? ", sanctum" : ""));
            const auto& q = queries[query_idx];
            EXPECT_EQ(described(ca::search_vectors_scoped(*t.store, q, 1000, space, quotas, *scope)),
                      described(ca::search_vectors_scoped(t.store->db_path(), q, 1000, space, quotas, *scope)));
          }
        }
      }
    }
  };
  compare("as stored");
  {
    auto conn = t.store->lock_connection();
    ASSERT_TRUE(conn.value()
                    .db()
                    .exec("UPDATE vector_records SET vector_blob = x'00' WHERE file_path = '" + path_of(20) + "'")
                    .ok());
  }
  compare("a torn blob");
  EXPECT_EQ(described(ca::search_vectors_scoped(*t.store, queries[0], 40, std::nullopt, std::nullopt, members)),
            std::vector<std::string>{"error: Invalid scoped vector BLOB length 1: must be a multiple of 4"});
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
