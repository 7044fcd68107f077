// The catalog's records on disk and from callers: validation, compact encoding and strict reading.
//
// It stands apart from the file and session code because every size limit of the catalog is
// computed on the bytes written here, so the encoder is the one place that fixes key order and
// escapes. Readers are strict where the format is (required keys, a key twice refused in every
// object, integers only and within width) and lenient where it is not (unknown keys ignored,
// except in the binding). The same readers serve disk and callers; only the code differs.
#include "media/facet_catalog_index.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <set>
#include <utility>

#include "common/ids.hpp"
#include "common/json.hpp"

namespace facet_catalog_index {

using common::err;
using common::json::Value;

namespace {

// The two codes tell whose data was bad: this one stands for a caller's request, the next for
// bytes read from disk. The shared readers return none and name neither. Where a disk reader calls
// a validator that answers with this code, it has to replace it with the corrupt one.
std::string invalid() { return std::string(catalog_invalid_request); }
std::string corrupt() { return std::string(catalog_corrupt); }

// Both ends are inclusive and the count is in bytes, not characters, so a two-byte letter such as
// é uses up two of the limit.
bool length_within(std::string_view text, std::size_t low, std::size_t high) {
  return text.size() >= low && text.size() <= high;
}

// An empty text passes, so a caller has to check the length itself, as valid_fingerprint does
// before it gets here.
bool is_lower_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Accepts only the prefix followed by a version 4 UUID in its one canonical spelling, so that two
// different texts can never stand for the same asset.
bool valid_asset_id(std::string_view text) {
  constexpr std::string_view prefix = "fac_asset_";
  if (!text.starts_with(prefix)) return false;
  const std::string_view rest = text.substr(prefix.size());
  const auto bytes = common::ids::parse_uuid(rest);
  if (!bytes) return false;
  if (common::ids::uuid_version(*bytes) != 4) return false;
  // The top two bits of byte 8 hold the UUID variant and must be 10, which gives the range 0x80 to
  // 0xBF. A fourth group starting with a passes, as its byte is 0xA0 to 0xAF; one starting with c
  // gives at least 0xC0 and fails.
  if ((*bytes)[8] < 0x80 || (*bytes)[8] > 0xBF) return false;
  // Printing back refuses upper case, braces, "urn:" and the simple form.
  return common::ids::format_uuid(*bytes) == rest;
}

// An absent text is fine, but a present one must not be empty: "no value" has a single spelling,
// null.
bool optional_within(const std::optional<std::string>& text, std::size_t high) {
  return !text || length_within(*text, 1, high);
}

// ---- Strict reading. A reader answers none for any breach; the caller names the code. ----

const Value* unique_object(const Value& value) {
  // Only the keys of this one object matter to its reader, so every nested object goes through
  // here again in its own reader. The pointer returned is the argument itself, so the parsed value
  // must stay alive while it is used.
  if (!value.is_object() || common::json::first_repeated_key(value)) return nullptr;
  return &value;
}

// Taking the last match is harmless to strictness only because readers call unique_object first;
// after that check a key has at most one match.
const Value* member(const Value& object, std::string_view key) { return common::json::find_last(object, key); }

std::optional<std::string> text_member(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A text or null; none when the key is absent or holds another type.
std::optional<std::optional<std::string>> nullable_text_member(const Value& object, std::string_view key) {
  // The two layers mean different things. The outer one is empty for a breach, the inner one for a
  // legal null. So null gives a filled outer with an empty inner, while a missing key or the
  // number 5 gives an empty outer.
  const Value* v = member(object, key);
  if (v == nullptr) return std::nullopt;
  // The inner type has to be spelled out: a plain nullopt here would build the empty outer layer
  // and turn a legal null into a breach.
  if (v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::nullopt;
  return std::optional<std::string>(v->get<std::string>());
}

// Refuses whatever read_u64 cannot take, but does not apply max_safe_integer. That tighter limit
// is enforced by the validators, so a value from here is not yet within the catalog's range.
std::optional<std::uint64_t> u64_member(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr) return std::nullopt;
  auto read = common::json::read_u64(*v);
  if (!read.ok()) return std::nullopt;
  return read.value();
}

std::optional<std::uint32_t> u32_member(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr) return std::nullopt;
  auto read = common::json::read_u32(*v);
  if (!read.ok()) return std::nullopt;
  return read.value();
}

// The three texts may be null but their keys must be present. An object that merely leaves out
// changeToken is refused, which is why the encoder writes nulls out.
std::optional<CatalogObservation> read_observation(const Value& value) {
  const Value* object = unique_object(value);
  if (object == nullptr) return std::nullopt;
  CatalogObservation observation;
  auto byte_length = u64_member(*object, "byteLength");
  auto modified = nullable_text_member(*object, "modifiedNs");
  auto identity = nullable_text_member(*object, "fileIdentity");
  auto change = nullable_text_member(*object, "changeToken");
  if (!byte_length || !modified || !identity || !change) return std::nullopt;
  observation.byte_length = *byte_length;
  // Each dereference strips only the outer layer, so a null in the JSON arrives as an empty
  // optional in the observation.
  observation.modified_ns = std::move(*modified);
  observation.file_identity = std::move(*identity);
  observation.change_token = std::move(*change);
  return observation;
}

// Checks presence and types only. Lengths, the path rules and the match between the two byte
// lengths are left to validate_entry, so every user of this reader has to validate before relying
// on an entry.
std::optional<CatalogEntry> read_entry(const Value& value) {
  const Value* object = unique_object(value);
  if (object == nullptr) return std::nullopt;
  auto key = text_member(*object, "key");
  auto location = text_member(*object, "location");
  const Value* observation_value = member(*object, "observation");
  auto fingerprint = text_member(*object, "verifiedFingerprint");
  auto asset_id = text_member(*object, "assetId");
  auto byte_length = u64_member(*object, "verifiedByteLength");
  auto verified_at = text_member(*object, "verifiedAt");
  auto hash_version = text_member(*object, "hashVersion");
  if (!key || !location || observation_value == nullptr || !fingerprint || !asset_id || !byte_length ||
      !verified_at || !hash_version) {
    return std::nullopt;
  }
  auto observation = read_observation(*observation_value);
  if (!observation) return std::nullopt;
  return CatalogEntry{.key = std::move(*key),
                      .location = std::move(*location),
                      .observation = std::move(*observation),
                      .verified_fingerprint = std::move(*fingerprint),
                      .asset_id = std::move(*asset_id),
                      .verified_byte_length = *byte_length,
                      .verified_at = std::move(*verified_at),
                      .hash_version = std::move(*hash_version)};
}

// An upsert, or an operation of `keyed_kind` (tombstone for deltas, observe for checkpoints).
std::optional<Operation> read_operation(const Value& value, OperationKind keyed_kind) {
  const Value* object = unique_object(value);
  if (object == nullptr) return std::nullopt;
  auto kind = text_member(*object, "kind");
  if (!kind) return std::nullopt;
  Operation operation;
  if (*kind == "upsert") {
    const Value* entry_value = member(*object, "entry");
    if (entry_value == nullptr) return std::nullopt;
    auto entry = read_entry(*entry_value);
    if (!entry) return std::nullopt;
    operation.kind = OperationKind::upsert;
    // For an upsert the operation's own key field stays empty, as the key lives inside the entry.
    // Code that needs the key of any operation goes through catalog_key().
    operation.entry = std::move(*entry);
    return operation;
  }
  // The keyed kind decides which second word is legal. When reading a delta, an item of kind
  // "observe" matches neither word and is refused; when reading a checkpoint, "tombstone" is.
  const std::string_view keyed_name = keyed_kind == OperationKind::tombstone ? "tombstone" : "observe";
  if (*kind != keyed_name) return std::nullopt;
  auto key = text_member(*object, "key");
  if (!key) return std::nullopt;
  operation.kind = keyed_kind;
  operation.key = std::move(*key);
  return operation;
}

std::optional<std::vector<Operation>> read_operations(const Value& value, OperationKind keyed_kind) {
  // One bad item makes the whole list fail, so no partial list is ever returned. An empty array
  // does pass here; for deltas it is refused later by validate_delta_operations.
  if (!value.is_array()) return std::nullopt;
  std::vector<Operation> operations;
  operations.reserve(value.size());
  for (const Value& item : value) {
    auto operation = read_operation(item, keyed_kind);
    if (!operation) return std::nullopt;
    operations.push_back(std::move(*operation));
  }
  return operations;
}

// Covers the four kinds of line in a segment. A delta carries its binding and operations and
// returns early; the other three share a scan_id. Schema versions are only read here, and
// decode_record_line insists on their value.
std::optional<SegmentRecord> read_record(const Value& value) {
  const Value* object = unique_object(value);
  if (object == nullptr) return std::nullopt;
  auto kind = text_member(*object, "kind");
  auto schema = u32_member(*object, "schema_version");
  if (!kind || !schema) return std::nullopt;
  SegmentRecord record;
  record.schema_version = *schema;
  if (*kind == "delta") {
    record.kind = RecordKind::delta;
    auto binding_schema = u32_member(*object, "binding_schema_version");
    auto revision = u64_member(*object, "binding_revision");
    auto session = text_member(*object, "authority_session_id");
    auto epoch = text_member(*object, "runtime_epoch");
    const Value* operations_value = member(*object, "operations");
    if (!binding_schema || !revision || !session || !epoch || operations_value == nullptr) return std::nullopt;
    // A stored delta allows the same kinds as a caller's delta, upsert and tombstone, so an
    // observe never gets accepted from disk.
    auto operations = read_operations(*operations_value, OperationKind::tombstone);
    if (!operations) return std::nullopt;
    record.binding_schema_version = *binding_schema;
    record.binding_revision = *revision;
    record.authority_session_id = std::move(*session);
    record.runtime_epoch = std::move(*epoch);
    record.operations = std::move(*operations);
    return record;
  }
  auto scan_id = text_member(*object, "scan_id");
  if (!scan_id) return std::nullopt;
  record.scan_id = std::move(*scan_id);
  if (*kind == "upsert") {
    record.kind = RecordKind::upsert;
    const Value* entry_value = member(*object, "entry");
    if (entry_value == nullptr) return std::nullopt;
    // The reader's optional is stored directly and then tested, so a record of kind upsert that
    // leaves this function always has its entry. decode_record_line depends on that when it
    // dereferences it.
    record.entry = read_entry(*entry_value);
    if (!record.entry) return std::nullopt;
  } else if (*kind == "tombstone") {
    record.kind = RecordKind::tombstone;
    auto key = text_member(*object, "key");
    if (!key) return std::nullopt;
    record.key = std::move(*key);
  } else if (*kind == "complete_scan") {
    record.kind = RecordKind::complete_scan;
  } else {
    // An unknown kind is a breach and is not skipped, so a line of a kind this reader does not
    // know fails as a whole.
    return std::nullopt;
  }
  return record;
}

// An absent text is written as an explicit null and the key is never left out, because
// read_observation refuses an object in which the key is missing.
Value observation_value(const CatalogObservation& observation) {
  Value v = Value::object();
  v["byteLength"] = observation.byte_length;
  auto nullable = [](const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); };
  v["modifiedNs"] = nullable(observation.modified_ns);
  v["fileIdentity"] = nullable(observation.file_identity);
  v["changeToken"] = nullable(observation.change_token);
  return v;
}

Value operations_value(const std::vector<Operation>& operations) {
  Value list = Value::array();
  for (const Operation& operation : operations) list.push_back(encode_operation(operation));
  return list;
}

}  // namespace

// ---- Validation ----

bool valid_fingerprint(std::string_view text) {
  constexpr std::string_view prefix = "sha256:";
  // The exact length is 7 + 64 = 71 bytes. With the length fixed first, the hex check cannot pass
  // on an empty or shortened digest.
  return text.size() == prefix.size() + 64 && text.starts_with(prefix) && is_lower_hex(text.substr(prefix.size()));
}

Result<void> validate_relative_location(std::string_view location) {
  // Comes first because it also rules out the empty text, on which front() in the next check would
  // be undefined.
  if (!length_within(location, 1, max_location_bytes)) return err(invalid());
  if (location.find('\\') != std::string_view::npos || location.front() == '/') return err(invalid());
  std::size_t at = 0;
  // Walks the parts between slashes. For "a/.." the first part is "a", then at becomes 2 and the
  // rest ".." is refused. Only a part that is exactly two dots counts, so "a..b" passes. The
  // comparison includes the end so that a part starting right there, as after a trailing slash, is
  // still looked at.
  while (at <= location.size()) {
    std::size_t next = location.find('/', at);
    if (next == std::string_view::npos) next = location.size();
    if (location.substr(at, next - at) == "..") return err(invalid());
    at = next + 1;
  }
  return {};
}

Result<void> validate_entry(const CatalogEntry& entry) {
  const CatalogObservation& o = entry.observation;
  // All rules are joined into one answer, so the caller learns that the entry is invalid but not
  // which field failed. The verified length must equal the observed one: an entry whose
  // fingerprint was taken over a different number of bytes than its observation reports is
  // refused.
  const bool ok = length_within(entry.key, 1, max_key_bytes) && validate_relative_location(entry.location).ok() &&
                  o.byte_length <= max_safe_integer && optional_within(o.modified_ns, 64) &&
                  optional_within(o.file_identity, 512) && optional_within(o.change_token, 512) &&
                  valid_fingerprint(entry.verified_fingerprint) && valid_asset_id(entry.asset_id) &&
                  entry.verified_byte_length <= max_safe_integer && entry.verified_byte_length == o.byte_length &&
                  length_within(entry.verified_at, 1, 128) && entry.hash_version == "sha256-v1";
  if (!ok) return err(invalid());
  return {};
}

Result<OperationListSummary> validate_delta_operations(const std::vector<Operation>& operations) {
  if (operations.empty() || operations.size() > max_operations) return err(invalid());
  // The limit is measured on the same compact text that is later written, so the list is encoded
  // once just to count its bytes. That count goes back in the summary.
  auto text = compact(operations_value(operations));
  if (!text.ok() || text.value().size() > max_content_bytes) return err(invalid());
  OperationListSummary summary{.serialized_bytes = text.value().size()};
  // The set holds views and not copies, so it relies on catalog_key() referring to text owned by
  // the operations, which outlive the set.
  std::set<std::string_view> keys;
  for (const Operation& operation : operations) {
    if (operation.kind == OperationKind::upsert) {
      if (!operation.entry || !validate_entry(*operation.entry).ok()) return err(invalid());
      ++summary.upserts;
    } else if (operation.kind == OperationKind::tombstone) {
      if (!length_within(operation.key, 1, max_key_bytes)) return err(invalid());
      ++summary.tombstones;
    } else {
      // An observe has no place in a delta; it is accepted only in checkpoint lists.
      return err(invalid());
    }
    // One set serves both kinds, so a key may occur once in the whole delta. Without this, the
    // outcome for a key named twice would depend on the order in which the operations are applied.
    if (!keys.insert(operation.catalog_key()).second) return err(invalid());
  }
  return summary;
}

// Revisions start at 1, so a zero is refused. Unlike the validators above, this one answers with
// the corrupt code.
Result<void> validate_delta_binding(const DeltaPersistentBinding& binding) {
  if (binding.schema_version != 1 || !common::ids::is_opaque_id(binding.authority_session_id) ||
      !common::ids::is_opaque_id(binding.runtime_epoch) || binding.revision < 1 ||
      binding.revision > max_safe_integer) {
    return err(corrupt());
  }
  return {};
}

// ---- Encoding ----

WriteMetrics& WriteMetrics::operator+=(const WriteMetrics& other) {
  // Every counter is added by hand. A new field in WriteMetrics needs its line here too, or sums
  // would silently keep only the left side's value.
  checkpoint_count += other.checkpoint_count;
  content_segments_written += other.content_segments_written;
  serialized_operation_bytes += other.serialized_operation_bytes;
  index_bytes_written += other.index_bytes_written;
  full_catalog_rewrites += other.full_catalog_rewrites;
  tombstone_count += other.tombstone_count;
  return *this;
}

// These names are the ones read_entry requires, so a rename has to happen in both. An extra key
// also makes each entry longer and counts against the size limits.
Value encode_entry(const CatalogEntry& entry) {
  Value v = Value::object();
  v["key"] = entry.key;
  v["location"] = entry.location;
  v["observation"] = observation_value(entry.observation);
  v["verifiedFingerprint"] = entry.verified_fingerprint;
  v["assetId"] = entry.asset_id;
  v["verifiedByteLength"] = entry.verified_byte_length;
  v["verifiedAt"] = entry.verified_at;
  v["hashVersion"] = entry.hash_version;
  return v;
}

Value encode_operation(const Operation& operation) {
  Value v = Value::object();
  switch (operation.kind) {
    case OperationKind::upsert:
      v["kind"] = "upsert";
      // An upsert without its entry is written as null instead of dereferencing an empty optional.
      // The reader would refuse such a record, since null is not an object.
      v["entry"] = operation.entry ? encode_entry(*operation.entry) : Value(nullptr);
      break;
    case OperationKind::tombstone:
      v["kind"] = "tombstone";
      v["key"] = operation.key;
      break;
    case OperationKind::observe:
      v["kind"] = "observe";
      v["key"] = operation.key;
      break;
  }
  return v;
}

Value encode_record(const SegmentRecord& record) {
  Value v = Value::object();
  switch (record.kind) {
    case RecordKind::upsert: v["kind"] = "upsert"; break;
    case RecordKind::tombstone: v["kind"] = "tombstone"; break;
    case RecordKind::complete_scan: v["kind"] = "complete_scan"; break;
    case RecordKind::delta: v["kind"] = "delta"; break;
  }
  v["schema_version"] = record.schema_version;
  // A delta leaves early and has no scan_id, just as read_record expects. Record keys are written
  // in snake case while entries and the binding use camel case; both spellings are part of the
  // format.
  if (record.kind == RecordKind::delta) {
    v["binding_schema_version"] = record.binding_schema_version;
    v["binding_revision"] = record.binding_revision;
    v["authority_session_id"] = record.authority_session_id;
    v["runtime_epoch"] = record.runtime_epoch;
    v["operations"] = operations_value(record.operations);
    return v;
  }
  v["scan_id"] = record.scan_id;
  if (record.kind == RecordKind::upsert) {
    v["entry"] = record.entry ? encode_entry(*record.entry) : Value(nullptr);
  } else if (record.kind == RecordKind::tombstone) {
    v["key"] = record.key;
  }
  return v;
}

// Exactly these four keys may appear, because decode_binding refuses any unknown one. Adding a
// fifth here alone would make every newly written binding unreadable.
Value encode_binding(const DeltaPersistentBinding& binding) {
  Value v = Value::object();
  v["schemaVersion"] = binding.schema_version;
  v["authoritySessionId"] = binding.authority_session_id;
  v["runtimeEpoch"] = binding.runtime_epoch;
  v["revision"] = binding.revision;
  return v;
}

Result<std::string> compact(const Value& value) {
  auto text = common::json::dump(value);
  if (!text.ok()) return err(invalid());
  return std::move(text).value();
}

Result<std::string> encode_records(const std::vector<SegmentRecord>& records) {
  // An empty segment is refused as well as an overlong one, so a successful result holds at least
  // one line.
  if (records.empty() || records.size() > max_records_per_segment) return err(invalid());
  std::string bytes;
  for (const SegmentRecord& record : records) {
    // Deltas are held to a different size rule and have to go through encode_delta_record.
    if (record.kind == RecordKind::delta) return err(invalid());
    auto text = compact(encode_record(record));
    if (!text.ok()) return err(invalid());
    bytes += text.value();
    bytes += '\n';
    // Tested after each record with its newline counted, so an oversized list stops early. A
    // record of 10 bytes takes up 11 of the limit.
    if (bytes.size() > max_content_bytes) return err(invalid());
  }
  return bytes;
}

Result<std::string> encode_delta_record(const SegmentRecord& record, std::uint64_t serialized_bytes) {
  if (record.kind != RecordKind::delta || serialized_bytes > max_content_bytes) return err(invalid());
  auto text = compact(encode_record(record));
  if (!text.ok()) return err(invalid());
  std::string bytes = std::move(text).value();
  bytes += '\n';
  // The operations array is budgeted separately from the rest of the line. Beyond
  // serialized_bytes, the count that validate_delta_operations reports, the record may add only
  // delta_overhead_bytes for its kind, versions, binding ids and newline. The sum cannot overflow,
  // as serialized_bytes was capped above.
  if (bytes.size() > max_segment_file_bytes || bytes.size() > serialized_bytes + delta_overhead_bytes) {
    return err(invalid());
  }
  return bytes;
}

// ---- Reading caller data ----

Result<CatalogEntry> decode_entry(const Value& value) {
  auto entry = read_entry(value);
  // Unlike the two list decoders below, this one also validates, so an entry it returns already
  // meets every limit.
  if (!entry || !validate_entry(*entry).ok()) return err(invalid());
  return std::move(*entry);
}

Result<std::vector<Operation>> decode_delta_operations(const Value& value) {
  // Only the shape is checked. Count, size, entry rules and repeated keys still have to go through
  // validate_delta_operations before the list is used.
  auto operations = read_operations(value, OperationKind::tombstone);
  if (!operations) return err(invalid());
  return std::move(*operations);
}

Result<std::vector<Operation>> decode_checkpoint_operations(const Value& value) {
  auto operations = read_operations(value, OperationKind::observe);
  if (!operations) return err(invalid());
  return std::move(*operations);
}

// ---- Reading disk data ----

Result<SegmentRecord> decode_record_line(std::string_view line) {
  auto parsed = common::json::parse(line);
  if (!parsed.ok()) return err(corrupt());
  auto record = read_record(parsed.value());
  // A record with another schema version is refused outright; there is no attempt to read it as
  // the current one.
  if (!record || record->schema_version != 1) return err(corrupt());
  switch (record->kind) {
    case RecordKind::upsert:
      // The entry can be dereferenced without a test because read_record refuses an upsert that
      // has none. The validator's invalid request code is replaced, as the bad data came from
      // disk.
      if (!common::ids::is_opaque_id(record->scan_id) || !validate_entry(*record->entry).ok())
        return err(corrupt());
      break;
    case RecordKind::tombstone:
      if (!common::ids::is_opaque_id(record->scan_id) || !length_within(record->key, 1, max_key_bytes)) {
        return err(corrupt());
      }
      break;
    case RecordKind::complete_scan:
      if (!common::ids::is_opaque_id(record->scan_id)) return err(corrupt());
      break;
    case RecordKind::delta:
      // The same bounds as in validate_delta_binding, applied to the copy of the binding that each
      // delta carries. A change to one has to be made in the other, or a binding could be accepted
      // in its own file and refused in a segment.
      if (record->binding_schema_version != 1 || record->binding_revision < 1 ||
          record->binding_revision > max_safe_integer ||
          !common::ids::is_opaque_id(record->authority_session_id) ||
          !common::ids::is_opaque_id(record->runtime_epoch) ||
          !validate_delta_operations(record->operations).ok()) {
        return err(corrupt());
      }
      break;
  }
  return std::move(*record);
}

Result<DeltaPersistentBinding> decode_binding(std::string_view bytes) {
  // An empty file counts as corrupt and not as a missing binding. The size is checked before
  // parsing, so an oversized file is never parsed.
  if (bytes.empty() || bytes.size() > max_binding_bytes) return err(corrupt());
  auto parsed = common::json::parse(bytes);
  if (!parsed.ok()) return err(corrupt());
  const Value* object = unique_object(parsed.value());
  // Repeated keys are ruled out first, then unknown ones. This is the strictest reader: an entry
  // with an extra key is still read, a binding with one is not.
  if (object == nullptr || common::json::first_unknown_key(
                               *object, {"schemaVersion", "authoritySessionId", "runtimeEpoch", "revision"})) {
    return err(corrupt());
  }
  auto schema = u32_member(*object, "schemaVersion");
  auto session = text_member(*object, "authoritySessionId");
  auto epoch = text_member(*object, "runtimeEpoch");
  auto revision = u64_member(*object, "revision");
  if (!schema || !session || !epoch || !revision) return err(corrupt());
  DeltaPersistentBinding binding{.schema_version = *schema,
                                 .authority_session_id = std::move(*session),
                                 .runtime_epoch = std::move(*epoch),
                                 .revision = *revision};
  if (!validate_delta_binding(binding).ok()) return err(corrupt());
  return binding;
}

// ---- Small texts ----

std::string_view trim_unicode_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // ICU counts offsets in 32-bit signed integers, so the text has to be short enough for its
  // length to fit.
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t at = begin;
    UChar32 c = 0;
    // U8_NEXT moves at past one code point and sets c negative for malformed bytes. begin follows
    // only after a space, so trimming stops in front of the first other character or broken byte.
    U8_NEXT(bytes, at, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = at;
  }
  std::int32_t end = length;
  // The lower bound is begin, so a text of nothing but spaces ends with both offsets at its length
  // and gives an empty view. For a space, "a" and a two-byte no-break space, begin is 1 and end
  // goes from 4 to 2, leaving "a".
  while (end > begin) {
    std::int32_t at = end;
    UChar32 c = 0;
    U8_PREV(bytes, begin, at, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = at;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Accepts digits with at most one leading plus: "+7" and "007" both give 7, while "+", "++7", "-1"
// and the empty text give none.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap unnoticed. With
    // value at 1844674407370955161, a last digit of 5 passes and gives exactly UINT64_MAX; with 6
    // the bound drops to 1844674407370955160 and the text is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace facet_catalog_index
