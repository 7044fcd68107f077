// Verified copy of one file or folder into an existing folder of the vault.
//
// The copy is built as a hidden staging entry ".quorvantis-copy-<id>.staging" beside its final
// place, compared with the source's copy snapshot, and published by one rename that refuses an
// existing name; the placed copy is fingerprinted once more. A recovery receipt records how far
// each copy got, and the sweep at the start of every copy brings receipts of interrupted copies
// to a final state and removes their staging entries.
//
// Copy receipt states (the sweep's transitions marked "sweep"):
//   (new)                 -> "prepared"                                before anything is staged
//   "prepared"            -> "staging_verified"                        staging equals the source, before the rename
//   "prepared"|"staging_verified" -> "copy_aborted_staging_cleaned"    commit failed, staging removed
//                               or "staging_cleanup_deferred"          commit failed, removal failed
//   "staging_verified"    -> "filesystem_copied_projections_pending"   placed copy verified
//   the three unfinished  -> "staging_cleaned_after_interruption"      sweep: staging found and removed
//                         -> "filesystem_copied_projections_pending"   sweep: no staging, copy in place
//                         -> "copy_aborted_without_destination"        sweep: neither
// A receipt that reaches a final state leaves the counted folder (`retire_recovery_journal`); a
// receipt the sweep cannot trust is set aside (`set_aside_damaged_journal`) instead of blocking
// every later copy. A rename whose folder flush failed leaves "staging_verified", never an abort:
// the copy is in place and the next sweep records it as made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/vault_capabilities.hpp"
#include "files/vault_paths.hpp"
#include "files/vault_snapshot.hpp"

namespace common {
class Runtime;
}

namespace vault_capabilities {

struct VaultCopyRequest {
  std::string source_path;
  std::string destination_parent;             // "." is the vault root
  std::string expected_source_revision;       // "entry:" + 64 lower-case hex
  std::string expected_destination_revision;  // "tree:" + 64 lower-case hex
  std::string conflict_policy;                // "fail" or "create_unique"
  VaultWriteContext vault_context;
};

// What the copy leaves to the watchers: the four projections are always "deferred".
struct VaultCopyReconciliation {
  std::string file_manifest = "deferred";
  std::string full_text_index = "deferred";
  std::string vector_index = "deferred";
  std::string crystal_index = "deferred";
  std::optional<std::string> recovery_ref;
};

struct VaultCopyResponse {
  std::string source_path;
  std::string destination_path;
  std::string kind;         // "file" or "folder"
  std::string disposition;  // "copied" or "copied_unique"
  std::string source_revision;
  std::string destination_revision;
  std::string source_snapshot_revision;
  std::string destination_snapshot_revision;
  std::uint64_t entries_copied = 0;  // the copied entry included; at most 10,000
  std::uint64_t bytes_copied = 0;    // at most 2 GiB
  bool content_rewritten = false;
  std::string namespace_word;
  std::string egress_policy;
  std::string copied_at;  // RFC 3339 UTC, milliseconds, "Z"
  VaultCopyReconciliation reconciliation;
};

// Object with exactly the six keys, all required (`vault_context` an object of `namespace` or an
// array of one text), or an array of the six values in order. Error: the decoding reason.
common::Result<VaultCopyRequest, std::string> decode_copy_request(const Json& value);
Json encode_copy_response(const VaultCopyResponse& response);

// Tests only: where a copy stops as if the process had been killed (nothing after that point
// runs, no cleanup, no receipt rewrite), or which step fails as if its system call had failed.
enum class CopyCrash { none, after_prepared, after_staging, after_staging_verified, after_rename };
enum class CopyFault { none, staging_flush, verified_receipt, rename, destination_flush };
struct CopyTestHooks {
  CopyCrash crash = CopyCrash::none;
  CopyFault fault = CopyFault::none;
  bool fail_staging_removal = false;  // the cleanup after a failed commit
  std::function<void()> after_snapshot;  // runs between the source snapshot and staging
  std::function<void()> after_staging;  // runs between staging and verification
  std::function<void()> after_publish;  // runs between the rename and the check of the placed copy
};

// The whole copy under `ai_vault_write_lock`, the recovery sweep first. With `runtime`, the files
// of a folder are copied and compared by helpers on its blocking pool beside the calling thread.
Outcome<VaultCopyResponse> copy_vault_entry(const VaultCopyRequest& request, const std::string& vault_path,
                                            const cfp::sanctum::SanctumPathFilter& filter,
                                            const CopyTestHooks& hooks = {}, common::Runtime* runtime = nullptr);

// A staging copy whose flushes are left to one flush of the whole file system: the copy only
// starts each file's write-back and lists the folders it made, for `flush_staging_batch`.
struct StagingFlush {
  std::vector<std::filesystem::path> folders;  // in creation order, the staging root first
};

// Copies the tree at `source` to the new path `target` (which must not exist), counting entries
// and bytes with the snapshot's bounds. Files keep their permission bits without set-uid,
// set-gid and sticky; folders are created 0777 before the mask; times and extended attributes are
// not copied. Without `batch` every file and folder is flushed as it is made; with it none is.
// Leaves what it created on failure.
Outcome<void> copy_entry_to_staging(const std::filesystem::path& source, const std::filesystem::path& target,
                                    std::uint64_t& entries, std::uint64_t& bytes, StagingFlush* batch = nullptr);

// `copy_entry_to_staging` of a folder whose folders are made by this thread and whose files are
// then copied by helpers on `runtime` beside it, each reached below both roots without following
// a link, and read back at once to be checked against its checkpoint in `expected`, the source's
// snapshot. Answers true when the staging listed the tree as `expected` does (every entry in walk
// order) and every staged file matches its checkpoint: then the staged copy's snapshot is
// `expected`'s. `files` receives the files' paths below the root in walk order. The caller checks
// the trees still have that shape.
Outcome<bool> stage_and_check_shared(const std::filesystem::path& source, const std::filesystem::path& target,
                                     std::uint64_t& entries, std::uint64_t& bytes, StagingFlush* batch,
                                     common::Runtime& runtime, const CheckpointedSnapshot& expected,
                                     std::vector<std::filesystem::path>& files);

// True where one flush of a file system (syncfs) reports every write-back error on it since the
// descriptor it is called on was opened (Linux 5.8 on); elsewhere only a flush per file does.
bool file_system_flush_reports_errors();

// Makes a batched staging copy durable: syncfs on `anchor_fd` (a descriptor on the destination's
// file system opened before the copy began, so every write-back error of the copy is reported),
// then a flush of every folder the copy made, so their entries are durable by their own flush too.
Outcome<void> flush_staging_batch(int anchor_fd, const StagingFlush& batch);

// Removes a staging entry (a folder with everything in it, never following a link) and flushes
// its parent; nothing there counts as removed.
Outcome<void> remove_copy_staging(const std::filesystem::path& path);

// True as soon as a non-folder entry below `folder` (hidden names skipped with their content)
// has a Markdown name key.
Outcome<bool> subtree_contains_markdown(const std::filesystem::path& folder);

// True for ".quorvantis-copy-" ... ".staging" without "/", "\" or NUL.
bool is_trusted_staging_name(std::string_view name);

// Brings the receipts of interrupted copies in the copy receipt folder to a final state and
// removes their staging entries, only inside visible, unmanaged, shared folders of the vault
// (`filter` decides what is private). At most 1,000 receipts may be present when it starts.
Outcome<void> recover_interrupted_copy_staging(const std::filesystem::path& root,
                                               const cfp::sanctum::SanctumPathFilter& filter);

}  // namespace vault_capabilities
