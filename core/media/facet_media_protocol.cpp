/*
 * Turns a web view's URL request for a leased file into a complete HTTP-style answer held in
 * memory. Both responders run the same course: method check, lease id from the URL, a question to
 * the shared FacetMediaState, file checks, then one exact read. The state decides whether this
 * label may read the lease, and its refusals become status codes. The video path also settles a
 * byte range before it reserves the read, because the reservation needs the byte count, and it
 * compares the source with the lease's observation before and after reading.
 */
#include "media/facet_media_protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <utility>

#include "common/ids.hpp"
#include "media/facet_media.hpp"
#include "media/facet_media_cache.hpp"

namespace facet_media {
namespace {

constexpr uint64_t max_thumbnail_bytes = 8 * 1024 * 1024;
// Largest video sent whole with status 200 when no usable Range header came; a longer one is
// answered with its first range and status 206.
constexpr uint64_t max_whole_file_bytes = FacetMediaState::max_reserved_bytes;
constexpr uint64_t max_range_bytes = FacetMediaState::max_range_bytes;

// The failure answer of both schemes.
ProtocolResponse response(int status, bool allow) {
  ProtocolResponse answer{
      status, {{"Content-Length", "0"}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}}, {}};
  if (allow) answer.headers.emplace_back("Allow", "GET");
  return answer;
}

ProtocolResponse immutable_thumbnail_response(std::string bytes, const std::string& media_type) {
  // Content-Length is taken from bytes before the move empties it; members of a braced initializer
  // are evaluated in order, so the body must stay last.
  ProtocolResponse answer{200,
                          {{"Content-Length", std::to_string(bytes.size())},
                           {"Content-Type", media_type},
                           {"Cache-Control", "private, max-age=31536000, immutable"},
                           {"X-Content-Type-Options", "nosniff"}},
                          std::move(bytes)};
  return answer;
}

// The switch has no default, so compilers that warn on unhandled enumerators can point at a new
// refusal reason; until it is mapped it answers 404.
int refusal_status(ReadRefusal refusal) {
  switch (refusal) {
    case ReadRefusal::revoked: return 410;
    case ReadRefusal::busy: return 503;
    case ReadRefusal::not_found: break;
  }
  return 404;
}

// The lease id of "<scheme>://<host><prefix><id>", or none when anything else is in the URL.
std::optional<std::string> lease_id_of(std::string_view url, std::string_view scheme, std::string_view host,
                                       std::string_view prefix) {
  if (url.find('#') != std::string_view::npos || url.find('?') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string head = std::string(scheme) + "://" + std::string(host) + std::string(prefix);
  if (!url.starts_with(head)) return std::nullopt;
  const std::string_view id = url.substr(head.size());
  if (id.find('/') != std::string_view::npos || !common::ids::is_opaque_id(id)) return std::nullopt;
  return std::string(id);
}

// Reads exactly `count` bytes at `offset`; false on any shortfall.
bool read_exactly(const std::filesystem::path& path, uint64_t offset, uint64_t count, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The whole buffer is allocated up front, so callers must bound count first. After a false
  // return it may hold partly read data and must be dropped.
  bytes.assign(count, '\0');
  uint64_t done = 0;
  bool ok = true;
  while (done < count) {
    const ssize_t got = ::pread(fd, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended before count bytes, for instance because it shrank after its size
    // was taken; that is a failure just like a read error.
    if (got <= 0) {
      ok = false;
      break;
    }
    done += static_cast<uint64_t>(got);
  }
  ::close(fd);
  return ok;
}

std::optional<uint64_t> size_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_size < 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

// Returns the first match, as a pointer into headers, so the list must outlive the result. Only A
// to Z are folded, independent of the locale.
const std::string* find_header(const ProtocolHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i) {
      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
      same = lower(key[i]) == lower(name[i]);
    }
    if (same) return &value;
  }
  return nullptr;
}

// A header with a byte outside tab and visible ASCII counts as absent.
std::optional<std::string_view> clean_range_header(const ProtocolHeaders& headers) {
  const std::string* value = find_header(headers, "Range");
  if (value == nullptr) return std::nullopt;
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return std::nullopt;
  }
  // The view points into the request's own header string and is valid only as long as the request.
  return std::string_view(*value);
}

// Accepts one leading plus sign, then digits up to the end of the text. Empty text, a minus sign,
// spaces, trailing characters and values beyond 64 bits all give none.
std::optional<uint64_t> parse_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Headers of the media scheme's 200 and 206 answers, in their order.
ProtocolHeaders media_headers(const std::string& media_type, uint64_t length) {
  return {{"Content-Type", media_type},         {"Content-Length", std::to_string(length)},
          {"Accept-Ranges", "bytes"},           {"Cache-Control", "no-store"},
          {"Access-Control-Allow-Origin", "*"}, {"Content-Disposition", "inline"},
          {"X-Content-Type-Options", "nosniff"}};
}

// The HEAD answer's headers: the same as a whole file's, but the length comes before the type.
ProtocolHeaders head_headers(const std::string& media_type, uint64_t length) {
  ProtocolHeaders headers = media_headers(media_type, length);
  // Relies on media_headers listing type and length as its first two entries.
  std::swap(headers[0], headers[1]);
  return headers;
}

// A lease without an observation counts as changed, so it is refused.
bool is_unchanged(const std::filesystem::path& path, const std::optional<Observation>& expected) {
  return expected.has_value() && require_observation(path, *expected).ok();
}

}  // namespace

std::optional<ByteRange> parse_single_range(std::optional<std::string_view> header, uint64_t length) {
  if (length == 0) return std::nullopt;
  // Length is at least 1 here, so the subtraction cannot wrap.
  if (!header.has_value()) return ByteRange{0, std::min(length, max_range_bytes) - 1};
  std::string_view text = *header;
  constexpr std::string_view unit = "bytes=";
  if (!text.starts_with(unit) || text.find(',') != std::string_view::npos) return std::nullopt;
  text.remove_prefix(unit.size());
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view start = text.substr(0, dash);
  const std::string_view end = text.substr(dash + 1);
  // Suffix form, counted from the end: "bytes=-500" on 2000 bytes gives 1500 to 1999. A suffix
  // above the cap yields only the last max_range_bytes.
  if (start.empty()) {
    const auto suffix = parse_decimal(end);
    if (!suffix.has_value() || *suffix == 0) return std::nullopt;
    const uint64_t count = std::min({*suffix, length, max_range_bytes});
    return ByteRange{length - count, length - 1};
  }
  const auto first = parse_decimal(start);
  if (!first.has_value() || *first >= length) return std::nullopt;
  uint64_t last = length - 1;
  if (!end.empty()) {
    const auto asked = parse_decimal(end);
    if (!asked.has_value()) return std::nullopt;
    // An end past the file is cut back, not refused: "bytes=900-5000" on 1000 bytes gives 900 to
    // 999.
    last = std::min(*asked, length - 1);
  }
  if (last < *first) return std::nullopt;
  // The cap shortens the range from its end, so "bytes=0-" on a 10 MiB file gives 0 to 2097151,
  // and the client asks again from 2097152.
  return ByteRange{*first, std::min(last, *first + max_range_bytes - 1)};
}

ProtocolResponse respond_to_thumbnail_protocol(FacetMediaState& state, const std::string& label,
                                               const ProtocolRequest& request) {
  if (request.method != "GET") return response(405, true);
  const auto lease_id = lease_id_of(request.url, "facet-thumbnail", "lease", "/");
  if (!lease_id.has_value()) return response(404, false);
  auto permit = state.begin_protocol_read(*lease_id, label);
  if (!permit.ok()) return response(refusal_status(permit.error()), false);
  const uint64_t length = permit.value().byte_length();
  const auto size = size_of(permit.value().file_path());
  std::string bytes;
  // The order matters: the size limit and the match with the leased length come before the read,
  // so read_exactly never allocates more than 8 MiB here.
  if (!size.has_value() || *size < 1 || *size > max_thumbnail_bytes || *size != length ||
      !read_exactly(permit.value().file_path(), 0, length, bytes)) {
    return response(404, false);
  }
  return immutable_thumbnail_response(std::move(bytes), permit.value().media_type());
}

ProtocolResponse respond_to_media_protocol(FacetMediaState& state, const std::string& label,
                                           const ProtocolRequest& request) {
  const bool head = request.method == "HEAD";
  if (request.method != "GET" && !head) return response(405, true);
  const auto lease_id = lease_id_of(request.url, "facet-media", "localhost", "/lease/");
  if (!lease_id.has_value()) return response(404, false);
  auto lease = state.find_video_lease(*lease_id, label);
  if (!lease.ok()) return response(refusal_status(lease.error()), false);
  const VideoLeaseView& video = lease.value();
  if (!is_unchanged(video.file_path, video.observation)) return response(410, false);
  // HEAD is answered before Range is looked at and before any read is reserved, so it reports the
  // full length.
  if (head) return ProtocolResponse{200, head_headers(video.media_type, video.byte_length), {}};

  const auto range_header = clean_range_header(request.headers);
  // A Range header with a forbidden byte counts as none, so such a request can still get the whole
  // file.
  const bool whole = !range_header.has_value() && video.byte_length <= max_whole_file_bytes;
  ByteRange range{0, video.byte_length == 0 ? 0 : video.byte_length - 1};
  if (!whole) {
    const auto parsed = parse_single_range(range_header, video.byte_length);
    if (!parsed.has_value()) {
      return ProtocolResponse{416,
                              {{"Content-Range", "bytes */" + std::to_string(video.byte_length)},
                               {"Accept-Ranges", "bytes"},
                               {"Cache-Control", "no-store"},
                               {"Access-Control-Allow-Origin", "*"}},
                              {}};
    }
    range = *parsed;
  }
  // Both ends are inclusive, hence the extra one: 900 to 999 is 100 bytes.
  const uint64_t count = range.last - range.first + 1;
  // The lease is looked up again by its id, so a refusal that arose since find_video_lease still
  // stops the read here.
  auto permit = state.begin_video_protocol_read(*lease_id, label, count, whole);
  if (!permit.ok()) return response(refusal_status(permit.error()), false);
  std::string bytes;
  const auto size = size_of(video.file_path);
  // The source is compared again after the reservation and once more after the read; without the
  // last check, bytes read while the file was changing could go out as the leased content.
  if (!size.has_value() || *size != video.byte_length || !is_unchanged(video.file_path, video.observation) ||
      !read_exactly(video.file_path, range.first, count, bytes) ||
      !is_unchanged(video.file_path, video.observation)) {
    return response(410, false);
  }
  ProtocolResponse answer{whole ? 200 : 206, media_headers(video.media_type, count), std::move(bytes)};
  if (!whole) {
    answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                     std::to_string(range.last) + "/" +
                                                     std::to_string(video.byte_length));
    // Lets a page of another origin read Content-Range from script, which browsers otherwise hide.
    answer.headers.emplace_back("Access-Control-Expose-Headers", "content-range");
  }
  return answer;
}

}  // namespace facet_media
