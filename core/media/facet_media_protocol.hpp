// The two URL schemes through which the web view reads leased media: "facet-thumbnail" (a cache
// entry, GET only, immutable) and "facet-media" (a viewer video, GET and HEAD, one byte range per
// request). Both are request-to-response functions that never fail: every refusal is an HTTP
// status with an empty body (404, 405, 410, 416, 503).
//
// A lease is served only to the web view that holds it, only while its owner is not revoked and,
// for videos, only while the source is unchanged; every answer is built from a reserved read, so
// at most 8 answers and 16 MiB of bodies are in flight. Callers compare the headers in their order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace facet_media {

class FacetMediaState;

using ProtocolHeaders = std::vector<std::pair<std::string, std::string>>;

struct ProtocolRequest {
  std::string method;
  std::string url;
  ProtocolHeaders headers;  // as the page sent them; names compare without ASCII case
};

struct ProtocolResponse {
  int status = 200;
  ProtocolHeaders headers;
  std::string body;  // bytes
};

// First and last byte, both inclusive.
struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;
  bool operator==(const ByteRange&) const = default;
};

// One range of a file of `length` bytes, at most 2 MiB long; none when unsatisfiable. No header
// asks for the start of the file.
std::optional<ByteRange> parse_single_range(std::optional<std::string_view> header, uint64_t length);

ProtocolResponse respond_to_thumbnail_protocol(FacetMediaState& state, const std::string& label,
                                               const ProtocolRequest& request);
ProtocolResponse respond_to_media_protocol(FacetMediaState& state, const std::string& label,
                                           const ProtocolRequest& request);

}  // namespace facet_media
