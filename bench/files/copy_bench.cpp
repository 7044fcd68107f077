// Verified copy of a 1,000-file tree of 100 MiB (100 KiB files in 10 folders) through
// `copy_vault_entry`, beside `cp -r` followed by `sync` of the same tree on the same file system
// in the same run.
//
// The verified copy reads the source twice (its snapshot in one pass and, beside it, the kernel
// copy), reads back only the staged files whose source times cannot vouch that the kernel copied
// the bytes the snapshot hashed (files written within a clock tick of either read), and reads
// source and copy once more side by side, with the files copied, checked and compared by helpers
// on a runtime as the app runs it. The helpers start copying from a listing taken before the
// snapshot, into unnamed files that get their names in the staging entry once the receipt is
// written. It
// makes everything durable with one flush of the file system before publishing. `cp -r` + `sync`
// reads once and flushes everything at the end. The counter
// `ratio_vs_cp_sync` (verified time over baseline time, summed over the iterations) is the price
// of verification; `median_ratio_vs_cp_sync` is the median of the iterations' own ratios, steadier
// on a busy machine. Each iteration starts from a flushed file system, so neither pays for the
// other's leftovers.
//
//   qv_bench_copy [--smoke] [benchmark flags]
// --smoke copies 100 files of 4 KiB once so the run takes a moment. The vault lives in a fresh
// temporary folder under $TMPDIR (or /tmp), removed at the end.
#include "files/vault_copying.hpp"
#include "files/vault_structure.hpp"
#include "common/runtime.hpp"

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Sizes {
  int files = 1000;
  int files_per_folder = 100;
  std::size_t file_bytes = 100 * 1024;
  benchmark::IterationCount iterations = 9;
};

struct Run {
  Sizes sizes;
  fs::path root;
  sanctum::SanctumPathFilter filter;
  common::Runtime* runtime = nullptr;  // the app's runtime stand-in: the copy's helpers run on its pool
};

Run* run_state = nullptr;  // set in main before any benchmark runs

void write_tree(const fs::path& tree, const Sizes& sizes) {
  std::string content(sizes.file_bytes, 'x');
  for (int file_idx = 0; file_idx < sizes.files; ++file_idx) {
    const fs::path folder = tree / ("part-" + std::to_string(file_idx / sizes.files_per_folder));
    fs::create_directories(folder);
    // Distinct leading bytes so no two files are identical.
    for (std::size_t pos = 0; pos < 16 && pos < content.size(); ++pos) {
      content[pos] = static_cast<char>('a' + (file_idx + pos) % 26);
    }
    std::ofstream(folder / ("file-" + std::to_string(file_idx) + ".txt"), std::ios::binary) << content;
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One verified copy into a fresh folder; answers its seconds, or a negative value on failure.
double verified_copy_seconds(const Run& run, const std::string& parent) {
  fs::create_directories(run.root / parent);
  struct stat metadata {};
  ::lstat((run.root / "source").c_str(), &metadata);
  vault_capabilities::VaultCopyRequest request;
  request.source_path = "source";
  request.destination_parent = parent;
  request.expected_source_revision = vault_capabilities::entry_revision("source", "folder", metadata);
  request.expected_destination_revision =
      vault_capabilities::parent_tree_revision(run.root / parent, {parent}, "master", run.filter).value();
  request.conflict_policy = "fail";
  request.vault_context.namespace_word = "master";
  const auto start = Clock::now();
  auto copied = vault_capabilities::copy_vault_entry(request, run.root.string(), run.filter, {}, run.runtime);
  const double elapsed = seconds_since(start);
  if (!copied.ok()) {
    std::fprintf(stderr, "[CopyBench] copy failed: %s\n", copied.error().message.c_str());
    return -1;
  }
  return elapsed;
}

double cp_sync_seconds(const Run& run, const fs::path& target) {
  const std::string command = "cp -r '" + (run.root / "source").string() + "' '" + target.string() + "' && sync";
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const double elapsed = seconds_since(start);
  return status == 0 ? elapsed : -1;
}

void copy_tree(benchmark::State& state) {
  const Run& run = *run_state;
  double verified_total = 0;
  double baseline_total = 0;
  std::vector<double> ratios;  // per iteration: the two copies ran back to back
  int iteration = 0;
  for (auto _ : state) {
    const std::string parent = "dest-" + std::to_string(iteration);
    const fs::path baseline = run.root / ("cp-" + std::to_string(iteration));
    ++iteration;
    const double verified = verified_copy_seconds(run, parent);
    const double plain = cp_sync_seconds(run, baseline);
    if (verified < 0 || plain < 0) {
      state.SkipWithError("a copy failed");
      break;
    }
    state.SetIterationTime(verified);
    verified_total += verified;
    baseline_total += plain;
    ratios.push_back(verified / plain);
    // Both copies go before the next iteration so the disk holds one tree of each at most.
    std::error_code ec;
    fs::remove_all(run.root / parent, ec);
    fs::remove_all(baseline, ec);
    // Both copies start from a clean file system: neither pays for flushing the other's leftovers.
    ::sync();
  }
  if (baseline_total > 0) {
    state.counters["cp_sync_ms"] = benchmark::Counter(baseline_total * 1000 / static_cast<double>(iteration));
    state.counters["ratio_vs_cp_sync"] = benchmark::Counter(verified_total / baseline_total);
    // On a busy machine one disturbed iteration moves the sums; the median of the back-to-back
    // ratios does not.
    std::sort(ratios.begin(), ratios.end());
    const double median_ratio = ratios.size() % 2 == 1
                                    ? ratios[ratios.size() / 2]
                                    : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
    state.counters["median_ratio_vs_cp_sync"] = benchmark::Counter(median_ratio);
    std::printf(
        "[CopyBench] %d files of %zu bytes: copy_vault_entry %.1f ms, cp -r && sync %.1f ms, ratio %.2f, median "
        "of "
        "iterations %.2f\n",
        run.sizes.files, run.sizes.file_bytes, verified_total * 1000 / iteration,
        baseline_total * 1000 / iteration, verified_total / baseline_total, median_ratio);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(iteration) * run.sizes.files *
                          static_cast<std::int64_t>(run.sizes.file_bytes));
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  std::vector<char*> rest = {argv[0]};
  for (int arg_idx = 1; arg_idx < argc; ++arg_idx) {
    if (std::string_view(argv[arg_idx]) == "--smoke") {
      run.sizes.files = 100;
      run.sizes.file_bytes = 4096;
      run.sizes.iterations = 1;
    } else {
      rest.push_back(argv[arg_idx]);
    }
  }
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_argc, rest.data())) return 1;

  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qv-bench-copy-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  run.root = fs::canonical(pattern);
  run.filter = {run.root.string(), {}};
  write_tree(run.root / "source", run.sizes);
  ::sync();
  common::Runtime runtime;
  run.runtime = &runtime;
  run_state = &run;

  benchmark::RegisterBenchmark("copy/tree_verified_vs_cp_sync", copy_tree)
      ->Iterations(run.sizes.iterations)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(run.root, ec);
  return 0;
}
