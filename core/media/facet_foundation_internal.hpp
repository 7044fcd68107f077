// Helpers shared by the sources of the media foundation; nothing outside core/media includes this.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace facet_foundation::internal {

// Guard texts; each is followed by ": " and the label (and, for some, ": " and the platform's
// message).
inline constexpr std::string_view path_not_relative = "VAULT_PATH_NOT_RELATIVE";
inline constexpr std::string_view path_traversal = "VAULT_PATH_TRAVERSAL";
inline constexpr std::string_view path_symlink_breakout = "VAULT_PATH_SYMLINK_BREAKOUT";
inline constexpr std::string_view path_not_found = "VAULT_PATH_NOT_FOUND";
inline constexpr std::string_view path_inspection_failed = "VAULT_PATH_INSPECTION_FAILED";
inline constexpr std::string_view path_outside = "VAULT_PATH_OUTSIDE_AUTHORITY";

inline constexpr std::size_t hash_chunk_bytes = 1 << 20;

enum class ComponentKind { root, current, parent, normal };
struct Component {
  ComponentKind kind = ComponentKind::normal;
  std::string text;
};
using Components = std::vector<Component>;

// The platform's component rules: a leading "/" is a root component; empty components (repeated
// or trailing separators) and "." anywhere but at the very start of a relative path vanish.
Components split_components(std::string_view path);

// Component-wise prefix test, both sides split as above.
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& prefix);

// The normal components of a vault-relative path, or "VAULT_PATH_NOT_RELATIVE: <label>" (empty,
// absolute, nothing left) or "VAULT_PATH_TRAVERSAL: <label>" (a leading ".", a "..").
common::Result<std::vector<std::string>, std::string> normalize_relative(std::string_view relative_path,
                                                                         std::string_view label);

}  // namespace facet_foundation::internal
