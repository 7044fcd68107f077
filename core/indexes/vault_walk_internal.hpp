// The vault walk shared by the full-text build and the crystal build (not for use outside
// core/indexes).
//
// Both walks list folders depth first in the order the file system gives and treat a link to a
// folder as the folder. Two faults follow from following links blindly, and this walk prevents
// both:
//   1. A link back to an ancestor made the walk descend until paths grew too long. Every folder
//      is walked at most once, recognised by its device and inode.
//   2. A link to a private folder (or to anything outside the vault) put notes under a public
//      path, where the path-based private-folder filters of recall and of the crystal queries
//      cannot see them. A link is followed only when its real path lies inside the vault and
//      neither it nor any folder between it and the vault root holds a ".sanctum" marker; below
//      a followed link, every folder that holds a marker is passed over. Any marker counts,
//      trusted or not, and a marker that cannot be examined counts too: the walk has no registry
//      at hand and errs toward protection.
// A dangling link to a file is still listed (there is nothing behind it to read).
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace indexes_internal {

enum class EntryKind { directory, file };

// Answers whether to take an entry: descend into a directory, list a file. `name` is the
// entry's file name as bytes.
using EntryFilter = std::function<bool(std::string_view name, EntryKind kind)>;

// Appends the files below `root` that `take` accepts, in walk order.
void walk_vault(const std::filesystem::path& root, const EntryFilter& take,
                std::vector<std::filesystem::path>& files);

// True when the folder holds a ".sanctum" entry, or when that cannot be told.
bool has_private_marker(const std::filesystem::path& directory);

}  // namespace indexes_internal
