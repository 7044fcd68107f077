// The thumbnail cache: content-addressed JPEG entries in a per-vault scope directory under the
// user's cache folder, bounded per scope (256 MiB) and per root (512 MiB), trimmed least recently
// used first and never touching a file that a lease or a protocol read still needs.
//
// An entry's name comes from the vault id, the verified content hash and the size, never from the
// source path, so a rename keeps its thumbnail and an edit never serves a stale one. A render
// writes a temporary file beside the entries and publishes it by rename under the commit lock;
// the source's observation is checked before the work, after decoding, and around eviction, so
// nothing is published for a file that changed meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "media/facet_media.hpp"
#include "vault/vault_storage.hpp"

namespace command {
class AppHandle;
}

namespace facet_media {

inline constexpr std::string_view source_changed_error = "FACET_MEDIA_SOURCE_CHANGED";
inline constexpr std::string_view cache_unavailable_error = "FACET_MEDIA_CACHE_UNAVAILABLE";
inline constexpr std::string_view cache_budget_error = "FACET_MEDIA_CACHE_BUDGET";
inline constexpr std::string_view inventory_limit_error = "FACET_MEDIA_CACHE_INVENTORY_LIMIT";
inline constexpr std::string_view invalid_fingerprint_error = "FACET_MEDIA_INVALID_FINGERPRINT";
inline constexpr std::string_view target_invalid_error = "FACET_MEDIA_TARGET_INVALID";
inline constexpr std::string_view source_budget_error = "FACET_MEDIA_SOURCE_BUDGET";
inline constexpr std::string_view entry_budget_error = "FACET_MEDIA_ENTRY_BUDGET";

inline constexpr uint64_t scope_budget_bytes = 268435456;
inline constexpr uint64_t root_budget_bytes = 536870912;
inline constexpr size_t max_inventory_files = 16384;

// Status following links. Errors: "FACET_MEDIA_IO_FAILED", "FACET_MEDIA_NOT_FILE".
[[nodiscard]] common::Result<Observation, std::string> observe_path(const std::filesystem::path& path);

// The fresh observation when all four values equal `expected` (a null matching only a null);
// otherwise the observation's error or "FACET_MEDIA_SOURCE_CHANGED".
[[nodiscard]] common::Result<Observation, std::string> require_observation(const std::filesystem::path& path,
                                                                           const Observation& expected);

// The two folders the cache directory is resolved from.
struct CacheFolders {
  std::filesystem::path app_data_root;
  std::filesystem::path user_cache;
};

// From the application's paths; "FACET_MEDIA_CACHE_UNAVAILABLE" when either is unknown.
[[nodiscard]] common::Result<CacheFolders, std::string> cache_folders(const command::AppHandle& app);
// The vault's cache directory, created and protected; any failure is
// "FACET_MEDIA_CACHE_UNAVAILABLE".
[[nodiscard]] common::Result<vault_storage::FacetMediaCacheDirectory, std::string> cache_authority(
    const CacheFolders& folders, const std::filesystem::path& vault_root);

// The 64 digits after "sha256:", or "FACET_MEDIA_INVALID_FINGERPRINT".
[[nodiscard]] common::Result<std::string, std::string> canonical_fingerprint(std::string_view text);
// 128, 256, 512, 1024, 2048 or 4096; else "FACET_MEDIA_TARGET_INVALID".
[[nodiscard]] common::Result<void, std::string> validate_target(uint64_t pixels);
// SHA-256 over the six key fields, each followed by a zero byte, as 64 lower-case hex digits.
[[nodiscard]] common::Result<std::string, std::string> cache_key(std::string_view vault_id,
                                                                 std::string_view fingerprint, uint32_t target);

// Deletes unprotected entries, least recently used first, until `limit` holds the current bytes
// (of `scope`, or of the whole root) plus `incoming`. Call with the inventory lock held. Errors:
// "FACET_MEDIA_CANCELLED", "FACET_MEDIA_CACHE_BUDGET".
[[nodiscard]] common::Result<void, std::string> evict_inventory_candidates(
    InstallationCacheInventory& inventory, const std::optional<std::filesystem::path>& scope, uint64_t incoming,
    uint64_t limit, const std::set<std::filesystem::path>& protected_paths, const std::atomic<bool>& cancel);

// Mode 0600, else "FACET_MEDIA_CACHE_UNAVAILABLE".
[[nodiscard]] common::Result<void, std::string> make_private_file(const std::filesystem::path& path);
// Flushes the file, then its folder; else "FACET_MEDIA_CACHE_UNAVAILABLE".
[[nodiscard]] common::Result<void, std::string> sync_file_and_parent(const std::filesystem::path& path);

// Evicts as the budgets need and publishes the temporary file as the entry, under the commit lock.
[[nodiscard]] common::Result<void, std::string> commit_cache_entry(
    FacetMediaState& state, const vault_storage::FacetMediaCacheDirectory& directory,
    const std::filesystem::path& source, const Observation& expected, const std::filesystem::path& temporary,
    const std::filesystem::path& entry, uint64_t byte_length, const std::atomic<bool>& cancel);

struct RenderRequest {
  std::filesystem::path vault_root;
  std::filesystem::path source;
  Observation expected;
  std::string fingerprint;  // verified, with its "sha256:" prefix
  std::string media_type;
  uint32_t target = 0;
  uint64_t entry_limit = 0;  // bytes
};

// Finds or renders the thumbnail entry; blocking pool only. The cancel flag is the job's.
[[nodiscard]] common::Result<RenderedThumbnail, std::string> render_to_cache(FacetMediaState& state,
                                                                             const CacheFolders& folders,
                                                                             const RenderRequest& request,
                                                                             const std::atomic<bool>& cancel);

}  // namespace facet_media
