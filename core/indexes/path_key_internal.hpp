// The vault-relative key of a note, shared by the crystal index and the change baseline (not for
// use outside core/indexes).
//
// Both stores key their rows by the path relative to the vault root so that a vault moved to
// another place keeps its rows. The root is stripped component by component, the way the
// platform splits paths: repeated separators collapse and "." vanishes (a leading "." of a
// relative path stays), so "/v/" and "/v" key the same notes.
#pragma once

#include "indexes/utf8_internal.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace indexes_internal {

struct PathComponents {
  bool absolute = false;
  std::vector<std::string_view> parts;
};

inline PathComponents components_of(std::string_view path) {
  PathComponents out;
  out.absolute = !path.empty() && path.front() == '/';
  bool first = true;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty()) {
      if (part != "." || (first && !out.absolute)) out.parts.push_back(part);
      first = false;
    }
    pos = end + 1;
  }
  return out;
}

// The rest of `path` below `root` with "\" turned into "/" (the root itself gives ""); none when
// the path does not lie under the root.
inline std::optional<std::string> relative_key(std::string_view root, std::string_view path) {
  const PathComponents base = components_of(root);
  const PathComponents target = components_of(path);
  if (base.absolute != target.absolute || target.parts.size() < base.parts.size() ||
      !std::equal(base.parts.begin(), base.parts.end(), target.parts.begin())) {
    return std::nullopt;
  }
  std::string key;
  for (std::size_t part_idx = base.parts.size(); part_idx < target.parts.size(); ++part_idx) {
    if (!key.empty()) key += '/';
    key += target.parts[part_idx];
  }
  key = lossy_utf8(key);
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

}  // namespace indexes_internal
