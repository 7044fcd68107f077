// Latency of the assistant's vault file operations on a temporary vault, each call timed on its
// own (counters p50_us and p99_us) with the full durable publication, fsyncs included:
//   write/create_1mib      create a new 1 MiB note (the vault-wide Markdown name check included)
//   write/replace_1mib     replace a 1 MiB note bound to its revision
//   append/1mib_note       append 1 KiB to a 1 MiB note (the note is reset between calls, untimed,
//                          so each call finds a file written behind the store's back)
//   append/1mib_chained    append 1 KiB to a note of 1 MiB and growing, each call bound to the
//                          revision the last one answered (a journal the assistant keeps adding to)
//   patch/1mib_note        four hunks spread over a 1 MiB note, flipped back and forth
//   list/10k_folder        the first page (200 entries) of a folder of 10,000 files
//
//   files_bench [--smoke] [--keep_vault] [benchmark flags]
// --smoke uses a 64 KiB note, 500 folder entries and a few calls so the whole run takes seconds.
// The vaults live in a fresh temporary folder, removed at the end unless --keep_vault.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "files/vault_capabilities.hpp"
#include "files/vault_paths.hpp"
#include "files/vault_text_edits.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace vc = vault_capabilities;

struct Sizes {
  std::size_t note_bytes = 1024 * 1024;
  std::size_t folder_entries = 10000;
  int calls = 200;
};

struct Run {
  Sizes sizes;
  fs::path edits;    // small vault: notes that are written, appended to and patched
  fs::path listing;  // vault holding the large folder, kept apart so Markdown name checks stay small
};

Run* run_state = nullptr;  // set in main before any benchmark runs

const vc::VaultWriteContext master{vc::namespace_master};

sanctum::SanctumPathFilter filter_for(const fs::path& vault) { return {vault.string(), {}}; }

// Markdown-looking text with a distinct marker every 64 KiB, so hunks have unique targets.
std::string note_text(std::size_t bytes) {
  const std::string line = "- a line of an ordinary note, long enough to look like prose\n";
  std::string text;
  text.reserve(bytes + line.size());
  std::size_t marker_idx = 0;
  while (text.size() < bytes) {
    if (text.size() / 65536 >= marker_idx) text += "## section " + std::to_string(marker_idx++) + "\n";
    text += line;
  }
  text.resize(bytes);
  return text;
}

void put_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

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

// Times one call and stops the benchmark on an error answer.
template <typename Call>
bool timed(benchmark::State& state, std::vector<double>& micros, Call call) {
  const auto start = Clock::now();
  auto outcome = call();
  micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  if (!outcome.ok()) {
    state.SkipWithError((outcome.error().error_code + ": " + outcome.error().message).c_str());
    return false;
  }
  return true;
}

void write_create(benchmark::State& state) {
  const std::string content = note_text(run_state->sizes.note_bytes);
  const auto filter = filter_for(run_state->edits);
  std::vector<double> micros;
  for (auto _ : state) {
    const vc::VaultWriteRequest request{"created.md", content, "create_new", std::nullopt, master};
    if (!timed(state, micros, [&] { return vc::write_vault_text(request, run_state->edits.string(), filter); }))
      return;
    state.PauseTiming();
    fs::remove(run_state->edits / "created.md");
    state.ResumeTiming();
  }
  record_latencies(state, micros);
}

void write_replace(benchmark::State& state) {
  const std::string versions[] = {note_text(run_state->sizes.note_bytes),
                                  note_text(run_state->sizes.note_bytes - 1) + "!"};
  const auto filter = filter_for(run_state->edits);
  put_file(run_state->edits / "replaced.md", versions[0]);
  std::string revision = vc::bytes_revision(versions[0]);
  std::vector<double> micros;
  std::size_t call_idx = 0;
  for (auto _ : state) {
    const vc::VaultWriteRequest request{"replaced.md", versions[++call_idx % 2], "replace_existing", revision,
                                        master};
    if (!timed(state, micros, [&] {
          auto written = vc::write_vault_text(request, run_state->edits.string(), filter);
          if (written.ok()) revision = written.value().new_revision;
          return written;
        })) {
      return;
    }
  }
  record_latencies(state, micros);
}

void append_note(benchmark::State& state) {
  const std::string base = note_text(run_state->sizes.note_bytes);
  const std::string base_revision = vc::bytes_revision(base);
  const std::string addition(1024, 'a');
  const auto filter = filter_for(run_state->edits);
  std::vector<double> micros;
  for (auto _ : state) {
    state.PauseTiming();
    put_file(run_state->edits / "journal.md", base);
    state.ResumeTiming();
    const vc::VaultAppendRequest request{"journal.md", addition, "append_existing", base_revision, master};
    if (!timed(state, micros, [&] { return vc::append_vault_text(request, run_state->edits.string(), filter); })) {
      return;
    }
  }
  record_latencies(state, micros);
}

void append_chained(benchmark::State& state) {
  const std::string base = note_text(run_state->sizes.note_bytes);
  const std::string addition(1024, 'a');
  const auto filter = filter_for(run_state->edits);
  put_file(run_state->edits / "diary.md", base);
  std::string revision = vc::bytes_revision(base);
  std::vector<double> micros;
  for (auto _ : state) {
    const vc::VaultAppendRequest request{"diary.md", addition, "append_existing", revision, master};
    if (!timed(state, micros, [&] {
          auto appended = vc::append_vault_text(request, run_state->edits.string(), filter);
          if (appended.ok()) revision = appended.value().new_revision;
          return appended;
        })) {
      return;
    }
  }
  record_latencies(state, micros);
}

void patch_note(benchmark::State& state) {
  const std::string text = note_text(run_state->sizes.note_bytes);
  put_file(run_state->edits / "patched.md", text);
  std::string revision = vc::bytes_revision(text);
  // Markers spread over the note; with the smoke size only the first few exist.
  const std::size_t markers = std::max<std::size_t>(1, run_state->sizes.note_bytes / 65536);
  std::vector<std::string> targets;
  for (std::size_t marker_idx : {std::size_t{0}, markers / 3, 2 * markers / 3, markers - 1}) {
    const std::string target = "## section " + std::to_string(marker_idx) + "\n";
    if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(target);
  }
  const auto filter = filter_for(run_state->edits);
  std::vector<double> micros;
  std::size_t call_idx = 0;
  for (auto _ : state) {
    const bool forward = call_idx++ % 2 == 0;
    std::vector<vc::VaultPatchHunk> hunks;
    for (const std::string& target : targets) {
      const std::string edited = "## edited " + target.substr(3);
      hunks.push_back(forward ? vc::VaultPatchHunk{target, edited, 1} : vc::VaultPatchHunk{edited, target, 1});
    }
    const vc::VaultPatchRequest request{"patched.md", std::move(hunks), revision, master};
    if (!timed(state, micros, [&] {
          auto patched = vc::patch_vault_text(request, run_state->edits.string(), filter);
          if (patched.ok()) revision = patched.value().new_revision;
          return patched;
        })) {
      return;
    }
  }
  state.counters["hunks"] = static_cast<double>(targets.size());
  record_latencies(state, micros);
}

void list_folder(benchmark::State& state) {
  const auto filter = filter_for(run_state->listing);
  vc::VaultListRequest request;
  request.directory = "big";
  request.limit = 200;
  std::vector<double> micros;
  for (auto _ : state) {
    if (!timed(state, micros, [&] { return vc::list_vault(request, run_state->listing.string(), filter); }))
      return;
  }
  state.counters["entries"] = static_cast<double>(run_state->sizes.folder_entries);
  record_latencies(state, micros);
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  bool keep = false;
  std::vector<char*> rest = {argv[0]};
  for (int arg_idx = 1; arg_idx < argc; ++arg_idx) {
    const std::string_view arg = argv[arg_idx];
    if (arg == "--smoke") {
      run.sizes = {64 * 1024, 500, 10};
    } else if (arg == "--keep_vault") {
      keep = true;
    } else {
      rest.push_back(argv[arg_idx]);
    }
  }
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_argc, rest.data())) return 1;

  std::string folder = (fs::temp_directory_path() / "qv-bench-files-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  // Canonical, so the private-folder filter and the operations see the same vault path.
  run.edits = fs::canonical(folder) / "edits";
  run.listing = fs::canonical(folder) / "listing";
  fs::create_directories(run.edits);
  fs::create_directories(run.listing / "big");
  for (std::size_t entry_idx = 0; entry_idx < run.sizes.folder_entries; ++entry_idx) {
    put_file(run.listing / "big" / ("note-" + std::to_string(entry_idx) + ".md"), "# note\n");
  }
  run_state = &run;
  std::fprintf(stderr, "[bench] %zu-byte notes, %zu-entry folder at %s\n", run.sizes.note_bytes,
               run.sizes.folder_entries, folder.c_str());

  const auto calls = static_cast<benchmark::IterationCount>(run.sizes.calls);
  benchmark::RegisterBenchmark("write/create_1mib", write_create)
      ->Iterations(calls)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("write/replace_1mib", write_replace)
      ->Iterations(calls)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("append/1mib_note", append_note)->Iterations(calls)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("append/1mib_chained", append_chained)
      ->Iterations(calls)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("patch/1mib_note", patch_note)->Iterations(calls)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("list/10k_folder", list_folder)->Iterations(calls)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  if (!keep) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  return 0;
}
