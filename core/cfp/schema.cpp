// One reader or writer per record; key order and null rules live only here, so the UI, the
// assistant's projection and the tests all see the same shapes.
#include "cfp/schema.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace cfp::locator {
namespace {
using common::json::Value;
// Writes the pair as a two-element array, so a range of 5 to 12 becomes [5,12]. The numbers go out
// as given: an end past the start has to be ensured where the locator is built.
Value range_json(const Range& range) { return Value::array({range[0], range[1]}); }
}  // namespace

bool is_whole_file(const Locator& locator) { return std::holds_alternative<WholeFile>(locator); }

// Tries the variant's alternatives one after another and writes the `kind` tag before any data. A
// new alternative in `Locator` needs its own branch here, because without one the chain falls
// through and returns an empty object with no `kind`.
Value to_json(const Locator& locator) {
  Value out = Value::object();
  if (std::holds_alternative<WholeFile>(locator)) {
    out["kind"] = "whole_file";
  } else if (const auto* text = std::get_if<Text>(&locator)) {
    out["kind"] = "text";
    out["char_range"] = range_json(text->char_range);
  } else if (const auto* pdf = std::get_if<Pdf>(&locator)) {
    out["kind"] = "pdf";
    out["page_range"] = range_json(pdf->page_range);
  } else if (const auto* audio = std::get_if<Audio>(&locator)) {
    out["kind"] = "audio";
    out["ms_range"] = range_json(audio->ms_range);
  } else if (const auto* video = std::get_if<Video>(&locator)) {
    // With neither range set the result is just {"kind":"video"}, so a consumer has to test for
    // each key.
    out["kind"] = "video";
    // The one record that leaves absent values out instead of writing null.
    if (video->frame_range) out["frame_range"] = range_json(*video->frame_range);
    if (video->ms_range) out["ms_range"] = range_json(*video->ms_range);
  } else if (const auto* image = std::get_if<Image>(&locator)) {
    out["kind"] = "image";
    Value bbox = Value::array();
    // Each coordinate goes through `f32_json`, so 0.1f is written as 0.1. A value that is not
    // finite becomes null in its place, which keeps the array at four entries.
    for (float value : image->bbox) bbox.push_back(schema::f32_json(value));
    out["bbox"] = std::move(bbox);
  }
  return out;
}

}  // namespace cfp::locator

namespace cfp::errors {

// Leaves `details` null; a caller with more to report sets the field on the returned value.
ProtocolError ProtocolError::make(std::string code, std::string message) {
  return ProtocolError{std::move(code), std::move(message), nullptr};
}

common::json::Value to_json(const ProtocolError& error) {
  common::json::Value out = common::json::Value::object();
  out["error_code"] = error.error_code;
  out["message"] = error.message;
  out["details"] = error.details;
  return out;
}

}  // namespace cfp::errors

namespace cfp::schema {
namespace {

using common::json::Value;
namespace json = common::json;

// Suits only types that `Value` can be built from directly, such as strings. Records like
// `CrystalMeta` have to go through their own `to_json` overload.
template <typename T>
Value optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return Value(*value);
}

// An empty list comes out as [] and not as null, which is kept for absent optionals.
Value strings_json(const std::vector<std::string>& items) {
  Value out = Value::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// Shared by both request readers: the record must be an object without repeated keys, and a
// present key with the wrong type fails the whole argument.
common::Result<void, std::string> check_object(const Value& value) {
  if (!value.is_object()) return common::err(json::invalid_type(value, "a map"));
  // The readers below get a single value per key from `find_last`, so without this refusal a
  // second value for the same key would be dropped silently.
  if (auto repeated = json::first_repeated_key(value)) {
    return common::err("duplicate field `" + *repeated + "`");
  }
  return {};
}

// Only an absent key gives the "missing field" message. A present null goes on to `read_string`,
// unlike in `optional_u32`, and a failure there is prefixed with the key, as in "query: ...".
common::Result<std::string, std::string> required_string(const Value& object, std::string_view key) {
  const Value* found = json::find_last(object, key);
  if (found == nullptr) return common::err("missing field `" + std::string(key) + "`");
  auto read = json::read_string(*found);
  if (!read.ok()) return common::err(std::string(key) + ": " + read.error());
  return std::move(read).value();
}

common::Result<std::vector<std::string>, std::string> required_strings(const Value& object, std::string_view key) {
  const Value* found = json::find_last(object, key);
  if (found == nullptr) return common::err("missing field `" + std::string(key) + "`");
  auto read = json::read_string_list(*found);
  if (!read.ok()) return common::err(std::string(key) + ": " + read.error());
  return std::move(read).value();
}

// Absent and null mean the same for every optional key.
common::Result<std::optional<std::uint32_t>, std::string> optional_u32(const Value& object, std::string_view key) {
  const Value* found = json::find_last(object, key);
  // The empty optional is passed on without filling in a default, so later code can still tell
  // that the request named no number.
  if (found == nullptr || found->is_null()) return std::optional<std::uint32_t>{};
  auto read = json::read_u32(*found);
  if (!read.ok()) return common::err(std::string(key) + ": " + read.error());
  return std::optional<std::uint32_t>(read.value());
}

// Fills the four fields that both request types share, so each `Request` must have members of
// these names. It stops at the first failure in the order below: an object with a version but
// neither `query` nor `profiles` reports only the missing `query`. The version is read as plain
// text and not compared with `supported_version` here.
template <typename Request>
common::Result<Request, std::string> decode_common(const Value& value) {
  // Has to come first, since the key lookups that follow rely on the value being an object.
  if (auto checked = check_object(value); !checked.ok()) return common::err(checked.error());
  Request request;
  auto version = required_string(value, "protocol_version");
  if (!version.ok()) return common::err(version.error());
  request.protocol_version = std::move(version).value();
  auto query = required_string(value, "query");
  if (!query.ok()) return common::err(query.error());
  request.query = std::move(query).value();
  auto profiles = required_strings(value, "profiles");
  if (!profiles.ok()) return common::err(profiles.error());
  request.profiles = std::move(profiles).value();
  auto limit = optional_u32(value, "limit");
  if (!limit.ok()) return common::err(limit.error());
  request.limit = limit.value();
  return request;
}

}  // namespace

Value f32_json(float value) {
  // JSON has no number for infinity or NaN, so these become null before any formatting.
  if (!std::isfinite(value)) return nullptr;
  char buffer[64];
  // Without a precision argument `to_chars` gives the shortest text that reads back as the same
  // float. For 0.1f that is "0.1", whereas widening the float directly to double would print as
  // 0.10000000149011612.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  // The shortest form of a float needs far fewer than 64 characters, so this plain widening is
  // only a fallback.
  if (ec != std::errc()) return static_cast<double>(value);
  // The double nearest to the float's shortest text prints as that same text.
  return std::strtod(std::string(buffer, end).c_str(), nullptr);
}

common::Result<RecallRequest, std::string> decode_recall_request(const Value& value) {
  auto decoded = decode_common<RecallRequest>(value);
  if (!decoded.ok()) return decoded;
  RecallRequest request = std::move(decoded).value();
  // Null leaves `vault_scope` unset, just like a missing key, while any other value that cannot be
  // read as a list of strings fails the whole request.
  if (const Value* scope = json::find_last(value, "vault_scope"); scope && !scope->is_null()) {
    auto read = json::read_string_list(*scope);
    if (!read.ok()) return common::err("vault_scope: " + read.error());
    request.vault_scope = std::move(read).value();
  }
  if (const Value* context = json::find_last(value, "query_context"); context && !context->is_null()) {
    // Taken over without looking inside, so a context of the wrong shape still decodes.
    // `resolve_project_boundary` takes this same optional and has its own error for the scope
    // rules.
    request.query_context = *context;
  }
  return request;
}

common::Result<AiRecallRequest, std::string> decode_ai_recall_request(const Value& value) {
  // A value that is not an object skips the key check and gets its type error from
  // `decode_common`. For an object the key check runs first, so an extra `vault_scope` is reported
  // even when `query` is missing too.
  if (value.is_object()) {
    // This list, the message below and the fields read by `decode_common` must change together; a
    // key added only there would be refused here.
    if (auto unknown = json::first_unknown_key(value, {"protocol_version", "query", "profiles", "limit"})) {
      return common::err("unknown field `" + *unknown +
                         "`, expected one of `protocol_version`, `query`, `profiles`, `limit`");
    }
  }
  return decode_common<AiRecallRequest>(value);
}

Value to_json(const LineageRef& ref) {
  Value out = Value::object();
  out["kind"] = ref.kind;
  out["ref"] = ref.ref;
  out["authority_id"] = optional_json(ref.authority_id);
  return out;
}

Value to_json(const TrustEvidence& evidence) {
  Value out = Value::object();
  out["routing_path"] = strings_json(evidence.routing_path);
  out["confidence"] = f32_json(evidence.confidence);
  Value lineage = Value::array();
  for (const auto& ref : evidence.lineage) lineage.push_back(to_json(ref));
  out["lineage"] = std::move(lineage);
  out["access_scope"] = evidence.access_scope;
  // Both arms of the conditional need one common type, hence the explicit `Value` around
  // `nullptr`.
  out["raw_scores"] = evidence.raw_scores ? *evidence.raw_scores : Value(nullptr);
  return out;
}

Value to_json(const CrystalMeta& meta) {
  Value out = Value::object();
  out["quor_id"] = meta.quor_id;
  out["type"] = meta.type;
  out["status"] = meta.status;
  out["confidence"] = f32_json(meta.confidence);
  out["domain"] = strings_json(meta.domain);
  out["title"] = optional_json(meta.title);
  out["ai_summary"] = optional_json(meta.ai_summary);
  out["tags"] = strings_json(meta.tags);
  out["created_at"] = optional_json(meta.created_at);
  out["lineage_source"] = meta.lineage_source;
  return out;
}

Value to_json(const Hit& hit) {
  Value out = Value::object();
  out["file_path"] = hit.file_path;
  out["locator"] = locator::to_json(hit.locator);
  out["revision_marker"] = hit.revision_marker;
  out["filename"] = hit.filename;
  out["title"] = optional_json(hit.title);
  out["snippet"] = hit.snippet;
  out["trust_evidence"] = to_json(hit.trust_evidence);
  out["artifact_type"] = hit.artifact_type;
  out["media_type"] = hit.media_type;
  out["mime_type"] = optional_json(hit.mime_type);
  out["crystal_meta"] = hit.crystal_meta ? to_json(*hit.crystal_meta) : Value(nullptr);
  return out;
}

Value to_json(const HitGroup& group) {
  Value out = Value::object();
  out["profile_id"] = group.profile_id;
  Value hits = Value::array();
  for (const auto& hit : group.hits) hits.push_back(to_json(hit));
  out["hits"] = std::move(hits);
  // Passed through unchanged, and null unless the group's builder has set it.
  out["group_meta"] = group.group_meta;
  return out;
}

Value to_json(const RecallResponse& response) {
  Value out = Value::object();
  out["protocol_version"] = response.protocol_version;
  out["request_id"] = response.request_id;
  Value groups = Value::array();
  for (const auto& group : response.groups) groups.push_back(to_json(group));
  out["groups"] = std::move(groups);
  // An unset optional becomes null, but a set and empty list would come out as []. Code that
  // builds the response should therefore leave `errors` unset when no profile failed.
  if (response.errors) {
    Value errors = Value::array();
    // The local array `errors` does not hide the namespace, because a name before `::` is looked
    // up only among namespaces, types and templates.
    for (const auto& error : *response.errors) errors.push_back(errors::to_json(error));
    out["errors"] = std::move(errors);
  } else {
    out["errors"] = nullptr;
  }
  return out;
}

}  // namespace cfp::schema
