// Vault authority sessions, guarded media paths, file observation, hashing and media commits.
//
// No media command takes a vault path from the page. The page holds an authority session (an
// opaque id the core maps to one vault root) and names files by vault-relative path; the guard
// here turns the pair into an absolute path that lies inside that root, or refuses it. Every
// other media module (the media state, the renderer, the catalog) reaches vault files only
// through `authority_root` and `authorized_path`.
//
// Invariants:
//   1. A guarded path is the stored root joined with the normalised relative path; no component
//      below the root is a symbolic link, and the canonical target (or, for a path that may not
//      exist yet, its nearest existing ancestor) lies component-wise under the root exactly as
//      stored, so a root stored through a link makes every path "outside".
//   2. Error texts of the guard carry the argument's label ("vaultRelativePath"), never the path.
//   3. The authority map and the hash registry each have one lock, held for one lookup or change
//      and never across file work; a lock left poisoned is used as it is.
//   4. A revoked session is fenced in the media state before its map entry goes, so no work of
//      the session is admitted once revocation has begun.
//
// Workload: a guard walk is one lstat per component plus one realpath, run per media command;
// hashes stream files of any size through one 1 MiB buffer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"
#include "vault/project_member_identity.hpp"

namespace command {
class AppHandle;
}
namespace common {
class Runtime;
}

namespace facet_foundation {

// ---- Error words ----

inline constexpr std::string_view authority_invalid = "FACET_VAULT_AUTHORITY_INVALID";
inline constexpr std::string_view authority_revoked = "FACET_VAULT_AUTHORITY_REVOKED";
inline constexpr std::string_view media_not_found = "FACET_MEDIA_NOT_FOUND";
inline constexpr std::string_view media_permission_denied = "FACET_MEDIA_PERMISSION_DENIED";
inline constexpr std::string_view media_path_rejected = "FACET_MEDIA_PATH_REJECTED";
inline constexpr std::string_view media_io_failed = "FACET_MEDIA_IO_FAILED";
inline constexpr std::string_view media_not_file = "FACET_MEDIA_NOT_FILE";
inline constexpr std::string_view media_request_invalid = "FACET_MEDIA_REQUEST_INVALID";
inline constexpr std::string_view media_request_conflict = "FACET_MEDIA_REQUEST_CONFLICT";
inline constexpr std::string_view media_source_changed = "FACET_MEDIA_SOURCE_CHANGED";
inline constexpr std::string_view media_cancelled = "FACET_MEDIA_CANCELLED";
inline constexpr std::string_view media_size_overflow = "FACET_MEDIA_SIZE_OVERFLOW";
inline constexpr std::string_view media_hash_worker_failed = "FACET_MEDIA_HASH_WORKER_FAILED";
inline constexpr std::string_view media_revoke_failed = "FACET_MEDIA_REVOKE_FAILED";
inline constexpr std::string_view media_batch_too_large = "FACET_MEDIA_BATCH_TOO_LARGE";

// Labels under which guarded paths are refused.
inline constexpr std::string_view label_vault_relative = "vaultRelativePath";
inline constexpr std::string_view label_staging = "stagingVaultRelativePath";
inline constexpr std::string_view label_final = "finalVaultRelativePath";

// ---- Authority sessions ----

// Session id to vault root. Nothing else is kept per session.
class FacetVaultAuthorityState {
 public:
  FacetVaultAuthorityState() = default;
  FacetVaultAuthorityState(const FacetVaultAuthorityState&) = delete;
  FacetVaultAuthorityState& operator=(const FacetVaultAuthorityState&) = delete;

  // A copy of the root stored for the id, or none.
  std::optional<std::filesystem::path> root_of(std::string_view session_id) const;
  // Puts the entry in place; the caller makes the id fresh.
  void insert(const std::string& session_id, std::filesystem::path root);
  // True when the map held the id.
  bool remove(std::string_view session_id);
  // Every session id whose stored root equals `root` exactly.
  std::vector<std::string> sessions_with_root(const std::filesystem::path& root) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::filesystem::path> roots_;  // guarded by mutex_
};

// The stored root of a session. Errors: "FACET_VAULT_AUTHORITY_INVALID" (id not an OpaqueId),
// "FACET_VAULT_AUTHORITY_REVOKED" (well formed, not in the map).
[[nodiscard]] common::Result<std::filesystem::path, std::string> authority_root(
    const FacetVaultAuthorityState& authorities, std::string_view session_id);

enum class PathMust { exist, may_be_missing };

// The guard: `root` joined with the normalised `relative_path` (not its canonical form), or
// "FACET_VAULT_AUTHORITY_INVALID" (root not an absolute existing folder) or one of the
// "VAULT_PATH_...: <label>" texts. Reads the file system; changes nothing.
[[nodiscard]] common::Result<std::filesystem::path, std::string> authorized_path(const std::filesystem::path& root,
                                                                                 std::string_view relative_path,
                                                                                 std::string_view label,
                                                                                 PathMust must);

// Folds a guard, authority or inspection error into "FACET_MEDIA_NOT_FOUND",
// "FACET_MEDIA_PERMISSION_DENIED", "FACET_MEDIA_PATH_REJECTED" or "FACET_MEDIA_IO_FAILED".
std::string stable_media_path_error(std::string_view error);

// Session and guard in one step, errors folded: what the media commands call.
[[nodiscard]] common::Result<std::filesystem::path, std::string> resolve_media_path(
    const FacetVaultAuthorityState& authorities, std::string_view session_id, std::string_view relative_path,
    PathMust must);

// ---- Observation and hashing ----

// The shared file observation record of the vault subsystem; equal only when all four values
// are equal, a null matching only a null. Here it travels in its camelCase form.
using FacetFileObservation = project_member_identity::ProjectFileObservation;

// The camelCase record {byteLength, modifiedNs, fileIdentity, changeToken}: all four keys
// required, the three texts nullable. Error: the reader's reason ("missing field `modifiedNs`").
[[nodiscard]] common::Result<FacetFileObservation, std::string> decode_observation(
    const nlohmann::ordered_json& value);
nlohmann::ordered_json encode_observation(const FacetFileObservation& observation);

// Follows links (the guard has refused links inside the vault). Errors: "FACET_MEDIA_IO_FAILED",
// "FACET_MEDIA_NOT_FILE".
[[nodiscard]] common::Result<FacetFileObservation, std::string> observe_path(const std::filesystem::path& path);

struct Sha256Digest {
  std::string hex;                // 64 lower-case hex digits, no prefix
  std::uint64_t byte_length = 0;  // bytes hashed
};

// Errors: "open <path>: <message>", "read <path>: <message>", "byte length overflow".
[[nodiscard]] common::Result<Sha256Digest, std::string> sha256_path(const std::filesystem::path& path);
// The flag is read before opening, before every read and after end of file. Errors:
// "FACET_MEDIA_CANCELLED", "FACET_MEDIA_IO_FAILED", "FACET_MEDIA_SIZE_OVERFLOW".
[[nodiscard]] common::Result<Sha256Digest, std::string> sha256_path_cancellable(const std::filesystem::path& path,
                                                                                const std::atomic<bool>& cancel);

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Active cancellable hashes, each with its session, and the cancels that came before their
// request (at most 256, oldest dropped first).
class FacetHashRequestState {
 public:
  static constexpr std::size_t max_early_cancels = 256;

  FacetHashRequestState() = default;
  FacetHashRequestState(const FacetHashRequestState&) = delete;
  FacetHashRequestState& operator=(const FacetHashRequestState&) = delete;

  // The request's flag, set already when it was cancelled early (that record is consumed).
  // Error: "FACET_MEDIA_REQUEST_CONFLICT" (the id is active; nothing changes).
  [[nodiscard]] common::Result<CancelFlag, std::string> register_request(const std::string& request_id,
                                                                         const std::string& session_id);
  void finish(std::string_view request_id);
  // True when an active request was cancelled; otherwise remembers the id once, false.
  bool cancel(const std::string& request_id);
  // Sets the flag of every active request of the session; entries stay until they finish.
  void cancel_authority(std::string_view session_id);

 private:
  struct Active {
    std::string session_id;
    CancelFlag flag;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Active> active_;  // guarded by mutex_
  std::deque<std::string> early_;                   // guarded by mutex_, oldest first
};

// ---- Revocation's view of the media state ----

// What revocation needs of the media state, which is built above this module. Both calls take
// an owner (a session id, any text).
class MediaOwnerFence {
 public:
  virtual ~MediaOwnerFence() = default;
  // From here on the media state refuses new work of the owner.
  virtual void fence_owner(const std::string& owner) = 0;
  // Cancels the owner's requests, drops its leases and returns once its work has drained.
  // Blocks: call it only on the blocking pool.
  virtual void revoke_owner_and_wait(const std::string& owner) = 0;
};

// ---- Commands ----

// A fresh 64-hex session id mapped to the canonical root before it is answered. Only a vault the
// application knows: an absolute path whose canonical form is an existing folder inside the
// file-access scope, not itself a hidden system folder, holding a readable vault identity
// (never created here). Else "FACET_VAULT_AUTHORITY_INVALID". File checks run on the blocking
// pool.
[[nodiscard]] common::Result<std::string, std::string> facet_vault_authority_open(
    FacetVaultAuthorityState& authorities, command::AppHandle& app, const std::string& shell_selected_vault_root);

// Steps 1 to 3 (fence, remove, cancel hashes) on the calling thread, then the drain on the
// blocking pool. True when the map held the session. Error: "FACET_MEDIA_REVOKE_FAILED" (the
// drain could not be joined; the fence and removal stay).
[[nodiscard]] common::Result<bool, std::string> facet_vault_authority_revoke(
    FacetVaultAuthorityState& authorities, FacetHashRequestState& requests,
    const std::shared_ptr<MediaOwnerFence>& media, common::Runtime& runtime, const std::string& session_id);

[[nodiscard]] common::Result<FacetFileObservation, std::string> facet_observe_file(
    const FacetVaultAuthorityState& authorities, const std::string& session_id,
    const std::string& vault_relative_path);

[[nodiscard]] common::Result<Sha256Digest, std::string> facet_sha256_file(
    const FacetVaultAuthorityState& authorities, const std::string& session_id,
    const std::string& vault_relative_path);

struct FacetCancellableSha256Result {
  Sha256Digest digest;
  FacetFileObservation observation_after;
};

[[nodiscard]] common::Result<FacetCancellableSha256Result, std::string> facet_sha256_file_cancellable(
    const FacetVaultAuthorityState& authorities, FacetHashRequestState& requests, common::Runtime& runtime,
    const std::string& session_id, const std::string& vault_relative_path, const std::string& request_id,
    const FacetFileObservation& expected_observation);

// Error: "FACET_MEDIA_REQUEST_INVALID".
[[nodiscard]] common::Result<bool, std::string> facet_cancel_sha256(FacetHashRequestState& requests,
                                                                    const std::string& request_id);

// Flushes the parent folder of `path`. Errors: "<path> has no parent",
// "sync directory <folder>: <message>".
[[nodiscard]] common::Result<void, std::string> sync_parent(const std::filesystem::path& path);

// Replaces a record below ".quorvantis/facet/" whole; any other path answers
// "VAULT_PATH_OUTSIDE_AUTHORITY: vaultRelativePath" before a folder is made.
[[nodiscard]] common::Result<void, std::string> facet_atomic_replace_text(
    const FacetVaultAuthorityState& authorities, const std::string& session_id,
    const std::string& vault_relative_path, std::string_view utf8_contents);

// One record of a batched replace, as the page names it.
struct RecordWrite {
  std::string vault_relative_path;
  std::string utf8_contents;
};

// The most records one batch may carry: a discovery checkpoint's worth of files.
inline constexpr std::size_t max_record_batch = 256;
// Records of one batch written at the same time.
inline constexpr std::size_t record_batch_writers = 8;

// A list of {`vaultRelativePath`, `utf8Contents`}; error: the reason text of an argument error.
[[nodiscard]] common::Result<std::vector<RecordWrite>, std::string> decode_record_writes(
    const nlohmann::ordered_json& value);

// Replaces each record as `facet_atomic_replace_text` would, and answers one result per record,
// in order, each the single command's answer (its error text included). A record's failure never
// stops the others. Each record is still written to a temporary file, flushed and renamed on its
// own; the folders are flushed once per folder after every record is published, so every record
// answered ok is durable when the call answers. Records naming the same file are written in
// batch order (the last one wins). File work runs on the blocking pool. Errors of the whole
// call, before anything is written: "FACET_MEDIA_BATCH_TOO_LARGE" (more than 256 records), the
// session's authority codes; "FACET_MEDIA_IO_FAILED" when the folder flush could not be run.
[[nodiscard]] common::Result<std::vector<common::Result<void, std::string>>, std::string>
facet_atomic_replace_text_batch(const FacetVaultAuthorityState& authorities, common::Runtime& runtime,
                                const std::string& session_id, const std::vector<RecordWrite>& records);

enum class CommitDisposition { created, idempotent_existing };
std::string_view disposition_text(CommitDisposition disposition);

// Publishes the staging file under the final name exactly once, by hard link, and only with the
// expected content.
[[nodiscard]] common::Result<CommitDisposition, std::string> facet_commit_media_exclusive(
    const FacetVaultAuthorityState& authorities, const std::string& session_id,
    const std::string& staging_vault_relative_path, const std::string& final_vault_relative_path,
    const std::string& expected_sha256);

}  // namespace facet_foundation
