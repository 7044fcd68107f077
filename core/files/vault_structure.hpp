// Helpers shared by the operations that change the vault's tree (copy, move, rename, folder
// creation): the rename that never overwrites, the names a folder already holds, the choice of a
// free destination name, the tree revision of a folder, and the recovery receipts those
// operations keep in `.quorvantis_sys/foundry-recovery/{copy,move,rename}`.
//
// Every function here runs inside an operation that holds `ai_vault_write_lock`, so receipts of
// this process are never written concurrently. Receipt files are ordinary files that other
// programs can change: they are read like small control files and trusted only as far as checked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "common/json.hpp"
#include "files/vault_paths.hpp"
#include "files/vault_writing.hpp"

namespace vault_capabilities {

// ---- Request checks ----

// "folder" for a directory, "file" for a regular file, none (null) for anything else, links
// included; `metadata` read without following a link.
const char* entry_kind(const struct stat& metadata);

// The namespace word of a relative path; the vault root itself is never private.
std::string_view namespace_of(const Components& components, const sanctum::SanctumPathFilter& filter);

// True when `whole` is `prefix` or lies below it.
bool is_component_prefix(const Components& prefix, const Components& whole);

// An entry revision, "entry:" + 64 lower-case hex. InvalidRequest otherwise.
Outcome<void> check_source_revision_token(std::string_view revision);

// The source and destination folder of a copy or move, as far as they can be judged before the
// write lock.
struct TreeOperationPaths {
  std::filesystem::path root;
  Components source;
  Components destination_parent;
  std::string source_relative;
  std::string destination_relative;  // "." for the vault root
};

// The checks copy and move share, in their fixed order: namespace expectation, both revision
// tokens, vault root, both paths, then hidden, system-managed and reserved sources and
// destinations. `operation` ("copy" or "move") is the word the refusals use.
Outcome<TreeOperationPaths> check_tree_operation_paths(std::string_view operation, std::string_view source_path,
                                                       std::string_view destination_parent,
                                                       std::string_view expected_source_revision,
                                                       std::string_view expected_destination_revision,
                                                       std::string_view expected_namespace,
                                                       const std::string& vault_path);

// ---- Names and tree revisions ----

// Atomic rename that fails when `to` exists (renameat2 RENAME_NOREPLACE; never a plain rename).
// Exists afterwards: InvalidRequest "Vault rename destination already exists."; otherwise
// AdapterError "Atomic no-overwrite Vault rename failed.".
Outcome<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Names of the folder's children, NFC and fully lower-cased; hidden names included.
Outcome<std::set<std::string>> existing_portable_names(const std::filesystem::path& folder);

struct MoveDestination {
  std::string name;
  std::string disposition;  // "moved" or "moved_unique"
};

// First candidate of `unique_move_candidate` whose lower-cased form the folder does not hold;
// with "fail" only the name itself. Creates nothing.
Outcome<MoveDestination> select_move_destination(const std::filesystem::path& folder, std::string_view name,
                                                 std::string_view kind, std::string_view conflict_policy);

// "tree:" + digest over the folder's visible children in its namespace (path, NUL, entry
// revision, NUL, by path bytes).
Outcome<std::string> parent_tree_revision(const std::filesystem::path& folder, const Components& components,
                                          std::string_view namespace_word,
                                          const sanctum::SanctumPathFilter& filter);

// ---- Recovery receipts ----

enum class ReceiptKind { copy, move, rename };
std::string_view receipt_kind_word(ReceiptKind kind);  // "copy", "move", "rename"

// Canonical `parent/name`, created (0777 before the mask, parent flushed) when missing; must be a
// real folder directly inside `parent` and inside `root`.
Outcome<std::filesystem::path> ensure_internal_directory(const std::filesystem::path& root,
                                                         const std::filesystem::path& parent,
                                                         std::string_view name);

// Canonical receipt folder of the kind, created level by level on first use.
Outcome<std::filesystem::path> recovery_directory(const std::filesystem::path& root, ReceiptKind kind);

// Writes a new receipt "<operation id>.json" (never over an existing file), flushes it and its
// folder, and answers its path. The kind picks the "is invalid" / "cannot be created" /
// "cannot be persisted" messages.
Outcome<std::filesystem::path> create_recovery_journal(const std::filesystem::path& root, ReceiptKind kind,
                                                       std::string_view operation_id, const Json& value);

// Replaces a receipt whole: a fresh ".recovery-journal-<uuid>.tmp" beside it, flushed, renamed
// over it, folder flushed. The old receipt stays intact until the rename.
Outcome<void> update_recovery_journal(const std::filesystem::path& receipt, const Json& value,
                                      const PublishOptions& options = {});

// Receipts of finished operations leave the counted folder so ordinary use never reaches the
// sweep's bound: moved into the kind folder's "retired" subfolder, which keeps the newest
// `max_retired_receipts`. Best effort: a failure is logged and leaves the receipt where it was.
inline constexpr std::size_t max_retired_receipts = 1000;
void retire_recovery_journal(const std::filesystem::path& root, const std::filesystem::path& receipt);

// A receipt that cannot be trusted (unreadable, not JSON, fields missing or refused) is moved into
// the kind folder's "damaged" subfolder with a log line naming it and the reason, so it stops
// blocking later operations and is kept for inspection. Best effort, like retiring.
void set_aside_damaged_journal(const std::filesystem::path& root, const std::filesystem::path& receipt,
                               std::string_view reason);

// Reads a receipt as a small control file (no final link, regular file, at most
// `max_receipt_bytes`) and parses it strictly. Error: "unreadable" or "invalid" with a reason.
inline constexpr std::size_t max_receipt_bytes = 64 * 1024;
struct ReceiptReadError {
  bool invalid = false;  // false: could not be read
  std::string reason;
};
common::Result<Json, ReceiptReadError> read_recovery_journal(const std::filesystem::path& receipt);

// The three receipt values; each stamps `updated_at` with the current time and `version` 1. Keys
// are written in byte order by the pretty serialisation.
struct CopyJournalFields {
  std::string recovery_ref, state, source_path, destination_path, destination_parent, staging_name, disposition,
      expected_source_revision, expected_destination_revision, source_snapshot_revision, namespace_word;
};
Json copy_journal_value(const CopyJournalFields& fields);

struct MoveJournalFields {
  std::string recovery_ref, state, old_path, new_path, disposition, expected_source_revision,
      expected_destination_revision, namespace_word, reference_policy;
  std::uint64_t known_reference_count = 0;
};
Json move_journal_value(const MoveJournalFields& fields);

struct RenameJournalFields {
  std::string recovery_ref, state, old_path, new_path, expected_source_revision, namespace_word, reference_policy;
  std::uint64_t known_reference_count = 0;
};
Json rename_journal_value(const RenameJournalFields& fields);

}  // namespace vault_capabilities
