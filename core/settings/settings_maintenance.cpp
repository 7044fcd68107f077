// The maintenance journal: strict records, bounded reads, durable writes, the owner and commits.
//
// The workload is small and rare (a handful of operations per installation, envelopes of at most
// 160 receipts) but every step must survive a crash and refuse what it does not understand, so
// each read is bounded and strict, each write is flushed and read back, and nothing is repaired
// silently: a state the rules do not allow is reported with its code and left for the user.
#include "settings/settings_maintenance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/control_file.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"

namespace settings_maintenance {
namespace {

namespace fs = std::filesystem;
using common::err;
using common::json::Value;

// Both limits count bytes. The rules that use them accept ASCII characters alone, so for valid
// text bytes and characters are the same number.
constexpr std::size_t max_identifier_bytes = 64;
constexpr std::size_t max_setting_id_bytes = 160;
// These texts are written into the journal files. Changing one would make files that already hold
// the old text fail validation and be reported as corrupt.
constexpr std::string_view scope_device = "device";
constexpr std::string_view scope_vault = "vault";
constexpr std::string_view policy_cancellable = "cancellable";
constexpr std::string_view policy_critical = "critical";
constexpr std::string_view state_initializing = "initializing";
constexpr std::string_view state_initialized = "initialized";

common::Err<Code> fail(const char* code) { return err(Code(code)); }

// Upper bound for the journal's counters, sequence numbers and timestamps. Decoding accepts any
// 64-bit value, so this has to be asked separately.
bool is_safe(std::uint64_t value) { return value <= max_safe_integer; }

// Plain ASCII ranges, so the answer does not depend on the locale and a negative `char` is simply
// outside them.
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// --- Strict record reading ------------------------------------------------------------------

// Reads the fields of one JSON object, remembering the first problem so a decoder can read every
// field in a row and ask once at the end. Reasons use the dispatcher's wording.
class RecordReader {
 public:
  // Checks the object as a whole before any field is read: its type, then repeated keys, then
  // unknown keys. Once one of these has set the error, the reading methods return empty values
  // without looking at the object. The key list is needed here alone and is not kept.
  RecordReader(const Value& object, std::string_view record, const std::vector<std::string_view>& keys)
      : object_(object) {
    if (!object.is_object()) {
      error_ = common::json::invalid_type(object, "struct " + std::string(record));
      return;
    }
    if (auto repeated = common::json::first_repeated_key(object)) {
      error_ = "duplicate field `" + *repeated + "`";
      return;
    }
    if (auto unknown = common::json::first_unknown_key(object, keys)) {
      std::string expected;
      // Builds a list such as `code`, `retryable`, `reconciled`, each name in backquotes, in the
      // order the decoder gave them.
      for (std::size_t key_idx = 0; key_idx < keys.size(); ++key_idx) {
        expected += (key_idx == 0 ? "`" : ", `") + std::string(keys[key_idx]) + "`";
      }
      error_ = "unknown field `" + *unknown + "`, expected one of " + expected;
    }
  }

  // Must be asked after the last read and before the decoded record is used; until then a failed
  // field looks like an ordinary empty text, zero or false.
  const std::optional<std::string>& error() const { return error_; }

  std::string text(std::string_view key) { return read(key, common::json::read_string); }
  std::uint32_t u32(std::string_view key) { return read(key, common::json::read_u32); }
  std::uint64_t u64(std::string_view key) { return read(key, common::json::read_u64); }
  bool boolean(std::string_view key) { return read(key, common::json::read_bool); }

  // Missing and null both give no value. A value of the wrong type gives an empty text instead,
  // but it also records an error, so the decoder discards the record.
  std::optional<std::string> optional_text(std::string_view key) {
    const Value* value = optional_value(key);
    if (value == nullptr) return std::nullopt;
    return take(common::json::read_string(*value));
  }

  // The raw value of a required key, or null after recording "missing field".
  const Value* required_value(std::string_view key) {
    if (error_) return nullptr;
    const Value* value = common::json::find_last(object_, key);
    if (value == nullptr) error_ = "missing field `" + std::string(key) + "`";
    return value;
  }
  // The raw value of a key that may be missing or null; null pointer for both.
  const Value* optional_value(std::string_view key) {
    if (error_) return nullptr;
    const Value* value = common::json::find_last(object_, key);
    if (value == nullptr || value->is_null()) return nullptr;
    return value;
  }
  // Keeps the first reason and ignores later ones, so the message names the earliest problem in
  // reading order.
  void record_error(std::string reason) {
    if (!error_) error_ = std::move(reason);
  }

 private:
  // Reads a required field: the lookup records a missing key, the reader function judges the type.
  // The default value returned after a failure merely lets the decoder carry on to its final error
  // check.
  template <typename T>
  T read(std::string_view key, common::Result<T, std::string> (*reader)(const Value&)) {
    const Value* value = required_value(key);
    if (value == nullptr) return T{};
    return take(reader(*value));
  }
  // Unwraps a reader's answer, or moves its reason into the shared error and returns a default.
  template <typename T>
  T take(common::Result<T, std::string> read) {
    if (read.ok()) return std::move(read).value();
    record_error(std::move(read).error());
    return T{};
  }

  // Held by reference, so the JSON value must outlive the reader. The decoders keep to this by
  // using the reader as a local beside their own parameter.
  const Value& object_;
  std::optional<std::string> error_;
};

// Settles field names and types alone. That the completed units do not exceed the total is a
// matter for `receipt_is_valid`.
common::Result<MaintenanceProgress, std::string> decode_progress(const Value& value) {
  RecordReader reader(value, "MaintenanceProgress", {"phaseCode", "completedUnits", "totalUnits"});
  MaintenanceProgress progress;
  progress.phase_code = reader.text("phaseCode");
  progress.completed_units = reader.u64("completedUnits");
  progress.total_units = reader.u64("totalUnits");
  if (reader.error()) return err(*reader.error());
  return progress;
}

common::Result<MaintenanceResult, std::string> decode_result(const Value& value) {
  RecordReader reader(value, "MaintenanceResult", {"code", "retryable", "reconciled"});
  MaintenanceResult result;
  result.code = reader.text("code");
  result.retryable = reader.boolean("retryable");
  result.reconciled = reader.boolean("reconciled");
  if (reader.error()) return err(*reader.error());
  return result;
}

// The strict key list makes a receipt with any extra field fail, so a new field has to be added to
// this list, to the reads below, to `encode_receipt` and, if it must stay fixed, to
// `same_fixed_fields`.
common::Result<MaintenanceReceipt, std::string> decode_receipt(const Value& value) {
  RecordReader reader(value, "MaintenanceReceipt",
                      {"operationId", "runtimeEpoch", "contextGeneration", "scope", "expectedVaultId", "settingId",
                       "targetKind", "commandSemanticKey", "status", "cancelPolicy", "createdSequence",
                       "updatedSequence", "createdAtMs", "updatedAtMs", "retryOf", "progress", "result"});
  MaintenanceReceipt receipt;
  receipt.operation_id = reader.text("operationId");
  receipt.runtime_epoch = reader.text("runtimeEpoch");
  receipt.context_generation = reader.u64("contextGeneration");
  receipt.scope = reader.text("scope");
  receipt.expected_vault_id = reader.optional_text("expectedVaultId");
  receipt.setting_id = reader.text("settingId");
  receipt.target_kind = reader.text("targetKind");
  receipt.command_semantic_key = reader.text("commandSemanticKey");
  receipt.status = reader.text("status");
  receipt.cancel_policy = reader.text("cancelPolicy");
  receipt.created_sequence = reader.u64("createdSequence");
  receipt.updated_sequence = reader.u64("updatedSequence");
  receipt.created_at_ms = reader.u64("createdAtMs");
  receipt.updated_at_ms = reader.u64("updatedAtMs");
  receipt.retry_of = reader.optional_text("retryOf");
  // `optional_value` returns null once an error is recorded, so the nested record is not decoded
  // after an earlier problem. A reason from inside the nested record becomes the reason for the
  // whole receipt.
  if (const Value* progress = reader.optional_value("progress")) {
    auto decoded = decode_progress(*progress);
    if (decoded.ok()) {
      receipt.progress = std::move(decoded).value();
    } else {
      reader.record_error(std::move(decoded).error());
    }
  }
  if (const Value* result = reader.optional_value("result")) {
    auto decoded = decode_result(*result);
    if (decoded.ok()) {
      receipt.result = std::move(decoded).value();
    } else {
      reader.record_error(std::move(decoded).error());
    }
  }
  if (reader.error()) return err(*reader.error());
  return receipt;
}

// Writes each key the decoder knows, so that decoding the output gives back the same receipt. The
// read-back comparisons after each write rest on this.
Value encode_receipt(const MaintenanceReceipt& receipt) {
  auto text_or_null = [](const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); };
  Value out = Value::object();
  out["operationId"] = receipt.operation_id;
  out["runtimeEpoch"] = receipt.runtime_epoch;
  out["contextGeneration"] = receipt.context_generation;
  out["scope"] = receipt.scope;
  out["expectedVaultId"] = text_or_null(receipt.expected_vault_id);
  out["settingId"] = receipt.setting_id;
  out["targetKind"] = receipt.target_kind;
  out["commandSemanticKey"] = receipt.command_semantic_key;
  out["status"] = receipt.status;
  out["cancelPolicy"] = receipt.cancel_policy;
  out["createdSequence"] = receipt.created_sequence;
  out["updatedSequence"] = receipt.updated_sequence;
  out["createdAtMs"] = receipt.created_at_ms;
  out["updatedAtMs"] = receipt.updated_at_ms;
  out["retryOf"] = text_or_null(receipt.retry_of);
  if (receipt.progress) {
    Value progress = Value::object();
    progress["phaseCode"] = receipt.progress->phase_code;
    progress["completedUnits"] = receipt.progress->completed_units;
    progress["totalUnits"] = receipt.progress->total_units;
    out["progress"] = std::move(progress);
  } else {
    // An absent record is written as null, not left out; the decoder treats the two alike.
    out["progress"] = nullptr;
  }
  if (receipt.result) {
    Value result = Value::object();
    result["code"] = receipt.result->code;
    result["retryable"] = receipt.result->retryable;
    result["reconciled"] = receipt.result->reconciled;
    out["result"] = std::move(result);
  } else {
    out["result"] = nullptr;
  }
  return out;
}

// --- Receipt rules --------------------------------------------------------------------------

bool receipt_is_valid(const MaintenanceReceipt& receipt) {
  // The rules one receipt must meet on its own, without regard to its neighbours. The answer is a
  // bare yes or no, because `validate_envelope` gives one code for any breach.
  if (!validate_uuid(receipt.operation_id).ok() || !validate_uuid(receipt.runtime_epoch).ok()) {
    return false;
  }
  if (receipt.retry_of && !validate_uuid(*receipt.retry_of).ok()) return false;

  for (std::uint64_t value : {receipt.context_generation, receipt.created_sequence, receipt.updated_sequence,
                              receipt.created_at_ms, receipt.updated_at_ms}) {
    if (!is_safe(value)) return false;
  }
  // Sequence numbers start at 1, matching the first `next_sequence` of an empty envelope. Equal
  // created and updated values are allowed, as a receipt that has not changed since its creation
  // has both the same.
  if (receipt.created_sequence < 1 || receipt.updated_sequence < receipt.created_sequence ||
      receipt.updated_at_ms < receipt.created_at_ms) {
    return false;
  }

  if (!setting_id(receipt.setting_id) || !identifier(receipt.target_kind) ||
      !identifier(receipt.command_semantic_key)) {
    return false;
  }
  if (receipt.cancel_policy != policy_critical && receipt.cancel_policy != policy_cancellable) {
    return false;
  }

  // Scope decides two other fields. A vault receipt needs a vault id and a context generation of
  // at least 1; a device receipt must have generation 0 and no vault id at all. Any other scope is
  // refused.
  if (receipt.scope == scope_vault) {
    if (!receipt.expected_vault_id || !validate_uuid(*receipt.expected_vault_id).ok() ||
        receipt.context_generation < 1) {
      return false;
    }
  } else if (receipt.scope == scope_device) {
    if (receipt.context_generation != 0 || receipt.expected_vault_id) return false;
  } else {
    return false;
  }

  // Status decides what may be attached. A queued receipt has neither progress nor result, a
  // running or reconciling one may have progress, and a finished one must have a result and may
  // keep its last progress. The final branch refuses unknown statuses, which `validate_envelope`
  // relies on when it counts.
  if (receipt.status == status_queued) {
    if (receipt.result || receipt.progress) return false;
  } else if (receipt.status == status_running || receipt.status == status_reconciling) {
    if (receipt.result) return false;
  } else if (is_terminal_status(receipt.status)) {
    if (!receipt.result) return false;
  } else {
    return false;
  }

  // Progress of 0 out of 0 passes, as does 4 out of 4; 5 out of 4 does not.
  if (receipt.progress) {
    const MaintenanceProgress& progress = *receipt.progress;
    if (!identifier(progress.phase_code) || !is_safe(progress.completed_units) || !is_safe(progress.total_units) ||
        progress.completed_units > progress.total_units) {
      return false;
    }
  }
  if (receipt.result && !identifier(receipt.result->code)) return false;
  return true;
}

// The fields a changed active receipt must keep.
bool same_fixed_fields(const MaintenanceReceipt& before, const MaintenanceReceipt& after) {
  // Leaves out the status, the updated sequence and time, the progress and the result, which are
  // the parts a commit may change. The operation id is not compared because the caller has already
  // matched the two receipts by it.
  return before.runtime_epoch == after.runtime_epoch && before.context_generation == after.context_generation &&
         before.scope == after.scope && before.expected_vault_id == after.expected_vault_id &&
         before.setting_id == after.setting_id && before.target_kind == after.target_kind &&
         before.command_semantic_key == after.command_semantic_key &&
         before.cancel_policy == after.cancel_policy && before.created_sequence == after.created_sequence &&
         before.created_at_ms == after.created_at_ms && before.retry_of == after.retry_of;
}

// Whether a retry names the same command on the same target as the receipt it retries.
bool same_command(const MaintenanceReceipt& retried, const MaintenanceReceipt& retry) {
  // The runtime epoch and context generation are left out on purpose of the comparison, so a retry
  // can be made by a later runtime than the one that ran the first attempt. The cancel policy is
  // not compared either.
  return retried.setting_id == retry.setting_id && retried.scope == retry.scope &&
         retried.expected_vault_id == retry.expected_vault_id && retried.target_kind == retry.target_kind &&
         retried.command_semantic_key == retry.command_semantic_key;
}

// A receipt of the owning runtime runs and finishes; one left by an earlier runtime can only be
// settled, and a running one must pass through "reconciling" first so that the UI records that
// its outcome was reconstructed rather than observed.
bool status_move_allowed(bool owned_by_caller, std::string_view from, std::string_view to) {
  // A queued receipt cannot jump straight to succeeded or failed; it has to be committed as
  // running first. Running to running is allowed so that progress can be saved.
  if (owned_by_caller) {
    if (from == status_queued) return to == status_running || to == status_interrupted;
    if (from == status_running) {
      return to == status_running || to == status_succeeded || to == status_failed || to == status_interrupted;
    }
    return false;
  }
  // Example: a receipt left running by epoch A is found by epoch B. One commit moves it to
  // reconciling and a second to interrupted; going from running to interrupted in one commit is
  // refused. A queued receipt had not started, so it may go to interrupted directly.
  if (from == status_queued) return to == status_interrupted;
  if (from == status_running) return to == status_reconciling;
  if (from == status_reconciling) return to == status_reconciling || to == status_interrupted;
  return false;
}

// --- Files ----------------------------------------------------------------------------------

common::Result<void, Code> write_durably(const fs::path& directory, std::string_view target_name,
                                         const std::string& bytes, bool replace, WriteFault fault) {
  // Common path for both journal files. With `replace` false an existing target makes the write
  // fail instead of being overwritten, which is what the first publication of a file needs.
  common::durable::WriteOptions options;
  options.publish = replace ? common::durable::Publish::replace : common::durable::Publish::create_only;
  // The random part keeps a temporary file left behind by a crash from blocking the next write.
  options.fixed_temp_name = ".maintenance." + common::ids::uuid_v4() + ".tmp";
  // Created 0600 directly rather than 0666 then chmod: the same file under the usual umasks,
  // without a window in which the receipts are readable by others.
  options.mode = 0600;
  options.inject_failure_at = fault;
  auto written = common::durable::write_file(directory / target_name, bytes, options);
  if (written.ok()) return {};
  // A permission problem is told apart only when the temporary file cannot be created. Failures in
  // later steps give the general write code whatever their errno was.
  if (written.error().step == common::durable::Step::create_temp) {
    return err(map_io(written.error().sys_errno, receipt_write_failed));
  }
  return fail(receipt_write_failed);
}

// The size is checked after the newline is added and against the same limit that `read_bounded`
// uses, so a file too large to be read again is refused before anything is written.
common::Result<std::string, Code> serialise_for_file(const Value& record) {
  auto text = common::json::dump(record);
  if (!text.ok()) return fail(receipt_write_failed);
  std::string bytes = std::move(text).value();
  bytes.push_back('\n');
  if (bytes.size() > max_file_bytes) return fail(invalid_payload);
  return bytes;
}

// Passes no fault point, unlike `atomic_write`, so a fault can be injected into envelope writes
// but not into manifest writes.
common::Result<void, Code> write_manifest(const fs::path& directory, std::string_view target_name,
                                          const InstallationManifest& manifest, bool replace) {
  auto bytes = serialise_for_file(encode_manifest(manifest));
  if (!bytes.ok()) return err(std::move(bytes).error());
  return write_durably(directory, target_name, bytes.value(), replace, std::nullopt);
}

// Makes sure the lock file exists, then tries to lock it. The returned lock has to be kept for as
// long as the journal is owned, since it is what holds off other processes.
common::Result<common::FileLock, Code> open_owner_lock(const fs::path& directory) {
  const fs::path path = directory / owner_lock_file;
  auto kind = path_kind(path);
  if (!kind.ok()) return err(std::move(kind).error());
  if (!kind.value()) {
    // O_EXCL makes this call create the file or fail, and O_NOFOLLOW keeps it from going through a
    // symbolic link. The descriptor serves for creation alone; `FileLock` is given the path
    // afterwards.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // EEXIST: another process created it between the two calls; locking it decides who owns.
    if (fd < 0 && errno != EEXIST) return err(map_io(errno, receipt_store_unreadable));
    if (fd >= 0) {
      // The mode passed to `open` is narrowed by the umask, so the exact mode is set afterwards.
      // Its errno is saved at once because `close` may overwrite it.
      const bool mode_set = ::fchmod(fd, 0600) == 0;
      const int mode_errno = errno;
      ::close(fd);
      if (!mode_set) return err(map_io(mode_errno, receipt_store_unreadable));
      // A new directory entry is not durable until the directory itself is synced.
      if (!common::durable::sync_directory(directory).ok()) return fail(receipt_store_unreadable);
    }
  }
  // A single attempt, because the acquire command is synchronous: if another process holds the
  // lock, the caller gets `owner_busy` at once instead of waiting.
  auto lock = common::FileLock::acquire(path, common::LockWait::try_once);
  if (lock.ok()) return std::move(lock).value();
  switch (lock.error().kind) {
    case common::LockErrorKind::busy: return fail(owner_busy);
    case common::LockErrorKind::open_failed: return err(map_io(lock.error().sys_errno, receipt_store_unreadable));
    case common::LockErrorKind::lock_failed: break;
  }
  return fail(receipt_store_unreadable);
}

// Reads the envelope from disk on each call instead of keeping a copy in memory, so the answer is
// what the file holds now and has passed full validation. The response's `status` keeps its
// default.
common::Result<MaintenanceOwnerResponse, Code> owner_response(const LiveOwner& owner) {
  auto envelope = read_envelope(owner.directory / receipts_file, owner.installation_authority_id);
  if (!envelope.ok()) return err(std::move(envelope).error());
  MaintenanceOwnerResponse response;
  response.installation_authority_id = owner.installation_authority_id;
  response.envelope = std::move(envelope).value();
  return response;
}

}  // namespace

// --- Text rules -----------------------------------------------------------------------------

bool identifier(std::string_view text) {
  // Accepts "full-scan-2". Refuses "2nd-scan" because it does not start with a lowercase letter,
  // and "full_scan" because of the underscore. The empty check must come first, as `front()` on
  // empty text is undefined.
  if (text.empty() || text.size() > max_identifier_bytes || !is_lower(text.front())) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return is_lower(c) || is_digit(c) || c == '-'; });
}

// Accepts dotted names such as "editor.fontSize". Each segment starts with a lowercase letter and
// continues with letters and digits; hyphens, which `identifier` allows, are refused here.
bool setting_id(std::string_view text) {
  if (text.empty() || text.size() > max_setting_id_bytes) return false;
  std::size_t segment_start = 0;
  while (true) {
    // Traced for "editor.": the first dot is at 6, so the segment is "editor" and the next start
    // is 7. Nothing is left from there, the segment is empty and the text is refused. A leading or
    // doubled dot fails in the same way.
    const std::size_t dot = text.find('.', segment_start);
    const std::string_view segment =
        text.substr(segment_start, dot == std::string_view::npos ? std::string_view::npos : dot - segment_start);
    if (segment.empty() || !is_lower(segment.front())) return false;
    if (!std::all_of(segment.begin(), segment.end(),
                     [](char c) { return is_lower(c) || is_upper(c) || is_digit(c); })) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    segment_start = dot + 1;
  }
}

// Uses the parser as a test and drops the parsed value; the text is stored and compared exactly as
// it was given.
common::Result<void, Code> validate_uuid(std::string_view text) {
  if (!common::ids::parse_uuid(text)) return fail(invalid_payload);
  return {};
}

// Together with `is_terminal_status` this splits the six known statuses into two groups with no
// overlap. An unknown status belongs to neither, so "not active" may not be read as "terminal"
// before the receipt has been validated.
bool is_active_status(std::string_view status) {
  return status == status_queued || status == status_running || status == status_reconciling;
}

bool is_terminal_status(std::string_view status) {
  return status == status_succeeded || status == status_failed || status == status_interrupted;
}

// --- Records and their JSON form --------------------------------------------------------------

MaintenanceReceiptEnvelope empty_envelope(std::string installation_authority_id) {
  MaintenanceReceiptEnvelope envelope;
  envelope.schema = std::string(receipts_schema);
  envelope.schema_version = 1;
  envelope.installation_authority_id = std::move(installation_authority_id);
  envelope.revision = 0;
  // Zero is refused by `validate_envelope`, so counting starts at 1 and the first receipt of a new
  // journal takes sequence 1.
  envelope.next_sequence = 1;
  return envelope;
}

// Builds the small record that says which installation the journal belongs to and how far its
// creation has come. `initialize_store` writes it twice with the same id, once for each state.
InstallationManifest manifest(std::string installation_authority_id, ReceiptStoreState state) {
  InstallationManifest out;
  out.schema = std::string(installation_schema);
  out.schema_version = 1;
  out.installation_authority_id = std::move(installation_authority_id);
  out.receipt_store_state = state;
  return out;
}

// Checks shape and types and returns a readable reason. Versions, limits and the rules between
// receipts are left to `validate_envelope`, so a successful decode does not yet mean a usable
// envelope.
common::Result<MaintenanceReceiptEnvelope, std::string> decode_envelope(const Value& value) {
  RecordReader reader(
      value, "MaintenanceReceiptEnvelope",
      {"schema", "schemaVersion", "installationAuthorityId", "revision", "nextSequence", "receipts"});
  MaintenanceReceiptEnvelope envelope;
  envelope.schema = reader.text("schema");
  envelope.schema_version = reader.u32("schemaVersion");
  envelope.installation_authority_id = reader.text("installationAuthorityId");
  envelope.revision = reader.u64("revision");
  envelope.next_sequence = reader.u64("nextSequence");
  if (const Value* receipts = reader.required_value("receipts")) {
    if (!receipts->is_array()) {
      reader.record_error(common::json::invalid_type(*receipts, "a sequence"));
    } else {
      // The reservation is capped, the decoding is not: a longer list is still read in full and
      // then refused by `validate_envelope` for its size.
      envelope.receipts.reserve(std::min<std::size_t>(receipts->size(), max_receipts + 1));
      // Stops at the first bad receipt, whose reason becomes the reason for the whole envelope.
      for (const Value& item : *receipts) {
        auto receipt = decode_receipt(item);
        if (!receipt.ok()) {
          reader.record_error(std::move(receipt).error());
          break;
        }
        envelope.receipts.push_back(std::move(receipt).value());
      }
    }
  }
  if (reader.error()) return err(*reader.error());
  return envelope;
}

common::Result<InstallationManifest, std::string> decode_manifest(const Value& value) {
  RecordReader reader(value, "InstallationManifest",
                      {"schema", "schemaVersion", "installationAuthorityId", "receiptStoreState"});
  InstallationManifest out;
  out.schema = reader.text("schema");
  out.schema_version = reader.u32("schemaVersion");
  out.installation_authority_id = reader.text("installationAuthorityId");
  const std::string state = reader.text("receiptStoreState");
  // The error is asked before the state text is interpreted. Otherwise an earlier problem, which
  // leaves that text empty, would be reported as an unknown variant.
  if (reader.error()) return err(*reader.error());
  if (state == state_initializing) {
    out.receipt_store_state = ReceiptStoreState::initializing;
  } else if (state == state_initialized) {
    out.receipt_store_state = ReceiptStoreState::initialized;
  } else {
    return err("unknown variant `" + state + "`, expected `initializing` or `initialized`");
  }
  return out;
}

// Keeps the receipts in the order of the vector and copies revision and next sequence as they
// stand; raising them is up to whoever proposes the envelope.
Value encode_envelope(const MaintenanceReceiptEnvelope& envelope) {
  Value receipts = Value::array();
  for (const MaintenanceReceipt& receipt : envelope.receipts) {
    receipts.push_back(encode_receipt(receipt));
  }
  Value out = Value::object();
  out["schema"] = envelope.schema;
  out["schemaVersion"] = envelope.schema_version;
  out["installationAuthorityId"] = envelope.installation_authority_id;
  out["revision"] = envelope.revision;
  out["nextSequence"] = envelope.next_sequence;
  out["receipts"] = std::move(receipts);
  return out;
}

Value encode_manifest(const InstallationManifest& manifest) {
  Value out = Value::object();
  out["schema"] = manifest.schema;
  out["schemaVersion"] = manifest.schema_version;
  out["installationAuthorityId"] = manifest.installation_authority_id;
  // Any state other than initialized is written as initializing, so a third state would need its
  // own case here and in `decode_manifest`.
  out["receiptStoreState"] = std::string(
      manifest.receipt_store_state == ReceiptStoreState::initialized ? state_initialized : state_initializing);
  return out;
}

Value encode_owner_response(const MaintenanceOwnerResponse& response) {
  Value out = Value::object();
  out["status"] = response.status;
  out["installationAuthorityId"] = response.installation_authority_id;
  out["envelope"] = encode_envelope(response.envelope);
  return out;
}

// --- Files ----------------------------------------------------------------------------------

Code map_io(int sys_errno, const char* fallback) {
  // Only the two permission errors have a code of their own, since the user can act on them.
  // Everything else takes the fallback, which tells whether the caller was reading or writing.
  if (sys_errno == EACCES || sys_errno == EPERM) return permission_denied;
  return fallback;
}

// Creates one level and does not create parents, so callers must go from the outermost directory
// inwards. A directory that already exists is accepted and keeps its mode; the chmod applies to
// one created here.
common::Result<void, Code> ensure_directory(const fs::path& path) {
  if (::mkdir(path.c_str(), 0777) == 0) {
    if (::chmod(path.c_str(), 0700) != 0) return err(map_io(errno, receipt_store_unreadable));
  } else if (errno != EEXIST) {
    return err(map_io(errno, receipt_store_unreadable));
  }
  struct stat st {};
  // Runs after both branches, because EEXIST says that something has this name but not that it is
  // a directory. `lstat` does not follow links, so a symbolic link to a directory is refused too.
  if (::lstat(path.c_str(), &st) != 0) return err(map_io(errno, receipt_store_unreadable));
  if (!S_ISDIR(st.st_mode)) return fail(receipt_store_unreadable);
  return {};
}

// Has three outcomes: true for a regular file, false when nothing is there, and an error for
// anything else, including a directory, a symbolic link or a failed lookup. Callers must therefore
// test `ok()` before taking false to mean absent.
common::Result<bool, Code> path_kind(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return err(map_io(errno, receipt_store_unreadable));
  }
  if (S_ISREG(st.st_mode)) return true;
  return fail(receipt_store_unreadable);
}

// Looks at the kind first so that an absent file gets `receipt_store_missing`, apart from one that
// exists but cannot be read.
common::Result<std::string, Code> read_bounded(const fs::path& path) {
  auto kind = path_kind(path);
  if (!kind.ok()) return err(std::move(kind).error());
  if (!kind.value()) return fail(receipt_store_missing);
  auto bytes = common::control_file::read(path, max_file_bytes);
  if (bytes.ok()) return std::move(bytes).value();
  switch (bytes.error().kind) {
    // The journal does not write files above this limit, so a larger one is treated as damaged
    // content, not as an I/O problem.
    case common::control_file::ReadErrorKind::too_large: return fail(receipt_store_corrupt);
    case common::control_file::ReadErrorKind::io:
      return err(map_io(bytes.error().sys_errno, receipt_store_unreadable));
    // The path was a regular file a moment ago, so it changed between the two calls. That is
    // answered as unreadable.
    case common::control_file::ReadErrorKind::not_found:
    case common::control_file::ReadErrorKind::not_regular: break;
  }
  return fail(receipt_store_unreadable);
}

// Reasons from the parser and decoder are dropped, as the caller needs a code and not a text. The
// schema is compared before the version, so a file of another kind is corrupt and one with the
// right schema but another version is unsupported.
common::Result<InstallationManifest, Code> read_manifest(const fs::path& path) {
  auto bytes = read_bounded(path);
  if (!bytes.ok()) return err(std::move(bytes).error());
  auto parsed = common::json::parse(bytes.value());
  if (!parsed.ok()) return fail(receipt_store_corrupt);
  auto decoded = decode_manifest(parsed.value());
  if (!decoded.ok()) return fail(receipt_store_corrupt);
  InstallationManifest out = std::move(decoded).value();
  if (out.schema != installation_schema) return fail(receipt_store_corrupt);
  if (out.schema_version != 1) return fail(receipt_version_unsupported);
  if (!validate_uuid(out.installation_authority_id).ok()) return fail(receipt_store_corrupt);
  return out;
}

// Reads and validates in one step, so no caller gets an envelope from disk that breaks the rules
// or belongs to another installation.
common::Result<MaintenanceReceiptEnvelope, Code> read_envelope(const fs::path& path,
                                                               std::string_view expected_installation_id) {
  auto bytes = read_bounded(path);
  if (!bytes.ok()) return err(std::move(bytes).error());
  auto parsed = common::json::parse(bytes.value());
  if (!parsed.ok()) return fail(receipt_store_corrupt);
  auto decoded = decode_envelope(parsed.value());
  if (!decoded.ok()) return fail(receipt_store_corrupt);
  auto valid = validate_envelope(decoded.value(), expected_installation_id);
  if (!valid.ok()) {
    // `validate_envelope` also judges envelopes sent by the UI, where a breach is an invalid
    // payload. In a stored file the same breach means corruption, so the code is translated; the
    // unsupported version keeps its own.
    if (valid.error() == receipt_version_unsupported) return err(std::move(valid).error());
    return fail(receipt_store_corrupt);
  }
  return std::move(decoded).value();
}

// Judges one envelope by itself. How it may differ from the stored one is for
// `validate_transition`, which takes both sides as already having passed here.
common::Result<void, Code> validate_envelope(const MaintenanceReceiptEnvelope& envelope,
                                             std::string_view expected_installation_id) {
  if (envelope.schema != receipts_schema) return fail(receipt_store_corrupt);
  if (envelope.schema_version != 1) return fail(receipt_version_unsupported);
  // Revision 0 is valid, as a new journal has it. The installation id ties the envelope to its
  // manifest, so a journal copied from another installation is refused.
  if (envelope.installation_authority_id != expected_installation_id || !is_safe(envelope.revision) ||
      envelope.next_sequence == 0 || !is_safe(envelope.next_sequence) || envelope.receipts.size() > max_receipts) {
    return fail(invalid_payload);
  }

  // The views point into the envelope's own receipts, which stay unchanged for the length of this
  // call.
  std::unordered_set<std::string_view> seen_ids;
  std::size_t active = 0;
  std::size_t terminal = 0;
  std::uint64_t largest_updated = 0;
  for (const MaintenanceReceipt& receipt : envelope.receipts) {
    // Has to come before the counting below, which takes every status that is not active to be
    // terminal.
    if (!receipt_is_valid(receipt)) return fail(invalid_payload);
    if (!seen_ids.insert(receipt.operation_id).second) return fail(invalid_payload);
    (is_active_status(receipt.status) ? active : terminal) += 1;
    largest_updated = std::max(largest_updated, receipt.updated_sequence);
  }
  if (active > max_active_receipts || terminal > max_terminal_receipts) {
    return fail(invalid_payload);
  }
  // `next_sequence` is the first unused number, so a largest updated sequence of 7 needs at least
  // 8. Checking the updated numbers covers the created ones, which are not larger. An empty
  // envelope has nothing to compare.
  if (!envelope.receipts.empty() && largest_updated >= envelope.next_sequence) {
    return fail(invalid_payload);
  }
  return {};
}

// Writes without validating, so callers are expected to pass an envelope that has been checked.
// The fault argument goes straight to the durable writer.
common::Result<void, Code> atomic_write(const fs::path& directory, std::string_view target_name,
                                        const MaintenanceReceiptEnvelope& envelope, bool replace,
                                        WriteFault fault) {
  auto bytes = serialise_for_file(encode_envelope(envelope));
  if (!bytes.ok()) return err(std::move(bytes).error());
  return write_durably(directory, target_name, bytes.value(), replace, fault);
}

// Publishes a first envelope: the target must not exist yet, and the file is read back through the
// full checks and compared. Any difference or read failure becomes the one verification code.
common::Result<void, Code> publish_envelope_exact(const fs::path& directory, std::string_view target_name,
                                                  const MaintenanceReceiptEnvelope& envelope) {
  auto written = atomic_write(directory, target_name, envelope, /*replace=*/false);
  if (!written.ok()) return written;
  auto read_back = read_envelope(directory / target_name, envelope.installation_authority_id);
  if (!read_back.ok() || read_back.value() != envelope) return fail(receipt_verification_failed);
  return {};
}

// Does for the manifest what `publish_envelope_exact` does for the envelope, but can also replace
// the file, which the step from initializing to initialized needs.
common::Result<void, Code> publish_manifest_exact(const fs::path& directory, std::string_view target_name,
                                                  const InstallationManifest& manifest, bool replace) {
  auto written = write_manifest(directory, target_name, manifest, replace);
  if (!written.ok()) return written;
  auto read_back = read_manifest(directory / target_name);
  if (!read_back.ok() || read_back.value() != manifest) return fail(receipt_verification_failed);
  return {};
}

// --- Store and transitions ------------------------------------------------------------------

common::Result<InitializedStore, Code> initialize_store(const fs::path& directory) {
  const fs::path manifest_path = directory / installation_file;
  const fs::path receipts_path = directory / receipts_file;
  auto has_manifest = path_kind(manifest_path);
  if (!has_manifest.ok()) return err(std::move(has_manifest).error());
  auto has_receipts = path_kind(receipts_path);
  if (!has_receipts.ok()) return err(std::move(has_receipts).error());

  // Each row publishes in the order that lets a crash after any step be finished by the next
  // acquisition: manifest "initializing", then the empty envelope, then "initialized".
  auto finish_from_initializing = [&](const std::string& id, bool envelope_present) -> common::Result<void, Code> {
    if (!envelope_present) {
      auto published = publish_envelope_exact(directory, receipts_file, empty_envelope(id));
      if (!published.ok()) return published;
    }
    return publish_manifest_exact(directory, installation_file, manifest(id, ReceiptStoreState::initialized),
                                  true);
  };

  if (!has_manifest.value()) {
    // The manifest is written first, so an envelope without one cannot come from an interrupted
    // creation. Making a new manifest here would give the receipts a foreign id.
    if (has_receipts.value()) return fail(receipt_store_corrupt);
    // The installation id is made once, at this point. A later attempt after a crash takes it from
    // the stored manifest instead of making another.
    const std::string id = common::ids::uuid_v4();
    auto started =
        publish_manifest_exact(directory, installation_file, manifest(id, ReceiptStoreState::initializing), false);
    if (!started.ok()) return err(std::move(started).error());
    auto finished = finish_from_initializing(id, false);
    if (!finished.ok()) return err(std::move(finished).error());
  } else {
    auto stored = read_manifest(manifest_path);
    if (!stored.ok()) return err(std::move(stored).error());
    const std::string& id = stored.value().installation_authority_id;
    if (stored.value().receipt_store_state == ReceiptStoreState::initializing) {
      if (has_receipts.value()) {
        auto envelope = read_envelope(receipts_path, id);
        if (!envelope.ok()) return err(std::move(envelope).error());
        // Commits need an owner, and there is none until this function has succeeded. An envelope
        // found while the manifest still says initializing must therefore be the untouched empty
        // one.
        if (envelope.value() != empty_envelope(id)) return fail(receipt_store_corrupt);
      }
      auto finished = finish_from_initializing(id, has_receipts.value());
      if (!finished.ok()) return err(std::move(finished).error());
    } else if (!has_receipts.value()) {
      // An initialized journal without its envelope has lost data. It is reported, not replaced
      // with an empty one, which would hide the loss.
      return fail(receipt_store_missing);
    }
  }

  // Both files are read again even when they were just written, so that each path ends with the
  // same checks and the result comes from disk.
  auto current = read_manifest(manifest_path);
  if (!current.ok()) return err(std::move(current).error());
  if (current.value().receipt_store_state != ReceiptStoreState::initialized) {
    return fail(receipt_store_corrupt);
  }
  auto envelope = read_envelope(receipts_path, current.value().installation_authority_id);
  if (!envelope.ok()) return err(std::move(envelope).error());
  return InitializedStore{current.value().installation_authority_id, std::move(envelope).value()};
}

// Decides whether `proposed` is a lawful next step from `stored`. It checks the header, then each
// proposed receipt against its stored form, then what was removed, then retention, and last that
// the sequence numbers were all used. Both envelopes must already have passed `validate_envelope`.
common::Result<void, Code> validate_transition(const MaintenanceReceiptEnvelope& stored,
                                               const MaintenanceReceiptEnvelope& proposed,
                                               std::string_view owner_runtime_epoch) {
  // The upper bound is tested before 1 is added. A revision must rise by exactly one: from 4, only
  // 5 is accepted.
  if (proposed.installation_authority_id != stored.installation_authority_id ||
      stored.revision >= max_safe_integer || proposed.revision != stored.revision + 1 ||
      proposed.next_sequence < stored.next_sequence) {
    return fail(invalid_payload);
  }
  // The commit's sequence window: [stored.next_sequence, proposed.next_sequence).
  std::set<std::uint64_t> used;
  // Claims a number for one change. A number outside the window or already claimed gives false,
  // and out-of-window numbers do not enter the set, so its size can be compared with the window at
  // the end. With windows from 5 to 8, the valid numbers are 5, 6 and 7.
  auto use = [&](std::uint64_t sequence) {
    return sequence >= stored.next_sequence && sequence < proposed.next_sequence && used.insert(sequence).second;
  };

  // The two maps hold views and pointers into the parameters, so neither envelope may be changed
  // or moved while this function runs.
  std::unordered_map<std::string_view, const MaintenanceReceipt*> stored_by_id;
  for (const MaintenanceReceipt& receipt : stored.receipts) {
    stored_by_id.emplace(receipt.operation_id, &receipt);
  }
  std::unordered_map<std::string_view, const MaintenanceReceipt*> proposed_by_id;
  for (const MaintenanceReceipt& receipt : proposed.receipts) {
    proposed_by_id.emplace(receipt.operation_id, &receipt);
  }

  for (const MaintenanceReceipt& next : proposed.receipts) {
    auto found = stored_by_id.find(next.operation_id);
    if (found == stored_by_id.end()) {
      // A receipt not seen before must enter as queued, belong to the calling runtime and take one
      // number for both created and updated. It cannot first appear as running or already
      // finished.
      if (next.status != status_queued || next.runtime_epoch != owner_runtime_epoch ||
          next.created_sequence != next.updated_sequence || !use(next.created_sequence)) {
        return fail(invalid_payload);
      }
      if (next.retry_of) {
        // The lookup is in the stored envelope, so a receipt that finishes in this same commit
        // cannot be retried until the next one.
        auto retried = stored_by_id.find(*next.retry_of);
        if (retried == stored_by_id.end() || !is_terminal_status(retried->second->status) ||
            !same_command(*retried->second, next)) {
          return fail(invalid_payload);
        }
      }
      continue;
    }
    const MaintenanceReceipt& before = *found->second;
    // A finished receipt is frozen: it may be kept exactly as it was or removed under the
    // retention rule, but not edited.
    if (is_terminal_status(before.status)) {
      if (next != before) return fail(invalid_payload);
      continue;
    }
    // An unchanged active receipt takes no sequence number, so it has to skip the checks below,
    // which demand a higher one.
    if (next == before) continue;
    // Ownership is judged by the epoch stored in the receipt, so after a reload the receipts of
    // the previous runtime follow the settling rules even in the same window. The `use` call
    // stands in this condition because claiming the number is part of the test.
    if (!same_fixed_fields(before, next) ||
        !status_move_allowed(before.runtime_epoch == owner_runtime_epoch, before.status, next.status) ||
        next.updated_sequence <= before.updated_sequence || !use(next.updated_sequence) ||
        next.updated_at_ms < before.updated_at_ms) {
      return fail(invalid_payload);
    }
  }

  // An active receipt has to reach a terminal status before it can leave, so unfinished work does
  // not vanish from the journal.
  for (const MaintenanceReceipt& before : stored.receipts) {
    if (!proposed_by_id.count(before.operation_id) && !is_terminal_status(before.status)) {
      return fail(invalid_payload);
    }
  }

  // Looks at all active retries in the proposal, including those from earlier commits, and demands
  // that the receipt they name is still there. The ids collected here are then exempt from removal
  // by age.
  std::unordered_set<std::string_view> referenced;
  for (const MaintenanceReceipt& next : proposed.receipts) {
    if (!is_active_status(next.status) || !next.retry_of) continue;
    auto retried = proposed_by_id.find(*next.retry_of);
    if (retried == proposed_by_id.end() || !is_terminal_status(retried->second->status)) {
      return fail(invalid_payload);
    }
    referenced.insert(*next.retry_of);
  }

  // Retention: terminal receipts leave only beyond the 128 most recent, oldest first, and never
  // one that an active retry still names.
  std::vector<const MaintenanceReceipt*> pool;
  // The pool is every terminal receipt that could be kept: those in the proposal plus those the
  // proposal has dropped. The expected result is worked out from this full set and then compared
  // with what was proposed.
  for (const MaintenanceReceipt& next : proposed.receipts) {
    if (is_terminal_status(next.status)) pool.push_back(&next);
  }
  for (const MaintenanceReceipt& before : stored.receipts) {
    if (is_terminal_status(before.status) && !proposed_by_id.count(before.operation_id)) {
      pool.push_back(&before);
    }
  }
  // Newest first by updated sequence. The operation id settles ties, so the order does not depend
  // on the order of the receipts in the envelope.
  std::sort(pool.begin(), pool.end(), [](const MaintenanceReceipt* a, const MaintenanceReceipt* b) {
    if (a->updated_sequence != b->updated_sequence) return a->updated_sequence > b->updated_sequence;
    return a->operation_id < b->operation_id;
  });
  std::set<std::string_view> keep;
  // Referenced receipts are kept first, whatever their age, and take up part of the limit.
  for (const MaintenanceReceipt* member : pool) {
    if (referenced.count(member->operation_id)) keep.insert(member->operation_id);
  }
  // The test guards the subtraction, which is unsigned and would wrap. Example with a limit of
  // 128: of 130 receipts in the pool 2 are referenced, so 126 places remain for the other 128, and
  // the 2 oldest of those must go.
  const std::size_t unreferenced_room = keep.size() >= max_terminal_receipts ? 0
                                                                             : max_terminal_receipts - keep.size();
  std::size_t kept_unreferenced = 0;
  for (const MaintenanceReceipt* member : pool) {
    if (kept_unreferenced == unreferenced_room) break;
    if (referenced.count(member->operation_id)) continue;
    keep.insert(member->operation_id);
    ++kept_unreferenced;
  }
  std::set<std::string_view> kept_terminal;
  for (const MaintenanceReceipt& next : proposed.receipts) {
    if (is_terminal_status(next.status)) kept_terminal.insert(next.operation_id);
  }
  // Compares in both directions. Removing a receipt while there is still room is refused just as
  // keeping one beyond the limit is.
  if (kept_terminal != keep) return fail(invalid_payload);

  // Since each number can be claimed once and only inside the window, equal counts mean that no
  // number was skipped. Raising `next_sequence` from 5 to 8 with two changes is refused.
  if (used.size() != proposed.next_sequence - stored.next_sequence) return fail(invalid_payload);
  return {};
}

// --- The service ----------------------------------------------------------------------------

SettingsMaintenanceState::SettingsMaintenanceState() = default;
SettingsMaintenanceState::~SettingsMaintenanceState() = default;

// The unused guard parameter makes callers show that they hold the mutex, as `owner_` may not be
// read without it. No owner, another window and an old epoch all give the same code.
common::Result<void, Code> SettingsMaintenanceState::check_owner_locked(const Guard&,
                                                                        std::string_view window_label,
                                                                        std::string_view runtime_epoch) const {
  if (!owner_ || owner_->window_label != window_label || owner_->runtime_epoch != runtime_epoch) {
    return fail(owner_stale);
  }
  return {};
}

common::Result<MaintenanceOwnerResponse, Code> SettingsMaintenanceState::acquire_owner(
    std::string_view window_label, std::string_view runtime_epoch,
    const common::Result<fs::path, std::string>& data_root) {
  // Taking the lock can itself fail, once an escape from an earlier command has poisoned it; that
  // is answered as an unreadable store.
  auto locked = mutex_.lock();
  if (!locked.ok()) return fail(receipt_store_unreadable);

  if (owner_) {
    // Within this process one window owns the journal at a time; the file lock taken further down
    // settles the same question between processes.
    if (owner_->window_label != window_label) return fail(owner_busy);
    // The same window restarted its runtime (a reload): the previous runtime loses ownership.
    owner_->runtime_epoch = std::string(runtime_epoch);
    // The directory, installation id and file lock stay as they were, so a reload neither opens a
    // gap for another process nor runs the initialization again. Calls with the previous epoch get
    // `owner_stale` from now on.
    return owner_response(*owner_);
  }

  if (!data_root.ok()) return fail(receipt_store_unreadable);
  const fs::path settings_dir = data_root.value() / "settings";
  const fs::path directory = settings_dir / "maintenance";
  // A fresh Linux account may not have its data home (~/.local/share) yet; the levels below it
  // are created and checked one by one.
  std::error_code parents_ec;
  // The error code is not examined here. If the parents could not be made, the `mkdir` in
  // `ensure_directory` fails next and reports it.
  fs::create_directories(data_root.value().parent_path(), parents_ec);
  for (const fs::path& level : {data_root.value(), settings_dir, directory}) {
    auto ensured = ensure_directory(level);
    if (!ensured.ok()) return err(std::move(ensured).error());
  }

  // The lock is taken before the store is examined, so two processes starting together cannot both
  // create it.
  auto lock = open_owner_lock(directory);
  if (!lock.ok()) return err(std::move(lock).error());
  // On failure the lock is released when `lock` goes out of scope, so the same window can retry.
  auto store = initialize_store(directory);
  if (!store.ok()) return err(std::move(store).error());

  // Set as the last step, so a failure earlier leaves no owner behind. Moving the lock in ties it
  // to the ownership, until `release_owner` resets the two together.
  owner_.emplace(LiveOwner{std::string(window_label), std::string(runtime_epoch),
                           std::move(store).value().installation_authority_id, directory,
                           std::move(lock).value()});
  return owner_response(*owner_);
}

// Changes nothing in the service. The file is read under the mutex, so it cannot overlap with a
// commit from this process.
common::Result<MaintenanceOwnerResponse, Code> SettingsMaintenanceState::read_receipts(
    std::string_view window_label, std::string_view runtime_epoch) {
  auto locked = mutex_.lock();
  if (!locked.ok()) return fail(receipt_store_unreadable);
  auto owned = check_owner_locked(locked.value(), window_label, runtime_epoch);
  if (!owned.ok()) return err(std::move(owned).error());
  return owner_response(*owner_);
}

// Checks ownership, the proposal, the revision and the transition in that order, and writes only
// after all have passed. The mutex is held from the first check to the read-back, so the stored
// envelope it compared with is the one it replaces.
common::Result<MaintenanceReceiptEnvelope, Code> SettingsMaintenanceState::commit_receipts(
    std::string_view window_label, std::string_view runtime_epoch, std::uint64_t base_revision,
    const MaintenanceReceiptEnvelope& proposed) {
  auto locked = mutex_.lock();
  if (!locked.ok()) return fail(receipt_store_unreadable);
  auto owned = check_owner_locked(locked.value(), window_label, runtime_epoch);
  if (!owned.ok()) return err(std::move(owned).error());

  const std::string& id = owner_->installation_authority_id;
  // The proposal is judged before the disk is touched, and its code goes out unchanged, so a bad
  // proposal is an invalid payload and not a corrupt store.
  auto valid = validate_envelope(proposed, id);
  if (!valid.ok()) return err(std::move(valid).error());
  const fs::path receipts_path = owner_->directory / receipts_file;
  auto stored = read_envelope(receipts_path, id);
  if (!stored.ok()) return err(std::move(stored).error());
  // The caller names the revision its proposal was built on. If the file has moved on, it gets a
  // code of its own and can read again and rebuild, instead of having the proposal refused as
  // invalid by the transition rules.
  if (base_revision != stored.value().revision) return fail(revision_conflict);
  auto follows = validate_transition(stored.value(), proposed, owner_->runtime_epoch);
  if (!follows.ok()) return err(std::move(follows).error());

  auto written = atomic_write(owner_->directory, receipts_file, proposed, /*replace=*/true);
  if (!written.ok()) return err(std::move(written).error());
  auto read_back = read_envelope(receipts_path, id);
  // By this point the write has reported success, so after this error the file may already hold
  // the new revision. The caller has to read the journal to learn which one is in force.
  if (!read_back.ok() || read_back.value() != proposed) return fail(receipt_verification_failed);
  return std::move(read_back).value();
}

// Gives the journal up for this process and lets another one acquire it. The owner is checked
// first, so a runtime that was replaced by a reload cannot release the journal under its
// successor.
common::Result<void, Code> SettingsMaintenanceState::release_owner(std::string_view window_label,
                                                                   std::string_view runtime_epoch) {
  auto locked = mutex_.lock();
  if (!locked.ok()) return fail(receipt_write_failed);
  auto owned = check_owner_locked(locked.value(), window_label, runtime_epoch);
  if (!owned.ok()) return err(std::move(owned).error());
  // Unlocked explicitly, not only by closing, so a failure can be reported and the owner kept.
  int unlocked = 0;
  // A signal can interrupt the call without unlocking anything, so EINTR leads to another attempt.
  // Any other error ends the loop and is answered below with the owner still in place.
  do {
    unlocked = ::flock(owner_->lock.fd(), LOCK_UN);
  } while (unlocked != 0 && errno == EINTR);
  if (unlocked != 0) return fail(receipt_write_failed);
  // Destroys the owner together with its `FileLock`; the next acquisition goes through the full
  // path again, directories and manifest included.
  owner_.reset();
  return {};
}

// --- The four commands ----------------------------------------------------------------------

common::Result<void, Code> validate_runtime(std::string_view runtime_epoch, std::string_view window_label) {
  // The window is judged before the epoch, so a secondary window gets `owner_busy` even when its
  // epoch is malformed.
  if (window_label != main_window_label) return fail(owner_busy);
  return validate_uuid(runtime_epoch);
}

// The command functions check their arguments before the service takes its mutex, so a call from
// the wrong window does not wait behind a commit.
common::Result<MaintenanceOwnerResponse, Code> settings_maintenance_acquire_owner(
    SettingsMaintenanceState& state, std::string_view window_label, std::string_view runtime_epoch,
    const common::Result<fs::path, std::string>& data_root) {
  auto valid = validate_runtime(runtime_epoch, window_label);
  if (!valid.ok()) return err(std::move(valid).error());
  return state.acquire_owner(window_label, runtime_epoch, data_root);
}

common::Result<MaintenanceOwnerResponse, Code> settings_maintenance_read_receipts(SettingsMaintenanceState& state,
                                                                                  std::string_view window_label,
                                                                                  std::string_view runtime_epoch) {
  auto valid = validate_runtime(runtime_epoch, window_label);
  if (!valid.ok()) return err(std::move(valid).error());
  return state.read_receipts(window_label, runtime_epoch);
}

common::Result<MaintenanceReceiptEnvelope, Code> settings_maintenance_commit_receipts(
    SettingsMaintenanceState& state, std::string_view window_label, std::string_view runtime_epoch,
    std::uint64_t base_revision, const MaintenanceReceiptEnvelope& envelope) {
  auto valid = validate_runtime(runtime_epoch, window_label);
  if (!valid.ok()) return err(std::move(valid).error());
  // The base revision is a separate argument that `validate_envelope` does not see, so its range
  // is checked here.
  if (!is_safe(base_revision)) return fail(invalid_payload);
  return state.commit_receipts(window_label, runtime_epoch, base_revision, envelope);
}

// Refuses a wrong window or a malformed epoch before the service looks at its owner. A well-formed
// epoch that does not own the journal is answered there with `owner_stale`.
common::Result<void, Code> settings_maintenance_release_owner(SettingsMaintenanceState& state,
                                                              std::string_view window_label,
                                                              std::string_view runtime_epoch) {
  auto valid = validate_runtime(runtime_epoch, window_label);
  if (!valid.ok()) return valid;
  return state.release_owner(window_label, runtime_epoch);
}

}  // namespace settings_maintenance
