// The error record and the wire readers and writers of the request and answer records.
//
// Requests arrive either as an object with exactly the record's keys (an unlisted key is refused
// by name, a repeated key as duplicate, a missing required key as missing) or as an array of the
// values in declared order, of exactly the record's arity. Answers are objects with their keys in
// declared order and absent optional values written as null, never left out.
#include "files/vault_capabilities.hpp"

#include <string_view>

#include "common/json.hpp"
#include "files/record_fields.hpp"

namespace vault_capabilities {

namespace {

using Value = common::json::Value;

}  // namespace

// The length, unknown-key and duplicate checks run before any field is read, so those refusals
// leave every target untouched. A missing key or a bad value is found midway, after earlier fields
// have already been written, so a caller must drop its half-filled record on error, as the
// decoders below do.
common::Result<void, std::string> read_record(const Json& value, const std::vector<RecordField>& fields) {
  // Prefixes nest when a field is itself a record: a missing `namespace` inside `vault_context`
  // comes out as "field `vault_context`: missing field `namespace`".
  const auto read_field = [](const RecordField& field, const Value& item) -> common::Result<void, std::string> {
    auto read = field.read(item);
    if (!read.ok()) return common::err("field `" + std::string(field.key) + "`: " + read.error());
    return {};
  };
  if (value.is_array()) {
    // The array form has no way to omit a value, so optional fields need a slot too: four values
    // for the five-field write request give "invalid length 4, expected an array of 5 values".
    if (value.size() != fields.size()) {
      return common::err("invalid length " + std::to_string(value.size()) + ", expected an array of " +
                         std::to_string(fields.size()) + " values");
    }
    // Values are matched to fields by position alone, which makes the order of each decoder's
    // field list part of the wire format. Reordering a list would silently feed array callers'
    // values to the wrong targets.
    for (std::size_t idx = 0; idx < fields.size(); ++idx) {
      auto read = read_field(fields[idx], value[idx]);
      if (!read.ok()) return read;
    }
    return {};
  }
  if (!value.is_object()) return common::err(common::json::invalid_type(value, "a map"));
  std::vector<std::string_view> allowed;
  for (const auto& field : fields) allowed.push_back(field.key);
  // Runs before the duplicate and missing checks, so a request with several of these faults is
  // answered with its unlisted key.
  if (auto unknown = common::json::first_unknown_key(value, allowed))
    return common::err("unknown field `" + *unknown + "`");
  if (auto repeated = common::json::first_repeated_key(value))
    return common::err("duplicate field `" + *repeated + "`");
  // Goes by declared order, not the object's own key order, so the first fault reported does not
  // depend on how the caller arranged the keys.
  for (const auto& field : fields) {
    const Value* item = common::json::find_last(value, field.key);
    if (item == nullptr) {
      if (field.required) return common::err("missing field `" + std::string(field.key) + "`");
      // The target keeps the value it was initialised with, e.g. an omitted `limit` stays 100.
      continue;
    }
    auto read = read_field(field, *item);
    if (!read.ok()) return read;
  }
  return {};
}

// `required` matters only for the object form; in the array form the length check already demands
// every value.
RecordField required_text_field(std::string_view key, std::string& target) {
  return field_into(key, true, target, common::json::read_string);
}

RecordField required_bool_field(std::string_view key, bool& target) {
  return field_into(key, true, target, common::json::read_bool);
}

RecordField required_u64_field(std::string_view key, std::uint64_t& target) {
  return field_into(key, true, target, common::json::read_u64);
}

// The braces fill the struct by position, code first. Both members are strings, so swapping them
// would still compile.
VaultCapabilityError VaultCapabilityError::invalid(std::string message) {
  return {"InvalidRequest", std::move(message)};
}
VaultCapabilityError VaultCapabilityError::sovereign(std::string message) {
  return {"SovereignDataViolation", std::move(message)};
}
VaultCapabilityError VaultCapabilityError::adapter(std::string message) {
  return {"AdapterError", std::move(message)};
}

// An ordered_json object keeps its keys in the order they are first assigned, so the order of the
// assignments here and in the other encoders is what fixes the order on the wire.
Json encode_error(const VaultCapabilityError& error) {
  Value out = Value::object();
  out["error_code"] = error.error_code;
  out["message"] = error.message;
  return out;
}

// Only types are checked here: a `limit` of 500 decodes, and its range is left to the operation.
common::Result<VaultListRequest, std::string> decode_list_request(const Json& value) {
  VaultListRequest request;
  // Omitted keys fall back on the struct's defaults. An explicit null counts as omission only for
  // `cursor`; for the other fields it goes to the reader like any other value.
  auto read =
      read_record(value, {field_into("directory", false, request.directory, common::json::read_string),
                          field_into("depth", false, request.depth, common::json::read_u8),
                          field_into("include", false, request.include, common::json::read_string),
                          field_into("extensions", false, request.extensions, common::json::read_string_list),
                          field_into("sort", false, request.sort, common::json::read_string),
                          field_into("limit", false, request.limit, common::json::read_u64),
                          nullable_field_into("cursor", request.cursor, common::json::read_string)});
  if (!read.ok()) return common::err(std::move(read).error());
  return request;
}

Json encode_list_response(const VaultListResponse& response) {
  Value entries = Value::array();
  for (const auto& entry : response.entries) {
    Value item = Value::object();
    item["path"] = entry.path;
    item["name"] = entry.name;
    item["kind"] = entry.kind;
    item["entry_revision"] = entry.entry_revision;
    item["extension"] = or_null(entry.extension);
    item["size_bytes"] = or_null(entry.size_bytes);
    item["modified_at"] = or_null(entry.modified_at);
    entries.push_back(std::move(item));
  }
  Value out = Value::object();
  out["directory"] = response.directory;
  out["entries"] = std::move(entries);
  out["snapshot_revision"] = response.snapshot_revision;
  out["next_cursor"] = or_null(response.next_cursor);
  out["has_more"] = response.has_more;
  // The member is called `namespace_word` because `namespace` is a reserved word in C++; the wire
  // key keeps the plain name.
  out["namespace"] = response.namespace_word;
  out["egress_policy"] = response.egress_policy;
  return out;
}

// An omitted or null limit stays empty rather than becoming its default, so the operation can tell
// it from an explicit 0.
common::Result<VaultReadRequest, std::string> decode_read_request(const Json& value) {
  VaultReadRequest request;
  // The shortest array form still has four slots, e.g. ["a.md", null, null, null].
  auto read = read_record(value, {required_text_field("path", request.path),
                                  nullable_field_into("line_start", request.line_start, common::json::read_u64),
                                  nullable_field_into("max_lines", request.max_lines, common::json::read_u64),
                                  nullable_field_into("max_bytes", request.max_bytes, common::json::read_u64)});
  if (!read.ok()) return common::err(std::move(read).error());
  return request;
}

Json encode_read_response(const VaultReadResponse& response) {
  Value out = Value::object();
  out["path"] = response.path;
  out["content"] = response.content;
  out["line_start"] = response.line_start;
  out["line_end"] = response.line_end;
  out["next_line"] = or_null(response.next_line);
  out["truncated"] = response.truncated;
  out["returned_bytes"] = response.returned_bytes;
  out["total_bytes"] = response.total_bytes;
  out["content_sha256"] = response.content_sha256;
  out["namespace"] = response.namespace_word;
  out["egress_policy"] = response.egress_policy;
  return out;
}

// Accepts {"namespace": "master"} or ["master"]; any other text decodes as well, since the word is
// not compared here.
common::Result<VaultWriteContext, std::string> decode_write_context(const Json& value) {
  VaultWriteContext context;
  auto read = read_record(value, {required_text_field("namespace", context.namespace_word)});
  if (!read.ok()) return common::err(std::move(read).error());
  return context;
}

RecordField write_context_field(VaultWriteContext& target) {
  // `decode_write_context` has the same shape as the scalar readers, so a nested record plugs in
  // as a field. The target is assigned only after the whole nested record has been read.
  return field_into("vault_context", true, target, decode_write_context);
}

common::Result<VaultWriteRequest, std::string> decode_write_request(const Json& value) {
  VaultWriteRequest request;
  // As an array, the context comes fifth and may be an array itself: ["a.md", "text",
  // "create_new", null, ["master"]]. Whether `operation` and `expected_revision` fit together is
  // not decided here.
  auto read = read_record(
      value, {required_text_field("path", request.path), required_text_field("content", request.content),
              required_text_field("operation", request.operation),
              nullable_field_into("expected_revision", request.expected_revision, common::json::read_string),
              write_context_field(request.vault_context)});
  if (!read.ok()) return common::err(std::move(read).error());
  return request;
}

// Unlike the list and read answers, this record has no default namespace or egress word, so one
// left unset is written as an empty string.
Json encode_write_response(const VaultWriteResponse& response) {
  Value out = Value::object();
  out["path"] = response.path;
  out["disposition"] = response.disposition;
  out["previous_revision"] = or_null(response.previous_revision);
  out["new_revision"] = response.new_revision;
  out["bytes_written"] = response.bytes_written;
  out["namespace"] = response.namespace_word;
  out["egress_policy"] = response.egress_policy;
  out["index_reconciled"] = response.index_reconciled;
  return out;
}

}  // namespace vault_capabilities
