/*
 * Runs one table of byte strings through both the UTF-8 check and the lossy conversion. Valid
 * input must come back unchanged, while each faulty part must turn into a replacement character
 * with the text around it kept.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

namespace {

using common::utf8::is_valid_utf8;
using common::utf8::lossy_utf8;

TEST(Utf8, WellFormedAndReplacement) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  // U+FFFD in UTF-8. One stands for each maximal subpart: E4 B8 is the start of a possible
  // sequence and gives one, while in ED A0 80 the A0 cannot follow ED, so each byte gives its own,
  // three in all.
  const std::string r = "\xEF\xBF\xBD";
  // A hex escape takes in every hex digit after it, so text placed right behind one must not start
  // with 0-9 or a-f.
  const Case cases[] = {
      {"empty", "", true, ""},
      {"ascii and multi-byte", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true,
       "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", false, "a" + r + "z"},
      {"overlong two-byte", "\xC0\xAF", false, r + r},
      {"overlong three-byte", "\xE0\x80\xAF", false, r + r + r},
      {"surrogate", "\xED\xA0\x80", false, r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, r + r + r + r},
      {"truncated sequence is one maximal subpart", "\xE4\xB8", false, r},
      {"truncated then ascii", "\xF0\x9F\x98z", false, r + "z"},
      {"invalid lead", "\xFF", false, r},
      // Runs of ASCII are skipped a word at a time; faults and sequences on either side of a word.
      {"fault after two ascii words", "abcdefghijklmnop\x80", false, "abcdefghijklmnop" + r},
      {"fault inside the second word", "abcdefgh\xFFijklmno", false, "abcdefgh" + r + "ijklmno"},
      {"sequence across a word boundary", "abcdefg\xC3\xA9hijklmnop", true, "abcdefg\xC3\xA9hijklmnop"},
      {"truncated after ascii words", "abcdefghijklmnop\xE4\xB8", false, "abcdefghijklmnop" + r},
      {"surrogate between ascii words", "abcdefgh\xED\xA0\x80ijklmnop", false,
       "abcdefgh" + r + r + r + "ijklmnop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
  }
}

}  // namespace
