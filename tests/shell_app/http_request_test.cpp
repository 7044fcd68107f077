/*
 * Checks the incremental HTTP request reader, and the helpers on a parsed request, against literal
 * byte strings. Bytes go through `feed` until the state leaves `need_more`; after `ready` the
 * request is collected with `take`, after `failed` the status is read from `error`. The large case
 * table runs through both parse helpers, so an outcome that depends on how the bytes are split
 * shows up as a mismatch. Requests that arrive together need an `advance` after `take`. Keep-alive
 * and query decoding have small tables of their own.
 */
#include "shell/loopback/http_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using shell::HttpRequestReader;
using State = HttpRequestReader::State;

// The outcome of one parse in comparable form. `status` stays 0 unless the reader failed, so the
// tables can compare it in every row, whatever the expected state.
struct Parsed {
  State state = State::need_more;
  int status = 0;  // of a failure
  shell::HttpRequest request;
};

Parsed parse_at_once(const std::string& bytes, shell::HttpLimits limits = {}) {
  HttpRequestReader reader(limits);
  Parsed out;
  out.state = reader.feed(bytes);
  // `take` and `error` are asked for only in the state they belong to; with `need_more` the
  // request stays default-constructed.
  if (out.state == State::ready) out.request = reader.take();
  if (out.state == State::failed) out.status = reader.error().status;
  return out;
}

// The same bytes one at a time: the reader must reach the same outcome whatever the split.
Parsed parse_bytewise(const std::string& bytes, shell::HttpLimits limits = {}) {
  HttpRequestReader reader(limits);
  Parsed out;
  for (char c : bytes) {
    // The view covers the loop's own copy of one byte, so the reader has to store what it needs
    // before `feed` returns.
    out.state = reader.feed(std::string_view(&c, 1));
    // Stops at the first final state, so the rest of the input may go unfed, for example when the
    // head limit is passed before any blank line.
    if (out.state != State::need_more) break;
  }
  if (out.state == State::ready) out.request = reader.take();
  if (out.state == State::failed) out.status = reader.error().status;
  return out;
}

struct Case {
  const char* label;
  std::string bytes;
  State state;
  int status;  // of a failure
};

// 7 + 65536 + 2 = 65545 bytes, so this line alone exceeds a 64 KiB head. It must be defined before
// `cases`, whose initializers copy from it: such objects are initialized in order of definition.
const std::string big_header = "X-Big: " + std::string(64 * 1024, 'a') + "\r\n";

// The status pins which check decides. `GET / HTTP/2.0` gives 505 for its version, while the `PRI
// *` preface gives 400. Repeated equal lengths pass but differing ones are 400, and a length too
// large for 64 bits is 413, like one just over the limit. 67108865 is 64 * 1024 * 1024 + 1 and
// comes without a body, so the declared length alone must cause the refusal.
const Case cases[] = {
    {"simple GET", "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", State::ready, 0},
    {"POST with a body", "POST /__bridge/call HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd", State::ready, 0},
    {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", State::ready, 0},
    {"head not finished", "GET / HTTP/1.1\r\nHost: x\r\n", State::need_more, 0},
    {"body not complete", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", State::need_more, 0},
    {"repeated equal Content-Length", "POST / HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\nx",
     State::ready, 0},
    {"bare LF line ends", "GET / HTTP/1.1\nHost: x\n\n", State::need_more, 0},
    {"bare LF inside the head", "GET / HTTP/1.1\r\nHost: x\nEvil: 1\r\n\r\n", State::failed, 400},
    {"request line without version", "GET /\r\n\r\n", State::failed, 400},
    {"absolute-form target", "GET http://evil/ HTTP/1.1\r\n\r\n", State::failed, 400},
    {"space in target", "GET /a b HTTP/1.1\r\n\r\n", State::failed, 400},
    {"bad method", "G(T / HTTP/1.1\r\n\r\n", State::failed, 400},
    {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\n", State::failed, 400},
    {"unsupported version", "GET / HTTP/2.0\r\n\r\n", State::failed, 505},
    {"not HTTP", "GET / FTP/1.0\r\n\r\n", State::failed, 400},
    {"header without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", State::failed, 400},
    {"space before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", State::failed, 400},
    {"folded header", "GET / HTTP/1.1\r\nX-A: 1\r\n 2\r\n\r\n", State::failed, 400},
    {"control byte in a value", std::string("GET / HTTP/1.1\r\nX-A: 1\x01\r\n\r\n"), State::failed, 400},
    {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", State::failed, 501},
    {"conflicting Content-Length", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxx",
     State::failed, 400},
    {"signed Content-Length", "POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\nx", State::failed, 400},
    {"Content-Length list", "POST / HTTP/1.1\r\nContent-Length: 1, 1\r\n\r\nx", State::failed, 400},
    {"empty Content-Length", "POST / HTTP/1.1\r\nContent-Length: \r\n\r\n", State::failed, 400},
    {"huge Content-Length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", State::failed,
     413},
    {"body over 64 MiB", "POST / HTTP/1.1\r\nContent-Length: 67108865\r\n\r\n", State::failed, 413},
    {"head over 64 KiB", "GET / HTTP/1.1\r\n" + big_header + "\r\n", State::failed, 431},
    {"endless head without blank line", "GET / HTTP/1.1\r\n" + big_header, State::failed, 431},
};

TEST(HttpRequest, ParsesStrictlyWhateverTheSplit) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (auto parse : {&parse_at_once, &parse_bytewise}) {
      // Default arguments are lost when calling through a function pointer, so the limits are
      // passed explicitly; `{}` gives the defaults.
      Parsed parsed = parse(c.bytes, {});
      EXPECT_EQ(parsed.state, c.state);
      EXPECT_EQ(parsed.status, c.status);
    }
  }
}

TEST(HttpRequest, LimitsHoldExactlyAtTheirBounds) {
  shell::HttpLimits limits{.max_head_bytes = 64, .max_body_bytes = 8};
  std::string head_of = "GET / HTTP/1.1\r\nX: ";
  // A head (blank line included) of exactly 64 bytes is allowed, 65 is not.
  std::string exact = head_of + std::string(64 - head_of.size() - 4, 'a') + "\r\n\r\n";
  // `head_of` has 19 bytes, so 41 letters and the 4 closing bytes make 64.
  ASSERT_EQ(exact.size(), 64u);
  EXPECT_EQ(parse_at_once(exact, limits).state, State::ready);
  // 61 - 19 = 42 letters, one more than above: 19 + 42 + 4 = 65 bytes.
  EXPECT_EQ(parse_at_once(head_of + std::string(61 - head_of.size(), 'a') + "\r\n\r\n", limits).status, 431);
  // The 38-byte head is within its limit of 64, so the body limit alone decides: 8 passes, 9 does
  // not.
  EXPECT_EQ(parse_at_once("POST / HTTP/1.1\r\nContent-Length: 8\r\n\r\n12345678", limits).state, State::ready);
  EXPECT_EQ(parse_at_once("POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\n123456789", limits).status, 413);
}

TEST(HttpRequest, SplitsTargetAndKeepsHeadersAndBody) {
  Parsed parsed = parse_at_once(
      "POST /__bridge/call?token=ab&x=1 HTTP/1.1\r\nHost:  127.0.0.1:9 \r\nX-Quorvantis-Token: t\r\n"
      "Content-Length: 2\r\n\r\n{}");
  ASSERT_EQ(parsed.state, State::ready);
  const shell::HttpRequest& request = parsed.request;
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/__bridge/call");
  EXPECT_EQ(request.query, "token=ab&x=1");
  EXPECT_EQ(request.body, "{}");
  // Sent as `Host` but looked up in lower case. The ASSERT guards the dereference that follows.
  ASSERT_NE(request.header("host"), nullptr);
  EXPECT_EQ(*request.header("host"), "127.0.0.1:9") << "blanks around a value are not part of it";
  EXPECT_EQ(*request.header("x-quorvantis-token"), "t");
}

TEST(HttpRequest, PipelinedRequestsComeOutInOrder) {
  HttpRequestReader reader;
  // One feed carries two whole requests and the start of a third; `ready` reports the first, and
  // the rest waits in the reader.
  ASSERT_EQ(reader.feed("GET /a HTTP/1.1\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: 1\r\n\r\nxGET /c"),
            State::ready);
  EXPECT_EQ(reader.take().path, "/a");
  ASSERT_EQ(reader.advance(), State::ready);
  shell::HttpRequest second = reader.take();
  EXPECT_EQ(second.path, "/b");
  EXPECT_EQ(second.body, "x");
  // What is left is `GET /c`, an unfinished request line; the next feed must continue it rather
  // than start afresh.
  EXPECT_EQ(reader.advance(), State::need_more);
  ASSERT_EQ(reader.feed(" HTTP/1.1\r\n\r\n"), State::ready);
  EXPECT_EQ(reader.take().path, "/c");
}

TEST(HttpRequest, AFailedReaderStaysFailed) {
  HttpRequestReader reader;
  ASSERT_EQ(reader.feed("BROKEN\r\n\r\n"), State::failed);
  // A valid request after the failure changes nothing: the state and the first error's status both
  // stay.
  EXPECT_EQ(reader.feed("GET / HTTP/1.1\r\n\r\n"), State::failed);
  EXPECT_EQ(reader.error().status, 400);
}

struct KeepAliveCase {
  const char* label;
  const char* bytes;
  bool keep_alive;
};

// The version sets the default and the `Connection` header overrides it. `Close` must match
// regardless of case, and `close` must be found among several listed options.
const KeepAliveCase keep_alive_cases[] = {
    {"1.1 by default", "GET / HTTP/1.1\r\n\r\n", true},
    {"1.1 asked to close", "GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", false},
    {"1.1 close in a list", "GET / HTTP/1.1\r\nConnection: upgrade, close\r\n\r\n", false},
    {"1.0 by default", "GET / HTTP/1.0\r\n\r\n", false},
    {"1.0 asked to keep", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
};

TEST(HttpRequest, ConnectionPersistenceFollowsTheVersion) {
  for (const KeepAliveCase& c : keep_alive_cases) {
    SCOPED_TRACE(c.label);
    Parsed parsed = parse_at_once(c.bytes);
    ASSERT_EQ(parsed.state, State::ready);
    EXPECT_EQ(parsed.request.keep_alive(), c.keep_alive);
  }
}

struct QueryCase {
  const char* query;
  const char* name;
  std::optional<std::string> value;
};

// A name without a value gives an empty string, an absent name gives nullopt. Names match whole,
// so `tokens` does not answer for `token`. `%2D` becomes `-` and `+` a blank, while the malformed
// `%zz` is kept as it stands.
const QueryCase query_cases[] = {
    {"token=abc", "token", "abc"},
    {"label=main&token=abc", "token", "abc"},
    {"label=editor%2D1&token=a", "label", "editor-1"},
    {"q=a+b", "q", "a b"},
    {"token", "token", ""},
    {"token=", "token", ""},
    {"tokens=abc", "token", std::nullopt},
    {"", "token", std::nullopt},
    {"x=%zz", "x", "%zz"},
};

TEST(HttpRequest, QueryValuesAreDecoded) {
  for (const QueryCase& c : query_cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(shell::query_value(c.query, c.name), c.value);
  }
}

}  // namespace
