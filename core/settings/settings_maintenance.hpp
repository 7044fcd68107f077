// The crash-safe journal of long-running settings maintenance, owned by one main-window runtime.
//
// Once per installation the journal keeps every maintenance operation as one receipt; all
// receipts live in one envelope file (`receipts.v1.json`) that every commit replaces as a whole,
// next to the installation manifest (`installation.v1.json`) and the empty `owner.lock`, in
// `<application data>/settings/maintenance`. The UI's coordinator decides what receipts say; the
// core only decides whether a proposed envelope is well formed and may follow the stored one.
//
// Invariants:
//   1. A journal file is read only when it is a regular file reached without a final symbolic
//      link and holds at most 1 MiB; it is decoded strictly (no unknown or repeated key), so a
//      torn or planted file is refused with its code, never half read.
//   2. A file is only ever replaced by a durable write (flushed temporary file, rename, folder
//      flush) and read back afterwards: the answer of a commit is what the disk holds.
//   3. Within the process at most one `LiveOwner` exists (the "main" window and its current
//      runtime epoch); across processes the owner holds a flock on `owner.lock` taken without
//      waiting, so a second process answers "owner-busy" instead of queueing.
//   4. Every integer of a record stays at most 2^53 - 1, so the page holds it exactly.
//
// Every failure is one of the eleven bare kebab-case codes below; the UI knows exactly this set.
//
// Owner states (per process), and the call that moves between them:
//   no owner --settings_maintenance_acquire_owner--> owned (main, epoch)
//   owned (main, e1) --settings_maintenance_acquire_owner(e2)--> owned (main, e2)
//   owned --settings_maintenance_release_owner--> no owner   (or the process ends)
// Journal store states: missing --initialize_store--> manifest "initializing" --> "initialized".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/durable_write.hpp"
#include "common/file_lock.hpp"
#include "common/poison_mutex.hpp"
#include "common/result.hpp"

namespace settings_maintenance {

// Error codes, each the whole error value of a command.
inline constexpr const char* owner_busy = "owner-busy";
inline constexpr const char* owner_stale = "owner-stale";
inline constexpr const char* invalid_payload = "invalid-payload";
inline constexpr const char* receipt_store_missing = "receipt-store-missing";
inline constexpr const char* receipt_store_corrupt = "receipt-store-corrupt";
inline constexpr const char* receipt_store_unreadable = "receipt-store-unreadable";
inline constexpr const char* receipt_version_unsupported = "receipt-version-unsupported";
inline constexpr const char* permission_denied = "permission-denied";
inline constexpr const char* revision_conflict = "revision-conflict";
inline constexpr const char* receipt_write_failed = "receipt-write-failed";
inline constexpr const char* receipt_verification_failed = "receipt-verification-failed";

using Code = std::string;

inline constexpr std::string_view installation_schema = "quorvantis.settings-maintenance-installation";
inline constexpr std::string_view receipts_schema = "quorvantis.settings-maintenance-receipts";
inline constexpr std::string_view installation_file = "installation.v1.json";
inline constexpr std::string_view receipts_file = "receipts.v1.json";
inline constexpr std::string_view owner_lock_file = "owner.lock";
inline constexpr std::string_view main_window_label = "main";

inline constexpr std::uint64_t max_safe_integer = 9007199254740991ULL;  // 2^53 - 1
inline constexpr std::size_t max_file_bytes = 1048576;                  // 1 MiB
inline constexpr std::size_t max_receipts = 160;
inline constexpr std::size_t max_active_receipts = 32;
inline constexpr std::size_t max_terminal_receipts = 128;

// Receipt statuses; the first three are active, the last three terminal.
inline constexpr std::string_view status_queued = "queued";
inline constexpr std::string_view status_running = "running";
inline constexpr std::string_view status_reconciling = "reconciling";
inline constexpr std::string_view status_succeeded = "succeeded";
inline constexpr std::string_view status_failed = "failed";
inline constexpr std::string_view status_interrupted = "interrupted";

enum class ReceiptStoreState {
  initializing,  // the first envelope is not yet durable
  initialized,
};

struct InstallationManifest {
  std::string schema;
  std::uint32_t schema_version = 1;
  std::string installation_authority_id;  // a UUID, compared byte for byte as stored
  ReceiptStoreState receipt_store_state = ReceiptStoreState::initializing;
  bool operator==(const InstallationManifest&) const = default;
};

struct MaintenanceProgress {
  std::string phase_code;  // identifier rule
  std::uint64_t completed_units = 0;
  std::uint64_t total_units = 0;  // at least completed_units
  bool operator==(const MaintenanceProgress&) const = default;
};

struct MaintenanceResult {
  std::string code;  // identifier rule
  bool retryable = false;
  bool reconciled = false;  // settled for a receipt left behind by an earlier runtime
  bool operator==(const MaintenanceResult&) const = default;
};

// Text fields hold what was decoded; validate_envelope judges them. Keeping scope, status and
// cancel policy as text lets a proposed envelope with an unknown status fail as "invalid-payload"
// rather than as an argument error.
struct MaintenanceReceipt {
  std::string operation_id;                      // UUID, unique in the envelope
  std::string runtime_epoch;                     // UUID of the runtime that created it
  std::uint64_t context_generation = 0;          // 0 for device scope, at least 1 for vault scope
  std::string scope;                             // "device" or "vault"
  std::optional<std::string> expected_vault_id;  // UUID for vault scope, none for device scope
  std::string setting_id;
  std::string target_kind;
  std::string command_semantic_key;
  std::string status;
  std::string cancel_policy;  // "cancellable" or "critical"
  std::uint64_t created_sequence = 1;
  std::uint64_t updated_sequence = 1;   // at least created_sequence
  std::uint64_t created_at_ms = 0;      // Unix milliseconds from the UI's clock
  std::uint64_t updated_at_ms = 0;      // at least created_at_ms
  std::optional<std::string> retry_of;  // operation id of the terminal receipt it retries
  std::optional<MaintenanceProgress> progress;
  std::optional<MaintenanceResult> result;  // present exactly for terminal statuses
  bool operator==(const MaintenanceReceipt&) const = default;
};

struct MaintenanceReceiptEnvelope {
  std::string schema;
  std::uint32_t schema_version = 1;
  std::string installation_authority_id;
  std::uint64_t revision = 0;       // every commit adds exactly 1
  std::uint64_t next_sequence = 1;  // next unused sequence number
  std::vector<MaintenanceReceipt> receipts;
  bool operator==(const MaintenanceReceiptEnvelope&) const = default;
};

struct MaintenanceOwnerResponse {
  std::string status = "acquired";
  std::string installation_authority_id;
  MaintenanceReceiptEnvelope envelope;  // as read from disk at the time of the answer
};

// --- Text rules -----------------------------------------------------------------------------

// 1 to 64 bytes of [a-z0-9-], the first a lower-case letter.
bool identifier(std::string_view text);
// 1 to 160 bytes of "."-separated segments, each [a-z][A-Za-z0-9]*.
bool setting_id(std::string_view text);
// Any standard UUID text form; version and variant are not checked. Error: "invalid-payload".
[[nodiscard]] common::Result<void, Code> validate_uuid(std::string_view text);
bool is_active_status(std::string_view status);
bool is_terminal_status(std::string_view status);

// --- Records and their JSON form --------------------------------------------------------------

MaintenanceReceiptEnvelope empty_envelope(std::string installation_authority_id);
InstallationManifest manifest(std::string installation_authority_id, ReceiptStoreState state);

// Strict decoders: the whole value must be the record; unknown and repeated keys are refused;
// only `expectedVaultId`, `retryOf`, `progress` and `result` may be missing (read as null). The
// error is a reason in the dispatcher's wording ("missing field `status`").
[[nodiscard]] common::Result<MaintenanceReceiptEnvelope, std::string> decode_envelope(
    const nlohmann::ordered_json& value);
[[nodiscard]] common::Result<InstallationManifest, std::string> decode_manifest(
    const nlohmann::ordered_json& value);
// Every key present, in record order, absent optionals as null.
nlohmann::ordered_json encode_envelope(const MaintenanceReceiptEnvelope& envelope);
nlohmann::ordered_json encode_manifest(const InstallationManifest& manifest);
nlohmann::ordered_json encode_owner_response(const MaintenanceOwnerResponse& response);

// --- Files ----------------------------------------------------------------------------------

// "permission-denied" for EACCES or EPERM, else the fallback.
Code map_io(int sys_errno, const char* fallback);
// Creates one directory level (0777 before the umask, then 0700); an existing one keeps its mode.
// The entry itself must be a directory, never a link to one: else "receipt-store-unreadable".
[[nodiscard]] common::Result<void, Code> ensure_directory(const std::filesystem::path& path);
// true: a regular file; false: missing; a link or any other type: "receipt-store-unreadable".
[[nodiscard]] common::Result<bool, Code> path_kind(const std::filesystem::path& path);
// The bytes of a regular file of at most 1 MiB, read without following a final link. Missing:
// "receipt-store-missing"; larger: "receipt-store-corrupt"; unreadable or a link:
// "receipt-store-unreadable".
[[nodiscard]] common::Result<std::string, Code> read_bounded(const std::filesystem::path& path);
// read_bounded, strict decoding, then the schema, version and id checks in that order.
[[nodiscard]] common::Result<InstallationManifest, Code> read_manifest(const std::filesystem::path& path);
// read_bounded, strict decoding and validate_envelope with the expected id. Every failure is
// "receipt-store-corrupt" except "receipt-version-unsupported" and the read codes.
[[nodiscard]] common::Result<MaintenanceReceiptEnvelope, Code> read_envelope(
    const std::filesystem::path& path, std::string_view expected_installation_id);
// The validity rules of one envelope; the first failed rule answers.
[[nodiscard]] common::Result<void, Code> validate_envelope(const MaintenanceReceiptEnvelope& envelope,
                                                           std::string_view expected_installation_id);

// Tests only: fails the durable write at this step as if its system call had failed.
using WriteFault = std::optional<common::durable::Step>;

// Durable write of the envelope's JSON form and a line feed to `directory / target_name` through
// ".maintenance.<uuid>.tmp". More than 1 MiB: "invalid-payload" before anything exists on disk.
// Without `replace` an existing target fails the write with "receipt-write-failed".
[[nodiscard]] common::Result<void, Code> atomic_write(const std::filesystem::path& directory,
                                                      std::string_view target_name,
                                                      const MaintenanceReceiptEnvelope& envelope, bool replace,
                                                      WriteFault fault = {});
// Durable write without replace, then read back: any difference is
// "receipt-verification-failed".
[[nodiscard]] common::Result<void, Code> publish_envelope_exact(const std::filesystem::path& directory,
                                                                std::string_view target_name,
                                                                const MaintenanceReceiptEnvelope& envelope);
[[nodiscard]] common::Result<void, Code> publish_manifest_exact(const std::filesystem::path& directory,
                                                                std::string_view target_name,
                                                                const InstallationManifest& manifest,
                                                                bool replace);

// --- Store and transitions ------------------------------------------------------------------

struct InitializedStore {
  std::string installation_authority_id;
  MaintenanceReceiptEnvelope envelope;
};

// Brings the journal in `directory` to "initialized", completing an initialisation that a crash
// interrupted; any other inconsistency between the two files is reported, never repaired.
[[nodiscard]] common::Result<InitializedStore, Code> initialize_store(const std::filesystem::path& directory);

// Whether `proposed` (already valid) may follow `stored` for the owner runtime
// `owner_runtime_epoch`. Error: "invalid-payload".
[[nodiscard]] common::Result<void, Code> validate_transition(const MaintenanceReceiptEnvelope& stored,
                                                             const MaintenanceReceiptEnvelope& proposed,
                                                             std::string_view owner_runtime_epoch);

// --- The service ----------------------------------------------------------------------------

struct LiveOwner {
  std::string window_label;   // always "main"
  std::string runtime_epoch;  // replaced when the same window acquires again
  std::string installation_authority_id;
  std::filesystem::path directory;
  common::FileLock lock;  // holds the flock on owner.lock until release or process end
};

// The long-lived service: at most one owner of the journal in this process. Created empty, with
// no owner; touches no file until the first acquisition. Its lock is held for the whole of each
// command, file work included, and once poisoned stays poisoned for the life of the process.
class SettingsMaintenanceState {
 public:
  SettingsMaintenanceState();
  ~SettingsMaintenanceState();
  SettingsMaintenanceState(const SettingsMaintenanceState&) = delete;
  SettingsMaintenanceState& operator=(const SettingsMaintenanceState&) = delete;

  // Callers have passed validate_runtime. `data_root` is consulted only when no owner exists.
  [[nodiscard]] common::Result<MaintenanceOwnerResponse, Code> acquire_owner(
      std::string_view window_label, std::string_view runtime_epoch,
      const common::Result<std::filesystem::path, std::string>& data_root);
  [[nodiscard]] common::Result<MaintenanceOwnerResponse, Code> read_receipts(std::string_view window_label,
                                                                             std::string_view runtime_epoch);
  [[nodiscard]] common::Result<MaintenanceReceiptEnvelope, Code> commit_receipts(
      std::string_view window_label, std::string_view runtime_epoch, std::uint64_t base_revision,
      const MaintenanceReceiptEnvelope& proposed);
  [[nodiscard]] common::Result<void, Code> release_owner(std::string_view window_label,
                                                         std::string_view runtime_epoch);

  // Tests only: as if a holder had failed inside a command.
  void poison_for_test() { mutex_.poison_for_test(); }

 private:
  using Guard = common::PoisonMutex::Guard;
  [[nodiscard]] common::Result<void, Code> check_owner_locked(const Guard&, std::string_view window_label,
                                                              std::string_view runtime_epoch) const;

  common::PoisonMutex mutex_;
  std::optional<LiveOwner> owner_;  // guarded by mutex_
};

// --- The four commands ----------------------------------------------------------------------

// Run first by every command, before the service lock: a window other than "main" gets
// "owner-busy" whatever it sends; then the epoch must be a UUID ("invalid-payload").
[[nodiscard]] common::Result<void, Code> validate_runtime(std::string_view runtime_epoch,
                                                          std::string_view window_label);

[[nodiscard]] common::Result<MaintenanceOwnerResponse, Code> settings_maintenance_acquire_owner(
    SettingsMaintenanceState& state, std::string_view window_label, std::string_view runtime_epoch,
    const common::Result<std::filesystem::path, std::string>& data_root);
[[nodiscard]] common::Result<MaintenanceOwnerResponse, Code> settings_maintenance_read_receipts(
    SettingsMaintenanceState& state, std::string_view window_label, std::string_view runtime_epoch);
[[nodiscard]] common::Result<MaintenanceReceiptEnvelope, Code> settings_maintenance_commit_receipts(
    SettingsMaintenanceState& state, std::string_view window_label, std::string_view runtime_epoch,
    std::uint64_t base_revision, const MaintenanceReceiptEnvelope& envelope);
[[nodiscard]] common::Result<void, Code> settings_maintenance_release_owner(SettingsMaintenanceState& state,
                                                                            std::string_view window_label,
                                                                            std::string_view runtime_epoch);

}  // namespace settings_maintenance
