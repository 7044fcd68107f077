// Vault identity, device claims, device-local directories and relocation.
//
// A vault carries its identity inside itself (`<vault>/.quorvantis/vault.json`); this device
// records where it last saw each identity (`<application data>/vaults/<vault_id>/.vault-root.json`).
// Together they tell a moved vault (recorded place gone: same id, claim rewritten, indexes kept)
// from a copy (recorded place still there: the copy gets a fresh id and starts with no indexes),
// so two folders never share one set of device-local stores.
//
// Invariants:
//   1. A damaged, unsupported or unreadable identity or claim file is never replaced
//      automatically; the caller gets its message and the user repairs or removes it.
//   2. Only a recorded path that does not exist (ENOENT, ENOTDIR) counts as moved; a path that
//      cannot be examined for another reason is an error, so an opened copy never takes over the
//      original's identity because a disk is unmounted or a folder is unreadable.
//   3. One resolution at a time per device: a process-wide mutex, then an exclusive flock on
//      `vaults/.vault-identity-claim.lock` (waits without limit), both held from before
//      `vault.json` is examined until the call returns.
//   4. Identity and claim files are read as control files: no final link followed, regular files
//      only, at most `max_identity_file_bytes`.
//
// Workload: one resolution per store open or vault switch; after the first call for a folder a
// resolution only reads two small files and writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace command {
class AppHandle;
struct AppPaths;
}  // namespace command

namespace vault_storage {

inline constexpr std::string_view vault_identity_schema = "quorvantis.vault";
inline constexpr std::uint32_t vault_identity_schema_version = 1;
inline constexpr std::string_view local_claim_schema = "quorvantis.local-vault-claim.v1";
// Both records are three short keys; anything larger is not one of ours.
inline constexpr std::size_t max_identity_file_bytes = 64 * 1024;

// `<vault>/.quorvantis/vault.json`.
struct VaultIdentity {
  std::string schema;
  std::uint32_t schema_version = 0;
  std::string vault_id;  // a UUID in any standard text form, kept exactly as stored
};

// `<application data>/vaults/<vault_id>/.vault-root.json`.
struct LocalVaultClaim {
  std::string schema;
  std::string vault_id;    // equal to its directory's name
  std::string vault_path;  // canonical absolute path, invalid UTF-8 replaced by U+FFFD
};

std::filesystem::path identity_file_path(const std::filesystem::path& vault);
std::filesystem::path vaults_dir(const std::filesystem::path& app_data_root);
std::filesystem::path claim_file_path(const std::filesystem::path& app_data_root, std::string_view vault_id);

// The file forms: pretty JSON with two-space indent, keys in record order, one final line feed.
// Error: the writer's reason (text that is not valid UTF-8).
common::Result<std::string, std::string> identity_file_text(const VaultIdentity& identity);
common::Result<std::string, std::string> claim_file_text(const LocalVaultClaim& claim);
// Strict readers of a file's text: all three keys required, other keys ignored, a key given
// twice refused. Error: the reader's reason ("missing field `vault_id`").
common::Result<VaultIdentity, std::string> parse_identity(std::string_view text);
common::Result<LocalVaultClaim, std::string> parse_claim(std::string_view text);

// Resolves, and creates or claims as needed, the identity of the folder `vault` (absolute).
// Errors: the message texts of this module ("Vault root is not a directory: {}",
// "VAULT_IDENTITY_LOCK_FAILED", "Malformed local vault claim {} (refusing index reuse): {}", ...).
common::Result<VaultIdentity, std::string> resolve_claimed_vault_identity(
    const std::filesystem::path& vault, const std::filesystem::path& app_data_root);

// Reads and validates one `vault.json`; never writes.
common::Result<VaultIdentity, std::string> read_identity(const std::filesystem::path& file);

// Durable JSON write: unique hidden temporary name (".<name>.<uuid>.tmp", opened
// O_EXCL|O_NOFOLLOW), file flush, rename over the target, folder flush. Creates the parent.
common::Result<void, std::string> write_json_atomically(const std::filesystem::path& target,
                                                        std::string_view bytes);

// One of the five public codes of `settings_resolve_vault_identity` for a message of this
// module: "identity-lock-failed", "invalid-vault-root", "malformed-vault-identity",
// "malformed-local-claim" or "identity-io-failed".
std::string public_settings_vault_identity_error(std::string_view message);

// The operation of the command: the resolution as one blocking job. Answers the vault id, or
// one public code ("identity-io-failed" also when no application data folder is known or the
// job fails).
common::Result<std::string, std::string> settings_resolve_vault_identity(command::AppHandle& app,
                                                                         const std::string& vault_path);

// Device-local stores, in kind-number order.
enum class LocalIndexKind { embeddings, search_index, crystal_index, isotope_index, facet_catalog };
// "embeddings", "search-index", "crystal-index", "isotope-index", "facet-catalog".
std::string_view local_index_dir_name(LocalIndexKind kind);

// Resolves the identity (its errors unchanged), then creates and returns
// `<application data>/vaults/<vault_id>/<kind>`. The facet catalog's folder is set to 0700 and
// excluded from backups on every call. Errors also: "Failed to create local index directory {}: {}",
// "FACET_CATALOG_PERMISSION_FAILED", "FACET_CATALOG_BACKUP_EXCLUSION_FAILED".
common::Result<std::filesystem::path, std::string> local_index_dir(const std::filesystem::path& vault,
                                                                   const std::filesystem::path& app_data_root,
                                                                   LocalIndexKind kind);

struct FacetMediaCacheDirectory {
  std::string vault_id;
  std::filesystem::path cache_root;  // <cache root>/facet-media
  std::filesystem::path scope_dir;   // <cache root>/facet-media/vaults/<vault_id>
};

// Identity errors unchanged; any failure after it is "FACET_MEDIA_CACHE_UNAVAILABLE".
common::Result<FacetMediaCacheDirectory, std::string> facet_media_cache_directory(
    const std::filesystem::path& vault, const std::filesystem::path& app_data_root,
    const std::filesystem::path& cache_root);

// Permission bits exactly 0700 (following links), or "FACET_CATALOG_PERMISSION_FAILED".
common::Result<void, std::string> set_private_directory_permissions(const std::filesystem::path& directory);

// Linux keeps only namespaced attributes, so the exclusion is the "user."-prefixed form of the
// platform attribute plus a CACHEDIR.TAG file (honoured by tar --exclude-caches, borg, restic),
// both best effort: a file system that refuses either never fails an open. Fails only with
// "FACET_CATALOG_BACKUP_EXCLUSION_FAILED" for a path holding a zero byte or one that is not a
// directory.
common::Result<void, std::string> exclude_directory_from_apple_backup(const std::filesystem::path& directory);
inline constexpr std::string_view backup_exclusion_attribute =
    "user.com.apple.metadata:com_apple_backup_excludeItem";
inline constexpr std::string_view backup_exclusion_value = "com.apple.backupd";

// ---- Relocation ----

inline constexpr int relocation_max_depth = 8;
inline constexpr std::size_t relocation_entry_budget = 50000;
inline constexpr std::size_t relocation_max_matches = 2;

// The parent of the stored path, Desktop, Documents and Downloads (those the platform names),
// sorted component-wise, duplicates removed.
std::vector<std::filesystem::path> relocation_search_roots(const std::filesystem::path& stored_path,
                                                           const command::AppPaths& paths);

// The folder below the search roots that carries the identity this device last saw at
// `stale_path`; none when no claim names that path or nothing carries it; the error
// "VAULT_RELOCATION_AMBIGUOUS" when two folders do.
common::Result<std::optional<std::filesystem::path>, std::string> find_relocated_claimed_vault(
    const std::filesystem::path& stale_path, const std::filesystem::path& app_data_root,
    const std::vector<std::filesystem::path>& search_roots);

// One step of the search: appends the canonical path of every folder at most `remaining_depth`
// levels below `folder` whose identity is `wanted_id`, spending one unit of `budget` per entry
// listed, until `results` holds two folders. Never enters hidden folders, "target",
// "node_modules" or symbolic links below `folder`.
void collect_matching_vault_roots(const std::filesystem::path& folder, std::string_view wanted_id,
                                  int remaining_depth, std::size_t& budget,
                                  std::vector<std::filesystem::path>& results);

// The whole of `resolve_vault_bookmark`: the bookmark layer first, then the claim search. A path
// answer has been added to the file-access scope unless one of its components begins with ".".
// An empty or relative path, or one holding a zero byte, answers none without touching a file.
common::Result<std::optional<std::string>, std::string> resolve_vault_bookmark(command::AppHandle& app,
                                                                               const std::string& path);

// The application's cloud container identifier; on disk every "." is written "~".
inline constexpr std::string_view icloud_container_identifier = "iCloud.com.quorvantis.desktop";

// `<home>/Library/Mobile Documents/<container folder>/Documents` when the cloud drive (or the
// container) exists there, created as needed; none otherwise and when no home is known.
std::optional<std::string> get_icloud_container(command::AppHandle& app);

}  // namespace vault_storage
