// Private-folder markers and the vault's registry of trusted marker ids.
//
// A folder is private when its marker `<folder>/.sanctum` carries an id that the vault's
// registry `<vault>/.quorvantis/sanctum_registry.json` lists, or when its marker cannot be read
// at all. The marker travels with the folder inside the vault; the registry decides which ids
// this vault trusts, so a folder copied in from another vault is not private.
//
// Invariants (fail toward protection):
//   1. A damaged marker makes its folder private and is never overwritten by `write_marker`.
//   2. A damaged registry is an error, never an empty registry; only an absent file or one of
//      white space alone stands for the default.
//   3. Marker and registry writes are durable writes through unique temporary names opened
//      O_EXCL|O_NOFOLLOW, file and folder flushed: a planted link cannot redirect them and a
//      crash cannot leave an empty registry that would read as "no private folders".
//   4. Roots are never nested (the walk stops at the first root of a branch). Links are followed:
//      every path to a marked folder that repeats no folder is a root, whichever path the walk
//      meets first, and link cycles end.
// Nothing is cached; every call reads the files afresh. No locks: interleaved designations race
// and the last save wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace sanctum_registry {

inline constexpr std::string_view marker_file_name = ".sanctum";
inline constexpr std::uint32_t supported_version = 1;
inline constexpr std::size_t max_marker_bytes = 64 * 1024;
// Ids are 36 characters; this leaves room for hundreds of thousands of private folders.
inline constexpr std::size_t max_registry_bytes = 16 * 1024 * 1024;

struct SanctumMarker {
  std::uint32_t version = supported_version;
  std::string id;  // non-empty after trimming white space; kept untrimmed
};

struct SanctumRegistry {
  std::uint32_t version = supported_version;
  std::vector<std::string> sanctum_roots;  // carried unchanged; nothing fills or uses it
  std::vector<std::string> sanctum_ids;    // the trusted marker ids
};

std::filesystem::path marker_path(const std::filesystem::path& folder);
std::filesystem::path registry_path(const std::filesystem::path& vault);

// Record readers: other keys ignored, a key given twice refused. The registry's `sanctum_ids`
// defaults to empty. Error: the reader's reason ("missing field `sanctum_roots`").
common::Result<SanctumMarker, std::string> decode_marker(const nlohmann::ordered_json& value);
common::Result<SanctumRegistry, std::string> decode_registry(const nlohmann::ordered_json& value);
// Answer and file records, keys in the order above.
nlohmann::ordered_json encode_marker(const SanctumMarker& marker);
nlohmann::ordered_json encode_registry(const SanctumRegistry& registry);

// Tests only: called once a record's temporary file is complete and flushed, right before it is
// renamed over the record (a test that kills its process there leaves the temporary behind).
struct RecordWriteHooks {
  std::function<void()> staged;
};

// A marker or registry write killed before its rename leaves ".<record name>.<uuid>.tmp" beside
// the record. The next write of that record, `remove_marker` and `ensure` remove such a temporary
// once it is stale (`common::durable::stale_temporary_seconds`): a younger one may be another
// process's live write. Exactly that name pattern, nothing else.
bool is_record_temporary_name(std::string_view record_name, std::string_view name);

// None when nothing is at the marker path. Errors: "Failed to read marker {}: {}",
// "Corrupt sanctum marker at {}: {}", "Unsupported sanctum marker version {} at {} (expected 1)",
// "Sanctum marker at {} has empty id". Every marker and registry operation refuses a relative
// path first: "Sanctum folder path is not absolute: {}", "Vault path is not absolute: {}".
common::Result<std::optional<SanctumMarker>, std::string> read_marker(const std::filesystem::path& folder);
// The existing readable marker unchanged, else a new one with a fresh id. A read error is
// returned unchanged. Write errors: "Failed to write {}: {}", "Failed to commit {}: {}".
common::Result<SanctumMarker, std::string> write_marker(const std::filesystem::path& folder,
                                                        const RecordWriteHooks& hooks = {});
// Succeeds when there is nothing to remove. Error: "Failed to remove {}: {}".
common::Result<void, std::string> remove_marker(const std::filesystem::path& folder);

// The default registry for an absent or blank file. Errors: "Failed to read {}: {}",
// "Corrupt sanctum registry at {} — refusing to treat as empty (would silently unprotect
// Sanctum): {}", "Unsupported sanctum registry version {} at {} (expected 1)".
common::Result<SanctumRegistry, std::string> load(const std::filesystem::path& vault);
// Refuses a version `load` would refuse, so a save never locks the vault out. Errors also:
// "Failed to mkdir {}: {}", "Failed to serialize sanctum registry: {}", "Failed to write {}: {}",
// "Failed to commit {}: {}".
common::Result<void, std::string> save(const std::filesystem::path& vault, const SanctumRegistry& registry,
                                       const RecordWriteHooks& hooks = {});
// Saves the default when no registry file exists, else loads.
common::Result<SanctumRegistry, std::string> ensure(const std::filesystem::path& vault);

// True when the absolute `folder` is, or lies below, a private folder of a vault around it: a
// folder F (the folder itself or an ancestor) whose marker is unreadable or trusted by the
// registry of a vault V above F (never F itself: a marker in the vault folder is ignored), with no
// walk exclusion between V and F. A registry that cannot be read trusts every marker (fail toward
// protection). Reads only markers on the way up and the registries above them; writes nothing.
bool lies_in_private_folder(const std::filesystem::path& folder);

// The private-folder roots of the vault as absolute path texts (invalid UTF-8 replaced) in
// ascending byte order. Errors: `load`'s, "Vault path is not a directory: {}",
// "Failed to scan vault {}: {}", and, when folder links make more paths to private folders than
// the walk's bound (100,000 roots or 2,000,000 steps), "Folder links in {} lead to private
// folders along too many paths to list; refusing a partial list of private folders".
common::Result<std::vector<std::string>, std::string> resolve_roots(const std::filesystem::path& vault);

}  // namespace sanctum_registry
