// Persona files in the vault, and the one-time legacy memory and persona claim.
//
// A persona is one Markdown file `QUORVANTIS/system-prompts/<name>.md` whose whole text is the
// prompt. Every operation first proves that the vault on disk is the one the UI means (its
// identity equals `expectedVaultId`), then works inside the persona folder under these rules:
//   1. Every folder on the way and every persona file is a real directory or regular file, never
//      a symbolic link; a name passes `validate_name`, so it can never name a path outside the
//      persona folder.
//   2. Writes go through a flushed temporary file ".persona.<uuid>.tmp" (never listed, never
//      read) and are published by one rename, then verified by a second status read and a read
//      back; a file that changed under an operation answers "resource-changed" instead of
//      overwriting someone else's change. There is no lock: the file versions are the guard.
//   3. A persona file is read only up to `max_persona_bytes`; a larger one is refused with
//      "resource-too-large" before its bytes are read.
//
// The legacy claim decides, once per device and user, which vault inherits the global memory
// mode and active persona: the first vault to claim writes `vaults/.settings-memory-persona-
// legacy-claim.json` and the file is never rewritten or removed. Claims are serialised by a
// process-wide mutex, then by a flock on `vaults/.settings-memory-persona-legacy-claim.lock` that
// waits without limit (process lock first, file lock second, released in reverse order).
//
// Every function runs on the calling thread; the commands run them on the blocking pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace settings_persona_resources {

using Code = std::string;

// Persona error codes, each the whole error value of a command.
inline constexpr const char* vault_context_stale = "vault-context-stale";
inline constexpr const char* invalid_persona_name = "invalid-persona-name";
inline constexpr const char* persona_missing = "persona-missing";
inline constexpr const char* permission_denied = "permission-denied";
inline constexpr const char* persona_name_collision = "persona-name-collision";
inline constexpr const char* resource_root_invalid = "resource-root-invalid";
inline constexpr const char* resource_symlink_forbidden = "resource-symlink-forbidden";
inline constexpr const char* resource_non_regular = "resource-non-regular";
inline constexpr const char* resource_changed = "resource-changed";
inline constexpr const char* resource_read_failed = "resource-read-failed";
inline constexpr const char* resource_write_failed = "resource-write-failed";
inline constexpr const char* resource_remove_failed = "resource-remove-failed";
inline constexpr const char* resource_io_failed = "resource-io-failed";
// A persona file larger than max_persona_bytes; its bytes are never read.
inline constexpr const char* resource_too_large = "resource-too-large";

// Legacy claim error codes.
inline constexpr const char* legacy_claim_io_failed = "legacy-claim-io-failed";
inline constexpr const char* legacy_claim_lock_failed = "legacy-claim-lock-failed";
inline constexpr const char* legacy_claim_unreadable = "legacy-claim-unreadable";
inline constexpr const char* legacy_claim_malformed = "legacy-claim-malformed";

// Legacy claim observations.
inline constexpr const char* observation_missing = "missing";
inline constexpr const char* observation_created_self = "created-self";
inline constexpr const char* observation_existing_self = "existing-self";
inline constexpr const char* observation_existing_other = "existing-other";

inline constexpr std::string_view legacy_claim_schema = "quorvantis.settings-memory-persona-legacy-claim";
inline constexpr std::string_view legacy_claim_file = ".settings-memory-persona-legacy-claim.json";
inline constexpr std::string_view legacy_claim_lock_file = ".settings-memory-persona-legacy-claim.lock";

// A prompt is prose; 1 MiB is far beyond any useful one and keeps a planted huge file from
// being pulled into memory and sent with every chat turn.
inline constexpr std::size_t max_persona_bytes = 1048576;
// The claim is three short keys.
inline constexpr std::size_t max_claim_bytes = 1048576;
inline constexpr std::size_t max_name_scalars = 120;

// The fields of a file's status that must stay equal for the file to count as unchanged.
struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;  // bytes
  std::int64_t modified_sec = 0;
  std::int64_t modified_nsec = 0;
  std::int64_t changed_sec = 0;  // status change
  std::int64_t changed_nsec = 0;
  bool operator==(const FileVersion&) const = default;
};

struct PersonaReadResult {
  std::string name;
  std::string content;
};

// --- Names and identity ---------------------------------------------------------------------

// The name when it is NFC, not blank-edged or empty, at most 120 scalar values, not "." or ".."
// or ending in ".", no reserved device name (CON, COM1, LPT9.txt, ... after full upper-casing),
// not ending in ".md" after full lower-casing, and free of control characters and
// `"*/:<>?\|`. Else "invalid-persona-name".
[[nodiscard]] common::Result<std::string, Code> validate_name(std::string_view name);

// Full Unicode lower-casing (not case folding) of UTF-8 text.
std::string lower_case(std::string_view text);

// Resolves the vault's identity (creating it when missing); any failure, or an id other than
// `expected_vault_id` byte for byte, is "vault-context-stale".
[[nodiscard]] common::Result<void, Code> verify_expected_identity(const std::filesystem::path& vault,
                                                                  std::string_view expected_vault_id,
                                                                  const std::filesystem::path& app_data_root);

// --- Files ----------------------------------------------------------------------------------

// Not found: "persona-missing"; EACCES/EPERM: "permission-denied"; EEXIST:
// "persona-name-collision"; else the fallback.
Code map_io(int sys_errno, const char* fallback);

// The folder itself, not a link to one: "resource-symlink-forbidden" for a link,
// "resource-root-invalid" for anything else. With `create`, a missing folder is made (one level).
[[nodiscard]] common::Result<void, Code> verified_directory(const std::filesystem::path& path, bool create);
// `<vault>/QUORVANTIS/system-prompts`, each level verified; the vault itself is never created.
[[nodiscard]] common::Result<std::filesystem::path, Code> persona_root(const std::filesystem::path& vault,
                                                                       bool create);
// The status of the path itself (no final link followed), accepted only for a regular file:
// "resource-symlink-forbidden", "resource-non-regular", or the mapped status error.
[[nodiscard]] common::Result<FileVersion, Code> regular_metadata(const std::filesystem::path& path);
// "resource-changed" unless all seven values are equal.
[[nodiscard]] common::Result<void, Code> require_same_file_version(const FileVersion& before,
                                                                   const FileVersion& after);
// The bytes of a regular file of at most `max_bytes`, read without following a final link and
// unchanged in version from before the open to after the read ("resource-changed").
[[nodiscard]] common::Result<std::string, Code> read_regular(const std::filesystem::path& path,
                                                             std::size_t max_bytes);
[[nodiscard]] common::Result<void, Code> sync_parent(const std::filesystem::path& folder);

// Tests only: lets a test act at the points where a concurrent writer or a failing disk would.
struct Faults {
  // Runs once the temporary file is flushed and closed, before the target is checked again.
  std::function<void(const std::filesystem::path& temp)> after_temp_written;
  // Fails the temporary file's write as if the disk had refused it.
  bool fail_temp_write = false;
};

// A flushed, closed temporary file in `folder` holding `bytes`; its path.
[[nodiscard]] common::Result<std::filesystem::path, Code> write_temp_with_fault(
    const std::filesystem::path& folder, std::string_view bytes, const Faults& faults = {});

// "persona-name-collision" when a persona whose name lower-cases to the same text exists; a
// ".md" entry that is a link, not a regular file or an invalid name fails with its own code.
[[nodiscard]] common::Result<void, Code> ensure_no_casefold_collision(const std::filesystem::path& folder,
                                                                      std::string_view name);

// --- Persona operations (the folder has passed persona_root) --------------------------------

[[nodiscard]] common::Result<std::vector<std::string>, Code> list_at(const std::filesystem::path& folder);
[[nodiscard]] common::Result<PersonaReadResult, Code> read_at(const std::filesystem::path& folder,
                                                              std::string_view name);
[[nodiscard]] common::Result<void, Code> write_existing_at(const std::filesystem::path& folder,
                                                           std::string_view name, std::string_view content,
                                                           const Faults& faults = {});
[[nodiscard]] common::Result<void, Code> create_exclusive_at(const std::filesystem::path& folder,
                                                             std::string_view name, std::string_view content,
                                                             const Faults& faults = {});
[[nodiscard]] common::Result<void, Code> remove_existing_at(const std::filesystem::path& folder,
                                                            std::string_view name);

// --- The five persona operations, whole (identity, folders, operation) ----------------------

struct PersonaTarget {
  std::filesystem::path vault;
  std::string expected_vault_id;
  std::filesystem::path app_data_root;
};

[[nodiscard]] common::Result<std::vector<std::string>, Code> settings_persona_list(const PersonaTarget& target);
[[nodiscard]] common::Result<PersonaReadResult, Code> settings_persona_read(const PersonaTarget& target,
                                                                            std::string_view name);
[[nodiscard]] common::Result<void, Code> settings_persona_write_existing(const PersonaTarget& target,
                                                                         std::string_view name,
                                                                         std::string_view content);
[[nodiscard]] common::Result<void, Code> settings_persona_create_exclusive(const PersonaTarget& target,
                                                                           std::string_view name,
                                                                           std::string_view content);
[[nodiscard]] common::Result<void, Code> settings_persona_remove_existing(const PersonaTarget& target,
                                                                          std::string_view name);

// --- Legacy claim ---------------------------------------------------------------------------

struct ClaimPaths {
  std::filesystem::path claim_file;
  std::filesystem::path lock_file;
};

// Creates `<app data>/vaults` with its missing parents; "legacy-claim-io-failed" on failure.
[[nodiscard]] common::Result<ClaimPaths, Code> claim_paths(const std::filesystem::path& app_data_root);
// "missing", "existing-self" or "existing-other" by the owner id compared byte for byte; or
// "legacy-claim-unreadable" / "legacy-claim-malformed".
[[nodiscard]] common::Result<std::string, Code> read_claim(const std::filesystem::path& claim_file,
                                                           std::string_view expected_vault_id);
// The claim file's text: pretty JSON, two-space indent, one final line feed.
[[nodiscard]] common::Result<std::string, Code> claim_file_text(std::string_view owner_vault_id);

// Observes the claim and changes nothing but the `vaults` folder and the lock file.
[[nodiscard]] common::Result<std::string, Code> inspect_claim(const std::filesystem::path& vault,
                                                              std::string_view expected_vault_id,
                                                              const std::filesystem::path& app_data_root);
// Creates the claim for this vault when none exists: "created-self"; otherwise what exists.
[[nodiscard]] common::Result<std::string, Code> claim_legacy(const std::filesystem::path& vault,
                                                             std::string_view expected_vault_id,
                                                             const std::filesystem::path& app_data_root);

}  // namespace settings_persona_resources
