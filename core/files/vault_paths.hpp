// Path rules, namespaces and revision tokens shared by every vault file operation.
//
// Kept apart from the operations because each of them (list, read, and the mutating ones) must
// apply exactly the same rules in the same order; a rule fixed here is fixed for all. Invariants:
// a request path is refused unless it is already NFC, "/"-separated and free of empty, "." and
// ".." components (nothing is normalised silently); resolution lists every directory on the way
// in full so colliding names are always seen, compares NFC names byte for byte (case-sensitive
// whatever the file system does) and refuses a symbolic link at any depth. Nothing here writes,
// locks or keeps state.
#pragma once

#include "common/utf8.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/vault_capabilities.hpp"

namespace vault_capabilities {

using Components = std::vector<std::string>;

// Canonical absolute path of the vault, which must be a directory.
Outcome<std::filesystem::path> canonical_root(const std::string& vault_path);

// True when `candidate` is `root` or lies below it, compared component by component (both canonical).
bool is_inside_root(const std::filesystem::path& root, const std::filesystem::path& candidate);

// Components of a vault-relative path; "." is the root (empty list) only when `allow_root`.
Outcome<Components> normalize_relative(std::string_view path, bool allow_root);

// Components joined with "/", or "." for the root.
std::string relative_string(const Components& components);

// Canonical path of the existing entry the components name, walked from `root` entry by entry.
Outcome<std::filesystem::path> resolve_existing(const std::filesystem::path& root, const Components& components);

// True for a hidden path: a component begins with ".".
bool is_hidden(const Components& components);

// Byte-exact, case-sensitive test against the system-managed roots.
bool is_managed(std::string_view relative_path);

// One component equal, ignoring ASCII case, to a reserved top-level product folder name.
bool is_reserved_root_folder(std::string_view component);

// Authoritative (namespace, egress policy) of a relative path, which must match `expected`.
Outcome<std::pair<std::string, std::string>> write_namespace(std::string_view relative_path,
                                                             std::string_view expected,
                                                             const sanctum::SanctumPathFilter& filter);

// NFC, then the full Unicode lower-case mapping; a key only when that ends with ".md".
std::optional<std::string> markdown_name_key(std::string_view name);

// "sha256:" + digest of the file, read 64 KiB at a time.
Outcome<std::string> file_revision(const std::filesystem::path& path);
// "sha256:" + digest of bytes already in memory; equal to `file_revision` for equal bytes.
std::string bytes_revision(std::string_view bytes);
// "entry:" + digest of path, kind, size and modification time (ns; 0 before the epoch).
std::string entry_revision(std::string_view relative_path, std::string_view kind, const struct stat& metadata);
// SHA-256 over each text followed by one NUL; 64 hex digits, no prefix.
std::string hash_strings(const std::vector<std::string>& texts);

// ---- Text helpers shared by the operations ----

using common::utf8::is_valid_utf8;
// True when a code point is below U+0020 or in U+007F..U+009F. `text` must be valid UTF-8.
bool has_control_character(std::string_view text);
// NFC form of valid UTF-8 text.
std::string to_nfc(std::string_view text);
// Full Unicode lower-case mapping of valid UTF-8 text.
std::string to_lower_full(std::string_view text);
// ASCII lower-casing only.
std::string ascii_lower(std::string_view text);

// The NFC form of one on-disk child name of a folder being read, after adding its portable key
// (NFC, fully lower-cased) to `keys`, the keys of the folder's names read so far. InvalidRequest
// for a name that is not UTF-8 or whose key another name of the folder already has.
Outcome<std::string> claim_portable_name(std::set<std::string>& keys, const std::string& name);

// One directory's entry names as stored on disk, read through an already open directory
// descriptor (which stays open). Error: errno of the listing, or -1 for a failing entry.
struct ListingError {
  bool entry_failed = false;
  int sys_errno = 0;
};
common::Result<std::vector<std::string>, ListingError> list_directory_fd(int dir_fd);

}  // namespace vault_capabilities
