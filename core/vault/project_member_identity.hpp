// Project member observation, hashing, relocation by hash, and the project ledger write.
//
// A project names non-Markdown members by vault-relative path, content hash and file
// observation, so a member moved outside the application can be found again by its hash. Every
// operation here reads files only, except `project_member_atomic_write_ledger`, which publishes
// one ledger by durable write. File work runs as one blocking job per command; the commands
// themselves only validate, register and wait.
//
// Invariants:
//   1. Every command first checks the vault root: canonical, a folder, inside the shell's
//      file-access scope.
//   2. A member path never leaves the vault: no "..", no absolute path, no final link, and its
//      canonical form lies under the canonical root.
//   3. No partial answer: a batch resolution that fails answers only its error.
//   4. A request id is active from registration until its job has ended, whatever the outcome;
//      cancels that arrive earlier are remembered (at most 256, oldest dropped).
//
// Workload: a whole project's members observed or fingerprinted in one job per batch (a project of
// thousands is a few round trips, not thousands), each file of any size streamed through one
// buffer of at most 1 MiB, and
// batch resolutions that walk the whole vault once, bounded at 50000 entries, hashing only
// candidates whose size fits an open expectation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cancellation.hpp"
#include "common/result.hpp"

struct stat;

namespace command {
class AppHandle;
class FsScope;
}  // namespace command

namespace project_member_identity {

// The error words (the whole answer; nothing is appended).
inline constexpr std::string_view vault_invalid = "PROJECT_MEMBER_VAULT_INVALID";
inline constexpr std::string_view vault_unauthorized = "PROJECT_MEMBER_VAULT_UNAUTHORIZED";
inline constexpr std::string_view path_rejected = "PROJECT_MEMBER_PATH_REJECTED";
inline constexpr std::string_view not_found = "PROJECT_MEMBER_NOT_FOUND";
inline constexpr std::string_view not_file = "PROJECT_MEMBER_NOT_FILE";
inline constexpr std::string_view io_failed = "PROJECT_MEMBER_IO_FAILED";
inline constexpr std::string_view cancelled = "PROJECT_MEMBER_CANCELLED";
inline constexpr std::string_view source_changed = "PROJECT_MEMBER_SOURCE_CHANGED";
inline constexpr std::string_view expectations_invalid = "PROJECT_MEMBER_EXPECTATIONS_INVALID";
inline constexpr std::string_view scan_limit = "PROJECT_MEMBER_SCAN_LIMIT";
inline constexpr std::string_view request_invalid = "PROJECT_MEMBER_REQUEST_INVALID";
inline constexpr std::string_view request_conflict = "PROJECT_MEMBER_REQUEST_CONFLICT";
inline constexpr std::string_view worker_failed = "PROJECT_MEMBER_WORKER_FAILED";
inline constexpr std::string_view project_id_invalid = "PROJECT_MEMBER_PROJECT_ID_INVALID";
inline constexpr std::string_view ledger_too_large = "PROJECT_MEMBER_LEDGER_TOO_LARGE";
inline constexpr std::string_view ledger_write_failed = "PROJECT_MEMBER_LEDGER_WRITE_FAILED";
inline constexpr std::string_view batch_too_large = "PROJECT_MEMBER_BATCH_TOO_LARGE";

inline constexpr std::size_t max_expectations = 256;
inline constexpr std::size_t max_scan_entries = 50000;
inline constexpr std::size_t hash_chunk_bytes = 1 << 20;
inline constexpr std::size_t max_ledger_bytes = 16 * 1024 * 1024;
// One blocking job observes or fingerprints at most this many members; a larger project goes in
// batches.
inline constexpr std::size_t max_member_batch = 4096;

// Metadata that changes when a file's bytes may have changed. Equal only when all four fields
// are equal (a null equals only null).
struct ProjectFileObservation {
  std::uint64_t byte_length = 0;
  std::optional<std::string> modified_ns;    // whole ns since 1970 in decimal; null before 1970
  std::optional<std::string> file_identity;  // "<device>:<inode>", always set on Linux
  std::optional<std::string> change_token;   // "<ctime seconds>:<nanoseconds>", always set on Linux
  bool operator==(const ProjectFileObservation&) const = default;
};

struct ProjectMemberFingerprint {
  std::string content_hash;  // 64 lower-case hex digits, no prefix
  ProjectFileObservation observation;
};

struct ProjectMemberHashExpectation {
  std::string key;           // the caller's handle (the UI passes the recorded path)
  std::string content_hash;  // must be 64 lower-case hex digits
  std::optional<std::uint64_t> expected_byte_length;
};

struct ProjectMemberBatchResolution {
  std::string key;
  std::string status;                                 // "none", "unique" or "ambiguous"
  std::optional<std::string> path;                    // "unique" only, "/"-joined
  std::optional<ProjectFileObservation> observation;  // "unique" only
};

// One member of a batch observation: the answer a single observation of that path would give,
// as exactly one of the two.
struct ProjectMemberObserved {
  std::optional<ProjectFileObservation> observation;
  std::optional<std::string> error;
};

// One member of a batch fingerprint: the answer a single fingerprint of that path would give, as
// exactly one of the two.
struct ProjectMemberFingerprinted {
  std::optional<ProjectMemberFingerprint> fingerprint;
  std::optional<std::string> error;
};

// The cancellation registry of the cancellable commands. Its lock is held only for the map and
// queue operations, never during file work.
class ProjectMemberHashState {
 public:
  ProjectMemberHashState() = default;
  ProjectMemberHashState(const ProjectMemberHashState&) = delete;
  ProjectMemberHashState& operator=(const ProjectMemberHashState&) = delete;

  // Registers an active request and hands out its flag, set already when the id was cancelled
  // early. Errors: "PROJECT_MEMBER_REQUEST_INVALID" (not an opaque id; nothing registered),
  // "PROJECT_MEMBER_REQUEST_CONFLICT" (already active; the running request keeps its entry).
  common::Result<common::CancelFlag, std::string> register_request(const std::string& request_id);
  // Ends an active request; its flag lives on only in the job that still holds it.
  void finish(std::string_view request_id);
  // True when an active request was cancelled; otherwise remembers the id and answers false.
  bool cancel(const std::string& request_id);

 private:
  common::CancellationRegistry registry_;
};

// Canonical vault root. Errors: "PROJECT_MEMBER_VAULT_INVALID", "PROJECT_MEMBER_VAULT_UNAUTHORIZED".
common::Result<std::filesystem::path, std::string> scoped_root(const std::string& vault_path,
                                                               const command::FsScope& scope);
// Canonical path of a member file under `root`. Errors: "PROJECT_MEMBER_PATH_REJECTED",
// "PROJECT_MEMBER_NOT_FOUND", "PROJECT_MEMBER_NOT_FILE".
common::Result<std::filesystem::path, std::string> authorized_file(const std::filesystem::path& root,
                                                                   std::string_view relative_path);
// The observation of a status already read (following links). The media library observes files
// the same way and shares this.
ProjectFileObservation observation_of(const struct stat& st);
// Errors: "PROJECT_MEMBER_IO_FAILED", "PROJECT_MEMBER_NOT_FILE".
common::Result<ProjectFileObservation, std::string> observation(const std::filesystem::path& path);
// The flag is read after opening and before every read, the final empty one included.
// Errors: "PROJECT_MEMBER_IO_FAILED", "PROJECT_MEMBER_CANCELLED".
common::Result<std::string, std::string> sha256_file(const std::filesystem::path& path,
                                                     const std::atomic<bool>& cancel);
// Observation, hash, observation; "PROJECT_MEMBER_SOURCE_CHANGED" when the two differ.
common::Result<ProjectMemberFingerprint, std::string> fingerprint(const std::filesystem::path& root,
                                                                  std::string_view relative_path,
                                                                  const std::atomic<bool>& cancel);
// One resolution per expectation, in input order. Errors also: "PROJECT_MEMBER_EXPECTATIONS_INVALID"
// (before any scan), "PROJECT_MEMBER_SCAN_LIMIT" (more than 50000 entries).
common::Result<std::vector<ProjectMemberBatchResolution>, std::string> resolve_hashes(
    const std::filesystem::path& root, const std::vector<ProjectMemberHashExpectation>& expectations,
    const std::atomic<bool>& cancel);

// Each path as `project_member_observe` would answer it, in input order; a path's failure is its
// own entry and never fails the batch.
std::vector<ProjectMemberObserved> observe_members(const std::filesystem::path& root,
                                                   const std::vector<std::string>& relative_paths);

// Each path as `fingerprint` would answer it, in input order, one after another with one cancel
// flag; a cancellation fails the whole batch with "PROJECT_MEMBER_CANCELLED" (no partial answer).
common::Result<std::vector<ProjectMemberFingerprinted>, std::string> fingerprint_members(
    const std::filesystem::path& root, const std::vector<std::string>& relative_paths,
    const std::atomic<bool>& cancel);

// "proj-" followed by letters, digits, "-" and "_", 5 to 160 characters in all.
bool is_valid_project_id(std::string_view project_id);

// The commands' operations: validation and registration on the caller's thread, file work as one
// blocking job; a job that fails abnormally answers "PROJECT_MEMBER_WORKER_FAILED".
common::Result<ProjectFileObservation, std::string> project_member_observe(command::AppHandle& app,
                                                                           const std::string& vault_path,
                                                                           const std::string& relative_path);
// Errors (the whole answer): "PROJECT_MEMBER_BATCH_TOO_LARGE" (more than 4096 paths, before any
// file work), the vault root check's.
common::Result<std::vector<ProjectMemberObserved>, std::string> project_member_observe_batch(
    command::AppHandle& app, const std::string& vault_path, const std::vector<std::string>& relative_paths);
// Errors (the whole answer): "PROJECT_MEMBER_BATCH_TOO_LARGE" (before the request registers),
// the request id's, the vault root check's, "PROJECT_MEMBER_CANCELLED".
common::Result<std::vector<ProjectMemberFingerprinted>, std::string> project_member_fingerprint_batch(
    ProjectMemberHashState& state, command::AppHandle& app, const std::string& vault_path,
    const std::vector<std::string>& relative_paths, const std::string& request_id);
common::Result<ProjectMemberFingerprint, std::string> project_member_fingerprint(ProjectMemberHashState& state,
                                                                                 command::AppHandle& app,
                                                                                 const std::string& vault_path,
                                                                                 const std::string& relative_path,
                                                                                 const std::string& request_id);
common::Result<std::vector<ProjectMemberBatchResolution>, std::string> project_member_resolve_hashes(
    ProjectMemberHashState& state, command::AppHandle& app, const std::string& vault_path,
    const std::vector<ProjectMemberHashExpectation>& expectations, const std::string& request_id);
bool project_member_cancel_hash(ProjectMemberHashState& state, const std::string& request_id);
// Publishes `<vault>/.quorvantis/projects/<project id>.yaml` whole. Errors:
// "PROJECT_MEMBER_PROJECT_ID_INVALID", "PROJECT_MEMBER_LEDGER_TOO_LARGE" (both before any file
// work), the vault root check's, "PROJECT_MEMBER_LEDGER_WRITE_FAILED".
common::Result<void, std::string> project_member_atomic_write_ledger(command::AppHandle& app,
                                                                     const std::string& vault_path,
                                                                     const std::string& project_id,
                                                                     const std::string& yaml);

}  // namespace project_member_identity
