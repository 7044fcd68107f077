// The file-access scope: which absolute paths the page may touch through the shell's file
// service, the opener and the watcher.
//
// The scope is a list of globs built from the static configuration, with "$HOME", "$DESKTOP",
// "$DOCUMENT" and "$APPDATA" filled from the application's folders, and widened at run time by
// the core for folders the user chose. Rules:
//   1. Paths are compared after lexical normalisation ("." and empty components dropped, ".."
//      resolved against the text, never the disk); a relative path is never allowed.
//   2. "*" matches within one component, "**" (a whole component) any number of components,
//      none included.
//   3. Neither matches a component that begins with ".", unless the pattern writes that dot:
//      "/**" refuses "/v/.quorvantis/a", "/**/.quorvantis/**" admits it.
//   4. Text that comes from a folder (a "$" value, a widened folder) is literal: a "*" in a
//      folder name is not a wildcard.
//   5. The scope only grows, and never into a folder that has a component beginning with ".".
// Symbolic links are not resolved: the scope bounds the names the page may use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/paths.hpp"
#include "command/platform.hpp"
#include "common/poison_mutex.hpp"
#include "common/result.hpp"

namespace platform {

// The lexically normal form of an absolute path: none for a relative path, an empty one or one
// holding a NUL byte. ".." at the root stays at the root.
std::optional<std::filesystem::path> normalize_absolute(std::string_view path);

// One compiled glob: a sequence of components, each a "**" or a list of characters some of
// which are "*" wildcards.
struct ScopeGlob {
  struct Component {
    bool any_depth = false;  // the component "**"
    std::string text;        // characters; wildcards hold '*'
    std::vector<bool> wild;  // wild[i]: text[i] is a wildcard, not a literal '*'
  };
  std::vector<Component> components;
  std::string source;  // the expanded pattern, for diagnostics
};

class FsScope final : public command::FsScope {
 public:
  // The configured patterns over the application's folders.
  explicit FsScope(const command::AppPaths& paths);
  // Exactly these patterns; a pattern whose "$" folder is unknown, or that is not absolute once
  // expanded, is left out.
  FsScope(const std::vector<std::string_view>& patterns, const command::AppPaths& paths);

  // Admits the folder and its children (all descendants when recursive). A relative folder or
  // one with a component beginning with "." is refused with a "[FsScope]" line on standard
  // error.
  void allow_directory(const std::filesystem::path& folder, bool recursive) override;
  bool is_allowed(const std::filesystem::path& path) const override;

  // The normalised path when allowed; else "path not allowed by the file-access scope: <path>"
  // with the path as given.
  [[nodiscard]] common::Result<std::filesystem::path, std::string> check(std::string_view path) const;

  // Every pattern in force, expanded, in the order they were added.
  std::vector<std::string> patterns() const;

 private:
  std::vector<ScopeGlob> configured_;  // fixed at construction
  // Lock order: a caller's own lock (FsWatcher::mutex_) may be held when this one is taken;
  // nothing is called while it is held.
  mutable common::PoisonMutex mutex_;
  std::vector<ScopeGlob> widened_;  // guarded by mutex_
};

}  // namespace platform
