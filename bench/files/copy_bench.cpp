// Verified copy of a 1,000-file tree through `copy_vault_entry` beside `cp -r` followed by `sync`
// on the same tree and file system, median of several runs each.
//
// The verified copy reads the source three times and the copy twice and flushes every file and
// folder it creates; `cp -r` + `sync` reads once and flushes everything at the end. The ratio
// between the two is the price of verification and per-entry durability.
//
//   qv_bench_copy [--files=N] [--runs=N] [--smoke]
// --smoke copies 100 files once each so the run takes a moment. The vault lives in a fresh
// temporary folder under $TMPDIR (or /tmp), removed at the end.
#include "files/vault_copying.hpp"
#include "files/vault_structure.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int files_per_folder = 100;
constexpr std::size_t file_bytes = 4096;

void write_tree(const fs::path& tree, int files) {
  std::string content(file_bytes, 'x');
  for (int idx = 0; idx < files; ++idx) {
    const fs::path folder = tree / ("part-" + std::to_string(idx / files_per_folder));
    fs::create_directories(folder);
    for (std::size_t pos = 0; pos < 16; ++pos) content[pos] = static_cast<char>('a' + (idx + pos) % 26);
    std::ofstream(folder / ("file-" + std::to_string(idx) + ".txt"), std::ios::binary) << content;
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double verified_copy_ms(const fs::path& root, const cfp::sanctum::SanctumPathFilter& filter, int run) {
  const std::string parent = "dest-" + std::to_string(run);
  fs::create_directories(root / parent);
  struct stat metadata {};
  ::lstat((root / "source").c_str(), &metadata);
  vault_capabilities::VaultCopyRequest request;
  request.source_path = "source";
  request.destination_parent = parent;
  request.expected_source_revision = vault_capabilities::entry_revision("source", "folder", metadata);
  request.expected_destination_revision =
      vault_capabilities::parent_tree_revision(root / parent, {parent}, "master", filter).value();
  request.conflict_policy = "fail";
  request.vault_context.namespace_word = "master";
  const auto start = Clock::now();
  auto copied = vault_capabilities::copy_vault_entry(request, root.string(), filter);
  const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!copied.ok()) {
    std::fprintf(stderr, "copy failed: %s\n", copied.error().message.c_str());
    std::exit(1);
  }
  return elapsed;
}

double cp_sync_ms(const fs::path& root, int run) {
  const fs::path target = root / ("cp-" + std::to_string(run));
  const std::string command = "cp -r '" + (root / "source").string() + "' '" + target.string() + "' && sync";
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (status != 0) {
    std::fprintf(stderr, "cp -r failed\n");
    std::exit(1);
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  int files = 1000;
  int runs = 5;
  for (int idx = 1; idx < argc; ++idx) {
    if (std::strncmp(argv[idx], "--files=", 8) == 0) files = std::atoi(argv[idx] + 8);
    if (std::strncmp(argv[idx], "--runs=", 7) == 0) runs = std::atoi(argv[idx] + 7);
    if (std::strcmp(argv[idx], "--smoke") == 0) files = 100, runs = 1;
  }
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qv-bench-copy-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path root = fs::canonical(pattern);
  write_tree(root / "source", files);
  const cfp::sanctum::SanctumPathFilter filter{root.string(), {}};

  std::vector<double> verified;
  std::vector<double> plain;
  for (int run = 0; run < runs; ++run) {
    verified.push_back(verified_copy_ms(root, filter, run));
    plain.push_back(cp_sync_ms(root, run));
  }
  const double verified_ms = median(verified);
  const double plain_ms = median(plain);
  std::printf("tree: %d files of %zu bytes in %d folders, %d runs each\n", files, file_bytes,
              (files + files_per_folder - 1) / files_per_folder, runs);
  std::printf("copy_vault_entry   median %10.1f ms\n", verified_ms);
  std::printf("cp -r && sync      median %10.1f ms\n", plain_ms);
  std::printf("ratio              %10.2f\n", plain_ms > 0 ? verified_ms / plain_ms : 0.0);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
