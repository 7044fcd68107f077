/*
 * Converts parsed JSON into the embedding store's input records, and the store's reports back into
 * JSON. A record decoder first has RecordFields::read map either an object or an array onto one
 * list of field positions. It then pulls each position through a take_* helper, which pairs a
 * reader with a rule for absent or null values. The first failure ends the decode and travels up
 * as a text reason, so a half-filled record is not handed out. In the other direction the to_json
 * overloads build objects key by key, sending scores through f32_json and optional values through
 * optional_json.
 */
#include "embeddings/embedding_wire.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace embedding_wire {
namespace {

using common::err;
using common::json::Value;
using embedding_local::ChunkedUpsertBase;
using embedding_local::ChunkVector;
using embedding_local::ModalityQuota;
using embedding_local::VectorRecord;

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

// Each `take_*` stores the field's value in `out` and answers the reason when it cannot.
template <typename T, typename Read>
std::optional<std::string> take_required(const RecordFields& fields, std::size_t idx, T& out, Read read) {
  // A null pointer here means the field is absent. A JSON null is a real value with its own
  // address, so it passes this test and is left for `read` to judge.
  const Value* value = fields.get(idx);
  if (value == nullptr) return missing_field(fields.name(idx));
  auto got = read(*value);
  // `out` is assigned after the read has succeeded, so a failure leaves it as the caller had it.
  if (!got.ok()) return std::move(got).error();
  out = std::move(got).value();
  return std::nullopt;
}

// Absent or null: none.
template <typename T, typename Read>
std::optional<std::string> take_nullable(const RecordFields& fields, std::size_t idx, std::optional<T>& out,
                                         Read read) {
  // Absent and null are folded together because an array form can skip a middle field only by
  // writing null in its place, while an object can simply omit the key.
  const Value* value = fields.get(idx);
  if (value == nullptr || value->is_null()) {
    out.reset();
    return std::nullopt;
  }
  auto got = read(*value);
  if (!got.ok()) return std::move(got).error();
  out = std::move(got).value();
  return std::nullopt;
}

// Absent: `out` keeps its default; present (null too) must read as the type.
template <typename T, typename Read>
std::optional<std::string> take_defaulted(const RecordFields& fields, std::size_t idx, T& out, Read read) {
  // Returning before `out` is touched is what preserves the default, so the caller must pass a
  // member that already holds it.
  if (fields.get(idx) == nullptr) return std::nullopt;
  return take_required(fields, idx, out, read);
}

// Decodes element by element and stops at the first one refused, dropping those already decoded.
// The reason is the element's own and carries no index. An empty array gives an empty vector, not
// an error.
template <typename T, typename Decode>
common::Result<std::vector<T>, std::string> decode_list(const Value& value, Decode decode) {
  if (!value.is_array()) return err(common::json::invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const Value& item : value) {
    auto decoded = decode(item);
    if (!decoded.ok()) return err(std::move(decoded).error());
    out.push_back(std::move(decoded).value());
  }
  return out;
}

// Just the vector is mandatory, hence the minimum of 1: the array form [[0.5, 0.25]] decodes to a
// two-element vector with the four position fields unset. In the array form, a page number alone
// needs nulls before it, as in [[0.5], null, null, 7].
common::Result<ChunkVector, std::string> decode_chunk_vector(const Value& value) {
  auto fields = RecordFields::read(value, "ChunkVector",
                                   {"vector", "chunk_start_ms", "chunk_end_ms", "chunk_page", "chunk_frame"}, 1);
  if (!fields.ok()) return err(std::move(fields).error());
  const RecordFields& f = fields.value();
  ChunkVector chunk;
  if (auto e = take_required(f, 0, chunk.vector, decode_f32_list)) return err(std::move(*e));
  if (auto e = take_nullable(f, 1, chunk.chunk_start_ms, common::json::read_u64)) return err(*e);
  if (auto e = take_nullable(f, 2, chunk.chunk_end_ms, common::json::read_u64)) return err(*e);
  if (auto e = take_nullable(f, 3, chunk.chunk_page, common::json::read_u32)) return err(*e);
  if (auto e = take_nullable(f, 4, chunk.chunk_frame, common::json::read_u64)) return err(*e);
  return chunk;
}

// Both fields are required in either form, so the array form must hold exactly two values, the
// media type first and then the count.
common::Result<ModalityQuota, std::string> decode_modality_quota(const Value& value) {
  auto fields = RecordFields::read(value, "ModalityQuota", {"media_type", "top_k"}, 2);
  if (!fields.ok()) return err(std::move(fields).error());
  ModalityQuota quota;
  if (auto e = take_required(fields.value(), 0, quota.media_type, common::json::read_string)) {
    return err(*e);
  }
  if (auto e = take_required(fields.value(), 1, quota.top_k, common::json::read_u64)) {
    return err(*e);
  }
  return quota;
}

// An unset value becomes an explicit null instead of a left-out key, so a reader of the answer
// finds the same keys every time.
template <typename T>
Value optional_json(const std::optional<T>& value) {
  if (!value) return Value(nullptr);
  return Value(*value);
}

}  // namespace

// The result holds pointers into `value` and views of the given names, copying neither. Both must
// outlive it; the decoders here meet this by passing string literals and finishing with the fields
// before they return. The order of `names` fixes the index that get() and name() take, and get()
// does no bounds check of its own.
common::Result<RecordFields, std::string> RecordFields::read(const Value& value, std::string_view struct_name,
                                                             std::vector<std::string_view> names,
                                                             std::size_t min_positional) {
  RecordFields fields;
  // Every slot starts as null, which serves both as the mark for an absent field and as the "not
  // seen yet" test for duplicates below.
  fields.values_.assign(names.size(), nullptr);
  if (value.is_object()) {
    for (const auto& [key, member] : value.get_ref<const Value::object_t&>()) {
      for (std::size_t field_idx = 0; field_idx < names.size(); ++field_idx) {
        if (names[field_idx] != key) continue;
        // The slot holds an address, so a first occurrence whose value was JSON null still counts
        // as seen.
        if (fields.values_[field_idx] != nullptr) return err("duplicate field `" + key + "`");
        fields.values_[field_idx] = &member;
      }
    }
  } else if (value.is_array()) {
    // This upper limit also keeps the positional loop below within values_, which has one slot per
    // name.
    if (value.size() > names.size()) {
      return err("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    }
    // Trailing fields past the minimum may be left off and stay absent. With the 14 names and
    // minimum of 9 used for VectorRecord, 8 values are refused with "invalid length 8, expected
    // struct VectorRecord with 14 elements", while 9 pass.
    if (value.size() < min_positional) {
      return err("invalid length " + std::to_string(value.size()) + ", expected struct " +
                 std::string(struct_name) + " with " + std::to_string(names.size()) + " elements");
    }
    for (std::size_t field_idx = 0; field_idx < value.size(); ++field_idx) {
      fields.values_[field_idx] = &value[field_idx];
    }
  } else {
    return err(common::json::invalid_type(value, "struct " + std::string(struct_name)));
  }
  // Moved last, since the matching and the length messages above still need `names`.
  fields.names_ = std::move(names);
  return fields;
}

// Values within float range, and NaN and infinities, go through the plain cast. Only finite values
// beyond the range need the manual rounding: 3.5e38 lies past the midpoint and becomes infinity,
// and -3.5e38 becomes negative infinity.
float narrow_to_f32(double value) {
  constexpr double max = std::numeric_limits<float>::max();
  if (!std::isfinite(value) || std::fabs(value) <= max) return static_cast<float>(value);
  // Beyond the largest float: values below the midpoint to the next power of two round down to
  // it, the rest overflow, as the hardware conversion does (the cast itself would be undefined).
  constexpr double overflow_from = 0x1.ffffffp127;
  const float magnitude = std::fabs(value) < overflow_from ? std::numeric_limits<float>::max()
                                                           : std::numeric_limits<float>::infinity();
  return value < 0 ? -magnitude : magnitude;
}

// The unsigned test comes first so that integers above the signed 64-bit maximum, such as
// 9223372036854775808, keep their value. Integers convert straight to float, which rounds once
// instead of twice by way of double, and no 64-bit integer can exceed float's range. Strings,
// booleans and null are refused.
common::Result<float, std::string> read_f32(const Value& value) {
  if (value.is_number_unsigned()) return static_cast<float>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<float>(value.get<std::int64_t>());
  if (value.is_number_float()) return narrow_to_f32(value.get<double>());
  return err(common::json::invalid_type(value, "f32"));
}

common::Result<std::vector<float>, std::string> decode_f32_list(const Value& value) {
  return decode_list<float>(value, read_f32);
}

// The numbers passed to take_* are positions in the name list, which is also the order of the
// array form. Inserting a name anywhere but at the end shifts the later indices and changes what
// existing arrays mean. Fields are read in list order, so an object lacking both content_hash and
// model_id is reported for content_hash.
common::Result<VectorRecord, std::string> decode_vector_record(const Value& value) {
  auto fields = RecordFields::read(
      value, "VectorRecord",
      {"file_path", "content_hash", "vector", "model_id", "vault_namespace", "embedded_at", "token_count",
       "media_type", "mime_type", "chunk_seq", "chunk_start_ms", "chunk_end_ms", "chunk_page", "chunk_frame"},
      9);
  if (!fields.ok()) return err(std::move(fields).error());
  const RecordFields& f = fields.value();
  const auto read_string = common::json::read_string;
  VectorRecord record;
  if (auto e = take_required(f, 0, record.file_path, read_string)) return err(*e);
  if (auto e = take_required(f, 1, record.content_hash, read_string)) return err(*e);
  if (auto e = take_required(f, 2, record.vector, decode_f32_list)) return err(*e);
  if (auto e = take_required(f, 3, record.model_id, read_string)) return err(*e);
  if (auto e = take_required(f, 4, record.vault_namespace, read_string)) return err(*e);
  if (auto e = take_required(f, 5, record.embedded_at, read_string)) return err(*e);
  if (auto e = take_required(f, 6, record.token_count, common::json::read_i64)) return err(*e);
  if (auto e = take_required(f, 7, record.media_type, read_string)) return err(*e);
  // The array minimum of 9 counts this field, so an array must hold at least null here, while an
  // object may omit it.
  if (auto e = take_nullable(f, 8, record.mime_type, read_string)) return err(*e);
  // Unlike its neighbours this field has a default instead of an unset state, so leaving it out is
  // accepted but null is not treated as absent.
  if (auto e = take_defaulted(f, 9, record.chunk_seq, common::json::read_i64)) return err(*e);
  if (auto e = take_nullable(f, 10, record.chunk_start_ms, common::json::read_u64)) return err(*e);
  if (auto e = take_nullable(f, 11, record.chunk_end_ms, common::json::read_u64)) return err(*e);
  if (auto e = take_nullable(f, 12, record.chunk_page, common::json::read_u32)) return err(*e);
  if (auto e = take_nullable(f, 13, record.chunk_frame, common::json::read_u64)) return err(*e);
  return record;
}

// Holds the fields of a whole file without vector or chunk position, so its indices differ from
// those in decode_vector_record from the third field on. An array form must hold all eight values,
// with null standing for no mime_type.
common::Result<ChunkedUpsertBase, std::string> decode_chunked_upsert_base(const Value& value) {
  auto fields = RecordFields::read(value, "ChunkedUpsertBase",
                                   {"file_path", "content_hash", "model_id", "vault_namespace", "embedded_at",
                                    "token_count", "media_type", "mime_type"},
                                   8);
  if (!fields.ok()) return err(std::move(fields).error());
  const RecordFields& f = fields.value();
  const auto read_string = common::json::read_string;
  ChunkedUpsertBase base;
  if (auto e = take_required(f, 0, base.file_path, read_string)) return err(*e);
  if (auto e = take_required(f, 1, base.content_hash, read_string)) return err(*e);
  if (auto e = take_required(f, 2, base.model_id, read_string)) return err(*e);
  if (auto e = take_required(f, 3, base.vault_namespace, read_string)) return err(*e);
  if (auto e = take_required(f, 4, base.embedded_at, read_string)) return err(*e);
  if (auto e = take_required(f, 5, base.token_count, common::json::read_i64)) return err(*e);
  if (auto e = take_required(f, 6, base.media_type, read_string)) return err(*e);
  if (auto e = take_nullable(f, 7, base.mime_type, read_string)) return err(*e);
  return base;
}

common::Result<std::vector<ChunkVector>, std::string> decode_chunk_vectors(const Value& value) {
  return decode_list<ChunkVector>(value, decode_chunk_vector);
}

common::Result<std::vector<ModalityQuota>, std::string> decode_modality_quotas(const Value& value) {
  return decode_list<ModalityQuota>(value, decode_modality_quota);
}

// Widening the float directly would expose its binary rounding error, so the value goes through
// text and is parsed again as a double.
Value f32_json(float value) {
  if (!std::isfinite(value)) return Value(nullptr);
  // The shortest text that reads back as this float, held as the double of that text, so the
  // page sees 0.8 rather than 0.800000011920929.
  char text[32];
  // The shortest form of a finite float fits easily in 32 characters, so the conversion has room
  // to succeed. It writes no terminating zero, which is why the parse is bounded by written.ptr.
  auto written = std::to_chars(text, text + sizeof(text), value);
  double widened = 0;
  std::from_chars(text, written.ptr, widened);
  return Value(widened);
}

Value f32_list_json(const std::vector<float>& values) {
  Value out = Value::array();
  for (float value : values) out.push_back(f32_json(value));
  return out;
}

// The returned views refer to string literals and stay valid for the life of the program. The
// switch has no default label, and the final return covers a value outside the listed enumerators.
std::string_view outcome_word(embedding_local::UpsertOutcome outcome) {
  switch (outcome) {
    case embedding_local::UpsertOutcome::embedded: return "embedded";
    case embedding_local::UpsertOutcome::skipped: return "skipped";
    case embedding_local::UpsertOutcome::deleted: return "deleted";
  }
  return "embedded";
}

Value to_json(const embedding_local::HealthReport& report) {
  Value out = Value::object();
  out["bootstrapped"] = report.bootstrapped;
  out["vault_path"] = report.vault_path;
  out["db_path"] = report.db_path;
  out["record_count"] = report.record_count;
  out["chunk_row_count"] = report.chunk_row_count;
  out["model_ids"] = report.model_ids;
  out["integrity_seal"] = optional_json(report.integrity_seal);
  return out;
}

Value to_json(const embedding_local::UpsertReport& report) {
  Value out = Value::object();
  out["outcome"] = std::string(outcome_word(report.outcome));
  out["file_path"] = report.file_path;
  out["vault_namespace"] = report.vault_namespace;
  return out;
}

// The four chunk keys are present even for a hit without a position, each then holding null. A
// score that is not finite is also written as null.
Value to_json(const embedding_local::VectorHit& hit) {
  Value out = Value::object();
  out["file_path"] = hit.file_path;
  out["score"] = f32_json(hit.score);
  out["model_id"] = hit.model_id;
  out["vault_namespace"] = hit.vault_namespace;
  out["media_type"] = hit.media_type;
  out["chunk_start_ms"] = optional_json(hit.chunk_start_ms);
  out["chunk_end_ms"] = optional_json(hit.chunk_end_ms);
  out["chunk_page"] = optional_json(hit.chunk_page);
  out["chunk_frame"] = optional_json(hit.chunk_frame);
  return out;
}

Value to_json(const embedding_local::PairHit& pair) {
  Value out = Value::object();
  out["a"] = pair.a;
  out["b"] = pair.b;
  out["score"] = f32_json(pair.score);
  return out;
}

Value to_json(const embedding_local::ScanPlan& plan) {
  Value out = Value::object();
  out["needs_work"] = plan.needs_work;
  out["stat_skipped"] = plan.stat_skipped;
  out["missing"] = plan.missing;
  return out;
}

}  // namespace embedding_wire
