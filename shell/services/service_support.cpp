/*
 * Gives the services common argument reading, error texts and Base64. ArgReader's typed readers
 * all start at find, which tells apart an error, an absent key (a null pointer) and a value; each
 * reader then decides whether absence is an error, and turns a failed conversion into a text
 * naming key and operation. The Base64 pair works on whole strings and keeps no state.
 */
#include "shell/services/service_support.hpp"

#include <cstring>

namespace shell_services::support {

ArgReader::ArgReader(std::string_view service, std::string_view op, const common::json::Value& args)
    : op_name_(std::string(service) + "." + std::string(op)), args_(args) {}

// Gives all argument errors one form, such as "invalid args `url` for `opener.openUrl`: missing
// required key `url`".
std::string ArgReader::error(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for `" + op_name_ + "`: " + std::string(reason);
}

common::Result<const common::json::Value*, std::string> ArgReader::find(std::string_view key) const {
  // Null arguments count as an empty map, so an operation with only optional keys can be called
  // without any. Other values that are not maps are an error, even for an optional key.
  if (args_.is_null()) return static_cast<const common::json::Value*>(nullptr);
  if (!args_.is_object()) return common::err(error(key, common::json::invalid_type(args_, "a map")));
  // Of a key sent twice the last one counts, as for the core's command payloads.
  return common::json::find_last(args_, key);
}

// An error from find already names key and operation and is passed on as it is; one from
// read_string is only a reason and gets wrapped. Only an absent key is reported as missing: an
// explicit null goes on to read_string. The other required readers follow the same steps.
common::Result<std::string, std::string> ArgReader::string(std::string_view key) const {
  auto found = find(key);
  if (!found.ok()) return common::err(std::move(found).error());
  if (found.value() == nullptr) {
    return common::err(error(key, "missing required key `" + std::string(key) + "`"));
  }
  auto value = common::json::read_string(*found.value());
  if (!value.ok()) return common::err(error(key, value.error()));
  return std::move(value).value();
}

common::Result<std::optional<std::string>, std::string> ArgReader::optional_string(std::string_view key) const {
  auto found = find(key);
  if (!found.ok()) return common::err(std::move(found).error());
  // Absent and null both mean "not given". A value of the wrong type is still an error, so a
  // caller's mistake is not taken for a missing option.
  if (found.value() == nullptr || found.value()->is_null()) return std::optional<std::string>();
  auto value = common::json::read_string(*found.value());
  if (!value.ok()) return common::err(error(key, value.error()));
  return std::optional<std::string>(std::move(value).value());
}

common::Result<bool, std::string> ArgReader::boolean(std::string_view key) const {
  auto found = find(key);
  if (!found.ok()) return common::err(std::move(found).error());
  if (found.value() == nullptr) {
    return common::err(error(key, "missing required key `" + std::string(key) + "`"));
  }
  auto value = common::json::read_bool(*found.value());
  if (!value.ok()) return common::err(error(key, value.error()));
  return value.value();
}

common::Result<bool, std::string> ArgReader::optional_bool(std::string_view key, bool fallback) const {
  auto found = find(key);
  if (!found.ok()) return common::err(std::move(found).error());
  // The fallback stands in for an absent or null value only, not for one of the wrong type.
  if (found.value() == nullptr || found.value()->is_null()) return fallback;
  auto value = common::json::read_bool(*found.value());
  if (!value.ok()) return common::err(error(key, value.error()));
  return value.value();
}

common::Result<std::uint64_t, std::string> ArgReader::u64(std::string_view key) const {
  auto found = find(key);
  if (!found.ok()) return common::err(std::move(found).error());
  if (found.value() == nullptr) {
    return common::err(error(key, "missing required key `" + std::string(key) + "`"));
  }
  auto value = common::json::read_u64(*found.value());
  if (!value.ok()) return common::err(error(key, value.error()));
  return value.value();
}

common::Result<std::vector<std::string>, std::string> ArgReader::string_list(std::string_view key) const {
  auto found = find(key);
  if (!found.ok()) return common::err(std::move(found).error());
  if (found.value() == nullptr) {
    return common::err(error(key, "missing required key `" + std::string(key) + "`"));
  }
  auto value = common::json::read_string_list(*found.value());
  if (!value.ok()) return common::err(error(key, value.error()));
  return std::move(value).value();
}

// Passes the value on without a type check, so an explicit null is a valid result here and only an
// absent key fails.
common::Result<common::json::Value, std::string> ArgReader::any(std::string_view key) const {
  auto found = find(key);
  if (!found.ok()) return common::err(std::move(found).error());
  if (found.value() == nullptr) {
    return common::err(error(key, "missing required key `" + std::string(key) + "`"));
  }
  return *found.value();
}

std::string unknown_operation(std::string_view service, std::string_view op) {
  return "unknown operation `" + std::string(service) + "." + std::string(op) + "`";
}

std::string errno_text(int sys_errno) {
  // A GNU extension that returns null for a number it does not know; the text then goes without a
  // name. ENOENT gives "No such file or directory (ENOENT)" in the C locale.
  const char* name = ::strerrorname_np(sys_errno);
  std::string text = std::strerror(sys_errno);
  if (name != nullptr) text += std::string(" (") + name + ")";
  return text;
}

namespace {

constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for anything outside the alphabet, "=" and line breaks included, which makes
// base64_decode refuse them among the digits.
int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t idx = 0;
  // Without the unsigned cast a byte from 0x80 up could be negative, and its sign bits would spill
  // over the neighbouring bytes of the chunk.
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // Written as idx + 2 < size because size - 2 would wrap round for inputs shorter than two bytes.
  for (; idx + 2 < bytes.size(); idx += 3) {
    // Three bytes make 24 bits, read as four 6-bit indexes from the top: "Man" is 0x4D616E, giving
    // 19, 22, 5, 46 and so "TWFu".
    std::uint32_t chunk = (at(idx) << 16) | (at(idx + 1) << 8) | at(idx + 2);
    out += base64_alphabet[(chunk >> 18) & 63];
    out += base64_alphabet[(chunk >> 12) & 63];
    out += base64_alphabet[(chunk >> 6) & 63];
    out += base64_alphabet[chunk & 63];
  }
  std::size_t rest = bytes.size() - idx;
  // The leftover bytes sit at the top of the chunk with zeros below, and "=" fills the group to
  // four characters: "M" gives "TQ==", "Ma" gives "TWE=".
  if (rest == 1) {
    std::uint32_t chunk = at(idx) << 16;
    out += base64_alphabet[(chunk >> 18) & 63];
    out += base64_alphabet[(chunk >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t chunk = (at(idx) << 16) | (at(idx + 1) << 8);
    out += base64_alphabet[(chunk >> 18) & 63];
    out += base64_alphabet[(chunk >> 12) & 63];
    out += base64_alphabet[(chunk >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::size_t padding = 0;
  // Padding is optional but must complete a group of four: "TQ==" and "TQ" both give "M", while in
  // "TQ=" the "=" is left among the digits and refused. "AB=C" counts one padding character, but
  // the "=" left in "AB=" is refused in the loop. Empty text decodes to an empty string.
  if (text.size() % 4 == 0 && !text.empty()) {
    if (text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  }
  std::string_view digits = text.substr(0, text.size() - padding);
  // One leftover digit cannot come from any byte count.
  if (digits.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(digits.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : digits) {
    int digit = base64_digit(c);
    if (digit < 0) return std::nullopt;
    // Old bits are never cleared; they shift out of the top of the unsigned value. `bits` counts
    // the ones not yet written, at most 12 here, so those always fit. For "TWFu" it runs 6, 12,
    // 10, 8, and a byte is written at each of the last three.
    acc = (acc << 6) | static_cast<std::uint32_t>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The unused low bits of the last digit must be zero, so each byte string has one encoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace shell_services::support
