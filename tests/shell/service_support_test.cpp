// The helpers every service shares: Base64 both ways and UTF-8 repair, against hand-made
// answers (RFC 4648's test vectors, the WHATWG decoder's replacement rule).
#include "shell/services/service_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace shell_services::support {
namespace {

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe", 3), "AP/+"},
  };
  for (const auto& [bytes, text] : vectors) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes);
  }
}

TEST(Base64, DecodingIsStrict) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Zm8", "fo"},  // padding may be left out
      {"Zg", "f"},
      {"Zm9v\n", std::nullopt},  // no whitespace
      {"Zm 9v", std::nullopt},
      {"Zm9-", std::nullopt},   // not the URL-safe alphabet
      {"Zm8==", std::nullopt},  // too much padding
      {"Z===", std::nullopt},
      {"Z", std::nullopt},  // one digit cannot end a group
      {"=", std::nullopt},
      {"Zh==", std::nullopt},  // unused bits set: not what any encoder writes
      {"Zm9=", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64_decode(text), expected);
  }
}

TEST(Utf8, ValidTextPassesAndIllFormedPartsAreReplaced) {
  const std::string fffd = "\xef\xbf\xbd";
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"a\xffz", "a" + fffd + "z"},
      {"\xc0\xaf", fffd + fffd},  // overlong form: two segments
      {"\xe2\x82", fffd},         // truncated sequence: one segment
      {"\xe2\x82z", fffd + "z"},
      {"\xed\xa0\x80", fffd + fffd + fffd},             // a surrogate is not UTF-8
      {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xf0\x9f\x98", fffd},
  };
  for (const auto& [bytes, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    EXPECT_EQ(lossy_utf8(bytes), expected);
    EXPECT_EQ(is_valid_utf8(bytes), bytes == expected);
  }
}

}  // namespace
}  // namespace shell_services::support
