// Speed of the media catalog.
//
//   reader_open_and_page   a reader open (the fold of 100,000 entries over 400 segments) and
//                          paging through every batch, then abort
//   checkpoint_256         one checkpoint of 256 new upserts (one durable segment and TAIL)
//   compact_half_dead      compaction of a generation whose operations are half dead
//
// Beside the fold, in the same run, Debian python3's json module parses the same segment lines
// (json_lines_baseline.py); `ratio_vs_python_json` is the reader open and paging over that: the
// fold also checks every record and builds the ordered entry map, which Python does not.
//
//   command_pages          every page of a reader session as the command answers it (the page,
//                          its answer and the answer's text), beside the same pages with each
//                          entry encoded again for the answer, as the command did before, in the
//                          same run; both per 120 entries
//
//   qv_bench_media            the full size
//   qv_bench_media --smoke    2,000 entries, to check that everything runs
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "media/facet_catalog_index.hpp"
#include "media/facet_foundation.hpp"
#include "vault/vault_storage.hpp"

namespace {

namespace fs = std::filesystem;
namespace fc = facet_catalog_index;

// Not constant because --smoke lowers it; main must do so before the benchmarks run, since they
// read it when they build their fixtures.
std::size_t entry_count = 100000;
constexpr std::size_t segments = 400;
const std::string authority = std::string(64, '1');
const std::string scan_id = std::string(64, 'a');
constexpr const char* epoch = "facet_runtime_epoch_1";

// The same index always gives the same entry, which lets a fixture write a key twice by repeating
// its index. Eight padded digits make text order match numeric order up to index 99,999,999. Only
// the key, location and byte length vary between entries.
fc::CatalogEntry entry_of(std::size_t i) {
  char key[32];
  std::snprintf(key, sizeof key, "fac_asset_key_%08zu", i);
  fc::CatalogEntry e;
  e.key = key;
  e.location = std::string("media/") + key + ".jpg";
  e.observation = {.byte_length = 1000 + i,
                   .modified_ns = "1765000000000000000",
                   .file_identity = "2049:12345",
                   .change_token = "1765000000:0"};
  e.verified_fingerprint = "sha256:" + std::string(64, 'f');
  e.asset_id = "fac_asset_123e4567-e89b-42d3-a456-426614174000";
  // Matches the observed length, so the entry describes a file unchanged in size since it was
  // verified.
  e.verified_byte_length = e.observation.byte_length;
  e.verified_at = "2026-12-15T00:00:00.000Z";
  e.hash_version = "sha256-v1";
  return e;
}

// Uses the catalog's own encoder, so the handwritten segments hold the same record format as the
// reader expects; the newline ends the record.
std::string upsert_line(const fc::CatalogEntry& e) {
  return fc::compact(fc::encode_record({.kind = fc::RecordKind::upsert, .scan_id = scan_id, .entry = e})).value() +
         "\n";
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// One vault with its catalog written by hand: `rows` upserts of `live` distinct keys spread over
// `segment_count` segments, then a complete scan marker.
struct Fixture {
  // Temporary folder that holds both the vault and the app data; the destructor deletes it with
  // everything below.
  fs::path root;
  fs::path vault;
  fs::path app_data;
  fs::path catalog;
  std::string generation = std::string(64, 'c');
  // Maps the authority string to the vault folder. The open calls are given this same string, so
  // it has to be registered before any of them.
  facet_foundation::FacetVaultAuthorityState authorities;
  fc::FacetCatalogIndexState state;
  fc::FacetCatalogCompleteState complete;

  Fixture() {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable string, and it
    // holds the real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "qv-bench-media-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    vault = root / "V";
    app_data = root / "data";
    fs::create_directories(vault);
    authorities.insert(authority, vault);
    catalog =
        vault_storage::local_index_dir(vault, app_data, vault_storage::LocalIndexKind::facet_catalog).value();
  }
  ~Fixture() {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path generation_dir() const { return catalog / "generations" / generation; }

  // Replaces any earlier generation, so a benchmark can call it again to get back to a known
  // state. `rows`, `live` and `segment_count` must all be above zero: the last two are divisors,
  // and the segments are written from inside the row loop.
  void write_generation(std::size_t rows, std::size_t live, std::size_t segment_count) {
    std::error_code ec;
    fs::remove_all(catalog / "generations", ec);
    fs::create_directories(generation_dir());
    // Rounds up so that the rows fit in at most `segment_count` files: 100,000 rows over 400
    // segments gives 250 each, and 2,000 rows gives 5.
    const std::size_t per_segment = (rows + segment_count - 1) / segment_count;
    std::string bytes;
    std::size_t ordinal = 1;
    for (std::size_t row = 0; row < rows; ++row) {
      // Keys repeat after `live` rows. With rows = 2 * live each key is written twice, and the
      // later upsert leaves the earlier one dead; with rows = live nothing is dead.
      bytes += upsert_line(entry_of(row % live));
      // The second condition flushes a last segment that is not full. The scan marker goes into
      // that same segment, after all the upserts.
      if ((row + 1) % per_segment == 0 || row + 1 == rows) {
        if (row + 1 == rows)
          bytes += "{\"kind\":\"complete_scan\",\"schema_version\":1,\"scan_id\":\"" + scan_id + "\"}\n";
        write_bytes(generation_dir() / fc::segment_file_name(ordinal++), bytes);
        bytes.clear();
      }
    }
    // `ordinal` has already moved past the last segment, so 400 segments put 401 in TAIL.
    write_bytes(generation_dir() / "TAIL", std::to_string(ordinal) + "\n");
    // CURRENT holds the name of the generation folder, and is written after the files it leads to.
    write_bytes(catalog / "CURRENT", generation + "\n");
  }
};

// Returns the number on the script's first output line, or 0 if the script could not be started or
// printed nothing. Callers take 0 to mean that there is no baseline.
double python_json_ms(const fs::path& generation_dir) {
  const std::string command =
      std::string(QV_BENCH_PYTHON3) + " " + QV_BENCH_BASELINE_SCRIPT + " '" + generation_dir.string() + "' 5";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  char line[64] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  return read ? std::atof(line) : 0;
}

// The catalog is written and Python is timed once, before the loop, so neither counts towards our
// time. Each iteration then opens a new session, follows the cursors to the end and aborts the
// session.
void reader_open_and_page(benchmark::State& bench) {
  Fixture fixture;
  fixture.write_generation(entry_count, entry_count, segments);
  const double python_ms = python_json_ms(fixture.generation_dir());
  std::size_t paged = 0;
  double total_ms = 0;
  for (auto _ : bench) {
    const auto start = std::chrono::steady_clock::now();
    auto opened = fc::facet_catalog_index_open(fixture.state, fixture.authorities, fixture.app_data, authority,
                                               epoch, fc::CatalogAccess::reader);
    if (!opened.ok()) {
      bench.SkipWithError(opened.error().c_str());
      return;
    }
    std::optional<std::string> cursor = opened.value().cursor;
    // Reset for each pass, so the `entries` counter shows the size of one pass and not a sum over
    // iterations.
    paged = 0;
    while (cursor) {
      auto batch = fc::facet_catalog_index_read_batch(fixture.state, opened.value().session_id, *cursor);
      paged += batch.value().entries.size();
      cursor = batch.value().next_cursor;
    }
    (void)fc::facet_catalog_index_abort(fixture.state, fixture.complete, opened.value().session_id);
    // Covers the open, all the pages and the abort.
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  const double ours_ms =
      total_ms / static_cast<double>(std::max<benchmark::IterationCount>(bench.iterations(), 1));
  bench.counters["entries"] = static_cast<double>(paged);
  bench.counters["ours_ms"] = ours_ms;
  bench.counters["python_json_ms"] = python_ms;
  // Below 1 means that our open and paging took less time than Python's parsing; 0 means that
  // there was no Python figure.
  bench.counters["ratio_vs_python_json"] = python_ms > 0 ? ours_ms / python_ms : 0;
}

// Milliseconds to page through the whole catalog once, each page answered as `answer` builds it.
template <typename Answer>
double page_through_ms(Fixture& fixture, Answer answer, std::size_t& paged) {
  // The open happens before the clock starts and the abort after it stops, so the result covers
  // only paging and building answers. A negative result tells the caller that the open or a page
  // failed.
  auto opened = fc::facet_catalog_index_open(fixture.state, fixture.authorities, fixture.app_data, authority,
                                             epoch, fc::CatalogAccess::reader);
  if (!opened.ok()) return -1;
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::string> cursor = opened.value().cursor;
  paged = 0;
  while (cursor) {
    auto page = answer(opened.value().session_id, *cursor);
    if (!page) return -1;
    paged += page->entries;
    cursor = page->next_cursor;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  (void)fc::facet_catalog_index_abort(fixture.state, fixture.complete, opened.value().session_id);
  return ms;
}

// What the paging loop needs from either way of answering: how many entries to count and where to
// go on. An empty cursor ends the loop.
struct AnsweredPage {
  std::size_t entries = 0;
  std::optional<std::string> next_cursor{};
};

// Runs both ways of answering over the same catalog in each iteration, so that a change in machine
// load touches both sides of the ratio.
void command_pages(benchmark::State& bench) {
  Fixture fixture;
  fixture.write_generation(entry_count, entry_count, segments);
  // What the command sends now: the page with the encodings its budget was measured on.
  auto once = [&fixture](const std::string& session, const std::string& cursor) -> std::optional<AnsweredPage> {
    std::vector<common::json::Value> encoded;
    auto batch = fc::facet_catalog_index_read_batch(fixture.state, session, cursor, encoded);
    if (!batch.ok()) return std::nullopt;
    // Counted before `encoded` is moved into the answer, since a moved-from vector no longer has a
    // dependable size.
    const std::size_t entries = encoded.size();
    auto text = common::json::dump(fc::encode_read_batch(batch.value(), std::move(encoded)));
    // Keeps the compiler from dropping the text, which nothing else reads.
    benchmark::DoNotOptimize(text);
    return AnsweredPage{entries, batch.value().next_cursor};
  };
  // The peer: the plain page, each entry encoded again for the answer.
  auto twice = [&fixture](const std::string& session, const std::string& cursor) -> std::optional<AnsweredPage> {
    auto batch = fc::facet_catalog_index_read_batch(fixture.state, session, cursor);
    if (!batch.ok()) return std::nullopt;
    auto text = common::json::dump(fc::encode_read_batch(batch.value()));
    benchmark::DoNotOptimize(text);
    return AnsweredPage{batch.value().entries.size(), batch.value().next_cursor};
  };
  std::size_t paged = 0;
  double ours_ms = 0;
  double peer_ms = 0;
  for (auto _ : bench) {
    const double ours = page_through_ms(fixture, once, paged);
    const double peer = page_through_ms(fixture, twice, paged);
    if (ours < 0 || peer < 0) {
      bench.SkipWithError("a page failed");
      return;
    }
    ours_ms += ours;
    peer_ms += peer;
  }
  // Scales a full pass to 120 entries: 500 ms for 100,000 entries becomes 0.6 ms. The lower bound
  // of 1 avoids dividing by zero.
  const double per_120 = 120.0 / static_cast<double>(std::max<std::size_t>(paged, 1));
  bench.counters["entries"] = static_cast<double>(paged);
  bench.counters["ours_ms_per_120"] = ours_ms * per_120 / static_cast<double>(bench.iterations());
  bench.counters["encoded_twice_ms_per_120"] = peer_ms * per_120 / static_cast<double>(bench.iterations());
  // Both totals cover the same iterations, so they can be divided without averaging first. Below 1
  // means that encoding once is faster.
  bench.counters["ratio_vs_encoded_twice"] = peer_ms > 0 ? ours_ms / peer_ms : 0;
}

// Starts from a catalog with no handwritten generation and keeps one writer session for all
// iterations, so the catalog grows by 256 entries with each checkpoint. It does not use
// `entry_count`, so --smoke leaves it the same.
void checkpoint_256(benchmark::State& bench) {
  Fixture fixture;
  auto writer = fc::facet_catalog_index_open(fixture.state, fixture.authorities, fixture.app_data, authority,
                                             epoch, fc::CatalogAccess::writer);
  if (!writer.ok()) {
    bench.SkipWithError(writer.error().c_str());
    return;
  }
  // Carries on across iterations so that each checkpoint adds unseen keys and never replaces
  // earlier ones.
  std::size_t next = 0;
  for (auto _ : bench) {
    // Building the operations is left out of the measured time.
    bench.PauseTiming();
    std::vector<fc::Operation> operations;
    for (int i = 0; i < 256; ++i)
      operations.push_back({.kind = fc::OperationKind::upsert, .entry = entry_of(next++)});
    bench.ResumeTiming();
    auto written = fc::facet_catalog_index_checkpoint(fixture.state, writer.value().session_id, operations);
    if (!written.ok()) {
      bench.SkipWithError(written.error().c_str());
      return;
    }
  }
}

void compact_half_dead(benchmark::State& bench) {
  Fixture fixture;
  // The full size gives 10,000 live entries and --smoke gives 200; the floor of 100 keeps very
  // small settings meaningful.
  const std::size_t live = std::max<std::size_t>(entry_count / 10, 100);
  for (auto _ : bench) {
    bench.PauseTiming();
    // A compaction uses up the dead records, so the generation is rebuilt untimed for each
    // iteration. With 10,000 live entries this writes 20,000 rows in 100 segments.
    fixture.write_generation(2 * live, live, (2 * live + 199) / 200);  // 200 records a segment
    auto writer = fc::facet_catalog_index_open(fixture.state, fixture.authorities, fixture.app_data, authority,
                                               epoch, fc::CatalogAccess::writer);
    bench.ResumeTiming();
    auto compacted = fc::facet_catalog_index_compact(fixture.state, writer.value().session_id);
    bench.PauseTiming();
    // A call can succeed without compacting anything; its time would say nothing about compaction,
    // so that also ends the run with an error.
    if (!compacted.ok() || !compacted.value().compacted) {
      bench.SkipWithError("not compacted");
      return;
    }
    (void)fc::facet_catalog_index_abort(fixture.state, fixture.complete, writer.value().session_id);
    // The timer must be running again when the iteration ends, because the next one begins by
    // pausing it.
    bench.ResumeTiming();
  }
  bench.counters["live_entries"] = static_cast<double>(live);
}

}  // namespace

// Takes --smoke out before the library parses the remaining flags. The order matters: the size is
// settled first, then the benchmarks are registered, and Initialize applies flags such as a name
// filter before anything runs.
int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--smoke") {
      entry_count = 2000;
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::RegisterBenchmark("reader_open_and_page", reader_open_and_page)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("command_pages", command_pages)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("checkpoint_256", checkpoint_256)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("compact_half_dead", compact_half_dead)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
