// Latency of one recall (`cfp_recall`, profile default_search) over the synthetic vault of the
// index benchmark (10,000 notes, every tenth a crystal) with 100,000 vectors in the embedding
// store, and the same queries put to each recall layer on its own and to the fusion step, so the
// table shows which part a recall waits for. A second table puts the vector layer's queries to a
// project of the first 1,000 notes, from the store's matrix and read from the table.
//
// Set-up (vault generation, then the full-text build, the crystal build and the vector load side
// by side) is timed and printed apart from the measurements. Every query of the fixed set is a
// word (or a Latin and a CJK word) the notes were written with, paired with a query vector close
// to one stored chunk, so every layer has real hits to rank. Each round runs the whole set; the
// first query of the first round also warms the caches and is not counted.
//
//   cfp_bench [--smoke] [--notes=N] [--vectors=N] [--dims=N] [--rounds=N] [--keep_vault]
// --smoke: 40 notes, 400 vectors and 6 of the 60 queries, to check that everything runs.
// Defaults: 10,000 notes, 100,000 vectors of 1,024 dimensions, 1 round. Everything lives in a fresh temporary folder,
// removed at the end unless --keep_vault.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cfp/adapters/bm25_adapter.hpp"
#include "cfp/adapters/crystal_adapter.hpp"
#include "cfp/adapters/vec_adapter.hpp"
#include "cfp/commands.hpp"
#include "cfp/fusion.hpp"
#include "cfp/profile.hpp"
#include "cfp/recall.hpp"
#include "common/runtime.hpp"
#include "common/sha256.hpp"
#include "embeddings/embedding_local.hpp"
#include "indexes/crystal_index.hpp"
#include "indexes/search.hpp"
#include "vault/sanctum.hpp"
#include "vault_generator.hpp"

namespace {

namespace fs = std::filesystem;
namespace el = embedding_local;
using Clock = std::chrono::steady_clock;

struct Options {
  bench_indexes::VaultOptions vault;
  std::size_t vectors = 100000;
  std::size_t dims = 1024;
  std::size_t rounds = 1;
  // Every n-th query of the fixed set; the smoke run keeps a few of each kind.
  std::size_t query_stride = 1;
  bool keep = false;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "cfp_bench: %s\n", what.c_str());
  std::exit(1);
}

// The vector of stored row `row`, reproducible from its number alone so a query can be drawn
// close to any chunk without keeping 400 MB of vectors in memory.
std::vector<float> row_vector(std::size_t row, std::size_t dims) {
  std::mt19937 rng(static_cast<std::uint32_t>(row * 2654435761u + 17));
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> vector(dims);
  for (float& x : vector) x = normal(rng);
  return vector;
}

// Spreads `vectors` chunks over the notes (chunk_seq 0, 1, ... per note) in one transaction: the
// load is set-up, not what is measured.
void load_vectors(el::EmbeddingStore& store, const std::vector<std::string>& notes, std::size_t vectors,
                  std::size_t dims) {
  auto conn = store.lock_connection();
  if (!conn.ok()) fail(conn.error());
  auto& db = conn.value().db();
  if (!db.exec("BEGIN").ok()) fail("BEGIN failed");
  auto insert = db.prepare(
      "INSERT INTO vector_records (file_path, chunk_seq, content_hash, vector_blob, vector_dim,"
      " model_id, vault_namespace, embedded_at, token_count, media_type)"
      " VALUES (?1, ?2, ?3, ?4, ?5, 'bench-model', 'master', '2024-01-15T00:00:00Z', 0, 'text')");
  if (!insert.ok()) fail(insert.error());
  auto& stmt = insert.value();
  for (std::size_t row = 0; row < vectors; ++row) {
    const std::string& path = notes[row % notes.size()];
    const auto chunk = static_cast<std::int64_t>(row / notes.size());
    const std::vector<std::uint8_t> blob = el::vec_to_blob(row_vector(row, dims));
    const std::string hash = common::sha256::hex_of(path);
    if (!stmt.bind_text(1, path).ok() || !stmt.bind_int64(2, chunk).ok() || !stmt.bind_text(3, hash).ok() ||
        !stmt.bind_blob(4, blob.data(), blob.size()).ok() ||
        !stmt.bind_int64(5, static_cast<std::int64_t>(dims)).ok() || !stmt.step().ok() || !stmt.reset().ok()) {
      fail("vector insert failed");
    }
  }
  if (!db.exec("COMMIT").ok()) fail("COMMIT failed");
}

struct Query {
  std::string text;
  std::vector<float> vector;
};

// The first word of a crystal's title, so the crystal layer has direct hits to expand.
std::string crystal_title_word(const std::string& path) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("title: ")) return line.substr(7, line.find(' ', 7) - 7);
  }
  return "crystal";
}

// 20 words of crystal titles, 20 CJK words and 20 pairs of a Latin and a CJK word, each with a
// vector near one stored chunk.
std::vector<Query> query_set(const bench_indexes::GeneratedVault& vault, const Options& options) {
  std::vector<Query> queries;
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  std::uniform_int_distribution<std::size_t> any_row(0, options.vectors - 1);
  const std::size_t crystal_every = std::max<std::size_t>(options.vault.crystal_every, 1);
  for (std::size_t query_idx = 0; query_idx < 60; query_idx += std::max<std::size_t>(options.query_stride, 1)) {
    const std::size_t term = query_idx % 20;
    std::string text;
    if (query_idx < 20) {
      // Crystals are the notes 0, crystal_every, 2 * crystal_every, ...
      const std::size_t note = (term * 37 % std::max<std::size_t>(vault.crystals, 1)) * crystal_every;
      text = crystal_title_word(vault.note_paths[std::min(note, vault.note_paths.size() - 1)]);
    } else if (query_idx < 40) {
      text = vault.cjk_terms[term];
    } else {
      text = vault.latin_terms[term + 20] + " " + vault.cjk_terms[term + 20];
    }
    std::vector<float> vector = row_vector(any_row(rng), options.dims);
    for (float& x : vector) x += noise(rng);
    queries.push_back({std::move(text), std::move(vector)});
  }
  return queries;
}

struct Series {
  const char* name;
  std::vector<double> ms;
  double hits = 0;
};

double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// With `first_is_whole`, the first row is a whole recall and the others its parts, and the
// slowest part is named.
void print_table(const std::vector<Series>& rows, bool first_is_whole) {
  std::printf("\n%-28s %8s %10s %10s %10s %8s\n", "stage", "samples", "median ms", "p99 ms", "mean ms", "hits");
  const Series* slowest = nullptr;
  double slowest_median = -1;
  for (std::size_t row_idx = 0; row_idx < rows.size(); ++row_idx) {
    const Series& row = rows[row_idx];
    double sum = 0;
    for (double value : row.ms) sum += value;
    const double median = quantile(row.ms, 0.5);
    std::printf("%-28s %8zu %10.3f %10.3f %10.3f %8.1f\n", row.name, row.ms.size(), median, quantile(row.ms, 0.99),
                sum / static_cast<double>(row.ms.size()), row.hits / static_cast<double>(row.ms.size()));
    if (first_is_whole && row_idx > 0 && median > slowest_median) {
      slowest_median = median;
      slowest = &row;
    }
  }
  if (slowest != nullptr) std::printf("slowest part by median: %s\n", slowest->name);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int arg_idx = 1; arg_idx < argc; ++arg_idx) {
    const std::string_view arg = argv[arg_idx];
    auto number = [&](std::string_view prefix) {
      return static_cast<std::size_t>(std::strtoull(arg.data() + prefix.size(), nullptr, 10));
    };
    if (arg == "--smoke") {
      options.vault.notes = 40;
      options.vectors = 400;
      options.query_stride = 10;
    } else if (arg.starts_with("--notes=")) {
      options.vault.notes = number("--notes=");
    } else if (arg.starts_with("--vectors=")) {
      options.vectors = number("--vectors=");
    } else if (arg.starts_with("--dims=")) {
      options.dims = number("--dims=");
    } else if (arg.starts_with("--rounds=")) {
      options.rounds = number("--rounds=");
    } else if (arg == "--keep_vault") {
      options.keep = true;
    } else {
      fail("unknown argument " + std::string(arg));
    }
  }
  if (options.vault.notes == 0 || options.vectors == 0 || options.dims == 0 || options.rounds == 0) {
    fail("--notes, --vectors, --dims and --rounds must be positive");
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  std::string folder = (fs::temp_directory_path() / "qv-bench-cfp-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) fail("mkdtemp failed");
  const fs::path work = fs::path(folder) / "local";

  // ---- Set-up ----
  const auto setup_start = Clock::now();
  auto step_start = Clock::now();
  const bench_indexes::GeneratedVault vault =
      bench_indexes::generate_vault(fs::path(folder) / "vault", options.vault);
  const double generate_ms = ms_since(step_start);
  const std::string vault_path = vault.root.string();

  auto search_state = std::make_shared<search::SearchState>();
  auto crystal_state = std::make_shared<crystal_index::CrystalIndexState>();
  auto embedding_state = std::make_shared<el::EmbeddingState>();
  double full_text_ms = 0;
  double crystal_ms = 0;
  double vectors_ms = 0;
  {
    // The three stores are independent; building them side by side keeps the set-up short.
    std::vector<std::thread> builders;
    builders.emplace_back([&] {
      const auto start = Clock::now();
      const std::uint64_t generation = search_state->begin_build();
      auto built = search::build_index_at(vault.root, work / "search-index");
      if (!built.ok()) fail(built.error());
      search_state->install_if_current(generation, std::move(built).value());
      full_text_ms = ms_since(start);
    });
    builders.emplace_back([&] {
      const auto start = Clock::now();
      auto store = crystal_index::CrystalIndexStore::open_or_create_at(vault_path, work / "crystal-index");
      if (!store.ok()) fail(store.error());
      if (auto report = store.value()->build_index(); !report.ok()) fail(report.error());
      auto guard = crystal_state->lock();
      crystal_state->install_locked(guard, std::move(store).value());
      crystal_ms = ms_since(start);
    });
    builders.emplace_back([&] {
      const auto start = Clock::now();
      auto store = el::EmbeddingStore::open_or_create_local(vault.root, work / "embeddings");
      if (!store.ok()) fail(store.error());
      load_vectors(*store.value(), vault.note_paths, options.vectors, options.dims);
      auto guard = embedding_state->lock();
      embedding_state->store_locked(guard) = std::move(store).value();
      vectors_ms = ms_since(start);
    });
    for (auto& builder : builders) builder.join();
  }
  sanctum::CfpSanctumState sanctum;
  sanctum.replace(vault_path, {});
  common::Runtime runtime;
  const cfp::recall::Services services{search_state, crystal_state, embedding_state, &runtime};
  const std::vector<Query> queries = query_set(vault, options);
  const double setup_ms = ms_since(setup_start);

  std::printf("vault: %zu notes (%zu crystals), %.1f MB; %zu vectors of %zu dimensions; at %s\n",
              vault.note_paths.size(), vault.crystals, static_cast<double>(vault.bytes) / 1e6, options.vectors,
              options.dims, folder.c_str());
  std::printf(
      "set-up: %.1f s in all (vault %.1f s; side by side: full-text build %.1f s, "
      "crystal build %.1f s, vector load %.1f s)\n",
      setup_ms / 1000, generate_ms / 1000, full_text_ms / 1000, crystal_ms / 1000, vectors_ms / 1000);

  // ---- Measurements ----
  const auto profiles = cfp::profile::profile_set_for_vault(vault.root);
  const cfp::profile::Profile& profile = profiles.at("default_search");
  const std::uint32_t limit = cfp::recall::default_limit;
  const std::size_t fetch = 3 * static_cast<std::size_t>(limit);  // what the pipeline asks each layer
  const std::vector<el::ModalityQuota> quotas = cfp::recall::modality_quota_to_vec(profile);

  Series recall_series{"cfp_recall (default_search)", {}, 0};
  Series bm25_series{"  full-text layer", {}, 0};
  Series vec_series{"  vector layer", {}, 0};
  Series crystal_series{"  crystal layer", {}, 0};
  Series fusion_series{"  fusion and hit assembly", {}, 0};
  // A project's recall reads only its members' vectors: the layer answering from the store's
  // matrix, and beside it the read of the table that answers when the matrix cannot.
  Series scoped_series{"  vector layer, project", {}, 0};
  Series scoped_table_series{"  same, read from the table", {}, 0};
  const std::vector<std::string> members(
      vault.note_paths.begin(), vault.note_paths.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                                               1000, vault.note_paths.size())));

  cfp::adapters::Bm25Adapter bm25(search_state, runtime);
  cfp::adapters::VecAdapter vec(embedding_state, runtime);
  cfp::adapters::CrystalAdapter crystal(vault_path, crystal_state);
  bool warmed = false;
  for (std::size_t round = 0; round < options.rounds; ++round) {
    for (const Query& query : queries) {
      cfp::schema::RecallRequest request;
      request.protocol_version = "cfp/0.1";
      request.query = query.text;
      request.profiles = {"default_search"};
      auto start = Clock::now();
      auto recalled = cfp::commands::cfp_recall(request, query.vector, vault_path, 90, services, sanctum);
      const double recall_ms = ms_since(start);
      if (!recalled.ok()) fail(recalled.error().message);

      start = Clock::now();
      auto bm25_hits = bm25.query_inner(query.text, profile.filters, fetch, std::nullopt);
      const double bm25_ms = ms_since(start);
      start = Clock::now();
      auto vec_hits = vec.query_inner(query.vector, profile.filters, quotas, fetch, std::nullopt);
      const double vec_ms = ms_since(start);
      start = Clock::now();
      auto crystal_hits = crystal.query(query.text, std::nullopt, profile.filters, fetch, std::nullopt);
      const double crystal_ms_one = ms_since(start);
      start = Clock::now();
      auto scoped_hits = vec.query_inner(query.vector, profile.filters, quotas, fetch, members);
      const double scoped_ms = ms_since(start);
      start = Clock::now();
      auto scoped_table_hits = cfp::adapters::search_vectors_scoped(work / "embeddings" / "index.db", query.vector,
                                                                    3 * fetch, std::nullopt, quotas, members);
      const double scoped_table_ms = ms_since(start);
      if (!scoped_hits.ok()) fail(scoped_hits.error());
      if (!scoped_table_hits.ok()) fail(scoped_table_hits.error());
      if (!bm25_hits.ok()) fail(bm25_hits.error());
      if (!vec_hits.ok()) fail(vec_hits.error());
      if (!crystal_hits.ok()) fail(crystal_hits.error());

      // The pipeline's steps after the layers answer: normalise, fuse, cut, then assemble the
      // kept hits (content hashes, file hashing for revision markers, crystal metadata).
      start = Clock::now();
      const auto hits = cfp::recall::fuse_and_assemble(bm25_hits.value(), crystal_hits.value(), vec_hits.value(),
                                                       profile.layer_weights, limit, vec, crystal);
      const double fusion_ms = ms_since(start);

      if (!warmed) {
        warmed = true;
        continue;
      }
      recall_series.ms.push_back(recall_ms);
      recall_series.hits += static_cast<double>(recalled.value().groups.at(0).hits.size());
      bm25_series.ms.push_back(bm25_ms);
      bm25_series.hits += static_cast<double>(bm25_hits.value().size());
      vec_series.ms.push_back(vec_ms);
      vec_series.hits += static_cast<double>(vec_hits.value().size());
      crystal_series.ms.push_back(crystal_ms_one);
      crystal_series.hits += static_cast<double>(crystal_hits.value().size());
      fusion_series.ms.push_back(fusion_ms);
      fusion_series.hits += static_cast<double>(hits.size());
      scoped_series.ms.push_back(scoped_ms);
      scoped_series.hits += static_cast<double>(scoped_hits.value().size());
      scoped_table_series.ms.push_back(scoped_table_ms);
      scoped_table_series.hits += static_cast<double>(scoped_table_hits.value().size());
    }
  }
  std::printf(
      "%zu queries x %zu rounds (first sample dropped as warm-up); limit %u, each layer "
      "asked for %zu; layers timed one after another on the same queries, while a recall "
      "runs full-text and vector side by side with the crystal layer\n",
      queries.size(), options.rounds, limit, fetch);
  print_table({recall_series, bm25_series, vec_series, crystal_series, fusion_series}, true);
  std::printf("\nscoped to %zu members (not part of the recall above):\n", members.size());
  print_table({scoped_series, scoped_table_series}, false);

  runtime.shutdown();
  // The stores are still open here; on this platform their files can go regardless.
  if (!options.keep) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  return 0;
}
