// Writes the benchmarks' synthetic vault into a folder, for benchmarks that drive the app from
// outside (the UI's embedding pass over `quorvantis --serve`):
//   qv_bench_make_vault FOLDER [--notes=N]
// FOLDER must be empty or absent; the vault's note count and size go to standard error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vault_generator.hpp"

int main(int argc, char** argv) {
  bench_indexes::VaultOptions options;
  std::string folder;
  for (int arg_idx = 1; arg_idx < argc; ++arg_idx) {
    const std::string arg = argv[arg_idx];
    if (arg.rfind("--notes=", 0) == 0) {
      options.notes = std::strtoull(arg.c_str() + 8, nullptr, 10);
    } else if (folder.empty() && arg.rfind("--", 0) != 0) {
      folder = arg;
    } else {
      std::fprintf(stderr, "usage: qv_bench_make_vault FOLDER [--notes=N]\n");
      return 2;
    }
  }
  if (folder.empty() || options.notes == 0) {
    std::fprintf(stderr, "usage: qv_bench_make_vault FOLDER [--notes=N]\n");
    return 2;
  }
  const auto vault = bench_indexes::generate_vault(folder, options);
  std::fprintf(stderr, "[bench] %zu notes (%zu crystals), %.1f MB at %s\n", vault.note_paths.size(),
               vault.crystals, static_cast<double>(vault.bytes) / 1e6, vault.root.c_str());
  return 0;
}
