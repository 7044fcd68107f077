/*
 * Checks the identifier and timestamp helpers against fixed examples and, for random UUIDs,
 * against their format. UUID text goes through parse_uuid to 16 bytes and back through
 * format_uuid, with uuid_version read from the bytes. Opaque identifiers are tested at their
 * length limits and for disallowed characters, and timestamps at each precision, including
 * instants where rounding and cutting differ.
 */
#include "common/ids.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <regex>
#include <set>
#include <string>

namespace {

using common::ids::parse_uuid;
using common::time::Precision;

// The same value as the accepted texts in the parsing table, so every accepted form must give
// exactly these bytes.
constexpr std::array<std::uint8_t, 16> sample_bytes = {0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f,
                                                       0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8};

TEST(Uuid, V4IsLowerCaseHyphenatedWithVersionAndVariantBits) {
  // The third group starts with the version digit 4. The fourth starts with 8, 9, a or b because
  // its top two bits are the variant 10, leaving 1000 to 1011.
  const std::regex v4(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  std::set<std::string> seen;
  for (int draw_idx = 0; draw_idx < 200; ++draw_idx) {
    const std::string id = common::ids::uuid_v4();
    SCOPED_TRACE(id);
    EXPECT_TRUE(std::regex_match(id, v4));
    auto bytes = parse_uuid(id);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(common::ids::uuid_version(*bytes), 4);
    // The round trip would expose bytes that were parsed in a different order from the one used
    // for printing.
    EXPECT_EQ(common::ids::format_uuid(*bytes), id);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u) << "uuid_v4 repeated itself";
}

// Letter case is free in the digits but not in the URN prefix, and braces or the prefix are
// accepted only around the hyphenated form. Most refused rows differ from an accepted one in a
// single detail, so a failure points at one rule.
TEST(Uuid, ParseAcceptsExactlyTheFourStandardForms) {
  struct Case {
    const char* name;
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {"hyphenated", "67e55044-10b1-426f-9247-bb680e5fe0c8", true},
      {"hyphenated, upper case", "67E55044-10B1-426F-9247-BB680E5FE0C8", true},
      {"hyphenated, mixed case", "67e55044-10B1-426f-9247-Bb680e5fE0c8", true},
      {"simple", "67e5504410b1426f9247bb680e5fe0c8", true},
      {"simple, upper case", "67E5504410B1426F9247BB680E5FE0C8", true},
      {"braced", "{67e55044-10b1-426f-9247-bb680e5fe0c8}", true},
      {"URN", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", true},
      {"URN, upper-case digits", "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8", true},

      {"empty", "", false},
      {"simple, one digit short", "67e5504410b1426f9247bb680e5fe0c", false},
      {"simple, one digit long", "67e5504410b1426f9247bb680e5fe0c80", false},
      {"hyphenated, one digit short", "67e55044-10b1-426f-9247-bb680e5fe0c", false},
      {"hyphen one place early", "67e5504-410b1-426f-9247-bb680e5fe0c8", false},
      {"hyphen replaced", "67e55044_10b1-426f-9247-bb680e5fe0c8", false},
      {"extra hyphen in simple", "67e55044-10b1426f9247bb680e5fe0c8", false},
      {"not a hex digit", "67e55044-10b1-426f-9247-bb680e5fe0cg", false},
      {"braced simple", "{67e5504410b1426f9247bb680e5fe0c8}", false},
      {"brace not closed", "{67e55044-10b1-426f-9247-bb680e5fe0c8", false},
      {"wrong closing bracket", "{67e55044-10b1-426f-9247-bb680e5fe0c8)", false},
      {"upper-case URN prefix", "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", false},
      {"URN of the simple form", "urn:uuid:67e5504410b1426f9247bb680e5fe0c8", false},
      {"URN of the braced form", "urn:uuid:{67e55044-10b1-426f-9247-bb680e5fe0c8}", false},
      {"leading space", " 67e55044-10b1-426f-9247-bb680e5fe0c8", false},
      {"trailing newline", "67e55044-10b1-426f-9247-bb680e5fe0c8\n", false},
      {"sign in a group", "+7e55044-10b1-426f-9247-bb680e5fe0c8", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = parse_uuid(c.text);
    EXPECT_EQ(bytes.has_value(), c.accepted);
    // The second condition avoids reading an empty optional when the expectation above has already
    // failed.
    if (c.accepted && bytes) {
      EXPECT_EQ(*bytes, sample_bytes);
    }
  }
}

TEST(Uuid, FormatAndVersionOfKnownBytes) {
  EXPECT_EQ(common::ids::format_uuid(sample_bytes), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  // The version is the high half of byte 6, here 0x42, which gives 4. In the time-based example
  // below that byte is 0x11, which gives 1.
  EXPECT_EQ(common::ids::uuid_version(sample_bytes), 4);
  auto time_based = parse_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  ASSERT_TRUE(time_based.has_value());
  EXPECT_EQ(common::ids::uuid_version(*time_based), 1);
}

TEST(OpaqueId, LengthAndCharacterBoundaries) {
  struct Case {
    const char* name;
    // A std::string can hold the embedded NUL; the row for it passes the length 17, as the literal
    // would otherwise end after 8 characters and be refused for being short.
    std::string text;
    bool valid;
  };
  // Lengths 16 to 160 are accepted, both ends included. The rows with a bad character are 17 or 18
  // bytes long, so length cannot be the reason for refusing them.
  const Case cases[] = {
      {"15 characters", std::string(15, 'a'), false},
      {"16 characters", std::string(16, 'a'), true},
      {"160 characters", std::string(160, 'Z'), true},
      {"161 characters", std::string(161, 'Z'), false},
      {"empty", "", false},
      {"every allowed class", "azAZ09-_azAZ09-_", true},
      {"space", "abcdefgh ijklmnop", false},
      {"dot", "abcdefgh.ijklmnop", false},
      {"slash", "abcdefgh/ijklmnop", false},
      {"plus", "abcdefgh+ijklmnop", false},
      {"non-ASCII letter", "abcdefgh\xc3\xa9ijklmnop", false},
      {"embedded NUL", std::string("abcdefgh\0ijklmnop", 17), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(common::ids::is_opaque_id(c.text), c.valid);
  }
}

TEST(Rfc3339, EachPrecisionCutsTheFraction) {
  using namespace std::chrono;
  // Builds an instant from a day and an offset. The cast is needed because the clock's tick is
  // left to the library; the nine-digit expectations need one as fine as a nanosecond.
  const auto at = [](sys_days day, nanoseconds since_midnight) {
    return system_clock::time_point(
        duration_cast<system_clock::duration>(day.time_since_epoch() + since_midnight));
  };
  struct Case {
    const char* name;
    system_clock::time_point when;
    const char* seconds;
    const char* millis;
    const char* micros;
    const char* nanos;
  };
  const Case cases[] = {
      {"ordinary instant", at(sys_days{2026y / 12 / 15}, 5h + 55min + 15s + 123456789ns), "2026-12-15T05:55:15Z",
       "2026-12-15T05:55:15.123Z", "2026-12-15T05:55:15.123456Z", "2026-12-15T05:55:15.123456789Z"},
      // Rounding instead of cutting would move this into the next year.
      {"last nanosecond of a year", at(sys_days{2025y / 12 / 31}, 23h + 59min + 59s + 999999999ns),
       "2025-12-31T23:59:59Z", "2025-12-31T23:59:59.999Z", "2025-12-31T23:59:59.999999Z",
       "2025-12-31T23:59:59.999999999Z"},
      {"leap day, whole second", at(sys_days{2024y / 2 / 29}, 0ns), "2024-02-29T00:00:00Z",
       "2024-02-29T00:00:00.000Z", "2024-02-29T00:00:00.000000Z", "2024-02-29T00:00:00.000000000Z"},
      // Before 1970 a cast toward zero lands on the wrong second and the wrong day.
      {"just before the epoch", system_clock::time_point(-1ns), "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999Z",
       "1969-12-31T23:59:59.999999Z", "1969-12-31T23:59:59.999999999Z"},
  };
  // Each instant is printed at all four precisions. For the one just before the epoch, the second
  // must be rounded down to -1, leaving a fraction of 999999999 ns, which is why the text reads
  // 23:59:59 of the day before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(common::time::rfc3339_utc(c.when, Precision::seconds), c.seconds);
    EXPECT_EQ(common::time::rfc3339_utc(c.when, Precision::millis), c.millis);
    EXPECT_EQ(common::time::rfc3339_utc(c.when, Precision::micros), c.micros);
    EXPECT_EQ(common::time::rfc3339_utc(c.when, Precision::nanos), c.nanos);
  }
}

}  // namespace
