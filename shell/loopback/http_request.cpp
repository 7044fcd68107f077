/*
 * Turns a stream of bytes into HttpRequest values, and looks up query parameters. feed appends to
 * buffer_ and calls advance, which waits for the blank line, lets parse_head fill request_ and
 * body_size_, cuts the head off the buffer and then waits for the body. take hands the request out
 * and resets everything but buffer_, so advance must be called again to read a request that is
 * already buffered. A failure is final: state_ stays failed and error_ keeps the status and
 * reason.
 */
#include "shell/loopback/http_request.hpp"

#include <charconv>

#include "common/result.hpp"

namespace shell {
namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

bool is_control(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20.
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool contains_token(std::string_view list, std::string_view token) {
  // "Connection" is a comma-separated list of case-insensitive tokens.
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    if (header_name_equals(trim_blanks(list.substr(start, end - start)), token)) return true;
    start = end + 1;
  }
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41+b" becomes "A b" (4 * 16 + 1 = 65). A percent sign without two hex digits after it is kept
// as it stands, so "%4" and "%zz" come out unchanged.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

bool HttpRequest::keep_alive() const {
  const std::string* connection = header("Connection");
  if (minor_version == 0) return connection != nullptr && contains_token(*connection, "keep-alive");
  return connection == nullptr || !contains_token(*connection, "close");
}

HttpRequestReader::State HttpRequestReader::fail(int status, std::string reason) {
  state_ = State::failed;
  error_ = HttpError{status, std::move(reason)};
  return state_;
}

HttpRequestReader::State HttpRequestReader::feed(std::string_view bytes) {
  if (state_ == State::failed) return state_;
  buffer_.append(bytes);
  return advance();
}

HttpRequestReader::State HttpRequestReader::advance() {
  // While a request is ready, further bytes only collect in buffer_; parsing them now would
  // overwrite the request that take has yet to hand out.
  if (state_ != State::need_more) return state_;
  if (!have_head_) {
    // Resume the search a little before where it stopped: the blank line may straddle feeds.
    std::size_t from = scanned_ >= 3 ? scanned_ - 3 : 0;
    std::size_t end = buffer_.find("\r\n\r\n", from);
    if (end == std::string::npos) {
      // With 100 bytes held and no blank line, the next search starts at 97, so an end split as
      // "\r\n\r" and "\n" is still found.
      scanned_ = buffer_.size();
      if (buffer_.size() > limits_.max_head_bytes) return fail(431, "request head too large");
      return state_;
    }
    // The limit includes the four bytes of the blank line. It is checked here as well because a
    // whole head can arrive in one feed, without passing the check above.
    if (end + 4 > limits_.max_head_bytes) return fail(431, "request head too large");
    // parse_head works on views into buffer_ and copies what it keeps into request_, so the head
    // may be erased only afterwards.
    if (parse_head(end) == State::failed) return state_;
    buffer_.erase(0, end + 4);
  }
  // Without a body body_size_ is 0 and the request is ready at once. Otherwise later calls come
  // straight here, as have_head_ is set.
  if (buffer_.size() < body_size_) return state_;
  // A large body usually ends the buffer: it is handed over, not copied.
  if (buffer_.size() == body_size_) {
    request_.body = std::move(buffer_);
    // A moved-from string has unspecified contents; started() and the next head need it empty.
    buffer_.clear();
  } else {
    request_.body = buffer_.substr(0, body_size_);
    buffer_.erase(0, body_size_);
  }
  state_ = State::ready;
  return state_;
}

// `head_end` is the offset of the blank line, so the last line of `head` has no CRLF of its own.
// The return value is state_, which is still need_more on success: only failed tells the caller
// anything.
HttpRequestReader::State HttpRequestReader::parse_head(std::size_t head_end) {
  std::string_view head(buffer_.data(), head_end);
  request_ = HttpRequest{};

  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  std::size_t first_space = request_line.find(' ');
  std::size_t second_space = first_space == std::string_view::npos ? std::string_view::npos
                                                                   : request_line.find(' ', first_space + 1);
  if (second_space == std::string_view::npos) return fail(400, "malformed request line");
  std::string_view method = request_line.substr(0, first_space);
  std::string_view target = request_line.substr(first_space + 1, second_space - first_space - 1);
  // Takes the rest of the line, so a third space ends up in the version and matches neither
  // accepted one.
  std::string_view version = request_line.substr(second_space + 1);
  if (!is_token(method)) return fail(400, "malformed method");
  if (target.empty() || target.front() != '/') return fail(400, "malformed target");
  for (char c : target) {
    if (is_control(c) || c == ' ' || static_cast<unsigned char>(c) >= 0x80) {
      return fail(400, "malformed target");
    }
  }
  if (version == "HTTP/1.1") {
    request_.minor_version = 1;
  } else if (version == "HTTP/1.0") {
    request_.minor_version = 0;
  } else if (version.substr(0, 5) == "HTTP/") {
    return fail(505, "HTTP version not supported");
  } else {
    return fail(400, "malformed request line");
  }
  request_.method = std::string(method);
  request_.target = std::string(target);
  std::size_t question = target.find('?');
  // "/a?b=1" gives path "/a" and query "b=1"; without "?" the whole target is the path. Neither is
  // percent-decoded here.
  request_.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request_.query = std::string(target.substr(question + 1));

  std::optional<std::size_t> content_length;
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t next = head.find("\r\n", pos);
    if (next == std::string_view::npos) next = head.size();
    std::string_view line = head.substr(pos, next - pos);
    pos = next + 2;
    // front() needs a non-empty line, which holds: two CRLFs in a row would have ended the head
    // earlier.
    if (line.front() == ' ' || line.front() == '\t') return fail(400, "folded header line");
    std::size_t colon = line.find(':');
    // A blank is no token character, so "Name : x" is refused too.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
      return fail(400, "malformed header line");
    }
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim_blanks(line.substr(colon + 1));
    for (char c : value) {
      if (is_control(c) && c != '\t') return fail(400, "malformed header value");
    }
    if (header_name_equals(name, "Transfer-Encoding")) {
      return fail(501, "transfer encodings are not supported");
    }
    if (header_name_equals(name, "Content-Length")) {
      std::size_t length = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      // from_chars takes no sign for an unsigned type, so "+5" and "-5" fail, and "12x" stops
      // short of the end. A number too large for size_t is answered 413, like any body over the
      // limit.
      if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
        return fail(ec == std::errc::result_out_of_range ? 413 : 400,
                    ec == std::errc::result_out_of_range ? "request body too large" : "malformed Content-Length");
      }
      // Numbers are compared, not text: "5" and "05" agree.
      if (content_length && *content_length != length) return fail(400, "conflicting Content-Length");
      content_length = length;
    }
    request_.headers.emplace_back(std::string(name), std::string(value));
  }
  body_size_ = content_length.value_or(0);
  // Checked before have_head_ is set, so an oversized body is refused on its declared length,
  // without waiting for its bytes.
  if (body_size_ > limits_.max_body_bytes) return fail(413, "request body too large");
  have_head_ = true;
  return state_;
}

HttpRequest HttpRequestReader::take() {
  QV_ASSERT(state_ == State::ready, "take() only after a complete request");
  HttpRequest out = std::move(request_);
  request_ = HttpRequest{};
  have_head_ = false;
  body_size_ = 0;
  scanned_ = 0;
  state_ = State::need_more;
  return out;
}

// The first matching key wins, and a key without "=" gives an empty string, not none. Pairs are
// split before decoding, so an escaped "&" stays inside its value: "a=1%262" gives "1&2".
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    std::size_t equals = pair.find('=');
    std::string_view key = pair.substr(0, equals);
    if (form_decode(key) == name) {
      return form_decode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace shell
