/*
 * Decodes JSON text into embedding records, chunk vectors, quotas and authority tokens, and
 * encodes floats back to JSON, checking the accepted shapes and the exact error text. Inputs go
 * through `json` to the decoder under test, and `outcome` flattens the result to one string, so a
 * single comparison covers both acceptance and wording. Several record cases are edits of
 * `full_record`, which keeps each one a single change away from a valid record.
 */
#include "embeddings/embedding_wire.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "embeddings/settings_embedding_maintenance.hpp"

namespace {

using common::json::Value;

// Calls `value()` unchecked, so the text must be well-formed JSON; only the decoder is meant to
// fail. The repeated-key cases also need the parser to keep both members, since the decoder is
// what reports the duplicate.
Value json(const std::string& text) { return common::json::parse(text).value(); }

// The decoder's answer in one comparable string: "ok" or the reason.
template <typename T>
std::string outcome(const common::Result<T, std::string>& result) {
  return result.ok() ? "ok" : result.error();
}

// The edits below depend on this exact text: `insert(1, ...)` lands just after the brace,
// `[1,2.5]` is the 7 characters replaced for the vector, and `:3,` must occur only at the token
// count.
constexpr const char* full_record =
    R"({"file_path":"/v/a.md","content_hash":"h","vector":[1,2.5],"model_id":"m",)"
    R"("vault_namespace":"master","embedded_at":"t","token_count":3,"media_type":"text"})";

TEST(DecodeVectorRecord, Shapes) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // Repeating an unknown key is harmless, while repeating a known one fails. The page case is
  // 2^32, one above the largest u32. Positional records need at least nine values and take at most
  // fourteen; the ninth may be null, although a null `chunk_seq` in an object is refused.
  const Case cases[] = {
      {"object with the required keys", full_record, "ok"},
      {"unknown keys are ignored", std::string(full_record).insert(1, R"("extra":1,"extra":2,)"), "ok"},
      {"missing vector",
       R"({"file_path":"/v/a.md","content_hash":"h","model_id":"m","vault_namespace":"master",)"
       R"("embedded_at":"t","token_count":3,"media_type":"text"})",
       "missing field `vector`"},
      {"repeated key", std::string(full_record).insert(1, R"("file_path":"/v/b.md",)"),
       "duplicate field `file_path`"},
      {"vector element is text",
       std::string(full_record).replace(std::string(full_record).find("[1,2.5]"), 7, R"([1,"x"])"),
       "invalid type: string \"x\", expected f32"},
      {"token_count with a fraction",
       std::string(full_record).replace(std::string(full_record).find(":3,"), 3, ":3.5,"),
       "invalid type: floating point `3.5`, expected i64"},
      {"chunk_seq null is not absent", std::string(full_record).insert(1, R"("chunk_seq":null,)"),
       "invalid type: null, expected i64"},
      {"negative span", std::string(full_record).insert(1, R"("chunk_start_ms":-1,)"),
       "invalid value: integer `-1`, expected u64"},
      {"page beyond u32", std::string(full_record).insert(1, R"("chunk_page":4294967296,)"),
       "invalid value: integer `4294967296`, expected u32"},
      {"positional, nine values", R"(["/v/a.md","h",[1],"m","master","t",3,"text",null])", "ok"},
      {"positional, fourteen values", R"(["/v/a.md","h",[1],"m","master","t",3,"text",null,2,1,2,3,4])", "ok"},
      {"positional, eight values", R"(["/v/a.md","h",[1],"m","master","t",3,"text"])",
       "invalid length 8, expected struct VectorRecord with 14 elements"},
      {"positional, fifteen values", R"(["/v/a.md","h",[1],"m","master","t",3,"text",null,2,1,2,3,4,5])",
       "invalid length 15, expected fewer elements in array"},
      {"not a record", R"("record")", "invalid type: string \"record\", expected struct VectorRecord"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(embedding_wire::decode_vector_record(json(c.input))), c.expected);
  }
}

TEST(DecodeVectorRecord, DefaultsAndNarrowing) {
  auto record = embedding_wire::decode_vector_record(json(full_record));
  ASSERT_TRUE(record.ok());
  // An absent `chunk_seq` becomes 0, while the absent optional fields stay empty and so remain
  // distinguishable from a real value.
  EXPECT_EQ(record.value().chunk_seq, 0);
  EXPECT_FALSE(record.value().mime_type.has_value());
  EXPECT_FALSE(record.value().chunk_page.has_value());
  EXPECT_EQ(record.value().vector, (std::vector<float>{1.0f, 2.5f}));

  // Values beyond the float range turn into signed infinity and do not fail the decode. 16777217
  // is 2^24 + 1, halfway between two floats, and rounds to the even one, 16777216.
  auto narrowed = embedding_wire::decode_f32_list(json("[0.1, 1e300, -1e300, 3.4028235e38, 16777217]"));
  ASSERT_TRUE(narrowed.ok());
  const auto& v = narrowed.value();
  EXPECT_EQ(v[0], 0.1f);
  EXPECT_EQ(v[1], std::numeric_limits<float>::infinity());
  EXPECT_EQ(v[2], -std::numeric_limits<float>::infinity());
  EXPECT_EQ(v[3], std::numeric_limits<float>::max());
  EXPECT_EQ(v[4], 16777216.0f);  // an integer narrowed straight to the nearest float
}

TEST(DecodeChunksAndQuotas, Shapes) {
  // Keyed and positional chunks may be mixed in one list. In the third chunk `[4]` is the vector,
  // 2 reaches `chunk_end_ms`, 5 reaches `chunk_frame`, and the null leaves its place unset without
  // shifting the rest.
  auto chunks = embedding_wire::decode_chunk_vectors(
      json(R"([{"vector":[1]},{"vector":[2],"chunk_page":3},[[4],1,2,null,5]])"));
  ASSERT_TRUE(chunks.ok()) << chunks.error();
  // Must stop the test on a mismatch, because the lines below index up to element 2.
  ASSERT_EQ(chunks.value().size(), 3u);
  EXPECT_EQ(chunks.value()[1].chunk_page, 3u);
  EXPECT_EQ(chunks.value()[2].chunk_end_ms, 2u);
  EXPECT_EQ(chunks.value()[2].chunk_frame, 5u);
  EXPECT_EQ(outcome(embedding_wire::decode_chunk_vectors(json(R"([{"chunk_page":1}])"))),
            "missing field `vector`");
  // A lone chunk object is not taken as a list of one.
  EXPECT_EQ(outcome(embedding_wire::decode_chunk_vectors(json(R"({"vector":[1]})"))),
            "invalid type: map, expected a sequence");

  // The positional entry needs only its two values, with nothing standing in for `weight`.
  auto quotas =
      embedding_wire::decode_modality_quotas(json(R"([{"media_type":"text","top_k":10,"weight":2},["image",5]])"));
  ASSERT_TRUE(quotas.ok());
  EXPECT_EQ(quotas.value()[1].media_type, "image");
  EXPECT_EQ(quotas.value()[1].top_k, 5u);
  EXPECT_EQ(outcome(embedding_wire::decode_modality_quotas(json(R"([{"media_type":"text"}])"))),
            "missing field `top_k`");
}

TEST(DecodeToken, EveryKeyRequiredOnce) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // A repeated key fails even though both values are valid strings, so neither epoch silently
  // wins. The generation is unsigned, and -1 is refused, not wrapped to a huge number.
  const Case cases[] = {
      {"complete", R"({"runtimeEpoch":"e","expectedVaultId":"v","expectedContextGeneration":2})", "ok"},
      {"missing vault id", R"({"runtimeEpoch":"e","expectedContextGeneration":2})",
       "missing field `expectedVaultId`"},
      {"repeated epoch",
       R"({"runtimeEpoch":"e","runtimeEpoch":"f","expectedVaultId":"v","expectedContextGeneration":2})",
       "duplicate field `runtimeEpoch`"},
      {"negative generation", R"({"runtimeEpoch":"e","expectedVaultId":"v","expectedContextGeneration":-1})",
       "invalid value: integer `-1`, expected u64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(settings_embedding_maintenance::decode_token(json(c.input))), c.expected);
  }
}

// Widening 0.8f straight to double would print 0.800000011920929, so the encoder has to choose the
// shortest digits that still give the same float. Whole numbers keep their fraction, and NaN
// becomes null because JSON has no such number.
TEST(F32Json, ShortestTextThatReadsBack) {
  EXPECT_EQ(common::json::dump(embedding_wire::f32_json(0.8f)).value(), "0.8");
  EXPECT_EQ(common::json::dump(embedding_wire::f32_json(1.0f)).value(), "1.0");
  EXPECT_EQ(common::json::dump(embedding_wire::f32_json(-0.33333334f)).value(), "-0.33333334");
  EXPECT_EQ(common::json::dump(embedding_wire::f32_json(std::nanf(""))).value(), "null");
  for (float value : {0.1f, 1e-30f, 3.4028235e38f, 0.72f}) {
    // Reads back as double and narrows, the way a consumer would, so the comparison shows that no
    // float bits were lost.
    const double read_back = embedding_wire::f32_json(value).get<double>();
    EXPECT_EQ(static_cast<float>(read_back), value);
  }
}

}  // namespace
