// The JSON forms of the embedding store's records: the argument decoders the command rows name
// and the writers of the answers, each key literal and in its record's order.
//
// Decoders follow the rules the page already relies on: a record is an object read by field name
// (unknown keys ignored, a known key given twice refused) or an array read by position; numbers
// that become vector elements are narrowed to 32-bit floats; an integer must fit its declared
// width. Reasons read like "missing field `vector`" or "invalid type: string \"x\", expected f32".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "embeddings/embedding_local.hpp"

namespace embedding_wire {

// The members of one record, by field index, whatever form it came in.
class RecordFields {
 public:
  // `min_positional`: how many leading values an array form must hold.
  static common::Result<RecordFields, std::string> read(const common::json::Value& value,
                                                        std::string_view struct_name,
                                                        std::vector<std::string_view> names,
                                                        std::size_t min_positional);
  // The field's value; null pointer when the field is absent.
  const common::json::Value* get(std::size_t field_idx) const { return values_[field_idx]; }
  std::string_view name(std::size_t field_idx) const { return names_[field_idx]; }

 private:
  std::vector<std::string_view> names_;
  std::vector<const common::json::Value*> values_;
};

// The nearest 32-bit float, as an IEEE conversion rounds (overflow gives an infinity).
float narrow_to_f32(double value);
// A JSON number as a vector element. Error: "invalid type: {}, expected f32".
common::Result<float, std::string> read_f32(const common::json::Value& value);
common::Result<std::vector<float>, std::string> decode_f32_list(const common::json::Value& value);

common::Result<embedding_local::VectorRecord, std::string> decode_vector_record(const common::json::Value& value);
common::Result<embedding_local::ChunkedUpsertBase, std::string> decode_chunked_upsert_base(
    const common::json::Value& value);
common::Result<std::vector<embedding_local::ChunkVector>, std::string> decode_chunk_vectors(
    const common::json::Value& value);
common::Result<std::vector<embedding_local::ModalityQuota>, std::string> decode_modality_quotas(
    const common::json::Value& value);

// A 32-bit float written as its shortest decimal form; NaN and infinities as null, which is all
// JSON can hold of them.
common::json::Value f32_json(float value);
common::json::Value f32_list_json(const std::vector<float>& values);

common::json::Value to_json(const embedding_local::HealthReport& report);
common::json::Value to_json(const embedding_local::UpsertReport& report);
common::json::Value to_json(const embedding_local::VectorHit& hit);
common::json::Value to_json(const embedding_local::PairHit& pair);
common::json::Value to_json(const embedding_local::ScanPlan& plan);
std::string_view outcome_word(embedding_local::UpsertOutcome outcome);

}  // namespace embedding_wire
