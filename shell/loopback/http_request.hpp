// Reads HTTP/1.1 requests for the loopback test bridge, incrementally and within bounds.
//
// Only what the bridge needs, and strictly, since anything on the machine can connect:
//   1. Lines end in CRLF; the request head (request line and headers) is at most
//      `max_head_bytes`, the body at most `max_body_bytes`.
//   2. The request line is METHOD SP origin-form-target SP HTTP/1.1 (or HTTP/1.0); the method is
//      a token, the target starts with "/" and holds no control character or space.
//   3. Header lines are `name ":" value` with a token name; folded lines are refused; the value
//      loses its surrounding blanks.
//   4. A body is framed by Content-Length only (digits; repeats must agree); any
//      Transfer-Encoding is refused, since a second framing is how requests get smuggled.
// Failures carry the status to answer (400, 413, 431, 501, 505); the connection then closes.
// Bytes after a complete request stay buffered as the start of the next one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shell/common/header_list.hpp"

namespace shell {

struct HttpLimits {
  std::size_t max_head_bytes = 64 * 1024;
  std::size_t max_body_bytes = 64 * 1024 * 1024;
};

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // the target before "?"
  std::string query;   // after "?", without it; empty when there is none
  int minor_version = 1;
  HeaderList headers;
  std::string body;

  const std::string* header(std::string_view name) const { return find_header(headers, name); }
  // HTTP/1.1 keeps the connection unless "Connection: close"; HTTP/1.0 closes unless
  // "Connection: keep-alive".
  bool keep_alive() const;
};

struct HttpError {
  int status = 400;
  std::string reason;
};

class HttpRequestReader {
 public:
  enum class State { need_more, ready, failed };

  explicit HttpRequestReader(HttpLimits limits = {}) : limits_(limits) {}

  // Appends bytes and reads as far as they allow. After `failed` the reader stays failed.
  State feed(std::string_view bytes);
  // Reads on from what is already buffered (after `take`, for pipelined requests).
  State advance();

  // The complete request; only in state ready. The reader then waits for the next one.
  HttpRequest take();
  const HttpError& error() const { return error_; }

  // Where the request being read stands, for the server's deadlines: no byte of it yet, some of
  // its head, or its whole head (the body, if any, still coming).
  bool started() const { return have_head_ || !buffer_.empty(); }
  bool has_head() const { return have_head_; }

 private:
  State fail(int status, std::string reason);
  State parse_head(std::size_t head_end);

  HttpLimits limits_;
  // Unread bytes: the head being read, or, once it is parsed, the body (and what follows it).
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no end of head
  bool have_head_ = false;
  std::size_t body_size_ = 0;
  HttpRequest request_;
  State state_ = State::need_more;
  HttpError error_;
};

// The value of `name` in a query string ("a=1&token=ab"), percent-decoded ("+" is a blank).
std::optional<std::string> query_value(std::string_view query, std::string_view name);

}  // namespace shell
