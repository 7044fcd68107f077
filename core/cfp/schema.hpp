// The records of the "cfp/0.1" recall protocol as they cross the command boundary: the requests
// the core reads, the answer it writes, the tagged locator and the one error value.
//
// Invariants: every writer emits every key of its record in the record's fixed order, absent
// optionals as null (the video locator alone omits absent ranges); 32-bit floats are written in
// their shortest round-trip decimal form and as null when not finite. Readers ignore unknown
// keys, except `decode_ai_recall_request`, which refuses them so the assistant cannot widen its
// own scope.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace cfp::locator {

using Range = std::array<std::uint32_t, 2>;

struct WholeFile {};
struct Text {
  Range char_range{};  // UTF-16 code units, end exclusive, end > start
};
struct Pdf {
  Range page_range{};
};
struct Audio {
  Range ms_range{};
};
struct Video {
  std::optional<Range> frame_range;
  std::optional<Range> ms_range;
};
struct Image {
  std::array<float, 4> bbox{};
};

// Declared in the protocol's order of variants.
using Locator = std::variant<WholeFile, Text, Pdf, Audio, Video, Image>;

bool is_whole_file(const Locator& locator);
common::json::Value to_json(const Locator& locator);

}  // namespace cfp::locator

namespace cfp::errors {

inline constexpr std::string_view supported_version = "cfp/0.1";

struct ProtocolError {
  std::string error_code;  // snake_case, one of the protocol's codes
  std::string message;
  common::json::Value details = nullptr;

  static ProtocolError make(std::string code, std::string message);
};

common::json::Value to_json(const ProtocolError& error);

}  // namespace cfp::errors

namespace cfp::schema {

using errors::ProtocolError;

struct RecallRequest {
  std::string protocol_version;
  std::string query;
  std::vector<std::string> profiles;
  std::optional<std::uint32_t> limit;
  std::optional<std::vector<std::string>> vault_scope;
  std::optional<common::json::Value> query_context;  // absent when missing or null
};

struct AiRecallRequest {
  std::string protocol_version;
  std::string query;
  std::vector<std::string> profiles;
  std::optional<std::uint32_t> limit;
};

struct LineageRef {
  std::string kind;  // "file_path" or "crystal_id"
  std::string ref;
  std::optional<std::string> authority_id;
};

struct TrustEvidence {
  std::vector<std::string> routing_path;  // "bm25", "crystal", "vec", each once
  float confidence = 0.0f;
  std::vector<LineageRef> lineage;
  std::string access_scope = "internal";
  std::optional<common::json::Value> raw_scores;  // an object of booleans, or none
};

struct CrystalMeta {
  std::string quor_id;
  std::string type;
  std::string status;
  float confidence = 0.5f;
  std::vector<std::string> domain;
  std::optional<std::string> title;
  std::optional<std::string> ai_summary;
  std::vector<std::string> tags;
  std::optional<std::string> created_at;
  std::string lineage_source;
};

struct Hit {
  std::string file_path;
  locator::Locator locator = locator::WholeFile{};
  std::string revision_marker;  // "sha256:" + 16 lower-case hex digits
  std::string filename;
  std::optional<std::string> title;
  std::string snippet;
  TrustEvidence trust_evidence;
  std::string artifact_type = "document";
  std::string media_type = "text";
  std::optional<std::string> mime_type;
  std::optional<CrystalMeta> crystal_meta;
};

struct HitGroup {
  std::string profile_id;
  std::vector<Hit> hits;
  common::json::Value group_meta = nullptr;
};

struct RecallResponse {
  std::string protocol_version{errors::supported_version};
  std::string request_id;
  std::vector<HitGroup> groups;
  std::optional<std::vector<ProtocolError>> errors;  // none, or at least one entry
};

// Argument readers for the command surface. Error: a description of the first mismatch.
[[nodiscard]] common::Result<RecallRequest, std::string> decode_recall_request(const common::json::Value& value);
[[nodiscard]] common::Result<AiRecallRequest, std::string> decode_ai_recall_request(
    const common::json::Value& value);

// The shortest decimal that reads back as the same 32-bit value; null when not finite.
common::json::Value f32_json(float value);

common::json::Value to_json(const LineageRef& ref);
common::json::Value to_json(const TrustEvidence& evidence);
common::json::Value to_json(const CrystalMeta& meta);
common::json::Value to_json(const Hit& hit);
common::json::Value to_json(const HitGroup& group);
common::json::Value to_json(const RecallResponse& response);

}  // namespace cfp::schema
