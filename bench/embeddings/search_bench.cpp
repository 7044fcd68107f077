// Search latency and upsert throughput of the embedding store.
//
// Search runs over 10,000, 100,000 and 300,000 stored vectors of 1,024 dimensions with the quotas
// the UI sends (text 10, image 5, pdf 3, audio 5, video 3; topK 18). Beside it, in the same run, a
// numpy brute force over the same vectors (brute_force_baseline.py, OpenBLAS on every core, row
// norms computed once as the store keeps its own) gives `numpy_ms`, the median of one search with
// the matrix already in memory.
//
// BM_Search: the store is opened once after the vectors are stored; its first search loads the
// in-memory matrix and is reported apart as `cold_ms` (`cold_ratio_vs_numpy`); the timed
// iterations are the warm searches that follow, `ratio_vs_numpy` their mean over numpy's.
// BM_ScopedSearch: a project's vector search over a tenth of the rows beside the whole-vault search.
// BM_SearchScan: the same search read from the table on every call (`search_scan`), the path
// that answers when the matrix cannot, for comparison in the same run.
// BM_FirstSearchAfterOpen: the store opened again as the app opens it (`open_ms`), the matrix
// loading in the background from there (`warmup_ms`, until it is ready); `immediate_ms` is a
// search sent at once after the open, `first_ms` the first search once the load is ready (it
// adopts it), `later_ms` the mean of the searches after, the peer; `first_ratio` = first_ms /
// later_ms, `immediate_ratio` = immediate_ms / later_ms. Arg 1: 0 ignores the copy of the matrix
// beside the store (the load reads the table and the search at once scans it), 1 uses it: the
// copy is written first by an open that finds none (`written_ms`, from that open until the copy
// is in place), then the two opens measured read it. Arg 1 = 2: as 1, then a session that
// searches, re-embeds 20 files and searches again, its writes going quiet (the store's clock is
// moved on past the quiet period instead of waiting it out), so the copy is written again from the
// matrix (`refresh_ms`, the call that stages it under the connection lock, `refreshed_ms` until
// the copy is in place); the two opens measured come after that session.
//
//   qv_bench_embeddings            the full sizes
//   qv_bench_embeddings --smoke    500 vectors, to check that everything runs
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cfp/adapters/vec_adapter.hpp"
#include "common/runtime.hpp"
#include "embeddings/embedding_cosine.hpp"
#include "embeddings/embedding_local.hpp"
#include "embeddings/embedding_matrix.hpp"

namespace {

namespace fs = std::filesystem;
using namespace embedding_local;

constexpr std::size_t dimensions = 1024;
constexpr std::string_view bench_vault = "/bench/vault";

const std::vector<ModalityQuota>& ui_quotas() {
  static const std::vector<ModalityQuota> quotas = {
      {"text", 10}, {"image", 5}, {"pdf", 3}, {"audio", 5}, {"video", 3}};
  return quotas;
}

// 60 % text, 15 % image, 10 % pdf, 10 % audio, 5 % video.
const char* media_type_of(std::size_t row) {
  const std::size_t slot = row % 20;
  if (slot < 12) return "text";
  if (slot < 15) return "image";
  if (slot < 17) return "pdf";
  if (slot < 19) return "audio";
  return "video";
}

std::vector<fs::path>& temp_dirs() {
  static std::vector<fs::path> dirs;
  return dirs;
}

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "qv-bench-embeddings-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  temp_dirs().emplace_back(pattern);
  return pattern;
}

void write_floats(std::ofstream& out, const std::vector<float>& values) {
  const std::vector<std::uint8_t> bytes = vec_to_blob(values);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<float> random_vector(std::mt19937& rng) {
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> vector(dimensions);
  for (float& x : vector) x = normal(rng);
  return vector;
}

struct Corpus {
  fs::path store_dir;
  std::unique_ptr<EmbeddingStore> store;
  std::vector<float> query;
  double numpy_ms = 0;
  double cold_ms = -1;  // the first search of the opened store; negative until it ran
  std::string error;
};

double run_baseline(const fs::path& dir, std::size_t rows) {
  const int repeats = 20;
  const std::string command = std::string(QV_BENCH_PYTHON3) + " " + QV_BENCH_BASELINE_SCRIPT + " " +
                              (dir / "vectors.f32").string() + " " + (dir / "media.txt").string() + " " +
                              (dir / "query.f32").string() + " " + std::to_string(rows) + " " +
                              std::to_string(dimensions) + " " + std::to_string(repeats);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  char line[64] = {};
  const bool read = std::fgets(line, sizeof(line), pipe) != nullptr;
  const int status = ::pclose(pipe);
  if (!read || status != 0) return 0;
  return std::strtod(line, nullptr);
}

// Stored once per size: a bulk insert in one transaction (setting up is not what is measured),
// and the same vectors written raw for the baseline.
Corpus build_corpus(std::size_t rows) {
  Corpus corpus;
  const fs::path dir = make_temp_dir();
  corpus.store_dir = dir / "store";
  auto opened = EmbeddingStore::open_or_create_local(std::string(bench_vault), corpus.store_dir);
  if (!opened.ok()) {
    corpus.error = opened.error();
    return corpus;
  }
  corpus.store = std::move(opened).value();
  std::mt19937 rng(static_cast<std::uint32_t>(rows));
  std::ofstream vectors(dir / "vectors.f32", std::ios::binary);
  std::ofstream media(dir / "media.txt");
  {
    auto conn = corpus.store->lock_connection();
    auto& db = conn.value().db();
    if (!db.exec("BEGIN").ok()) std::abort();
    auto insert = db.prepare(
        "INSERT INTO vector_records (file_path, chunk_seq, content_hash, vector_blob, vector_dim,"
        " model_id, vault_namespace, embedded_at, token_count, media_type)"
        " VALUES (?1, 0, 'h', ?2, ?3, 'bench-model', 'master', 't', 0, ?4)");
    for (std::size_t row = 0; row < rows; ++row) {
      const std::vector<float> vector = random_vector(rng);
      const std::vector<std::uint8_t> blob = vec_to_blob(vector);
      auto& stmt = insert.value();
      const std::string path = std::string(bench_vault) + "/f" + std::to_string(row) + ".md";
      if (!stmt.bind_text(1, path).ok() || !stmt.bind_blob(2, blob.data(), blob.size()).ok() ||
          !stmt.bind_int64(3, static_cast<std::int64_t>(dimensions)).ok() ||
          !stmt.bind_text(4, media_type_of(row)).ok() || !stmt.step().ok() || !stmt.reset().ok()) {
        std::abort();
      }
      write_floats(vectors, vector);
      media << media_type_of(row) << '\n';
    }
    if (!db.exec("COMMIT").ok()) std::abort();
  }
  // Closed and opened again, so that the first search meets the store as a session would.
  corpus.store.reset();
  auto reopened = EmbeddingStore::open_or_create_local(std::string(bench_vault), dir / "store");
  if (!reopened.ok()) {
    corpus.error = reopened.error();
    return corpus;
  }
  corpus.store = std::move(reopened).value();
  vectors.close();
  media.close();
  corpus.query = random_vector(rng);
  std::ofstream query(dir / "query.f32", std::ios::binary);
  write_floats(query, corpus.query);
  query.close();
  corpus.numpy_ms = run_baseline(dir, rows);
  if (corpus.numpy_ms <= 0) corpus.error = "numpy baseline did not run: " + std::string(QV_BENCH_PYTHON3);
  return corpus;
}

std::map<std::size_t, Corpus>& corpora() {
  static std::map<std::size_t, Corpus> built;
  return built;
}

Corpus& corpus_of(std::size_t rows) {
  auto found = corpora().find(rows);
  if (found == corpora().end()) found = corpora().emplace(rows, build_corpus(rows)).first;
  return found->second;
}

using SearchFn = common::Result<std::vector<VectorHit>, std::string> (*)(
    EmbeddingStore&, std::span<const float>, std::uint64_t, const std::optional<std::string>&,
    const std::optional<std::vector<ModalityQuota>>&);

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double timed_search(SearchFn fn, Corpus& corpus, std::string& error) {
  const auto start = std::chrono::steady_clock::now();
  auto hits = fn(*corpus.store, corpus.query, 18, std::nullopt, ui_quotas());
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!hits.ok()) error = hits.error();
  benchmark::DoNotOptimize(hits);
  return ms;
}

void run_search(benchmark::State& state, SearchFn fn, bool report_cold) {
  Corpus& corpus = corpus_of(static_cast<std::size_t>(state.range(0)));
  if (!corpus.error.empty()) {
    state.SkipWithError(corpus.error.c_str());
    return;
  }
  std::string error;
  if (report_cold && corpus.cold_ms < 0) corpus.cold_ms = timed_search(fn, corpus, error);
  double total_ms = 0;
  for (auto _ : state) {
    total_ms += timed_search(fn, corpus, error);
    if (!error.empty()) break;
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const double mean_ms = total_ms / static_cast<double>(state.iterations());
  state.counters["numpy_ms"] = corpus.numpy_ms;
  state.counters["ratio_vs_numpy"] = mean_ms / corpus.numpy_ms;
  if (report_cold) {
    state.counters["cold_ms"] = corpus.cold_ms;
    state.counters["cold_ratio_vs_numpy"] = corpus.cold_ms / corpus.numpy_ms;
  }
}

// A project's vector search (recall's scoped layer, `search_vectors_scoped` on the store, with
// the UI's quotas) of a tenth of the rows, beside the whole-vault search of the same store in the
// same run: `whole_ms` is the mean of whole-vault searches taken between the scoped ones,
// `ratio_vs_whole` the scoped mean over it. `rows_ms` is the store's read of every member row as
// a hit (`scoped_rows_from_matrix`), which the layer no longer asks for, in the same run;
// `first_ms` the first scoped search, which gathers spread members' rows. Arg 1: 0 puts the
// members' rows one after another (files embedded in a row), 1 spreads them (every tenth row),
// so that nearly every block holds one.
void BM_ScopedSearch(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  Corpus& corpus = corpus_of(rows);
  if (!corpus.error.empty()) {
    state.SkipWithError(corpus.error.c_str());
    return;
  }
  const bool spread = state.range(1) == 1;
  std::vector<std::string> members;
  for (std::size_t row = 0; members.size() < rows / 10; ++row) {
    const std::size_t picked = spread ? row * 10 : row;
    members.push_back(std::string(bench_vault) + "/f" + std::to_string(picked) + ".md");
  }
  std::string error;
  // Untimed: the store's first search loads its matrix.
  timed_search(&search, corpus, error);
  double scoped_total = 0, whole_total = 0, rows_total = 0;
  std::size_t scoped_rows = 0;
  const std::optional<std::vector<ModalityQuota>> quotas = ui_quotas();
  const auto first_start = std::chrono::steady_clock::now();
  if (!cfp::adapters::search_vectors_scoped(*corpus.store, corpus.query, 18, std::nullopt, quotas, members).ok()) {
    error = "the first scoped search failed";
  }
  const double first_ms = ms_since(first_start);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto found =
        cfp::adapters::search_vectors_scoped(*corpus.store, corpus.query, 18, std::nullopt, quotas, members);
    scoped_total += ms_since(start);
    if (!found.ok()) {
      error = found.error();
      break;
    }
    benchmark::DoNotOptimize(found);
    start = std::chrono::steady_clock::now();
    auto rows_read =
        scoped_rows_from_matrix(*corpus.store, corpus.query, "master", members, 400, &cosine_from_sums);
    rows_total += ms_since(start);
    if (!rows_read) {
      error = "the matrix did not answer";
      break;
    }
    scoped_rows = rows_read->size();
    benchmark::DoNotOptimize(rows_read);
    whole_total += timed_search(&search, corpus, error);
    if (!error.empty()) break;
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(scoped_rows);
  state.counters["whole_ms"] = whole_total / iterations;
  state.counters["scoped_ms"] = scoped_total / iterations;
  state.counters["rows_ms"] = rows_total / iterations;
  state.counters["first_ms"] = first_ms;
  state.counters["ratio_vs_whole"] = scoped_total / whole_total;
}

void BM_Search(benchmark::State& state) { run_search(state, &search, true); }
void BM_SearchScan(benchmark::State& state) { run_search(state, &search_scan, false); }

bool warmup_done(EmbeddingStore& store) {
  auto conn = store.lock_connection();
  std::shared_ptr<MatrixWarmup> warmup = conn.value().warmup();
  if (!warmup) return true;
  std::lock_guard<std::mutex> lock(warmup->mutex);
  return warmup->done;
}

// The session of arg 2 on the store as the last open left it: see the comment at the top.
bool session_with_writes(Corpus& corpus, common::Runtime& runtime, double& refresh_ms, double& refreshed_ms,
                         std::string& error) {
  EmbeddingStore& store = *corpus.store;
  while (!warmup_done(store)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  (void)timed_search(&search, corpus, error);
  std::mt19937 rng(11);
  VectorRecord record;
  record.model_id = "bench-model";
  record.vault_namespace = "master";
  record.embedded_at = "t";
  record.media_type = "text";
  for (int file_idx = 0; file_idx < 20; ++file_idx) {
    record.file_path = std::string(bench_vault) + "/f" + std::to_string(file_idx) + ".md";
    record.content_hash = "session-" + std::to_string(file_idx);
    record.vector = random_vector(rng);
    auto written = upsert(store, record, false);
    if (!written.ok()) {
      error = written.error();
      return false;
    }
  }
  (void)timed_search(&search, corpus, error);
  auto now = std::chrono::steady_clock::now();
  store.set_clock_for_test([&now] { return now; });
  store.refresh_matrix_copy_if_quiet(runtime);  // sees the stamp the writes left
  now += EmbeddingStore::copy_quiet_period;
  const auto start = std::chrono::steady_clock::now();
  store.refresh_matrix_copy_if_quiet(runtime);
  refresh_ms = ms_since(start);
  store.set_clock_for_test([] { return std::chrono::steady_clock::now(); });
  const auto stamp = [&] {
    auto conn = store.lock_connection();
    return VectorMatrix::stamp_of(conn.value().db());
  }();
  if (!stamp.ok()) {
    error = stamp.error();
    return false;
  }
  const fs::path copy_path = corpus.store_dir / matrix_copy_name;
  while (!VectorMatrix::open_copy(copy_path, stamp.value()) && ms_since(start) < 600000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  refreshed_ms = ms_since(start);
  if (!VectorMatrix::open_copy(copy_path, stamp.value())) {
    error = "the copy was not written again";
    return false;
  }
  return true;
}

void BM_FirstSearchAfterOpen(benchmark::State& state) {
  Corpus& corpus = corpus_of(static_cast<std::size_t>(state.range(0)));
  if (!corpus.error.empty()) {
    state.SkipWithError(corpus.error.c_str());
    return;
  }
  const auto copy = state.range(1) >= 1 ? EmbeddingStore::MatrixCopy::use : EmbeddingStore::MatrixCopy::ignore;
  const fs::path copy_path = corpus.store_dir / matrix_copy_name;
  common::Runtime runtime;
  double open_ms = 0, warmup_ms = 0, immediate_ms = 0, first_ms = 0, later_ms = 0, written_ms = 0;
  double refresh_ms = 0, refreshed_ms = 0;
  std::string error;
  const auto reopen = [&]() -> bool {
    corpus.store.reset();
    const auto start = std::chrono::steady_clock::now();
    auto opened = EmbeddingStore::open_or_create_local(std::string(bench_vault), corpus.store_dir);
    if (!opened.ok()) {
      error = opened.error();
      return false;
    }
    corpus.store = std::move(opened).value();
    corpus.store->start_matrix_warmup(runtime, copy);
    open_ms = ms_since(start);
    return true;
  };
  for (auto _ : state) {
    std::error_code ignored;
    fs::remove(copy_path, ignored);
    if (copy == EmbeddingStore::MatrixCopy::use) {
      // The open that finds no copy loads from the table and writes one: what the first open
      // after the vectors changed costs before the copy is there.
      const auto start = std::chrono::steady_clock::now();
      if (!reopen()) break;
      while (!fs::exists(copy_path) && ms_since(start) < 600000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      written_ms = ms_since(start);
      if (!fs::exists(copy_path)) {
        error = "the copy was not written";
        break;
      }
    }
    if (state.range(1) == 2 && !session_with_writes(corpus, runtime, refresh_ms, refreshed_ms, error)) break;
    for (int pass = 0; pass < 2; ++pass) {
      // Pass 0 searches at once after the open; pass 1 waits for the load as a user typing a question would.
      if (!reopen()) break;
      const auto start = std::chrono::steady_clock::now() - std::chrono::duration<double, std::milli>(open_ms);
      if (pass == 0) {
        immediate_ms = timed_search(&search, corpus, error);
        while (!warmup_done(*corpus.store)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      while (!warmup_done(*corpus.store)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      warmup_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() - open_ms;
      first_ms = timed_search(&search, corpus, error);
      constexpr int later_searches = 10;
      for (int search_idx = 0; search_idx < later_searches; ++search_idx) {
        later_ms += timed_search(&search, corpus, error) / later_searches;
      }
    }
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  state.counters["open_ms"] = open_ms;
  state.counters["warmup_ms"] = warmup_ms;
  state.counters["immediate_ms"] = immediate_ms;
  state.counters["first_ms"] = first_ms;
  state.counters["later_ms"] = later_ms;
  state.counters["first_ratio"] = first_ms / later_ms;
  state.counters["immediate_ratio"] = immediate_ms / later_ms;
  if (copy == EmbeddingStore::MatrixCopy::use) state.counters["written_ms"] = written_ms;
  if (state.range(1) == 2) {
    state.counters["refresh_ms"] = refresh_ms;
    state.counters["refreshed_ms"] = refreshed_ms;
  }
}

// Arg 0: every upsert carries a new hash (a transaction and a full flush each); arg 1: the hash
// is unchanged, so the upsert is the one-row lookup that skips it.
void BM_Upsert(benchmark::State& state) {
  const bool unchanged = state.range(0) == 1;
  auto opened = EmbeddingStore::open_or_create_local(std::string(bench_vault), make_temp_dir());
  if (!opened.ok()) {
    state.SkipWithError(opened.error().c_str());
    return;
  }
  auto store = std::move(opened).value();
  std::mt19937 rng(5);
  VectorRecord record;
  record.vector = random_vector(rng);
  record.model_id = "bench-model";
  record.vault_namespace = "master";
  record.embedded_at = "t";
  record.media_type = "text";
  std::size_t count = 0;
  for (auto _ : state) {
    record.file_path = std::string(bench_vault) + "/f" + std::to_string(count % 100) + ".md";
    record.content_hash = unchanged ? "h" : "h" + std::to_string(count);
    auto written = upsert(*store, record, false);
    if (!written.ok()) {
      state.SkipWithError(written.error().c_str());
      return;
    }
    ++count;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  std::vector<char*> args;
  for (int arg_idx = 0; arg_idx < argc; ++arg_idx) {
    if (std::string_view(argv[arg_idx]) == "--smoke") {
      smoke = true;
    } else {
      args.push_back(argv[arg_idx]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  // The warm searches first: the cold one is taken before the first of them, on a store that
  // no search has touched yet.
  for (auto [name, fn] : {std::pair{"BM_Search", &BM_Search}, std::pair{"BM_SearchScan", &BM_SearchScan}}) {
    auto* search_bench = benchmark::RegisterBenchmark(name, fn);
    search_bench->Unit(benchmark::kMillisecond);
    for (std::int64_t rows :
         smoke ? std::vector<std::int64_t>{500} : std::vector<std::int64_t>{10000, 100000, 300000}) {
      search_bench->Arg(rows);
    }
  }
  auto* scoped_search = benchmark::RegisterBenchmark("BM_ScopedSearch", BM_ScopedSearch);
  scoped_search->Unit(benchmark::kMillisecond);
  for (std::int64_t rows : smoke ? std::vector<std::int64_t>{500} : std::vector<std::int64_t>{100000}) {
    scoped_search->Args({rows, 0})->Args({rows, 1});
  }
  auto* first_search = benchmark::RegisterBenchmark("BM_FirstSearchAfterOpen", BM_FirstSearchAfterOpen);
  first_search->Unit(benchmark::kMillisecond)->Iterations(1);
  for (std::int64_t rows :
       smoke ? std::vector<std::int64_t>{500} : std::vector<std::int64_t>{10000, 100000, 300000}) {
    first_search->Args({rows, 0})->Args({rows, 1})->Args({rows, 2});
  }
  benchmark::RegisterBenchmark("BM_Upsert", BM_Upsert)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  corpora().clear();  // closes the stores before their folders go
  for (const fs::path& dir : temp_dirs()) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  return 0;
}
