// Shared helpers of the mutating operations: write-path validation, write-target resolution,
// portable names, the vault-wide Markdown name authority, and durable publication under the
// process-wide write lock.
//
// Kept apart from the read side because these rules exist only for operations that change the
// vault: they refuse system-managed paths, bind the caller's namespace expectation, and must run
// their checks and publication under `ai_vault_write_lock` so that two of them never interleave.
// Lock order: the write lock is taken after request validation and `canonical_root`, and no
// other lock of this subsystem is ever taken while it is held.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/durable_write.hpp"
#include "common/poison_mutex.hpp"
#include "common/sha256.hpp"
#include "files/vault_paths.hpp"

namespace vault_capabilities {

// The process-wide lock of every mutating vault operation. Guards no data; waits, never answers
// busy. Poisoned when a holder leaves by exception: later writers refuse.
common::PoisonMutex& ai_vault_write_lock();

// True for `prefix` followed by exactly 64 lower-case hexadecimal digits.
bool is_revision_token(std::string_view text, std::string_view prefix);

// A file revision, "sha256:" + 64 lower-case hex. InvalidRequest otherwise.
Outcome<void> check_file_revision_token(std::string_view revision);

// The caller's namespace expectation must be "master" or "sanctum". InvalidRequest otherwise.
Outcome<void> check_namespace_expectation(std::string_view expected_namespace);

// Text files the whole-file writer and the patcher accept (ASCII case ignored).
const std::vector<std::string_view>& text_extensions();

struct ValidatedWritePath {
  std::string normalized;
  Components components;
  std::string namespace_word;
  std::string egress_policy;
};

// Path rules of the writers, in their fixed order; touches no file.
Outcome<ValidatedWritePath> validate_write_path(std::string_view path, std::string_view expected_namespace,
                                                const std::vector<std::string_view>& allowed_extensions,
                                                const sanctum::SanctumPathFilter& filter);

struct WriteTarget {
  std::filesystem::path parent;
  std::filesystem::path target;
  std::optional<std::filesystem::path> existing;  // canonical path of the regular file found
};

// Resolves the existing parent and the entry at the last component; creates nothing.
// Precondition: the caller holds `ai_vault_write_lock`.
Outcome<WriteTarget> resolve_write_target(const std::filesystem::path& root, const Components& components);

// The operation rules of the writers that either create a file or change an existing one:
// "create_new" with no expected revision, or `existing_operation` with a file revision. Answers
// whether the file is to be created. `writer` ("write", "append") names the writer in the message
// refusing any other operation.
Outcome<bool> check_write_operation(std::string_view operation,
                                    const std::optional<std::string>& expected_revision,
                                    std::string_view existing_operation, std::string_view writer);

// A writer's target once its request is checked: the validated path and vault root, the write
// lock held for as long as this lives, and the resolved target.
struct LockedWriteTarget {
  ValidatedWritePath validated;
  std::filesystem::path root;
  WriteTarget target;
  common::PoisonMutex::Guard guard;
};

// The steps every text writer takes in this order: path validation, vault root, write lock (its
// refusal worded `lock_unavailable`), target resolution.
Outcome<LockedWriteTarget> lock_write_target(
    std::string_view path, std::string_view expected_namespace,
    const std::vector<std::string_view>& allowed_extensions, const std::string& vault_path,
    const sanctum::SanctumPathFilter& filter,
    std::string_view lock_unavailable = "Vault write lock is unavailable.");

struct ContentDigest;

// Creates the target with `content`, whose digest is `digest`: refused when it exists, and a
// Markdown name is first put to the vault-wide name authority.
Outcome<void> publish_new_text(const LockedWriteTarget& locked, std::string_view content,
                               const ContentDigest& digest);

// Byte length of the longest prefix of valid UTF-8 `text` that ends on a character boundary
// within `limit` bytes.
std::size_t whole_character_prefix(std::string_view text, std::size_t limit);

// One portable path component, or the reason it is not (all InvalidRequest).
Outcome<void> portable_entry_name(std::string_view name);

// Candidate `attempt` for a name of kind "file" or "folder". Attempt 0 is the name itself,
// unchecked; attempt n is the stem cut to whole characters, " " and n + 1, then a file's
// extension, within 255 bytes, and must be portable.
Outcome<std::string> unique_move_candidate(std::string_view name, std::string_view kind, std::uint32_t attempt);

struct MarkdownNameChoice {
  std::string requested_name;
  std::string resolved_name;
  std::string disposition;  // "available" or "created_unique"
};

// Picks a name whose Markdown name key no visible regular file of the vault has (hidden entries
// and `excluded`, a canonical path, are left out with their contents; private and system-managed
// folders count). Reads at most 100,000 visible entries; changes nothing.
Outcome<MarkdownNameChoice> select_global_markdown_name(const std::filesystem::path& root,
                                                        std::string_view requested,
                                                        const std::optional<std::filesystem::path>& excluded,
                                                        std::string_view conflict_policy);

// ---- Durable publication ----

// What a file's stat says of its content: equal for two looks at a file only when nothing wrote
// to it between them (a write moves the change time, which no tool can set back).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  bool operator==(const FileIdentity& other) const;
};
// The identity of the file at `path` itself (a final link is not followed); none when it cannot be had.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);
FileIdentity identity_of(const struct stat& metadata);

// The digest of a whole file's bytes: its revision, and the hash state after the last byte, from
// which the revision of those bytes followed by more can be had without hashing them again.
struct ContentDigest {
  std::string revision;
  common::sha256::Hasher state;
};
ContentDigest digest_of(std::string_view bytes);
// `base` followed by `more`; `base` stays as it was.
ContentDigest digest_extended(const ContentDigest& base, std::string_view more);

// ---- Known revisions ----
//
// The revision of each file this process last published or read whole, kept with the file's
// identity at that moment, so that an unchanged file is not read and hashed again to learn it.
// Sound because the change time moves on every write, link, rename or `utime` and cannot be set
// back, and on file systems whose change times are fine-grained once looked at (Linux 6.13 and
// later: ext4, xfs, btrfs, tmpfs) a write right after a look moves it too. Bounded; forgetting an
// entry only costs one read. Every function here requires the write lock (it guards the entries).

// The revision remembered for the file whose identity is now `now`, or none.
const ContentDigest* known_revision_while_locked(const FileIdentity& now);
// Remembers `digest` for the file of identity `identity`.
void remember_revision_while_locked(const FileIdentity& identity, const ContentDigest& digest);

// The revision of the file at `path` (not following a final link): remembered when its identity is
// unchanged, read and hashed otherwise (`file_revision`'s errors).
Outcome<std::string> current_revision_while_locked(const std::filesystem::path& path);

struct PublishOptions {
  // Tests only: a step of the durable write to fail as if its system call had failed, and a call
  // made once the temporary is complete and flushed, right before it is published (a test that
  // kills its process there leaves the temporary behind).
  std::optional<common::durable::Step> inject_failure_at{};
  std::function<void()> staged{};
  // For a replace whose revision is checked only before the swap: the target as the request
  // first saw it. A revision that differs while the file is still this one was never the
  // expected one (`mismatch_message`); otherwise the file changed meanwhile.
  std::optional<FileIdentity> first_seen{};
  std::string_view mismatch_message{};
  // The digest of the bytes being published, when the caller has it: the published file is then
  // remembered with it, and the next edit of the file need not hash it again.
  const ContentDigest* digest = nullptr;
};

// Stages and publishes `bytes` at `target`, refusing an existing name. Precondition: the write
// lock is held.
Outcome<void> publish_create(const std::filesystem::path& target, std::string_view bytes,
                             const PublishOptions& options = {});

// Re-checks the target's revision against `expected_revision`, then stages `bytes` with the
// target's permission bits and renames them over it; a revision changed meanwhile (by another
// program) is refused with InvalidRequest `revision_changed_before_commit`. Precondition: the
// write lock is held.
inline constexpr std::string_view revision_changed_before_commit = "Vault target revision changed before commit.";
Outcome<void> publish_replace(const std::filesystem::path& target, std::string_view bytes,
                              std::string_view expected_revision, const PublishOptions& options = {});

// Opens the folder read-only and flushes it.
Outcome<void> sync_directory(const std::filesystem::path& folder);

// ---- Temporaries of killed writers ----

// A writer killed between staging and publication leaves its temporary behind:
// ".<name>.quorvantis-<uuid>.tmp" beside a published file, ".recovery-journal-<uuid>.tmp" beside a
// rewritten receipt. Only these two exact forms with a lower-case version-4 UUID are ours.
bool is_own_temporary_name(std::string_view name);

// A temporary is stale once it has not been written for this long. The write lock orders only this
// process's writers; another process writing the same vault stages at most 16 MiB and publishes
// right after its flush, so a temporary this old belongs to no live write.
inline constexpr std::int64_t stale_temporary_seconds = common::durable::stale_temporary_seconds;

// Removes the stale regular files of `is_own_temporary_name` directly inside `folder` (never below
// it, never a link or folder, never anything newer). Best effort: a folder that cannot be read or a
// name that cannot be removed is left for a later operation. Precondition: the write lock is held.
void remove_stale_temporaries(const std::filesystem::path& folder);

}  // namespace vault_capabilities
