/*
 * Lists a vault's files by recursive descent, consulting the caller's filter before any link or
 * marker check. One walker lives for a single walk and carries the set of visited folders and the
 * canonical root through the recursion. Links are judged by their real location, while the paths
 * appended keep the route by which they were reached.
 */
#include "indexes/vault_walk_internal.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace indexes_internal {
namespace {

namespace fs = std::filesystem;

// Compares whole components, so "/a/vault-old" is not within "/a/vault" although the strings share
// a prefix; a path lies within itself.
bool lies_within(const fs::path& path, const fs::path& root) {
  auto path_it = path.begin();
  for (auto root_it = root.begin(); root_it != root.end(); ++root_it, ++path_it) {
    if (path_it == path.end() || *path_it != *root_it) return false;
  }
  return true;
}

class Walker {
 public:
  Walker(const fs::path& root, const EntryFilter& take, std::vector<fs::path>& files)
      : take_(take), files_(files) {
    std::error_code ec;
    vault_real_ = fs::canonical(root, ec);
    if (ec) vault_real_.clear();
  }

  void walk(const fs::path& directory, bool below_link) {
    if (!first_visit(directory)) return;
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return;
      const fs::path& path = it->path();
      const std::string name = path.filename().native();
      std::error_code kind_ec;
      const bool is_link = it->is_symlink(kind_ec);
      const bool is_dir = it->is_directory(kind_ec);
      if (is_dir) {
        if (!take_(name, EntryKind::directory)) continue;
        if (is_link && !may_follow_link(path)) continue;
        // Outside links, a private folder is walked under its own path, which path filters can
        // recognise. Passing over it here, before `walk` records it as visited, leaves it open to
        // a later visit by that path.
        if (!is_link && below_link && has_private_marker(path)) continue;
        walk(path, below_link || is_link);
        continue;
      }
      if (!take_(name, EntryKind::file)) continue;
      if (is_link && resolves(path) && !may_follow_link(path)) continue;
      files_.push_back(path);
    }
  }

 private:
  bool first_visit(const fs::path& directory) {
    struct stat info {};
    // A folder that cannot be examined cannot be listed either; the listing will say so.
    if (::stat(directory.c_str(), &info) != 0) return true;
    // Inode numbers are unique only within one device, hence the pair.
    return visited_.insert({info.st_dev, info.st_ino}).second;
  }

  static bool resolves(const fs::path& link) {
    struct stat info {};
    return ::stat(link.c_str(), &info) == 0;
  }

  bool may_follow_link(const fs::path& link) const {
    if (vault_real_.empty()) return false;
    std::error_code ec;
    const fs::path real = fs::canonical(link, ec);
    if (ec || !lies_within(real, vault_real_)) return false;
    // A linked file starts the climb at its parent: for "/v/a/n.md" in vault "/v", only "/v/a" is
    // checked.
    fs::path folder = fs::is_directory(real, ec) ? real : real.parent_path();
    // The vault folder itself is never a private folder, so the climb stops below it.
    while (folder != vault_real_ && lies_within(folder, vault_real_)) {
      if (has_private_marker(folder)) return false;
      folder = folder.parent_path();
    }
    return true;
  }

  // Held by reference, so the caller's filter and list must outlive the walker.
  const EntryFilter& take_;
  std::vector<fs::path>& files_;
  fs::path vault_real_;  // canonical vault root; empty when unresolvable (no link is followed)
  std::set<std::pair<dev_t, ino_t>> visited_;
};

}  // namespace

void walk_vault(const fs::path& root, const EntryFilter& take, std::vector<fs::path>& files) {
  Walker walker(root, take, files);
  walker.walk(root, false);
}

bool has_private_marker(const fs::path& directory) {
  struct stat info {};
  if (::stat((directory / ".sanctum").c_str(), &info) == 0) return true;
  // Only these two errors prove absence; a denied permission, for example, counts as a marker.
  return errno != ENOENT && errno != ENOTDIR;
}

}  // namespace indexes_internal
