/*
 * Decides whether an absolute path may be used, by matching its components against compiled globs.
 * Patterns are expanded and compiled at construction into one list, and allow_directory adds
 * literal globs to a second list under the mutex. A path being tested is normalised and split by
 * the same helpers, so both sides compare component by component, and one matching glob in either
 * list admits it. The configured list does not change after construction and is read without the
 * lock.
 */
#include "platform/fs_scope.hpp"

#include "command/static_config.hpp"

#include <cstdio>

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_tag = "FsScope";

// The pieces are views into `path`, so its text must outlive them. Empty pieces are dropped:
// "/a//b/" gives "a" and "b", and "/" gives none.
std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    if (next > pos) segments.push_back(path.substr(pos, next - pos));
    pos = next + 1;
  }
  return segments;
}

// A character of a pattern being built: literal when it came from a folder value.
struct PatternChar {
  char c;
  bool literal;
};

// "$HOME" and its siblings; none when the name is not one of them (then the "$" is literal).
std::optional<fs::path> variable_value(std::string_view name, const command::AppPaths& paths) {
  if (name == "HOME") return paths.home;
  if (name == "DESKTOP") return paths.desktop;
  if (name == "DOCUMENT") return paths.documents;
  if (name == "APPDATA") return paths.data_root;
  return std::nullopt;
}

// Expands and compiles one pattern; none when a folder it names is unknown or the result is
// not absolute.
std::optional<ScopeGlob> compile(std::string_view pattern, const command::AppPaths& paths) {
  std::vector<PatternChar> chars;
  for (std::size_t pos = 0; pos < pattern.size();) {
    if (pattern[pos] == '$') {
      // The name is the longest run of capitals, so "$HOMEX" is looked up as "HOMEX", is unknown,
      // and its "$" falls through as an ordinary character.
      std::size_t end = pos + 1;
      while (end < pattern.size() && pattern[end] >= 'A' && pattern[end] <= 'Z') ++end;
      auto value = variable_value(pattern.substr(pos + 1, end - pos - 1), paths);
      if (value) {
        // Normalising the value drops a trailing slash and resolves "..", so the folder's
        // components have the same form as those of a path under test. A relative folder discards
        // the whole pattern.
        auto normal = normalize_absolute(value->string());
        if (!normal) return std::nullopt;
        for (char c : normal->string()) chars.push_back({c, true});
        pos = end;
        continue;
      }
    }
    chars.push_back({pattern[pos], false});
    ++pos;
  }
  if (chars.empty() || chars.front().c != '/') return std::nullopt;

  ScopeGlob glob;
  ScopeGlob::Component current;
  auto flush = [&] {
    if (current.text.empty()) return;
    // Both stars must be wildcards and make up the whole component. "a**" stays an ordinary
    // component, and so does "**" that came from a folder name.
    if (current.text == "**" && current.wild[0] && current.wild[1]) {
      current = ScopeGlob::Component{.any_depth = true, .text = "**", .wild = {true, true}};
    }
    // "." components mean nothing in a normal path; ".." would never match one.
    if (!(current.text == "." && !current.wild[0])) glob.components.push_back(std::move(current));
    current = {};
  };
  for (const PatternChar& pc : chars) {
    glob.source += pc.c;
    if (pc.c == '/') {
      flush();
      continue;
    }
    current.text += pc.c;
    current.wild.push_back(pc.c == '*' && !pc.literal);
  }
  flush();
  return glob;
}

ScopeGlob literal_glob(const fs::path& folder, bool with_descendants, bool recursive) {
  ScopeGlob glob;
  glob.source = folder.string();
  for (std::string_view segment : split_components(glob.source)) {
    glob.components.push_back(ScopeGlob::Component{
        .any_depth = false, .text = std::string(segment), .wild = std::vector<bool>(segment.size(), false)});
  }
  if (with_descendants) {
    glob.source += recursive ? "/**" : "/*";
    if (recursive) {
      glob.components.push_back(ScopeGlob::Component{.any_depth = true, .text = "**", .wild = {true, true}});
    } else {
      glob.components.push_back(ScopeGlob::Component{.any_depth = false, .text = "*", .wild = {true}});
    }
  }
  return glob;
}

bool is_hidden(std::string_view component) { return !component.empty() && component[0] == '.'; }

// Wildcard match of one component; a hidden name needs a pattern that writes its dot.
bool component_matches(const ScopeGlob::Component& pattern, std::string_view name) {
  // Indexing the first character relies on pattern components being non-empty, which both flush
  // and split_components ensure.
  if (is_hidden(name) && !(pattern.text[0] == '.' && !pattern.wild[0])) return false;
  const std::string& text = pattern.text;
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string::npos;
  std::size_t star_n = 0;
  // Greedy match that remembers the last star and, on a mismatch, lets it take one more character.
  // For "a*c" against "abcc", the star first takes "b", the "c" matches at index 2, the pattern
  // then ends too early, and the retry with "bc" under the star matches the final "c".
  while (n < name.size()) {
    if (p < text.size() && pattern.wild[p]) {
      star = p++;
      star_n = n;
    } else if (p < text.size() && text[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < text.size() && pattern.wild[p]) ++p;
  return p == text.size();
}

bool glob_matches(const ScopeGlob& glob, const std::vector<std::string_view>& segments, std::size_t glob_idx,
                  std::size_t segment_idx) {
  if (glob_idx == glob.components.size()) return segment_idx == segments.size();
  const auto& component = glob.components[glob_idx];
  if (component.any_depth) {
    // "**" takes zero or more components, but never a hidden one.
    for (std::size_t end = segment_idx;; ++end) {
      if (glob_matches(glob, segments, glob_idx + 1, end)) return true;
      if (end == segments.size() || is_hidden(segments[end])) return false;
    }
  }
  if (segment_idx == segments.size() || !component_matches(component, segments[segment_idx])) return false;
  return glob_matches(glob, segments, glob_idx + 1, segment_idx + 1);
}

bool any_matches(const std::vector<ScopeGlob>& globs, const std::vector<std::string_view>& segments) {
  for (const auto& glob : globs) {
    if (glob_matches(glob, segments, 0, 0)) return true;
  }
  return false;
}

}  // namespace

// Works on the text alone: "/a/../../b" keeps "a", drops it, ignores the second ".." because
// nothing is left, and gives "/b".
std::optional<fs::path> normalize_absolute(std::string_view path) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::vector<std::string_view> kept;
  for (std::string_view segment : split_components(path)) {
    if (segment == ".") continue;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(segment);
  }
  std::string out;
  for (std::string_view segment : kept) {
    out += '/';
    out += segment;
  }
  if (out.empty()) out = "/";
  return fs::path(out);
}

FsScope::FsScope(const command::AppPaths& paths) : FsScope(command::config::fs_scope_patterns(), paths) {}

FsScope::FsScope(const std::vector<std::string_view>& patterns, const command::AppPaths& paths) {
  for (std::string_view pattern : patterns) {
    if (auto glob = compile(pattern, paths)) configured_.push_back(std::move(*glob));
  }
}

void FsScope::allow_directory(const fs::path& folder, bool recursive) {
  auto normal = normalize_absolute(folder.string());
  if (!normal) {
    std::fprintf(stderr, "[FsScope] refused to widen the scope to a relative folder: %s\n", folder.c_str());
    return;
  }
  const std::string text = normal->string();
  // The test covers each component of the normalised folder, so "/v/.x/../a" passes as "/v/a",
  // while "/v/.x/a" is refused.
  for (std::string_view segment : split_components(text)) {
    if (is_hidden(segment)) {
      std::fprintf(stderr, "[FsScope] refused to widen the scope to a hidden folder: %s\n", normal->c_str());
      return;
    }
  }
  auto guard = mutex_.lock_recovering(log_tag);
  widened_.push_back(literal_glob(*normal, false, recursive));
  widened_.push_back(literal_glob(*normal, true, recursive));
}

bool FsScope::is_allowed(const fs::path& path) const {
  auto normal = normalize_absolute(path.string());
  if (!normal) return false;
  // Held in a local because `segments` points into it.
  const std::string text = normal->string();
  const auto segments = split_components(text);
  if (any_matches(configured_, segments)) return true;
  auto guard = mutex_.lock_recovering(log_tag);
  return any_matches(widened_, segments);
}

common::Result<fs::path, std::string> FsScope::check(std::string_view path) const {
  auto normal = normalize_absolute(path);
  // is_allowed normalises once more, which leaves a normal path unchanged. The caller gets back
  // the form that was tested, not the text it passed in.
  if (!normal || !is_allowed(*normal)) {
    return common::err("path not allowed by the file-access scope: " + std::string(path));
  }
  return std::move(*normal);
}

std::vector<std::string> FsScope::patterns() const {
  std::vector<std::string> out;
  for (const auto& glob : configured_) out.push_back(glob.source);
  auto guard = mutex_.lock_recovering(log_tag);
  for (const auto& glob : widened_) out.push_back(glob.source);
  return out;
}

}  // namespace platform
