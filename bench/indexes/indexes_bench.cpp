// Note-index benchmarks over one synthetic vault (see vault_generator.hpp):
//   full_text_build            whole build of the full-text index, with the pool's threads;
//                              counters give its split: walk and merge in wall-clock time,
//                              read, tokenize, write and commit in processor time summed over
//                              threads; shards and tails count the writers' databases (tails:
//                              runs taken over from a writer that fell behind)
//   full_text_build/serial     the same build on one thread, its peer in the same run
//   full_text_query/single     one-term queries; counters p50_us and p99_us per query
//   full_text_query/multi      a Latin and a CJK term together
//   full_text_query/every      one-term queries answering every hit (limit = document count):
//                              what a "show all" costs once ranking is cheap, beside rg/single
//   rg/single, rg/multi        ripgrep finding the files that hold the same terms, in the same
//                              run and over the same files (multi: one pass per term over the
//                              previous pass's files, since rg has no "all of these terms")
//   crystal_build              full build of the crystal index
//   baseline_scan_unchanged    change-baseline scan of every note of an unchanged vault
//   full_text_reindex          one note rewritten, re-indexed and found again (last, since it
//                              changes the vault the others read)
//
//   qv_bench_indexes [--notes=N] [--smoke] [--keep_vault] [benchmark flags]
// --smoke writes 300 notes so the whole run takes seconds; the default is 10,000 notes of about
// 4 KB. The vault lives in a fresh temporary folder, removed at the end unless --keep_vault.
#include "common/runtime.hpp"
#include "indexes/crystal_index.hpp"
#include "indexes/isotope_index.hpp"
#include "indexes/search.hpp"
#include "vault_generator.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
  bench_indexes::GeneratedVault vault;
  fs::path work;            // index folders
  common::Runtime runtime;  // lends the build its threads, as the app's blocking pool does
  std::optional<search::SearchEngine> engine;
};

Run* run_state = nullptr;  // set in main before any benchmark runs

void record_latencies(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double quantile) {
    return micros[std::min(micros.size() - 1,
                           static_cast<std::size_t>(quantile * static_cast<double>(micros.size())))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

std::string multi_query(std::size_t term_idx) {
  return run_state->vault.latin_terms[term_idx % run_state->vault.latin_terms.size()] + " " +
         run_state->vault.cjk_terms[term_idx % run_state->vault.cjk_terms.size()];
}

std::vector<std::string> single_queries() {
  std::vector<std::string> queries;
  for (std::size_t term_idx = 0; term_idx < run_state->vault.latin_terms.size(); ++term_idx) {
    queries.push_back(run_state->vault.latin_terms[term_idx]);
    queries.push_back(run_state->vault.cjk_terms[term_idx]);
  }
  return queries;
}

void record_split(benchmark::State& state, const search::BuildTimings& timings) {
  state.counters["shards"] = static_cast<double>(timings.shards);
  state.counters["tails"] = static_cast<double>(timings.tails);
  state.counters["walk_ms"] = timings.walk * 1e3;
  state.counters["read_ms"] = timings.read * 1e3;
  state.counters["tokenize_ms"] = timings.tokenize * 1e3;
  state.counters["write_ms"] = timings.write * 1e3;
  state.counters["commit_ms"] = timings.commit * 1e3;
  state.counters["merge_ms"] = timings.merge * 1e3;
}

// `serial`: the build on the calling thread alone, the peer of the default build that borrows
// the pool's threads.
void full_text_build(benchmark::State& state, bool serial) {
  search::BuildTimings timings;
  search::BuildOptions options;
  options.runtime = serial ? nullptr : &run_state->runtime;
  options.timings = &timings;
  for (auto _ : state) {
    auto built = search::build_index_at(run_state->vault.root, run_state->work / "search-index", options);
    if (!built.ok()) {
      state.SkipWithError(built.error().c_str());
      return;
    }
    state.counters["docs"] = static_cast<double>(built.value().doc_count());
    run_state->engine = std::move(built).value();
  }
  state.counters["MB"] = static_cast<double>(run_state->vault.bytes) / 1e6;
  record_split(state, timings);
}

enum class QueryKind { single, multi, every };

void full_text_query(benchmark::State& state, QueryKind kind) {
  if (!run_state->engine) {
    search::BuildOptions options;
    options.runtime = &run_state->runtime;
    auto built = search::build_index_at(run_state->vault.root, run_state->work / "search-index", options);
    if (!built.ok()) {
      state.SkipWithError(built.error().c_str());
      return;
    }
    run_state->engine = std::move(built).value();
  }
  const std::vector<std::string> singles = single_queries();
  std::vector<double> micros;
  std::size_t query_idx = 0;
  double hits = 0;
  for (auto _ : state) {
    const std::string query = kind == QueryKind::multi ? multi_query(query_idx)
                                                       : singles[query_idx % singles.size()];
    ++query_idx;
    const std::size_t limit = kind == QueryKind::every ? run_state->engine->doc_count() : 50;
    const auto start = Clock::now();
    auto results = search::search_query(*run_state->engine, query, limit);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!results.ok()) {
      state.SkipWithError(results.error().c_str());
      return;
    }
    hits += static_cast<double>(results.value().size());
  }
  record_latencies(state, micros);
  state.counters["hits"] = hits / static_cast<double>(std::max<std::size_t>(query_idx, 1));
}

// One note rewritten and re-indexed, then found by its new term: what a watcher event costs
// after a build. Counters p50_us and p99_us per update (the query included).
void full_text_reindex(benchmark::State& state) {
  if (!run_state->engine) {
    state.SkipWithError("runs after full_text_build");
    return;
  }
  const std::string& note = run_state->vault.note_paths[run_state->vault.note_paths.size() / 2];
  std::vector<double> micros;
  std::size_t round = 0;
  for (auto _ : state) {
    const std::string marker = "reindexmarker" + std::to_string(round++);
    if (FILE* out = std::fopen(note.c_str(), "wb")) {
      std::fputs(("rewritten note " + marker + " 改写\n").c_str(), out);
      std::fclose(out);
    }
    const auto start = Clock::now();
    auto updated = search::reindex_file(*run_state->engine, note);
    auto found = search::search_query(*run_state->engine, marker, 5);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!updated.ok() || !found.ok() || found.value().size() != 1) {
      state.SkipWithError("the re-indexed note was not found by its new term");
      return;
    }
  }
  record_latencies(state, micros);
}

// Runs rg with the arguments and answers the file list it prints; none when rg cannot run.
std::optional<std::vector<std::string>> run_rg(const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  std::vector<std::string> owned = {"rg"};
  owned.insert(owned.end(), args.begin(), args.end());
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "rg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // 0: matches, 1: no match; anything else is a failure of rg itself.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
  std::vector<std::string> files;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) files.push_back(line);
  return files;
}

// Files holding every term: one fixed-string, case-insensitive pass per term.
std::optional<std::vector<std::string>> rg_all_terms(const std::vector<std::string>& terms) {
  std::vector<std::string> files;
  for (std::size_t term_idx = 0; term_idx < terms.size(); ++term_idx) {
    std::vector<std::string> args = {
        "--files-with-matches", "--fixed-strings", "--ignore-case", "--no-messages", "--", terms[term_idx]};
    if (term_idx == 0) {
      args.push_back(run_state->vault.root.string());
    } else {
      if (files.empty()) return files;
      args.insert(args.end(), files.begin(), files.end());
    }
    auto found = run_rg(args);
    if (!found) return std::nullopt;
    files = std::move(*found);
  }
  return files;
}

void rg_query(benchmark::State& state, bool multi) {
  const std::vector<std::string> singles = single_queries();
  std::vector<double> micros;
  std::size_t query_idx = 0;
  double files_found = 0;
  for (auto _ : state) {
    std::vector<std::string> terms;
    if (multi) {
      terms = {run_state->vault.latin_terms[query_idx % run_state->vault.latin_terms.size()],
               run_state->vault.cjk_terms[query_idx % run_state->vault.cjk_terms.size()]};
    } else {
      terms = {singles[query_idx % singles.size()]};
    }
    ++query_idx;
    const auto start = Clock::now();
    auto files = rg_all_terms(terms);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!files) {
      state.SkipWithError("rg could not run (is ripgrep installed?)");
      return;
    }
    files_found += static_cast<double>(files->size());
  }
  record_latencies(state, micros);
  state.counters["hits"] = files_found / static_cast<double>(std::max<std::size_t>(query_idx, 1));
}

void crystal_build(benchmark::State& state) {
  auto store = crystal_index::CrystalIndexStore::open_or_create_at(run_state->vault.root.string(),
                                                                   run_state->work / "crystal-index");
  if (!store.ok()) {
    state.SkipWithError(store.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto report = store.value()->build_index();
    if (!report.ok()) {
      state.SkipWithError(report.error().c_str());
      return;
    }
    state.counters["indexed"] = static_cast<double>(report.value().indexed);
  }
}

void baseline_scan_unchanged(benchmark::State& state) {
  auto store = isotope_index::IsotopeIndexStore::open_or_create_at(run_state->vault.root.string(),
                                                                   run_state->work / "isotope-index");
  if (!store.ok()) {
    state.SkipWithError(store.error().c_str());
    return;
  }
  if (auto seeded = store.value()->seed(run_state->vault.note_paths); !seeded.ok()) {
    state.SkipWithError(seeded.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto scan = store.value()->scan(run_state->vault.note_paths);
    if (!scan.ok() || !scan.value().changed.empty()) {
      state.SkipWithError("scan failed or reported changes in an unchanged vault");
      return;
    }
  }
  state.counters["notes"] = static_cast<double>(run_state->vault.note_paths.size());
}

}  // namespace

int main(int argc, char** argv) {
  bench_indexes::VaultOptions options;
  bool keep = false;
  std::vector<char*> rest = {argv[0]};
  for (int arg_idx = 1; arg_idx < argc; ++arg_idx) {
    const std::string arg = argv[arg_idx];
    if (arg == "--smoke") {
      options.notes = 300;
    } else if (arg.rfind("--notes=", 0) == 0) {
      options.notes = std::strtoull(arg.c_str() + 8, nullptr, 10);
    } else if (arg == "--keep_vault") {
      keep = true;
    } else {
      rest.push_back(argv[arg_idx]);
    }
  }
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_argc, rest.data())) return 1;

  std::string folder = (fs::temp_directory_path() / "qv-bench-indexes-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  Run run;
  run.work = fs::path(folder) / "local";
  run.vault = bench_indexes::generate_vault(fs::path(folder) / "vault", options);
  run_state = &run;
  std::fprintf(stderr, "[bench] %zu notes (%zu crystals), %.1f MB at %s\n", run.vault.note_paths.size(),
               run.vault.crystals, static_cast<double>(run.vault.bytes) / 1e6, folder.c_str());

  benchmark::RegisterBenchmark("full_text_build/serial", full_text_build, true)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  // Three builds: on a shared machine one build's time moves with the load by half or more, so
  // the median is the figure to read.
  benchmark::RegisterBenchmark("full_text_build", full_text_build, false)
      ->Iterations(1)
      ->Repetitions(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("full_text_query/single", full_text_query, QueryKind::single)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("full_text_query/multi", full_text_query, QueryKind::multi)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("full_text_query/every", full_text_query, QueryKind::every)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("rg/single", rg_query, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("rg/multi", rg_query, true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("crystal_build", crystal_build)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("baseline_scan_unchanged", baseline_scan_unchanged)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("full_text_reindex", full_text_reindex)
      ->Iterations(200)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  run.engine.reset();
  if (!keep) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  return 0;
}
