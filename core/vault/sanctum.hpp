// Private-folder roots of the open vault, and the lexical test of a path against them.
//
// The process holds one snapshot: the normalised vault root and the set of normalised
// private-folder roots that `cfp_refresh_sanctum_roots` resolved from the marker files. Every
// consumer asks for the roots of the vault it serves and refuses the whole request when the
// snapshot is missing or belongs to another vault (fail closed); the path test itself touches no
// file, so it can run for every entry of a listing or every hit of a recall.
//
// States of `CfpSanctumState`:
//   empty     -- start; every consumer refuses ("... not initialized ...")
//   ready(v)  -- after a successful refresh for vault v; consumers for v proceed, consumers for
//                any other vault refuse ("... belong to v, not w ...")
// Transitions: empty -> ready(v) and ready(v) -> ready(w), both only by `replace` after a
// successful refresh. Nothing returns to empty; a failed refresh leaves the snapshot as it was.
//
// Lock: `mutex_` is a reader-writer lock held only to compare and copy (readers) or to swap
// (replace); nothing calls out under it, so a caller may hold a lock of its own while asking.
#pragma once

#include <cstddef>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/result.hpp"

namespace common {
class Runtime;
}

namespace sanctum {

using RootSet = std::unordered_set<std::string>;

// Lexical normalisation: repeated separators collapse, "." vanishes, ".." removes the previous
// normal name and never climbs above the root or the start of a relative path. No file access,
// no link resolution, no case change. "/v/a/./b/../c" -> "/v/a/c", "../x" -> "x", "a/.." -> "".
std::string normalize_path(std::string_view path);

struct SanctumSnapshot {
  std::string vault_root;  // normalised
  RootSet roots;           // normalised absolute roots
};

// What one operation carries into its blocking work: its own normalised vault root and a copy
// of the roots answered for that vault.
struct SanctumPathFilter {
  std::string vault_root;
  RootSet roots;
};

// True when the path, or one of its ancestors up to and including "/", is a root. A relative
// path is taken relative to `vault_root`. An empty root set makes every path public.
bool is_sanctum_hit_path(std::string_view path, std::string_view vault_root, const RootSet& roots);
bool is_sanctum_hit_path(std::string_view path, const SanctumPathFilter& filter);

class CfpSanctumState {
 public:
  CfpSanctumState() = default;
  CfpSanctumState(const CfpSanctumState&) = delete;
  CfpSanctumState& operator=(const CfpSanctumState&) = delete;

  // Installs a new snapshot; the normalisation happens before the lock is taken.
  void replace(std::string_view vault_path, const std::vector<std::string>& roots);

  // A copy of the roots when the snapshot belongs to `vault_path` (compared after
  // normalisation). Errors: "ZIR Odirodo roots are not initialized; refusing recall" and
  // "ZIR Odirodo roots belong to {snapshot root}, not {normalised request}; refusing cross-vault
  // recall".
  common::Result<RootSet, std::string> roots_for_vault(std::string_view vault_path) const;
  // The readiness test alone, with the same errors.
  common::Result<void, std::string> ensure_ready_for_vault(std::string_view vault_path) const;
  // `roots_for_vault` paired with the normalised vault path, ready for `is_sanctum_hit_path`.
  common::Result<SanctumPathFilter, std::string> filter_for_vault(std::string_view vault_path) const;

 private:
  mutable std::shared_mutex mutex_;
  std::optional<SanctumSnapshot> snapshot_;  // guarded by mutex_
};

// Removes, keeping the order of the rest, every item whose path is private; `path_of` answers
// the item's path as a std::optional<std::string_view>-convertible value, none meaning "no path"
// (kept). Answers the number removed. Consumers use it for hits, index rows and neighbours.
template <typename T, typename PathOf>
std::size_t retain_public(std::vector<T>& items, const SanctumPathFilter& filter, PathOf path_of) {
  const std::size_t before = items.size();
  std::erase_if(items, [&](const T& item) {
    const std::optional<std::string_view> path = path_of(item);
    return path && is_sanctum_hit_path(*path, filter);
  });
  return before - items.size();
}

// The refresh of `cfp_refresh_sanctum_roots`: resolves the roots of `vault_path` on the blocking
// pool and, on success only, installs them. Errors: the resolution's message (the snapshot is
// untouched), or "ZIR Odirodo refresh spawn error: {}" when the blocking job fails.
common::Result<std::vector<std::string>, std::string> cfp_refresh_sanctum_roots(CfpSanctumState& state,
                                                                                common::Runtime& runtime,
                                                                                const std::string& vault_path);

}  // namespace sanctum
