// Both media URL schemes on real lease files: every URL form, method and Range case, with the
// exact statuses and headers in their order, and the bodies checked byte for byte against the
// file's pattern so that an off-by-one range shows.
#include "media/facet_media_protocol.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "media/facet_media.hpp"
#include "media/facet_media_cache.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using facet_media::FacetMediaState;
using facet_media::ProtocolHeaders;
using facet_media::ProtocolRequest;
using facet_media::ProtocolResponse;
using test_support::TempDir;

const std::string owner = "owner-aaaaaaaaaaaaaaaa";
const std::string label = "main";
const std::string fingerprint = "sha256:" + std::string(64, 'c');
constexpr uint64_t mib = 1024 * 1024;

// The period 251 is prime, so it does not line up with power-of-two sizes. A body that wrongly
// starts 2 MiB into the file begins with 2097152 % 251 = 47 and not with 0. Only a shift by a
// multiple of 251 would go unnoticed.
char pattern_byte(uint64_t offset) { return static_cast<char>(offset % 251); }

// Replaces a file that already exists, which the thumbnail test uses to change an entry's size
// under a live lease.
void write_pattern(const fs::path& path, uint64_t length) {
  std::string bytes(length, '\0');
  for (uint64_t i = 0; i < length; ++i) bytes[i] = pattern_byte(i);
  test_support::write_file(path, bytes);
}

// Compares the body with the file's bytes from offset first on: for first = 100, body[0] must
// equal pattern_byte(100). An empty body passes, so callers check the size as well.
bool is_pattern(const std::string& body, uint64_t first) {
  for (uint64_t i = 0; i < body.size(); ++i) {
    if (body[i] != pattern_byte(first + i)) return false;
  }
  return true;
}

// Shared by all tests in the process and never reset, so no two leases come from the same request
// id.
int next_request = 0;
// The large base keeps the ids at one length of 17 characters, starting with request-100000001;
// very short ids are refused at registration.
std::string fresh_request() { return "request-" + std::to_string(100000000 + ++next_request); }

// Grants a lease without rendering: it registers a request under a key of its own and completes it
// at once with a hand-made result. The length is what the lease claims for the entry, so a test
// must write a file of exactly that size to have it served.
std::string thumbnail_lease(FacetMediaState& state, const fs::path& entry, uint64_t length,
                            const std::string& who = owner) {
  const std::string id = fresh_request();
  auto registration =
      state.register_thumbnail(id, who, label, "key-" + id,
                               {"facet_runtime_epoch_1", "vault-1", "asset-000000000000001", fingerprint, 256});
  facet_media::RenderedThumbnail rendered{entry, 10, 10, length, 10, 10, facet_media::CacheDisposition::generated};
  return state.complete_thumbnail(id, registration.value().control, rendered).value();
}

// The file must exist, because it is observed here and the observation is stored in the lease. Any
// later difference between the file and this record ends its service, as the touch in
// RefusalsAndChanges shows.
std::string video_lease(FacetMediaState& state, const fs::path& file) {
  const std::string id = fresh_request();
  auto control = state.register_standalone(id, owner, label).value();
  const auto observation = facet_media::observe_path(file).value();
  return state
      .complete_viewer_video(id, control,
                             {"facet_runtime_epoch_1", "vault-1", "asset-000000000000001", fingerprint, file,
                              "video/mp4", observation.byte_length, observation})
      .value();
}

ProtocolRequest get(std::string url, ProtocolHeaders headers = {}) {
  return {"GET", std::move(url), std::move(headers)};
}

// Expected on the 404, 405 and 503 answers whose headers are compared. The lists are compared as
// sequences, so the order counts, and a 405 carries Allow after these three.
const ProtocolHeaders failure_headers = {
    {"Content-Length", "0"}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};

// For GET answers that carry file bytes. HEAD sends the same names with Content-Length first, so
// its test spells out its own list.
ProtocolHeaders media_headers(const std::string& length) {
  return {{"Content-Type", "video/mp4"},        {"Content-Length", length},
          {"Accept-Ranges", "bytes"},           {"Cache-Control", "no-store"},
          {"Access-Control-Allow-Origin", "*"}, {"Content-Disposition", "inline"},
          {"X-Content-Type-Options", "nosniff"}};
}

// Here length is the size of the part sent and not of the file: the last 500 bytes of the 20 MiB
// file give "500" with "bytes 20971020-20971519/20971520". The two extra headers come after the
// common ones.
ProtocolHeaders range_headers(const std::string& length, const std::string& content_range) {
  ProtocolHeaders headers = media_headers(length);
  headers.emplace_back("Content-Range", content_range);
  headers.emplace_back("Access-Control-Expose-Headers", "content-range");
  return headers;
}

ProtocolHeaders unsatisfiable_headers(const std::string& length) {
  return {{"Content-Range", "bytes */" + length},
          {"Accept-Ranges", "bytes"},
          {"Cache-Control", "no-store"},
          {"Access-Control-Allow-Origin", "*"}};
}

TEST(ParseSingleRange, Cases) {
  struct Case {
    const char* name;
    // nullopt stands for a request without a Range header, which is different from a header that
    // cannot be parsed.
    std::optional<std::string_view> header;
    uint64_t length;
    // nullopt means that no range can be served; the media scheme answers 416 for such a header.
    std::optional<facet_media::ByteRange> range;
  };
  // Equals 20971520, so "bytes=20971510-" leaves the last ten bytes and "bytes=20971520-" starts
  // one past the last byte.
  const uint64_t big = 20 * mib;
  // An open end is cut to 2 MiB: "bytes=100-" ends at 100 + 2097152 - 1 = 2097251. A suffix that
  // is too long keeps its end and moves its start, so the last 2 MiB are answered. An end past the
  // file is clamped to the last byte, but 18446744073709551616 is 2^64, which does not fit
  // uint64_t and is refused. Without a header a small file is taken whole and a large one gives
  // its first 2 MiB.
  const Case cases[] = {
      {"empty file", std::nullopt, 0, std::nullopt},
      {"no header, small", std::nullopt, 10, facet_media::ByteRange{0, 9}},
      {"no header, large", std::nullopt, big, facet_media::ByteRange{0, 2 * mib - 1}},
      {"open end", "bytes=100-", big, facet_media::ByteRange{100, 100 + 2 * mib - 1}},
      {"open end near the end", "bytes=20971510-", big, facet_media::ByteRange{big - 10, big - 1}},
      {"closed", "bytes=0-0", big, facet_media::ByteRange{0, 0}},
      {"last past the end", "bytes=5-99999999999", 10, facet_media::ByteRange{5, 9}},
      {"plus signs", "bytes=+1-+2", 10, facet_media::ByteRange{1, 2}},
      {"suffix", "bytes=-500", big, facet_media::ByteRange{big - 500, big - 1}},
      {"suffix longer than the file", "bytes=-50", 10, facet_media::ByteRange{0, 9}},
      {"suffix longer than one range answer", "bytes=-9999999", big,
       facet_media::ByteRange{big - 2 * mib, big - 1}},
      {"reversed", "bytes=5-4", big, std::nullopt},
      {"two ranges", "bytes=0-1,5-6", big, std::nullopt},
      {"other unit", "items=0-5", big, std::nullopt},
      {"start at the length", "bytes=20971520-", big, std::nullopt},
      {"no dash", "bytes=5", big, std::nullopt},
      {"zero suffix", "bytes=-0", big, std::nullopt},
      {"empty both", "bytes=-", big, std::nullopt},
      {"not a number", "bytes=a-5", big, std::nullopt},
      {"space", "bytes= 1-5", big, std::nullopt},
      {"overflow", "bytes=0-18446744073709551616", big, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(facet_media::parse_single_range(c.header, c.length), c.range);
  }
}

TEST(ThumbnailScheme, UrlsMethodsAndLeases) {
  TempDir dir;
  FacetMediaState state;
  const fs::path entry = dir / "a.entry";
  write_pattern(entry, 3000);
  // Claims 3000 bytes, the size just written. The two have to agree for the lease to be served.
  const std::string lease = thumbnail_lease(state, entry, 3000);
  const std::string url = "facet-thumbnail://lease/" + lease;

  const ProtocolResponse served = facet_media::respond_to_thumbnail_protocol(state, label, get(url));
  EXPECT_EQ(served.status, 200);
  // The answer may be cached for a year and is marked immutable, unlike the no-store of video and
  // failure answers.
  const ProtocolHeaders expected = {{"Content-Length", "3000"},
                                    {"Content-Type", "image/jpeg"},
                                    {"Cache-Control", "private, max-age=31536000, immutable"},
                                    {"X-Content-Type-Options", "nosniff"}};
  EXPECT_EQ(served.headers, expected);
  EXPECT_EQ(served.body.size(), 3000u);
  EXPECT_TRUE(is_pattern(served.body, 0));

  struct Case {
    const char* name;
    ProtocolRequest request;
    std::string label;
    int status;
  };
  // Only the exact form of scheme, host "lease" and one path segment is accepted, and every
  // deviation gives the same 404 as an unknown lease. So does a good URL from a web view with
  // another label. The method rows give 405, HEAD included, although the media scheme answers
  // HEAD.
  const Case cases[] = {
      {"POST", {"POST", url, {}}, label, 405},
      {"HEAD", {"HEAD", url, {}}, label, 405},
      {"another web view", get(url), "other-window", 404},
      {"query", get(url + "?x=1"), label, 404},
      {"fragment", get(url + "#x"), label, 404},
      {"port", get("facet-thumbnail://lease:80/" + lease), label, 404},
      {"other host", get("facet-thumbnail://leases/" + lease), label, 404},
      {"other scheme", get("facet-media://lease/" + lease), label, 404},
      {"deeper path", get("facet-thumbnail://lease/x/" + lease), label, 404},
      {"fifteen characters", get("facet-thumbnail://lease/" + lease.substr(0, 15)), label, 404},
      {"unknown lease", get("facet-thumbnail://lease/" + std::string(64, 'e')), label, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProtocolResponse answer = facet_media::respond_to_thumbnail_protocol(state, c.label, c.request);
    EXPECT_EQ(answer.status, c.status);
    ProtocolHeaders headers = failure_headers;
    // Allow is present on 405 only and comes last, after the common failure headers.
    if (c.status == 405) headers.emplace_back("Allow", "GET");
    EXPECT_EQ(answer.headers, headers);
    EXPECT_TRUE(answer.body.empty());
  }

  // An entry whose size no longer matches the lease is not served.
  write_pattern(entry, 2999);
  EXPECT_EQ(facet_media::respond_to_thumbnail_protocol(state, label, get(url)).status, 404);
  // Restoring the size brings the same URL back, so the refusal above judged the file at that
  // moment and did not retire the lease.
  write_pattern(entry, 3000);
  EXPECT_EQ(facet_media::respond_to_thumbnail_protocol(state, label, get(url)).status, 200);

  // Returns at once, because the earlier reads have ended. Afterwards the lease's own web view
  // learns that it is gone (410), while another one still gets the 404 for a lease it never had.
  state.revoke_owner_and_wait(owner);
  EXPECT_EQ(facet_media::respond_to_thumbnail_protocol(state, label, get(url)).status, 410);
  EXPECT_EQ(facet_media::respond_to_thumbnail_protocol(state, "other-window", get(url)).status, 404);
}

TEST(ThumbnailScheme, BusyWhenEightReadsAreInFlight) {
  TempDir dir;
  FacetMediaState state;
  write_pattern(dir / "a.entry", 100);
  const std::string lease = thumbnail_lease(state, dir / "a.entry", 100);
  // Each permit occupies one read for as long as it lives, so the vector keeps all eight in flight
  // during the request below.
  std::vector<facet_media::ProtocolReadPermit> reads;
  for (int n = 0; n < 8; ++n) reads.push_back(state.begin_protocol_read(lease, label).value());
  // The entry exists with the right size and the label matches, so the occupied reads are the only
  // cause of the 503.
  const ProtocolResponse busy =
      facet_media::respond_to_thumbnail_protocol(state, label, get("facet-thumbnail://lease/" + lease));
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.headers, failure_headers);
}

TEST(MediaScheme, WholeFilesAndRanges) {
  TempDir dir;
  FacetMediaState state;
  // The two sizes lie on either side of the bound for whole answers: 10 MiB is sent complete with
  // 200, while 20 MiB yields 206 with the first 2 MiB even without a Range header.
  write_pattern(dir / "small.mp4", 10 * mib);
  write_pattern(dir / "big.mp4", 20 * mib);
  const std::string small = "facet-media://localhost/lease/" + video_lease(state, dir / "small.mp4");
  const std::string big = "facet-media://localhost/lease/" + video_lease(state, dir / "big.mp4");

  struct Case {
    const char* name;
    std::string url;
    ProtocolHeaders request_headers;
    int status;
    ProtocolHeaders headers;
    // The file offset of the body's first byte, from which the pattern check starts counting.
    uint64_t first;
    uint64_t body_bytes;
  };
  // The header name is matched without regard to case, as the lower-case "range" row shows. A
  // range on the small file is honoured too. A value with a byte outside ASCII is treated as no
  // header at all, so that row starts at 0 and not at 5, whereas a readable but unusable value
  // gives 416 with an empty body.
  const Case cases[] = {
      {"small whole", small, {}, 200, media_headers("10485760"), 0, 10 * mib},
      {"big from the start", big, {}, 206, range_headers("2097152", "bytes 0-2097151/20971520"), 0, 2 * mib},
      {"open end",
       big,
       {{"range", "bytes=100-"}},
       206,
       range_headers("2097152", "bytes 100-2097251/20971520"),
       100,
       2 * mib},
      {"suffix",
       big,
       {{"Range", "bytes=-500"}},
       206,
       range_headers("500", "bytes 20971020-20971519/20971520"),
       20 * mib - 500,
       500},
      {"one byte", big, {{"Range", "bytes=0-0"}}, 206, range_headers("1", "bytes 0-0/20971520"), 0, 1},
      {"range on a small file",
       small,
       {{"Range", "bytes=10-19"}},
       206,
       range_headers("10", "bytes 10-19/10485760"),
       10,
       10},
      {"reversed", big, {{"Range", "bytes=5-4"}}, 416, unsatisfiable_headers("20971520"), 0, 0},
      {"two ranges", big, {{"Range", "bytes=0-1,5-6"}}, 416, unsatisfiable_headers("20971520"), 0, 0},
      {"other unit", big, {{"Range", "items=0-5"}}, 416, unsatisfiable_headers("20971520"), 0, 0},
      {"start beyond", big, {{"Range", "bytes=20971520-"}}, 416, unsatisfiable_headers("20971520"), 0, 0},
      {"unclean header counts as absent",
       big,
       {{"Range", "bytes=5-9\x80"}},
       206,
       range_headers("2097152", "bytes 0-2097151/20971520"),
       0,
       2 * mib},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProtocolResponse answer =
        facet_media::respond_to_media_protocol(state, label, get(c.url, c.request_headers));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.headers, c.headers);
    EXPECT_EQ(answer.body.size(), c.body_bytes);
    // For the 416 rows the body is empty and this passes trivially; the size check above is what
    // covers them.
    EXPECT_TRUE(is_pattern(answer.body, c.first));
  }

  // HEAD reports the whole file, 200 with 20971520, where a plain GET of the same URL answers 206
  // with one part.
  const ProtocolResponse head = facet_media::respond_to_media_protocol(state, label, {"HEAD", big, {}});
  EXPECT_EQ(head.status, 200);
  const ProtocolHeaders head_headers = {{"Content-Length", "20971520"},       {"Content-Type", "video/mp4"},
                                        {"Accept-Ranges", "bytes"},           {"Cache-Control", "no-store"},
                                        {"Access-Control-Allow-Origin", "*"}, {"Content-Disposition", "inline"},
                                        {"X-Content-Type-Options", "nosniff"}};
  EXPECT_EQ(head.headers, head_headers);
  EXPECT_TRUE(head.body.empty());
}

TEST(MediaScheme, RefusalsAndChanges) {
  TempDir dir;
  FacetMediaState state;
  write_pattern(dir / "clip.mp4", 1000);
  write_pattern(dir / "a.entry", 100);
  const std::string lease = video_lease(state, dir / "clip.mp4");
  const std::string url = "facet-media://localhost/lease/" + lease;
  // A valid lease of the other kind for the same owner and label, so that its 404 on the media
  // scheme is due to the kind alone.
  const std::string thumb = thumbnail_lease(state, dir / "a.entry", 100);

  struct Case {
    const char* name;
    ProtocolRequest request;
    std::string label;
    int status;
  };
  // This scheme wants the host "localhost" and the path prefix "/lease/". The host "lease", right
  // for thumbnails, is refused here.
  const Case cases[] = {
      {"POST", {"POST", url, {}}, label, 405},
      {"another web view", get(url), "other-window", 404},
      {"thumbnail lease", get("facet-media://localhost/lease/" + thumb), label, 404},
      {"no lease prefix", get("facet-media://localhost/" + lease), label, 404},
      {"port", get("facet-media://localhost:1/lease/" + lease), label, 404},
      {"query", get(url + "?t=1"), label, 404},
      {"other host", get("facet-media://lease/" + lease), label, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProtocolResponse answer = facet_media::respond_to_media_protocol(state, c.label, c.request);
    EXPECT_EQ(answer.status, c.status);
    ProtocolHeaders headers = failure_headers;
    if (c.status == 405) headers.emplace_back("Allow", "GET");
    EXPECT_EQ(answer.headers, headers);
  }
  // Shows that the refusals left the lease working, so the 410 below comes from the touch alone.
  EXPECT_EQ(facet_media::respond_to_media_protocol(state, label, get(url)).status, 200);

  // A touch (new modification time) ends the lease's service, HEAD included.
  const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
  // UTIME_OMIT leaves the access time as it is and the second entry sets the modification time.
  // Size and content stay equal, so the observation stored in the lease differs in the time only.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "clip.mp4").c_str(), times, 0), 0);
  EXPECT_EQ(facet_media::respond_to_media_protocol(state, label, get(url)).status, 410);
  EXPECT_EQ(facet_media::respond_to_media_protocol(state, label, {"HEAD", url, {}}).status, 410);

  // Released: unknown from then on; revoked: gone.
  const std::string second = video_lease(state, dir / "a.entry");
  // The lease is for a.entry because the lease on clip.mp4 no longer serves. A released lease is
  // answered with 404, as if it had never been granted.
  EXPECT_EQ(state.release_lease(second, owner, label), "released");
  EXPECT_EQ(
      facet_media::respond_to_media_protocol(state, label, get("facet-media://localhost/lease/" + second)).status,
      404);
  // Needs a new lease, since the second has been released and would give 404 in any case. This one
  // is still live when its owner is revoked, which leads to 410.
  const std::string third = video_lease(state, dir / "a.entry");
  state.revoke_owner_and_wait(owner);
  EXPECT_EQ(
      facet_media::respond_to_media_protocol(state, label, get("facet-media://localhost/lease/" + third)).status,
      410);
}

}  // namespace
