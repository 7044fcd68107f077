// UUIDs, opaque ids and RFC 3339 times exchanged with the UI.
//
// Character classes are tested by hand, not with <cctype>, whose answers depend on the locale:
// an id that is valid in one locale must be valid in every one.
#include "common/ids.hpp"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

namespace common::ids {
namespace {

constexpr std::size_t hyphenated_length = 36;
constexpr std::size_t simple_length = 32;
constexpr std::string_view urn_prefix = "urn:uuid:";
constexpr std::size_t opaque_min_length = 16;
constexpr std::size_t opaque_max_length = 160;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hyphen_position(std::size_t index) { return index == 8 || index == 13 || index == 18 || index == 23; }

// 32 hex digits, with hyphens exactly at the four standard places when `hyphenated`.
std::optional<std::array<std::uint8_t, 16>> parse_digits(std::string_view text, bool hyphenated) {
  if (text.size() != (hyphenated ? hyphenated_length : simple_length)) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t nibble_idx = 0;
  for (std::size_t char_idx = 0; char_idx < text.size(); ++char_idx) {
    if (hyphenated && is_hyphen_position(char_idx)) {
      if (text[char_idx] != '-') return std::nullopt;
      continue;
    }
    const int value = hex_value(text[char_idx]);
    if (value < 0) return std::nullopt;
    bytes[nibble_idx / 2] |= static_cast<std::uint8_t>(nibble_idx % 2 == 0 ? value << 4 : value);
    ++nibble_idx;
  }
  return bytes;
}

}  // namespace

std::string uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  // Without random bytes there is no safe id to give; a predictable one would collide silently.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("OpenSSL RAND_bytes failed");
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return format_uuid(bytes);
}

std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text) {
  // Braced and URN forms wrap the hyphenated form only; the prefix is matched as written, since
  // only the hex digits may be of either case.
  if (text.size() == simple_length) return parse_digits(text, false);
  if (text.size() == hyphenated_length) return parse_digits(text, true);
  if (text.size() == hyphenated_length + 2 && text.front() == '{' && text.back() == '}') {
    return parse_digits(text.substr(1, hyphenated_length), true);
  }
  if (text.size() == urn_prefix.size() + hyphenated_length && text.substr(0, urn_prefix.size()) == urn_prefix) {
    return parse_digits(text.substr(urn_prefix.size()), true);
  }
  return std::nullopt;
}

std::string format_uuid(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(hyphenated_length);
  for (std::size_t byte_idx = 0; byte_idx < bytes.size(); ++byte_idx) {
    if (byte_idx == 4 || byte_idx == 6 || byte_idx == 8 || byte_idx == 10) text.push_back('-');
    text.push_back(digits[bytes[byte_idx] >> 4]);
    text.push_back(digits[bytes[byte_idx] & 0x0f]);
  }
  return text;
}

int uuid_version(const std::array<std::uint8_t, 16>& bytes) { return bytes[6] >> 4; }

bool is_opaque_id(std::string_view text) {
  if (text.size() < opaque_min_length || text.size() > opaque_max_length) return false;
  for (char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace common::ids

namespace common::time {

std::string rfc3339_utc(std::chrono::system_clock::time_point when, Precision precision) {
  using namespace std::chrono;
  // floor, not duration_cast: before 1970 truncation toward zero would land on the next second
  // (and the next day at midnight).
  const auto day = floor<days>(when);
  const year_month_day date{day};
  const auto second = floor<seconds>(when);
  const hh_mm_ss<seconds> clock{second - day};
  const auto fraction = duration_cast<nanoseconds>(when - second).count();  // [0, 1e9)

  char text[48];
  int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                             static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                             static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                             static_cast<int>(clock.seconds().count()));
  // Digits are cut, not rounded: rounding 59.9996 s to millis would print a 60th second.
  switch (precision) {
    case Precision::seconds: break;
    case Precision::millis:
      length += std::snprintf(text + length, sizeof text - length, ".%03lld",
                              static_cast<long long>(fraction / 1'000'000));
      break;
    case Precision::micros:
      length +=
          std::snprintf(text + length, sizeof text - length, ".%06lld", static_cast<long long>(fraction / 1'000));
      break;
    case Precision::nanos:
      length += std::snprintf(text + length, sizeof text - length, ".%09lld", static_cast<long long>(fraction));
      break;
  }
  return std::string(text, static_cast<std::size_t>(length)) + "Z";
}

std::string rfc3339_utc_now(Precision precision) {
  return rfc3339_utc(std::chrono::system_clock::now(), precision);
}

std::int64_t unix_millis_now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace common::time
