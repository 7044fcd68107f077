// A synthetic vault for the note-index benchmarks.
//
// Notes of about `note_bytes` each mix Latin sentences with runs of CJK text (without spaces, as
// Chinese is written), carry a few hashtags, and every `crystal_every`-th note is a crystal note
// with front matter. Everything is drawn from one seeded generator, so a given size always gives
// the same vault and the same query terms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench_indexes {

struct VaultOptions {
  std::size_t notes = 10000;
  std::size_t note_bytes = 4096;
  std::size_t crystal_every = 10;
  std::uint32_t seed = 20240115;
};

struct GeneratedVault {
  std::filesystem::path root;
  std::vector<std::string> note_paths;  // absolute, in creation order
  std::size_t crystals = 0;
  std::uint64_t bytes = 0;
  // Query terms drawn from the vocabulary the notes were written with.
  std::vector<std::string> latin_terms;
  std::vector<std::string> cjk_terms;  // two-character words
};

// Writes the vault below `root` (created; must be empty or absent).
GeneratedVault generate_vault(const std::filesystem::path& root, const VaultOptions& options);

}  // namespace bench_indexes
