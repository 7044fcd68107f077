// Identifiers and times that travel between the core and the UI.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common::ids {

// A random version-4 UUID as lower-case hyphenated text (OpenSSL's RAND_bytes).
std::string uuid_v4();

// Parses every standard UUID text form: hyphenated ("67e55044-10b1-426f-9247-bb680e5fe0c8"),
// simple (32 hex digits), braced ("{...}") and URN ("urn:uuid:..."), hex digits of either case.
// Answers the 16 bytes, or none for anything else.
std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text);

// Lower-case hyphenated text of 16 bytes.
std::string format_uuid(const std::array<std::uint8_t, 16>& bytes);

// Version nibble of parsed bytes (4 for a random UUID).
int uuid_version(const std::array<std::uint8_t, 16>& bytes);

// OpaqueId: 16 to 160 characters of ASCII letters, digits, "-" and "_".
bool is_opaque_id(std::string_view text);

}  // namespace common::ids

namespace common::time {

enum class Precision { seconds, millis, micros, nanos };

// RFC 3339 in UTC with a "Z" suffix: "2026-12-15T05:55:15.123Z" for millis.
std::string rfc3339_utc(std::chrono::system_clock::time_point when, Precision precision);
std::string rfc3339_utc_now(Precision precision = Precision::millis);
std::int64_t unix_millis_now();

}  // namespace common::time
