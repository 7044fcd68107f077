// The error record and the wire readers and writers of the request and answer records.
//
// Requests arrive either as an object with exactly the record's keys (an unlisted key is refused
// by name, a repeated key as duplicate, a missing required key as missing) or as an array of the
// values in declared order, of exactly the record's arity. Answers are objects with their keys in
// declared order and absent optional values written as null, never left out.
#include "files/vault_capabilities.hpp"

#include <functional>
#include <string_view>

#include "common/json.hpp"

namespace vault_capabilities {

namespace {

using Value = common::json::Value;

// One field of a request record: its key, whether it must be present, and how its value is read
// into the record under construction.
template <typename Record>
struct FieldReader {
  std::string_view key;
  bool required = false;
  std::function<common::Result<void, std::string>(const Value&, Record&)> read;
};

template <typename Record>
common::Result<Record, std::string> decode_record(const Value& value, const std::vector<FieldReader<Record>>& fields) {
  Record record;
  std::vector<RecordField> bound;
  bound.reserve(fields.size());
  for (const auto& field : fields) {
    bound.push_back({field.key, field.required, [&record, &field](const Value& item) { return field.read(item, record); }});
  }
  auto read = read_record(value, bound);
  if (!read.ok()) return common::err(std::move(read).error());
  return record;
}

template <typename T, typename Reader>
common::Result<void, std::string> assign(const Value& item, T& target, Reader reader) {
  auto read = reader(item);
  if (!read.ok()) return common::err(std::move(read).error());
  target = std::move(read).value();
  return {};
}

// An optional integer where null means "use the default".
common::Result<void, std::string> assign_optional_u64(const Value& item, std::optional<std::uint64_t>& target) {
  if (item.is_null()) {
    target.reset();
    return {};
  }
  auto read = common::json::read_u64(item);
  if (!read.ok()) return common::err(std::move(read).error());
  target = read.value();
  return {};
}

template <typename T>
Value or_null(const std::optional<T>& value) {
  return value ? Value(*value) : Value(nullptr);
}

}  // namespace

common::Result<void, std::string> read_record(const Json& value, const std::vector<RecordField>& fields) {
  const auto read_field = [](const RecordField& field, const Value& item) -> common::Result<void, std::string> {
    auto read = field.read(item);
    if (!read.ok()) return common::err("field `" + std::string(field.key) + "`: " + read.error());
    return {};
  };
  if (value.is_array()) {
    if (value.size() != fields.size()) {
      return common::err("invalid length " + std::to_string(value.size()) + ", expected an array of " +
                         std::to_string(fields.size()) + " values");
    }
    for (std::size_t idx = 0; idx < fields.size(); ++idx) {
      auto read = read_field(fields[idx], value[idx]);
      if (!read.ok()) return read;
    }
    return {};
  }
  if (!value.is_object()) return common::err(common::json::invalid_type(value, "a map"));
  std::vector<std::string_view> allowed;
  for (const auto& field : fields) allowed.push_back(field.key);
  if (auto unknown = common::json::first_unknown_key(value, allowed)) return common::err("unknown field `" + *unknown + "`");
  if (auto repeated = common::json::first_repeated_key(value)) return common::err("duplicate field `" + *repeated + "`");
  for (const auto& field : fields) {
    const Value* item = common::json::find_last(value, field.key);
    if (item == nullptr) {
      if (field.required) return common::err("missing field `" + std::string(field.key) + "`");
      continue;
    }
    auto read = read_field(field, *item);
    if (!read.ok()) return read;
  }
  return {};
}

RecordField required_text_field(std::string_view key, std::string& target) {
  return {key, true, [&target](const Json& item) { return assign(item, target, common::json::read_string); }};
}

RecordField required_bool_field(std::string_view key, bool& target) {
  return {key, true, [&target](const Json& item) { return assign(item, target, common::json::read_bool); }};
}

RecordField required_u64_field(std::string_view key, std::uint64_t& target) {
  return {key, true, [&target](const Json& item) { return assign(item, target, common::json::read_u64); }};
}

VaultCapabilityError VaultCapabilityError::invalid(std::string message) {
  return {"InvalidRequest", std::move(message)};
}
VaultCapabilityError VaultCapabilityError::sovereign(std::string message) {
  return {"SovereignDataViolation", std::move(message)};
}
VaultCapabilityError VaultCapabilityError::adapter(std::string message) {
  return {"AdapterError", std::move(message)};
}

Json encode_error(const VaultCapabilityError& error) {
  Value out = Value::object();
  out["error_code"] = error.error_code;
  out["message"] = error.message;
  return out;
}

common::Result<VaultListRequest, std::string> decode_list_request(const Json& value) {
  using R = VaultListRequest;
  static const std::vector<FieldReader<R>> fields = {
      {"directory", false, [](const Value& v, R& r) { return assign(v, r.directory, common::json::read_string); }},
      {"depth", false, [](const Value& v, R& r) { return assign(v, r.depth, common::json::read_u8); }},
      {"include", false, [](const Value& v, R& r) { return assign(v, r.include, common::json::read_string); }},
      {"extensions", false,
       [](const Value& v, R& r) { return assign(v, r.extensions, common::json::read_string_list); }},
      {"sort", false, [](const Value& v, R& r) { return assign(v, r.sort, common::json::read_string); }},
      {"limit", false, [](const Value& v, R& r) { return assign(v, r.limit, common::json::read_u64); }},
      {"cursor", false,
       [](const Value& v, R& r) -> common::Result<void, std::string> {
         if (v.is_null()) {
           r.cursor.reset();
           return {};
         }
         std::string cursor;
         auto read = assign(v, cursor, common::json::read_string);
         if (!read.ok()) return read;
         r.cursor = std::move(cursor);
         return {};
       }},
  };
  return decode_record(value, fields);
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
  out["namespace"] = response.namespace_word;
  out["egress_policy"] = response.egress_policy;
  return out;
}

common::Result<VaultReadRequest, std::string> decode_read_request(const Json& value) {
  using R = VaultReadRequest;
  static const std::vector<FieldReader<R>> fields = {
      {"path", true, [](const Value& v, R& r) { return assign(v, r.path, common::json::read_string); }},
      {"line_start", false, [](const Value& v, R& r) { return assign_optional_u64(v, r.line_start); }},
      {"max_lines", false, [](const Value& v, R& r) { return assign_optional_u64(v, r.max_lines); }},
      {"max_bytes", false, [](const Value& v, R& r) { return assign_optional_u64(v, r.max_bytes); }},
  };
  return decode_record(value, fields);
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

common::Result<VaultWriteContext, std::string> decode_write_context(const Json& value) {
  static const std::vector<FieldReader<VaultWriteContext>> fields = {
      {"namespace", true,
       [](const Value& v, VaultWriteContext& c) { return assign(v, c.namespace_word, common::json::read_string); }},
  };
  return decode_record(value, fields);
}

RecordField write_context_field(VaultWriteContext& target) {
  return {"vault_context", true, [&target](const Json& item) { return assign(item, target, decode_write_context); }};
}

common::Result<VaultWriteRequest, std::string> decode_write_request(const Json& value) {
  using R = VaultWriteRequest;
  static const std::vector<FieldReader<R>> fields = {
      {"path", true, [](const Value& v, R& r) { return assign(v, r.path, common::json::read_string); }},
      {"content", true, [](const Value& v, R& r) { return assign(v, r.content, common::json::read_string); }},
      {"operation", true, [](const Value& v, R& r) { return assign(v, r.operation, common::json::read_string); }},
      {"expected_revision", false,
       [](const Value& v, R& r) -> common::Result<void, std::string> {
         if (v.is_null()) {
           r.expected_revision.reset();
           return {};
         }
         std::string revision;
         auto read = assign(v, revision, common::json::read_string);
         if (!read.ok()) return read;
         r.expected_revision = std::move(revision);
         return {};
       }},
      {"vault_context", true, [](const Value& v, R& r) { return assign(v, r.vault_context, decode_write_context); }},
  };
  return decode_record(value, fields);
}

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
