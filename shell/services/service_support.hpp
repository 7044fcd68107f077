// What every shell service is written with, whichever folder it lives in (the window's
// services and the loopback bridge's included): strict argument reading with errors that name
// the operation and the key, reply builders, Base64, and system-error wording.
//
// Every service reads its arguments through ArgReader so that a page that sends a wrong key or
// type gets the same kind of answer from every service:
//   "invalid args `path` for `fs.readFile`: missing required key `path`"
//   "invalid args `path` for `fs.readFile`: invalid type: integer `5`, expected a string"
// An optional key that is absent or null takes its default (JavaScript drops undefined members
// but a caller may also spell "no value" as null).
#pragma once

#include "common/utf8.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "shell/services/shell_service.hpp"

namespace shell_services::support {

class ArgReader {
 public:
  // `args` must outlive the reader. Null counts as an empty map (an op without arguments).
  ArgReader(std::string_view service, std::string_view op, const common::json::Value& args);

  // "<service>.<op>", as named in errors.
  const std::string& op_name() const { return op_name_; }

  [[nodiscard]] common::Result<std::string, std::string> string(std::string_view key) const;
  [[nodiscard]] common::Result<std::optional<std::string>, std::string> optional_string(
      std::string_view key) const;
  [[nodiscard]] common::Result<bool, std::string> boolean(std::string_view key) const;
  [[nodiscard]] common::Result<bool, std::string> optional_bool(std::string_view key, bool fallback) const;
  [[nodiscard]] common::Result<std::uint64_t, std::string> u64(std::string_view key) const;
  [[nodiscard]] common::Result<std::vector<std::string>, std::string> string_list(std::string_view key) const;
  // Any JSON value, null included; only absence is an error.
  [[nodiscard]] common::Result<common::json::Value, std::string> any(std::string_view key) const;

 private:
  // The member, or none when absent; an error when the arguments are not a map.
  common::Result<const common::json::Value*, std::string> find(std::string_view key) const;
  std::string error(std::string_view key, std::string_view reason) const;

  std::string op_name_;
  const common::json::Value& args_;
};

inline ServiceReply reply_value(common::json::Value value) { return value; }
inline ServiceReply reply_null() { return common::json::Value(nullptr); }
inline ServiceReply reply_error(std::string message) {
  return common::err(common::json::Value(std::move(message)));
}

// "unknown operation `fs.frobnicate`".
std::string unknown_operation(std::string_view service, std::string_view op);

// "No such file or directory (ENOENT)": the system's text plus the errno name, which the page
// can match on whatever the locale of the text.
std::string errno_text(int sys_errno);

// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);
// Accepts the standard alphabet with or without padding; none for anything else (whitespace,
// the URL-safe alphabet, a stray "=" or a length that cannot come from an encoder).
std::optional<std::string> base64_decode(std::string_view text);

using common::utf8::is_valid_utf8;
using common::utf8::lossy_utf8;

}  // namespace shell_services::support
