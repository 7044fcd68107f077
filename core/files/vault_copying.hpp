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

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.hpp"
#include "files/copy_workers.hpp"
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

// Tests only: the file system refusing unnamed (O_TMPFILE) files, or refusing to name them.
struct UnnamedRefusals {
  bool files = false;
  bool links = false;
};

// Tests only: where a copy stops as if the process had been killed (nothing after that point
// runs, no cleanup, no receipt rewrite), or which step fails as if its system call had failed.
enum class CopyCrash { none, after_prepared, after_staging, after_staging_verified, after_rename };
enum class CopyFault { none, staging_flush, verified_receipt, rename, destination_flush };
struct CopyTestHooks {
  CopyCrash crash = CopyCrash::none;
  CopyFault fault = CopyFault::none;
  bool fail_staging_removal = false;  // the cleanup after a failed commit
  UnnamedRefusals unnamed_refusals;
  // Runs on the snapshot's thread as each file is hashed, given the file's stored path below the
  // source; where helpers stage files unnamed, one may have copied it already or copy it later.
  std::function<void(const std::filesystem::path&)> after_file_hashed;
  // Where helpers copy a folder's files unnamed beside the snapshot: the copy waits until they
  // have copied every file, then runs this before the snapshot reads anything.
  std::function<void()> after_unnamed_copies;
  std::function<void()> before_receipt;  // runs once the source snapshot is taken, before the receipt
  std::function<void()> after_snapshot;  // runs between the receipt and staging (or naming the staged files)
  std::function<void()> after_staging;   // runs between staging and verification
  std::function<void()> after_publish;   // runs between the rename and the check of the placed copy
  // The real time the verification read begins, and the metadata the check of the placed copy
  // sees: together they stand for a file system whose clock did not tick since that read.
  std::function<struct timespec()> verification_clock;
  MetadataView placed_metadata;
  // Every receipt write of the copy itself, by the state it writes: `receipt_staged` once a
  // rewrite's temporary is complete and flushed, before its rename; `receipt_written` once the
  // receipt holds the state, before anything else runs (its retirement included). A test that
  // kills its process in one leaves exactly what a kill at that moment leaves.
  std::function<void(std::string_view state)> receipt_staged;
  std::function<void(std::string_view state)> receipt_written;
};

// The whole copy under `ai_vault_write_lock`, the recovery sweep first. With `runtime`, the files
// of a folder are copied and compared by helpers on its blocking pool beside the calling thread.
Outcome<VaultCopyResponse> copy_vault_entry(const VaultCopyRequest& request, const std::string& vault_path,
                                            const sanctum::SanctumPathFilter& filter,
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

// The files of a folder copy staged while its source snapshot is still being taken, before the
// copy's receipt exists. Each is an unnamed file (O_TMPFILE) in the destination folder, filled by
// a helper from a listing taken before the snapshot, so the copy's write-back runs at the disk's
// pace instead of the hashing thread's. Once the snapshot is taken each is checked against its
// checkpoint: it is kept only while the source still shows the identity, size and times that both
// the helper and the snapshot saw, and then either those times were settled before the earlier of
// the two reads began (nothing wrote the source during either read, so both read the same bytes)
// or the copy is read back and matches. No listing shows an unnamed file and nothing outlives the
// process that holds it (after a system crash the file system frees it when mounted), so a copy
// stopped before its receipt still leaves nothing. After the receipt `name` links each kept file
// into the staging entry. Whatever goes wrong here (the file system refusing unnamed files, a
// source file gone or changed, bytes not matching, the descriptor budget spent, a listing that
// changed) only leaves that file to be staged by name, where the copy's own checks judge it.
class UnnamedStaging {
 public:
  // `parent_fd` is the destination folder; `source_root` the copy source's folder. Files are
  // flushed one by one unless `batch` is given (then only their write-back is started).
  UnnamedStaging(common::Runtime& runtime, int parent_fd, common::UniqueFd source_root, StagingFlush* batch,
                 const UnnamedRefusals& refusals);
  ~UnnamedStaging();  // stops the helpers and waits for them; every unnamed file is freed
  UnnamedStaging(const UnnamedStaging&) = delete;
  UnnamedStaging& operator=(const UnnamedStaging&) = delete;

  // Starts helpers copying the files of `listed` (a `list_copy_tree` of the source) in walk
  // order; the caller goes on with the snapshot meanwhile. Once only.
  void begin(const std::vector<ListedEntry>& listed);
  // Waits until the helpers have copied every file they will.
  void wait_for_copies();
  // After the snapshot: waits for the copies and keeps those that hold the bytes `snapshot` read.
  void check(const CheckpointedSnapshot& snapshot);
  // After `check`: links file `file_idx` (in the snapshot's walk order) as `relative` below
  // `target_root` and answers true with its bytes, or false when it has to be staged by name.
  // Error: the link failed for another reason than a refusal. Distinct files may be named from
  // several threads at once.
  Outcome<bool> name(std::size_t file_idx, int target_root, const std::filesystem::path& relative,
                     std::uint64_t& bytes);

 private:
  struct Pending {
    std::filesystem::path stored;
    common::UniqueFd file{};  // set once copied, kept once found to hold the snapshot's bytes
    std::uint64_t bytes = 0;
    EntryObservation copied_from{};   // the source as the helper opened it
    struct timespec copy_started {};  // real time, just before the helper opened the source
  };
  void copy(std::size_t file_idx);
  void keep_if_matching(std::size_t file_idx, const FileCheckpoint& checkpoint);

  common::Runtime& runtime_;
  int parent_fd_;
  common::UniqueFd source_root_;
  StagingFlush* batch_;
  UnnamedRefusals refusals_;
  std::size_t budget_;
  std::vector<Pending> pending_;  // sized once by `begin`, before any helper starts
  std::atomic<std::uint64_t> total_{0};
  std::atomic<bool> files_refused_{false};
  std::atomic<bool> links_refused_{false};
  bool checked_ = false;
  std::mutex kick_mutex_;
  std::condition_variable kick_signal_;
  std::size_t copies_done_ = 0;  // guarded by kick_mutex_
  bool stopping_ = false;        // guarded by kick_mutex_
  // Last: their helpers use everything above. `kick_` flushes the copies once they are all made.
  std::optional<SharedItems> copies_;
  std::optional<SharedItems> kick_;
};

// `copy_entry_to_staging` of a folder whose folders are made by this thread and whose files are
// then copied by helpers on `runtime` beside it, each reached below both roots without following
// a link, and read back at once to be checked against its checkpoint in `expected`, the source's
// snapshot. Answers true when the staging listed the tree as `expected` does (every entry in walk
// order) and every staged file matches its checkpoint: then the staged copy's snapshot is
// `expected`'s. `files` receives the files' paths below the root in walk order. The caller checks
// the trees still have that shape. With `unnamed`, a file it staged and checked already is linked
// in place instead of being copied again (only when the listing is the snapshot's).
Outcome<bool> stage_and_check_shared(const std::filesystem::path& source, const std::filesystem::path& target,
                                     std::uint64_t& entries, std::uint64_t& bytes, StagingFlush* batch,
                                     common::Runtime& runtime, const CheckpointedSnapshot& expected,
                                     std::vector<std::filesystem::path>& files, UnnamedStaging* unnamed = nullptr);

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
// (`filter` decides what is private). At most 1,000 receipts may be present when it starts. With
// `min_age_seconds`, receipts written more recently than that are left as they are (another
// process's copy may be running: the write lock orders only this one's).
Outcome<void> recover_interrupted_copy_staging(const std::filesystem::path& root,
                                               const sanctum::SanctumPathFilter& filter,
                                               std::int64_t min_age_seconds = 0);

}  // namespace vault_capabilities
