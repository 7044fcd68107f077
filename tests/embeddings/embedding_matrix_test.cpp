// The in-memory matrix against the table it copies: after every kind of write (this store's
// writes, deletes, purges, failed writes, a write through a second connection and one straight
// through the store's own connection) `search` must answer exactly what `search_scan`, which
// reads the table on every call, answers: the same hits in the same order, every field equal and
// every score the same bits.
#include "embeddings/embedding_matrix.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <functional>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/ids.hpp"
#include "common/runtime.hpp"
#include "embeddings/embedding_cosine.hpp"
#include "embeddings/embedding_local.hpp"
#include "embeddings/embedding_records.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace embedding_local;
using common::sqlite::Database;
using common::sqlite::OpenMode;

using embedding_test::record_of;

ChunkedUpsertBase base_of(std::string path, std::string hash, std::string media) {
  ChunkedUpsertBase base;
  base.file_path = std::move(path);
  base.content_hash = std::move(hash);
  base.model_id = "model-b";
  base.vault_namespace = "master";
  base.embedded_at = "t";
  base.media_type = std::move(media);
  return base;
}

std::vector<ChunkVector> chunks_of(std::size_t count, const std::vector<float>& vector) {
  std::vector<ChunkVector> chunks(count);
  for (ChunkVector& chunk : chunks) chunk.vector = vector;
  return chunks;
}

std::string describe(const VectorHit& hit) {
  const auto opt = [](const auto& value) { return value ? std::to_string(*value) : std::string("null"); };
  return hit.file_path + " " + std::to_string(std::bit_cast<std::uint32_t>(hit.score)) + " " + hit.model_id + " " +
         hit.vault_namespace + " " + hit.media_type + " " + opt(hit.chunk_start_ms) + " " + opt(hit.chunk_end_ms) +
         " " + opt(hit.chunk_page) + " " + opt(hit.chunk_frame);
}

std::vector<std::string> answer(const common::Result<std::vector<VectorHit>, std::string>& hits) {
  if (!hits.ok()) return {"error: " + hits.error()};
  std::vector<std::string> out;
  for (const VectorHit& hit : hits.value()) out.push_back(describe(hit));
  return out;
}

struct SearchCase {
  const char* name;
  std::uint64_t top_k;
  std::optional<std::string> space;
  std::optional<std::vector<ModalityQuota>> quotas;
};

const SearchCase search_cases[] = {
    {"best five", 5, std::nullopt, std::nullopt},
    {"every file", std::numeric_limits<std::uint64_t>::max(), std::nullopt, std::nullopt},
    {"none", 0, std::nullopt, std::nullopt},
    {"the UI's quotas", 18, std::nullopt,
     std::vector<ModalityQuota>{{"text", 10}, {"image", 5}, {"pdf", 3}, {"audio", 5}, {"video", 3}}},
    {"a type twice, one nobody stores", 0, std::nullopt,
     std::vector<ModalityQuota>{{"pdf", 1}, {"none", 4}, {"pdf", 3}, {"text", 2}}},
    {"sanctum", 50, std::string("sanctum"), std::nullopt},
    {"a namespace nobody stores", 50, std::string("elsewhere"), std::nullopt},
};

class MatrixTest : public testing::Test {
 protected:
  void SetUp() override {
    auto opened = EmbeddingStore::open_or_create_local("/v", root_ / "embeddings");
    ASSERT_TRUE(opened.ok()) << opened.error();
    store_ = std::move(opened).value();
    std::mt19937 rng(3);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (int query_idx = 0; query_idx < 3; ++query_idx) {
      std::vector<float> query(16);
      for (float& x : query) x = std::round(normal(rng) * 2) / 2;
      queries_.push_back(query);
    }
    queries_.push_back(std::vector<float>(8, 1.0f));   // the length few rows have
    queries_.push_back(std::vector<float>(16, 0.0f));  // a zero query: every score 0, all ties
  }

  // Coarse values make many equal scores, so stable ties are put to the test.
  std::vector<float> coarse_vector(std::size_t dim) {
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> vector(dim);
    for (float& x : vector) x = std::round(normal(rng_) * 2) / 2;
    return vector;
  }

  // Files with one to four chunks, of five media types, two namespaces and two lengths, and
  // one empty vector.
  void fill() {
    const char* media[] = {"text", "image", "pdf", "audio", "video"};
    for (int file_idx = 0; file_idx < 60; ++file_idx) {
      const std::string path = "/v/" + std::string(file_idx % 4 == 0 ? "p/" : "") + "f" + std::to_string(file_idx);
      const std::size_t dim = file_idx % 9 == 0 ? 8 : 16;
      if (file_idx % 3 == 0) {
        std::vector<ChunkVector> chunks(1 + file_idx % 4);
        for (std::size_t chunk_idx = 0; chunk_idx < chunks.size(); ++chunk_idx) {
          chunks[chunk_idx].vector = coarse_vector(dim);
          chunks[chunk_idx].chunk_page = static_cast<std::uint32_t>(chunk_idx);
          chunks[chunk_idx].chunk_start_ms = 1000 * chunk_idx;
        }
        ASSERT_TRUE(upsert_chunked(*store_, base_of(path, "h0", media[file_idx % 5]), chunks).ok());
      } else {
        const std::string space = file_idx % 7 == 0 ? "sanctum" : "master";
        ASSERT_TRUE(
            upsert(*store_, record_of(path, "h0", coarse_vector(dim), media[file_idx % 5], space), false).ok());
      }
    }
    ASSERT_TRUE(upsert(*store_, record_of("/v/empty", "h0", {}), false).ok());
  }

  // 12,003 rows of 16 elements in three-chunk files "/v/f0" to "/v/f4000", five media types.
  void fill_large() {
    auto conn = store_->lock_connection();
    auto& db = conn.value().db();
    ASSERT_TRUE(db.exec("BEGIN").ok());
    auto insert = db.prepare(
        "INSERT INTO vector_records (file_path, chunk_seq, content_hash, vector_blob, vector_dim,"
        " model_id, embedded_at, media_type) VALUES (?1, ?2, 'h', ?3, 16, 'm', 't', ?4)");
    const char* media[] = {"text", "text", "text", "image", "pdf"};
    for (int row = 0; row < 12003; ++row) {
      const auto blob = vec_to_blob(coarse_vector(16));
      auto& stmt = insert.value();
      ASSERT_TRUE(stmt.bind_text(1, "/v/f" + std::to_string(row / 3)).ok());
      ASSERT_TRUE(stmt.bind_int64(2, row % 3).ok());
      ASSERT_TRUE(stmt.bind_blob(3, blob.data(), blob.size()).ok());
      ASSERT_TRUE(stmt.bind_text(4, media[row % 5]).ok());
      ASSERT_TRUE(stmt.step().ok());
      ASSERT_TRUE(stmt.reset().ok());
    }
    ASSERT_TRUE(db.exec("COMMIT").ok());
  }

  VectorMatrix* matrix() { return store_->lock_connection().value().matrix().get(); }

  void expect_same_answers(const std::string& after) {
    for (std::size_t query_idx = 0; query_idx < queries_.size(); ++query_idx) {
      for (const SearchCase& c : search_cases) {
        SCOPED_TRACE(after + ", query " + std::to_string(query_idx) + ", " + c.name);
        const auto cached = answer(search(*store_, queries_[query_idx], c.top_k, c.space, c.quotas));
        const auto scanned = answer(search_scan(*store_, queries_[query_idx], c.top_k, c.space, c.quotas));
        EXPECT_EQ(cached, scanned);
      }
    }
  }

  Database second_connection() {
    return Database::open(root_ / "embeddings" / "index.db", OpenMode::read_write_create, 5000).value();
  }

  test_support::TempDir root_;
  std::unique_ptr<EmbeddingStore> store_;
  std::vector<std::vector<float>> queries_;
  std::mt19937 rng_{17};
};

// The writes of this store are followed row by row: the matrix loaded by the first search stays
// the same object, and still answers as the table does.
TEST_F(MatrixTest, FollowsEveryWriteOfThisStore) {
  fill();
  expect_same_answers("the first search");
  VectorMatrix* const loaded = matrix();
  ASSERT_NE(loaded, nullptr);

  struct Step {
    const char* name;
    std::function<void()> write;
  };
  const Step steps[] = {
      {"a new hash",
       [&] { ASSERT_TRUE(upsert(*store_, record_of("/v/f1", "h1", coarse_vector(16)), false).ok()); }},
      {"the same hash (skipped)",
       [&] { ASSERT_TRUE(upsert(*store_, record_of("/v/f1", "h1", coarse_vector(16)), false).ok()); }},
      {"a new file",
       [&] { ASSERT_TRUE(upsert(*store_, record_of("/v/new", "h", coarse_vector(16), "image"), false).ok()); }},
      {"the delete form", [&] { ASSERT_TRUE(upsert(*store_, record_of("/v/f2", "h", {}), true).ok()); }},
      {"a delete", [&] { ASSERT_TRUE(delete_file(*store_, "/v/f3").ok()); }},
      {"a delete of nothing", [&] { ASSERT_TRUE(delete_file(*store_, "/v/absent").ok()); }},
      {"more chunks",
       [&] {
         std::vector<ChunkVector> chunks(5);
         for (auto& chunk : chunks) chunk.vector = coarse_vector(16);
         ASSERT_TRUE(upsert_chunked(*store_, base_of("/v/f5", "h1", "pdf"), chunks).ok());
       }},
      {"another length",
       [&] { ASSERT_TRUE(upsert(*store_, record_of("/v/f6", "h1", coarse_vector(8)), false).ok()); }},
      {"another namespace",
       [&] {
         ASSERT_TRUE(upsert(*store_, record_of("/v/f7", "h1", coarse_vector(16), "text", "sanctum"), false).ok());
       }},
      {"stat rows",
       [&] {
         ASSERT_TRUE(record_stat(*store_, "/v/f8", 1, 2, "h").ok());
         ASSERT_TRUE(clear_stat(*store_).ok());
       }},
      {"a purge of nothing", [&] { ASSERT_TRUE(purge_prefix(*store_, "/v/nothing").ok()); }},
  };
  for (const Step& step : steps) {
    step.write();
    expect_same_answers(step.name);
    EXPECT_EQ(matrix(), loaded) << step.name;
  }
}

// Writes the matrix does not follow row by row: it is dropped or found changed, and loaded again.
TEST_F(MatrixTest, LoadsAgainAfterWritesItCannotFollow) {
  fill();
  expect_same_answers("the first search");
  struct Step {
    const char* name;
    std::function<void()> write;
  };
  const Step steps[] = {
      {"a purge",
       [&] {
         ASSERT_GT(purge_prefix(*store_, "/v/P").value(), 0u);  // the prefix is case-blind
         EXPECT_EQ(matrix(), nullptr);
       }},
      {"a second connection's insert",
       [&] {
         auto db = second_connection();
         const auto blob = vec_to_blob(coarse_vector(16));
         auto stmt = db.prepare(
             "INSERT INTO vector_records (file_path, chunk_seq, content_hash, vector_blob,"
             " vector_dim, model_id, embedded_at) VALUES ('/v/other', 0, 'h', ?1, 16, 'm', 't')");
         ASSERT_TRUE(stmt.value().bind_blob(1, blob.data(), blob.size()).ok());
         ASSERT_TRUE(stmt.value().step().ok());
       }},
      {"a second connection's delete",
       [&] {
         ASSERT_TRUE(second_connection().exec("DELETE FROM vector_records WHERE file_path = '/v/f10'").ok());
       }},
      {"a second connection's change of one vector",
       [&] {
         ASSERT_TRUE(second_connection()
                         .exec("UPDATE vector_records SET vector_blob = (SELECT vector_blob FROM vector_records"
                               " WHERE file_path = '/v/f11') WHERE file_path = '/v/f13'")
                         .ok());
       }},
      {"a write straight through the store's own connection",
       [&] {
         auto conn = store_->lock_connection();
         ASSERT_TRUE(conn.value()
                         .db()
                         .exec("UPDATE vector_records SET media_type = 'image' WHERE file_path = '/v/f14'")
                         .ok());
       }},
      {"a failed write",
       [&] {
         ASSERT_TRUE(second_connection()
                         .exec("CREATE TRIGGER refuse BEFORE INSERT ON vector_records WHEN NEW.chunk_seq = 1"
                               " BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                         .ok());
         expect_same_answers("the trigger");
         std::vector<ChunkVector> chunks(2);
         for (auto& chunk : chunks) chunk.vector = coarse_vector(16);
         EXPECT_FALSE(upsert_chunked(*store_, base_of("/v/f15", "h9", "text"), chunks).ok());
       }},
  };
  for (const Step& step : steps) {
    step.write();
    expect_same_answers(step.name);
  }
}

// Rewriting files again and again leaves dead rows behind until the matrix packs itself again.
TEST_F(MatrixTest, ManyRewritesPackTheMatrixAgain) {
  fill();
  expect_same_answers("the first search");
  for (int round = 0; round < 6; ++round) {
    for (int file_idx = 0; file_idx < 60; file_idx += 2) {
      const std::string path = "/v/f" + std::to_string(file_idx);
      ASSERT_TRUE(upsert(*store_, record_of(path, "r" + std::to_string(round), coarse_vector(16)), false).ok());
    }
    expect_same_answers("round " + std::to_string(round));
  }
  ASSERT_NE(matrix(), nullptr);
  // Dead rows stay a bounded share of what the matrix holds.
  auto conn = store_->lock_connection();
  auto count = conn.value().db().prepare("SELECT COUNT(*) FROM vector_records");
  ASSERT_TRUE(count.value().step().ok());
  const auto live = static_cast<std::size_t>(count.value().column_int64(0));
  EXPECT_LE(conn.value().matrix()->held_rows_for_test(), std::max(live + 64, live * 4 / 3 + 1));
}

// A NaN score has no place of its own in a descending order; the matrix must still place it
// where the scan's sort does. A row the search cannot read makes the scan answer, with its error,
// until a write of that file replaces it.
TEST_F(MatrixTest, NaNScoresAndUnreadableRows) {
  fill();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> huge = coarse_vector(16);
  huge[3] = inf;
  ASSERT_TRUE(upsert(*store_, record_of("/v/f1", "nan", huge), false).ok());
  std::vector<float> other_huge = coarse_vector(16);
  other_huge[0] = -inf;
  ASSERT_TRUE(upsert(*store_, record_of("/v/f2", "nan", other_huge), false).ok());
  expect_same_answers("infinite elements");

  ASSERT_TRUE(
      second_connection().exec("UPDATE vector_records SET vector_blob = x'0102' WHERE file_path = '/v/f5'").ok());
  const auto torn = answer(search(*store_, queries_[0], 5, std::nullopt, std::nullopt));
  EXPECT_EQ(torn, std::vector<std::string>{"error: Invalid BLOB length 2: must be multiple of 4 (f32 size)"});
  expect_same_answers("a torn blob");
  ASSERT_TRUE(upsert(*store_, record_of("/v/f5", "mended", coarse_vector(16)), false).ok());
  expect_same_answers("the torn file written again");
  EXPECT_TRUE(matrix()->is_searchable());

  // A path stored as a blob is no text any write matches: writing that path again as text
  // leaves the blob row, and the search still fails on it.
  ASSERT_TRUE(second_connection()
                  .exec("UPDATE vector_records SET file_path = CAST(file_path AS BLOB) WHERE file_path = '/v/f10'")
                  .ok());
  expect_same_answers("a path stored as a blob");
  ASSERT_TRUE(upsert(*store_, record_of("/v/f10", "again", coarse_vector(16)), false).ok());
  expect_same_answers("that path written again as text");
  EXPECT_FALSE(matrix()->is_searchable());
}

// Enough rows that the scoring is spread over the workers in runs, with a last run and a last
// block that are only partly filled.
TEST_F(MatrixTest, LargeStoreScoredOverThreadsAnswersAsTheTable) {
  fill_large();
  expect_same_answers("a large store");
}

// Chunks of one file that outscore every other row fill the head of best rows a search keeps
// while it walks: the files after them must still come, as the scan gives them.
TEST_F(MatrixTest, ChunksOfOneFileCrowdingTheBestRows) {
  fill_large();
  std::vector<ChunkVector> chunks(60);
  for (ChunkVector& chunk : chunks) chunk.vector = queries_[0];
  ASSERT_TRUE(upsert_chunked(*store_, base_of("/v/crowd", "h0", "text"), chunks).ok());
  expect_same_answers("sixty chunks of one file on top");
}

// A project's rows from the matrix, scored in the blocks that hold them, against each row's own
// sums read from the table, one query per batch of paths as recall's own read does: the members
// of one stretch of blocks, members spread over nearly every block (the workers share them), a
// few, and a list in reverse with missing and repeated paths; batches that cut files apart.
TEST_F(MatrixTest, ScopedRowsOfALargeStoreAreTheirOwnSums) {
  fill_large();
  ASSERT_TRUE(upsert(*store_, record_of("/v/f7", "h1", coarse_vector(8)), false).ok());  // another length
  const auto path_of = [](int file_idx) { return "/v/f" + std::to_string(file_idx); };
  std::vector<std::string> stretch, spread, sparse, few, reversed;
  for (int file_idx = 100; file_idx < 500; ++file_idx) stretch.push_back(path_of(file_idx));
  for (int file_idx = 0; file_idx < 4001; file_idx += 3) spread.push_back(path_of(file_idx));
  // Far apart (their rows are gathered into a pack of their own), the first named again at the end.
  for (int file_idx = 0; file_idx < 4001; file_idx += 25) sparse.push_back(path_of(file_idx));
  sparse.push_back(path_of(0));
  few = {path_of(7), path_of(3999), path_of(12), path_of(7)};
  for (int file_idx = 4001; file_idx-- > 0;) {
    if (file_idx % 4 != 1) reversed.push_back(path_of(file_idx));
    if (file_idx % 500 == 0) reversed.push_back("/v/missing" + std::to_string(file_idx));
  }
  reversed.push_back(path_of(2));

  Database db = second_connection();
  const auto expected = [&](const std::vector<float>& query, const std::vector<std::string>& paths,
                            std::size_t batch_size) {
    std::vector<std::string> out;
    for (std::size_t first = 0; first < paths.size(); first += batch_size) {
      std::string placeholders;
      const std::size_t count = std::min(batch_size, paths.size() - first);
      for (std::size_t path_idx = 0; path_idx < count; ++path_idx) placeholders += path_idx == 0 ? "?" : ",?";
      auto stmt = db.prepare(
          "SELECT file_path, vector_blob, model_id, media_type FROM vector_records"
          " WHERE vault_namespace = 'master' AND file_path IN (" +
          placeholders + ") ORDER BY rowid");
      for (std::size_t path_idx = 0; path_idx < count; ++path_idx) {
        EXPECT_TRUE(stmt.value().bind_text(static_cast<int>(path_idx + 1), paths[first + path_idx]).ok());
      }
      while (stmt.value().step().value() == common::sqlite::StepResult::row) {
        const std::vector<float> vector = blob_to_vec(stmt.value().column_blob(1)).value();
        float score = 0.0f;
        if (vector.size() == query.size()) {
          float dot = 0.0f;
          for (std::size_t elem_idx = 0; elem_idx < query.size(); ++elem_idx)
            dot += query[elem_idx] * vector[elem_idx];
          score = cosine_from_sums(dot, self_dot(query), self_dot(vector));
        }
        out.push_back(stmt.value().column_text(0) + " " + std::to_string(std::bit_cast<std::uint32_t>(score)) +
                      " " + stmt.value().column_text(2) + " " + stmt.value().column_text(3));
      }
    }
    return out;
  };
  const auto scoped = [&](const std::vector<float>& query, const std::vector<std::string>& paths,
                          std::size_t batch_size) {
    std::vector<std::string> out;
    auto rows = scoped_rows_from_matrix(*store_, query, "master", paths, batch_size, &cosine_from_sums);
    if (!rows) return std::vector<std::string>{"the matrix did not answer"};
    for (const VectorHit& hit : *rows) {
      out.push_back(hit.file_path + " " + std::to_string(std::bit_cast<std::uint32_t>(hit.score)) + " " +
                    hit.model_id + " " + hit.media_type);
    }
    return out;
  };
  const struct {
    const char* name;
    const std::vector<std::string>* paths;
  } scopes[] = {{"one stretch", &stretch}, {"spread", &spread},      {"sparse", &sparse}, {"few", &few},
                {"reversed", &reversed},   {"sparse again", &sparse}};
  const auto compare = [&](const std::string& label, const std::vector<std::string>& paths) {
    for (std::size_t batch_size : {std::size_t{400}, std::size_t{7}}) {
      for (std::size_t query_idx = 0; query_idx < queries_.size(); ++query_idx) {
        SCOPED_TRACE(label + ", batches of " + std::to_string(batch_size) + ", query " +
                     std::to_string(query_idx));
        EXPECT_EQ(scoped(queries_[query_idx], paths, batch_size),
                  expected(queries_[query_idx], paths, batch_size));
      }
    }
  };
  for (const auto& scope : scopes) compare(scope.name, *scope.paths);
  // The gathered rows must follow writes: a member's vector changed, one of another length, one
  // removed, and a row of another file.
  ASSERT_TRUE(upsert(*store_, record_of(path_of(25), "h2", queries_[1]), false).ok());
  compare("a member rewritten", sparse);
  ASSERT_TRUE(upsert(*store_, record_of(path_of(50), "h3", coarse_vector(8)), false).ok());
  ASSERT_TRUE(upsert(*store_, record_of(path_of(75), "", {}), true).ok());
  ASSERT_TRUE(upsert(*store_, record_of(path_of(26), "h4", queries_[0]), false).ok());
  compare("members of another length and removed, another file rewritten", sparse);
}

// Searches from several threads at once share the scoring workers, one search at a time; each
// still answers as the table does.
TEST_F(MatrixTest, SearchesFromSeveralThreadsShareTheWorkers) {
  fill_large();
  const auto expected = answer(search_scan(*store_, queries_[0], 7, std::nullopt, std::nullopt));
  std::vector<std::vector<std::string>> answers(4);
  std::vector<std::thread> searchers;
  for (auto& got : answers) {
    searchers.emplace_back([&] {
      for (int round = 0; round < 5; ++round)
        got = answer(search(*store_, queries_[0], 7, std::nullopt, std::nullopt));
    });
  }
  for (std::thread& searcher : searchers) searcher.join();
  for (const auto& got : answers) EXPECT_EQ(got, expected);
}

TEST_F(MatrixTest, ClosingTheStoreReleasesTheMatrix) {
  fill();
  expect_same_answers("the first search");
  EXPECT_NE(matrix(), nullptr);
  store_.reset();  // the sanitizer build reports a matrix that outlives its store as a leak
}

// The interleaved kernels give, bit for bit, the sums of the one-row score for every row.
// The matrix loaded in the background as the store opens: searches scan until it is loaded, the
// first one after adopts it, and the writes made while it loaded (a new hash, a new file, a
// delete, stat rows) are read again at adoption, so every answer stays the table's. A purge while
// it loads, which it cannot follow, makes the search load the matrix anew instead.
class WarmupTest : public MatrixTest {
 protected:
  // A pool of one blocking thread, held by a job until `release`: the warm-up waits behind it.
  void hold_pool() {
    (void)runtime_.spawn_blocking([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      held_.wait(lock, [this] { return released_; });
    });
  }
  void release_and_wait_for_warmup() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    held_.notify_all();
    std::shared_ptr<MatrixWarmup> warmup = store_->lock_connection().value().warmup();
    ASSERT_NE(warmup, nullptr);
    // The warm-up runs next on the one thread; a job queued behind it ends after it.
    (void)runtime_.run_blocking([] { return 0; });
    std::lock_guard<std::mutex> lock(warmup->mutex);
    ASSERT_TRUE(warmup->done);
  }
  bool warming() { return store_->lock_connection().value().warmup() != nullptr; }

  common::Runtime runtime_{common::RuntimeOptions{.task_threads = 1, .blocking_threads = 1}};
  std::mutex mutex_;
  std::condition_variable held_;
  bool released_ = false;
};

TEST_F(WarmupTest, AdoptsTheBackgroundLoadWithTheWritesMadeMeanwhile) {
  fill();
  hold_pool();
  store_->start_matrix_warmup(runtime_);
  ASSERT_TRUE(warming());
  expect_same_answers("a search while it loads (the scan answers)");
  EXPECT_EQ(matrix(), nullptr) << "no second copy is loaded beside the one loading";

  ASSERT_TRUE(upsert(*store_, record_of("/v/f1", "h1", coarse_vector(16)), false).ok());
  ASSERT_TRUE(upsert(*store_, record_of("/v/new", "h", coarse_vector(16), "image"), false).ok());
  ASSERT_TRUE(delete_file(*store_, "/v/f3").ok());
  ASSERT_TRUE(record_stat(*store_, "/v/f8", 1, 2, "h").ok());
  release_and_wait_for_warmup();

  expect_same_answers("the adopting search");
  VectorMatrix* const adopted = matrix();
  ASSERT_NE(adopted, nullptr);
  EXPECT_FALSE(warming());
  ASSERT_TRUE(upsert(*store_, record_of("/v/f2", "h2", coarse_vector(16)), false).ok());
  expect_same_answers("a write after adoption");
  EXPECT_EQ(matrix(), adopted) << "the adopted matrix follows later writes as a loaded one does";
  store_->start_matrix_warmup(runtime_);
  EXPECT_FALSE(warming()) << "a loaded matrix is not loaded again";
}

TEST_F(WarmupTest, APurgeWhileItLoadsMakesTheSearchLoadAnew) {
  fill();
  hold_pool();
  store_->start_matrix_warmup(runtime_);
  ASSERT_TRUE(purge_prefix(*store_, "/v/p").ok());
  release_and_wait_for_warmup();
  expect_same_answers("after the purge");
  EXPECT_NE(matrix(), nullptr);
  EXPECT_FALSE(warming());
}

TEST_F(WarmupTest, ACommitOfAnotherConnectionWhileItLoadsIsNotMissed) {
  fill();
  hold_pool();
  store_->start_matrix_warmup(runtime_);
  Database other = second_connection();
  ASSERT_TRUE(other.exec("DELETE FROM vector_records WHERE file_path = '/v/f5'").ok());
  release_and_wait_for_warmup();
  expect_same_answers("after the other connection's delete");
}

// The copy of the matrix beside the store. A copy is used only while it shows the table: every
// change behind it (a row changed with its byte count kept, added, deleted, a write the stamp's
// trigger missed) and every fault of the file itself (cut short, a byte changed in its header,
// index or vectors, a copy of another store) makes the open ignore it, or its read fail, and the
// search then answers from the table exactly as before; the job writes a fresh copy after a load
// from the table. A copy that is used answers as the table does, before and after writes.
class MatrixCopyTest : public MatrixTest {
 public:
  // For the cases' changes.
  fs::path store_dir() { return root_ / "embeddings"; }
  fs::path copy_path() { return store_dir() / std::string(matrix_copy_name); }

  void reopen() {
    store_.reset();
    auto opened = EmbeddingStore::open_or_create_local("/v", store_dir());
    ASSERT_TRUE(opened.ok()) << opened.error();
    store_ = std::move(opened).value();
  }
  // Blocks the one pool thread until `release`, so the warm-up's job waits behind it.
  void hold_pool() {
    gate_ = std::promise<void>();
    (void)runtime_.spawn_blocking([opened = gate_.get_future().share()] { opened.wait(); });
  }
  // Lets the held thread go and waits for the warm-up's job, copy write included: a job queued
  // behind it on the one thread ends after it.
  void release_and_wait() {
    gate_.set_value();
    (void)runtime_.run_blocking([] { return 0; });
  }
  // The state of the warm-up's copy as the open left it, before anyone read it.
  MatrixWarmup::Copy start_held() {
    hold_pool();
    store_->start_matrix_warmup(runtime_);
    std::shared_ptr<MatrixWarmup> warmup = store_->lock_connection().value().warmup();
    if (!warmup) return MatrixWarmup::Copy::none;
    std::lock_guard<std::mutex> lock(warmup->mutex);
    return warmup->copy;
  }
  bool warming() { return store_->lock_connection().value().warmup() != nullptr; }
  void close_store() { store_.reset(); }
  // Opens the store again, warms it from the table and waits until its copy is written.
  void write_copy() {
    fs::remove(copy_path());
    reopen();
    hold_pool();
    store_->start_matrix_warmup(runtime_);
    release_and_wait();
    ASSERT_TRUE(fs::exists(copy_path()));
  }
  // A new store holding the fixture's rows, with its copy written.
  void start_over_with_copy() {
    store_.reset();
    fs::remove_all(root_.path());
    reopen();
    fill();
    write_copy();
  }
  void flip_byte(std::uintmax_t offset) {
    std::fstream file(copy_path(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    const char byte = static_cast<char>(file.get() ^ 0x40);
    file.seekp(static_cast<std::streamoff>(offset));
    file.put(byte);
  }

 protected:
  common::Runtime runtime_{common::RuntimeOptions{.task_threads = 1, .blocking_threads = 1}};
  std::promise<void> gate_;
};

struct CopyCase {
  const char* name;
  std::function<void(MatrixCopyTest&)> change;  // made while the store is closed
  // Whether the open finds a copy that matches the table, and whether reading it then succeeds.
  bool matches;
  bool reads;
};

void other_exec(MatrixCopyTest& test, const char* sql) {
  ASSERT_TRUE(Database::open(test.copy_path().parent_path() / "index.db", OpenMode::read_write_create, 5000)
                  .value()
                  .exec(sql)
                  .ok())
      << sql;
}

const CopyCase copy_cases[] = {
    {"nothing changed", [](MatrixCopyTest&) {}, true, true},
    {"a row changed, same byte count",
     [](MatrixCopyTest& t) {
       other_exec(
           t,
           "UPDATE vector_records SET vector_blob = (SELECT vector_blob FROM vector_records WHERE file_path ="
           " '/v/f2') WHERE file_path = '/v/f1'");
     },
     false, false},
    {"a row added",
     [](MatrixCopyTest& t) {
       other_exec(t,
                  "INSERT INTO vector_records (file_path, chunk_seq, content_hash, vector_blob, vector_dim,"
                  " model_id, embedded_at) SELECT '/v/added', 0, 'h', vector_blob, 16, 'm', 't'"
                  " FROM vector_records WHERE file_path = '/v/f1'");
     },
     false, false},
    {"a row deleted",
     [](MatrixCopyTest& t) { other_exec(t, "DELETE FROM vector_records WHERE file_path = '/v/f5'"); }, false,
     false},
    {"a change the stamp's trigger missed",
     [](MatrixCopyTest& t) {
       other_exec(t,
                  "DROP TRIGGER vector_records_stamp_update;"
                  " UPDATE vector_records SET media_type = 'pdf' WHERE file_path = '/v/f1'");
     },
     false, false},
    {"the copy cut short",
     [](MatrixCopyTest& t) { fs::resize_file(t.copy_path(), fs::file_size(t.copy_path()) - 4); }, false, false},
    {"the copy cut to its header", [](MatrixCopyTest& t) { fs::resize_file(t.copy_path(), 128); }, false, false},
    {"the copy gone", [](MatrixCopyTest& t) { fs::remove(t.copy_path()); }, false, false},
    {"a byte of its header changed", [](MatrixCopyTest& t) { t.flip_byte(60); }, false, false},
    {"a byte of its index changed", [](MatrixCopyTest& t) { t.flip_byte(140); }, true, false},
    {"a byte of its vectors changed", [](MatrixCopyTest& t) { t.flip_byte(fs::file_size(t.copy_path()) - 40); },
     true, false},
    {"the copy of another store with the same rows",
     [](MatrixCopyTest& t) {
       // The same rows in a second store, which only its id tells apart.
       const fs::path other = t.store_dir().parent_path() / "other";
       fs::create_directories(other);
       fs::copy_file(t.store_dir() / "index.db", other / "index.db");
       ASSERT_TRUE(Database::open(other / "index.db", OpenMode::read_write_create, 5000)
                       .value()
                       .exec("UPDATE meta SET value = 'another-store' WHERE key = 'vector_store_id'")
                       .ok());
       auto opened = EmbeddingStore::open_or_create_local("/v", other);
       ASSERT_TRUE(opened.ok());
       common::Runtime runtime{common::RuntimeOptions{.task_threads = 1, .blocking_threads = 1}};
       opened.value()->start_matrix_warmup(runtime);
       (void)runtime.run_blocking([] { return 0; });
       fs::copy_file(other / std::string(matrix_copy_name), t.copy_path(), fs::copy_options::overwrite_existing);
     },
     false, false},
};

TEST_F(MatrixCopyTest, IsUsedOnlyWhileItShowsTheTable) {
  for (const CopyCase& c : copy_cases) {
    SCOPED_TRACE(c.name);
    start_over_with_copy();
    store_.reset();
    c.change(*this);
    reopen();
    ASSERT_EQ(start_held(), c.matches ? MatrixWarmup::Copy::pending : MatrixWarmup::Copy::none);
    // The search reads the copy itself, the job being held; a copy that fails its checks leaves
    // the search to the table, as does one that never matched.
    expect_same_answers(std::string(c.name) + ", at once after the open");
    EXPECT_EQ(matrix() != nullptr, c.reads);
    EXPECT_EQ(warming(), !c.reads);
    release_and_wait();
    expect_same_answers(std::string(c.name) + ", once the job ended");
    EXPECT_NE(matrix(), nullptr);
    // A copy that was not used is written again from the table, and the next open uses it.
    reopen();
    EXPECT_EQ(start_held(), MatrixWarmup::Copy::pending);
    expect_same_answers(std::string(c.name) + ", from the copy written again");
    EXPECT_NE(matrix(), nullptr);
    release_and_wait();
  }
}

// Unreadable rows, infinite elements and the lengths and namespaces of `fill` go through the
// copy as they are; the matrix read from it then follows writes and answers project reads as one
// loaded from the table does.
TEST_F(MatrixCopyTest, AMatrixReadFromItAnswersAsTheTableThroughWrites) {
  const std::vector<std::string> members = {"/v/p/f0", "/v/f2", "/v/f9", "/v/none", "/v/f2", "/v/f12"};
  const auto project_rows = [&] {
    auto rows = scoped_rows_from_matrix(*store_, queries_[0], "master", members, 2, &cosine_from_sums);
    EXPECT_TRUE(rows.has_value());
    std::vector<std::string> out;
    for (const VectorHit& hit : rows.value_or(std::vector<VectorHit>{})) out.push_back(describe(hit));
    return out;
  };
  // The same project read from a matrix loaded from the table, over the same rows.
  const auto project_rows_from_table = [&] {
    store_.reset();
    fs::remove(copy_path());
    reopen();
    return project_rows();
  };

  fill();
  std::vector<float> huge = coarse_vector(16);
  huge[3] = std::numeric_limits<float>::infinity();
  ASSERT_TRUE(upsert(*store_, record_of("/v/f1", "inf", huge), false).ok());
  other_exec(*this, "UPDATE vector_records SET vector_blob = x'0102' WHERE file_path = '/v/f5'");
  write_copy();
  reopen();
  ASSERT_EQ(start_held(), MatrixWarmup::Copy::pending);
  expect_same_answers("a torn blob read from the copy");
  ASSERT_NE(matrix(), nullptr);
  EXPECT_FALSE(matrix()->is_searchable());
  ASSERT_TRUE(upsert(*store_, record_of("/v/f5", "mended", coarse_vector(16)), false).ok());
  expect_same_answers("the torn file written again");
  EXPECT_TRUE(matrix()->is_searchable());
  const std::vector<std::string> read_first = project_rows();
  release_and_wait();
  EXPECT_EQ(project_rows_from_table(), read_first);

  write_copy();
  reopen();
  ASSERT_EQ(start_held(), MatrixWarmup::Copy::pending);
  expect_same_answers("read from the copy again");
  VectorMatrix* const read = matrix();
  ASSERT_NE(read, nullptr);
  // The project read first, so that the writes find the file index it made.
  EXPECT_EQ(project_rows(), read_first);
  ASSERT_TRUE(upsert_chunked(*store_, base_of("/v/f2", "h9", "text"), chunks_of(3, coarse_vector(16))).ok());
  ASSERT_TRUE(delete_file(*store_, "/v/f9").ok());
  ASSERT_TRUE(upsert(*store_, record_of("/v/f12", "h9", coarse_vector(16), "image"), false).ok());
  expect_same_answers("writes after the copy was read");
  EXPECT_EQ(matrix(), read) << "the matrix read from the copy follows writes";
  const std::vector<std::string> after_writes = project_rows();
  EXPECT_NE(after_writes, read_first);
  release_and_wait();
  EXPECT_EQ(project_rows_from_table(), after_writes);

  // Writes before any project read: the file index is made by the first write.
  write_copy();
  reopen();
  ASSERT_EQ(start_held(), MatrixWarmup::Copy::pending);
  expect_same_answers("read from the copy a third time");
  ASSERT_TRUE(delete_file(*store_, "/v/f2").ok());
  ASSERT_TRUE(upsert(*store_, record_of("/v/p/f0", "h9", coarse_vector(16)), false).ok());
  expect_same_answers("writes before any project read");
  const std::vector<std::string> written_first = project_rows();
  release_and_wait();
  EXPECT_EQ(project_rows_from_table(), written_first);
}

// Closing the store, or shutting the runtime down, while the job holds a staged copy stops it:
// its temporary file goes, the copy before it stays as it was (no longer matching, so the next
// open reads the table), and the job after that open writes the copy again.
struct CopyStopCase {
  const char* name;
  // Stops the held job's copy; answers once the stop signal is up.
  std::function<void(MatrixCopyTest&, common::Runtime&, std::thread&)> stop;
};

const CopyStopCase copy_stop_cases[] = {
    {"the store closes", [](MatrixCopyTest& t, common::Runtime&, std::thread&) { t.close_store(); }},
    {"the runtime shuts down",
     [](MatrixCopyTest&, common::Runtime& runtime, std::thread& stopper) {
       stopper = std::thread([&runtime] { runtime.shutdown(); });
       while (!runtime.stopping()) std::this_thread::yield();
     }},
};

TEST_F(MatrixCopyTest, AStoppedCopyLeavesNoTemporaryFileAndTheOldCopy) {
  const auto temporaries = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(store_dir())) {
      if (entry.path().extension() == ".tmp") found.push_back(entry.path().filename().string());
    }
    return found;
  };
  for (const CopyStopCase& c : copy_stop_cases) {
    SCOPED_TRACE(c.name);
    start_over_with_copy();
    const std::uintmax_t old_bytes = fs::file_size(copy_path());
    store_.reset();
    other_exec(*this, "DELETE FROM vector_records WHERE file_path = '/v/f5'");
    reopen();

    std::promise<void> staged, go_on;
    VectorMatrix::staged_hook_for_test() = [&staged, proceed = go_on.get_future().share()] {
      staged.set_value();
      proceed.wait();
    };
    {
      common::Runtime runtime{common::RuntimeOptions{.task_threads = 1, .blocking_threads = 1}};
      store_->start_matrix_warmup(runtime);
      staged.get_future().wait();
      EXPECT_EQ(temporaries().size(), 1u) << "the job holds its staged copy";
      std::thread stopper;
      c.stop(*this, runtime, stopper);
      go_on.set_value();
      if (stopper.joinable()) stopper.join();
      runtime.shutdown();
    }
    VectorMatrix::staged_hook_for_test() = nullptr;
    EXPECT_TRUE(temporaries().empty());
    ASSERT_TRUE(fs::exists(copy_path()));
    EXPECT_EQ(fs::file_size(copy_path()), old_bytes) << "the copy before it stays";

    reopen();
    ASSERT_EQ(start_held(), MatrixWarmup::Copy::none) << "the old copy does not show the table";
    expect_same_answers(std::string(c.name) + ", the next open");
    release_and_wait();
    expect_same_answers(std::string(c.name) + ", once the next open's job ended");
    EXPECT_TRUE(temporaries().empty());
    reopen();
    EXPECT_EQ(start_held(), MatrixWarmup::Copy::pending) << "the next open's job wrote the copy";
    expect_same_answers(std::string(c.name) + ", from the copy written again");
    release_and_wait();
  }
}

// Once vector writes have gone quiet, the copy is written again from the matrix in memory, with
// the stamp of what the matrix holds: the next open then reads it and answers as the table. A
// commit of another connection the matrix has not followed writes no copy that matches, nor does
// one made while the copy is written; the next open then reads the table.
// Another connection gives /v/f1 the vector of /v/f2: the row count stays, only the stamp tells.
void change_f1_in_place(MatrixCopyTest& t) {
  other_exec(t,
             "UPDATE vector_records SET vector_blob = (SELECT vector_blob FROM vector_records WHERE file_path ="
             " '/v/f2') WHERE file_path = '/v/f1'");
}

struct RefreshCase {
  const char* name;
  std::function<void(MatrixCopyTest&)> before_quiet;  // after the first look at the stamp
  std::function<void(MatrixCopyTest&)> while_staged;  // between staging and publishing
  bool matches;                                       // the next open finds a copy that shows the table
};

const RefreshCase refresh_cases[] = {
    {"only this store's writes", [](MatrixCopyTest&) {}, [](MatrixCopyTest&) {}, true},
    {"another connection's commit the matrix has not followed", [](MatrixCopyTest& t) { change_f1_in_place(t); },
     [](MatrixCopyTest&) {}, false},
    {"another connection's commit while the copy is written", [](MatrixCopyTest&) {},
     [](MatrixCopyTest& t) { change_f1_in_place(t); }, false},
};

TEST_F(MatrixCopyTest, IsWrittenAgainFromTheMatrixOnceWritesGoQuiet) {
  for (const RefreshCase& c : refresh_cases) {
    SCOPED_TRACE(c.name);
    start_over_with_copy();
    expect_same_answers("the warmed store");
    ASSERT_NE(matrix(), nullptr);
    ASSERT_TRUE(upsert(*store_, record_of("/v/f1", "h1", coarse_vector(16)), false).ok());
    ASSERT_TRUE(upsert(*store_, record_of("/v/new", "h", coarse_vector(16), "image"), false).ok());
    ASSERT_TRUE(delete_file(*store_, "/v/f3").ok());
    expect_same_answers("after the writes");
    const std::uintmax_t stale_bytes = fs::file_size(copy_path());

    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    store_->set_clock_for_test([&now] { return now; });
    store_->refresh_matrix_copy_if_quiet(runtime_);
    c.before_quiet(*this);
    now += EmbeddingStore::copy_quiet_period / 2;
    store_->refresh_matrix_copy_if_quiet(runtime_);
    (void)runtime_.run_blocking([] { return 0; });
    EXPECT_EQ(fs::file_size(copy_path()), stale_bytes) << "not written before the writes went quiet";

    now += EmbeddingStore::copy_quiet_period;
    VectorMatrix::staged_hook_for_test() = [&] { c.while_staged(*this); };
    store_->refresh_matrix_copy_if_quiet(runtime_);
    (void)runtime_.run_blocking([] { return 0; });
    VectorMatrix::staged_hook_for_test() = nullptr;
    for (const auto& entry : fs::directory_iterator(store_dir())) EXPECT_NE(entry.path().extension(), ".tmp");
    expect_same_answers(std::string(c.name) + ", the matrix the copy was written from");

    reopen();
    ASSERT_EQ(start_held(), c.matches ? MatrixWarmup::Copy::pending : MatrixWarmup::Copy::none);
    expect_same_answers(std::string(c.name) + ", the next open");
    EXPECT_EQ(matrix() != nullptr, c.matches) << "read from the copy, or left to the table";
    release_and_wait();
    expect_same_answers(std::string(c.name) + ", once the next open's job ended");
    ASSERT_TRUE(upsert(*store_, record_of("/v/f2", "h2", coarse_vector(16)), false).ok());
    ASSERT_TRUE(delete_file(*store_, "/v/f7").ok());
    ASSERT_TRUE(upsert(*store_, record_of("/v/new", "h2", coarse_vector(16), "image"), false).ok());
    expect_same_answers(std::string(c.name) + ", writes after the next open");
  }
}

// The stamp counts every write of a vector row, from any connection, and none of anything else;
// a rolled back write leaves it as it was. Its id stays across opens.
TEST(VectorStamp, CountsEveryVectorWriteAndNothingElse) {
  test_support::TempDir root;
  const fs::path dir = root / "embeddings";
  std::string store_id;
  {
    auto store = EmbeddingStore::open_or_create_local("/v", dir);
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(upsert_chunked(*store.value(), base_of("/v/a", "h", "text"), chunks_of(3, {1, 2})).ok());
    store_id = VectorMatrix::stamp_of(store.value()->lock_connection().value().db()).value().store_id;
  }
  EXPECT_TRUE(common::ids::parse_uuid(store_id).has_value()) << store_id;
  struct StampCase {
    const char* sql;
    std::int64_t counted;
  };
  const StampCase cases[] = {
      {"UPDATE vector_records SET token_count = 7 WHERE chunk_seq = 1", 1},
      {"UPDATE vector_records SET token_count = 8", 3},
      {"DELETE FROM vector_records WHERE chunk_seq = 2", 1},
      {"INSERT INTO vector_records (file_path, content_hash, vector_blob, vector_dim, model_id, embedded_at)"
       " VALUES ('/v/b', 'h', x'', 0, 'm', 't')",
       1},
      {"BEGIN; DELETE FROM vector_records; ROLLBACK", 0},
      {"INSERT INTO file_index_stat VALUES ('/v/a', 1, 2, 'h')", 0},
      {"INSERT OR REPLACE INTO meta VALUES ('embedding.integrity_seal_v1', 'epoch:1')", 0},
  };
  Database other = Database::open(dir / "index.db", OpenMode::read_write_create, 5000).value();
  for (const StampCase& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::int64_t before = VectorMatrix::stamp_of(other).value().generation;
    ASSERT_TRUE(other.exec(c.sql).ok());
    EXPECT_EQ(VectorMatrix::stamp_of(other).value().generation - before, c.counted);
  }
  const auto reopened_id = [&] {
    auto store = EmbeddingStore::open_or_create_local("/v", dir);
    return VectorMatrix::stamp_of(store.value()->lock_connection().value().db()).value().store_id;
  };
  EXPECT_EQ(reopened_id(), store_id);
  ASSERT_TRUE(other.exec("DROP TRIGGER vector_records_stamp_delete").ok());
  EXPECT_NE(reopened_id(), store_id) << "writes may have gone uncounted: no old copy may match";
}

TEST(DotProductsInterleaved, MatchesTheOneRowSumsBitForBit) {
  std::mt19937 rng(5);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  for (std::size_t dim : {1u, 7u, 1024u}) {
    for (std::size_t block_count : {1u, 3u, 4u, 9u}) {
      SCOPED_TRACE(testing::Message() << "dim " << dim << ", blocks " << block_count);
      const std::size_t rows = block_count * interleave_rows;
      std::vector<std::vector<float>> vectors(rows, std::vector<float>(dim));
      for (auto& vector : vectors) {
        for (float& x : vector) x = normal(rng) * 1e4f;
      }
      // Sums that a reordering or a wider accumulator would change: 1e8 + 1 is 1e8 in a float.
      std::vector<float> query(dim);
      for (float& x : query) x = normal(rng);
      if (dim >= 3) {
        std::fill(vectors[1].begin(), vectors[1].end(), 0.0f);
        vectors[1][0] = 1e8f;
        vectors[1][1] = 1;
        vectors[1][2] = -1e8f;
        // v·v: 1e8, then every 1 lost to rounding; the ones summed first would survive.
        std::fill(vectors[2].begin(), vectors[2].end(), 1.0f);
        vectors[2][0] = 1e4f;
        query[0] = query[1] = query[2] = 1;
      }
      std::vector<float> blocks(rows * dim);
      for (std::size_t row = 0; row < rows; ++row) {
        for (std::size_t elem = 0; elem < dim; ++elem) {
          blocks[(row / interleave_rows) * interleave_rows * dim + elem * interleave_rows +
                 row % interleave_rows] = vectors[row][elem];
        }
      }
      std::vector<float> dots(rows);
      dot_products_interleaved(query.data(), dim, blocks.data(), block_count, dots.data());
      std::vector<float> self_dots(rows);
      self_dots_interleaved(dim, blocks.data(), block_count, self_dots.data());
      for (std::size_t row = 0; row < rows; ++row) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(self_dots[row]),
                  std::bit_cast<std::uint32_t>(self_dot(vectors[row])))
            << "row " << row;
        const float score = cosine_from_sums(dots[row], self_dot(query), self_dot(vectors[row]));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(score),
                  std::bit_cast<std::uint32_t>(cosine_score(query, vectors[row])))
            << "row " << row;
      }
    }
  }
}

}  // namespace
