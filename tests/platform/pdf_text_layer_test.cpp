// The text layer of printed PDFs: ToUnicode maps whose radicals are turned into the unified
// ideographs that share their glyphs, with every other entry kept.
#include "platform/pdf_text_layer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::pdf_text_layer::unified_ideograph;
using platform::pdf_text_layer::unify_to_unicode_map;

// The frame around a map body. Its codespace range spans two-byte codes, so source codes in the
// bodies have four hexadecimal digits; the row with <4EF> is the exception, and its map must come
// back untouched.
const std::string header =
    "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
    "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
const std::string trailer = "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";

std::string map_of(const std::string& body) { return header + body + trailer; }

struct Case {
  const char* name;
  std::string body;
  std::string expected;  // empty: the map comes back unchanged
};

// A range names only its first target and counts up from there, which works for radicals but not
// for their ideographs: <0010> to <0012> from 2F46 means 2F46, 2F47 and 2F48, whose ideographs
// 65E0, 65E5 and 66F0 do not follow each other. The one range therefore becomes three single
// entries, and the section's count changes with it.
const Case cases[] = {
    {"a radical entry names its ideograph (日 for ⽇)",
     "3 beginbfchar\n<4EFC> <2F47>\n<0021> <0041>\n<512B> <672C>\nendbfchar\n",
     "3 beginbfchar\n<4EFC> <65E5>\n<0021> <0041>\n<512B> <672C>\nendbfchar\n"},
    {"a range over radicals is spelt out entry by entry", "1 beginbfrange\n<0010> <0012> <2F46>\nendbfrange\n",
     "3 beginbfchar\n<0010> <65E0>\n<0011> <65E5>\n<0012> <66F0>\nendbfchar\n"},
    {"an array range keeps its other entries, several texts included",
     "1 beginbfchar\n<0001> <00660069>\nendbfchar\n1 beginbfrange\n<0002> <0003> [<2F4A> <0042>]\nendbfrange\n",
     "3 beginbfchar\n<0001> <00660069>\n<0002> <6728>\n<0003> <0042>\nendbfchar\n"},
    {"the supplement radicals with a decomposition", "1 beginbfchar\n<0005> <2E9F>\nendbfchar\n",
     "1 beginbfchar\n<0005> <6BCD>\nendbfchar\n"},
    {"a map without radicals is left as written", "1 beginbfrange\n<0010> <0012> <65E5>\nendbfrange\n", ""},
    {"a radical-like code point outside the blocks stays", "1 beginbfchar\n<0001> <2FD6>\nendbfchar\n", ""},
    {"a map this reader cannot follow is left as written", "1 beginbfchar\n<4EF> <2F47>\nendbfchar\n", ""},
};

TEST(PdfTextLayer, UnifiesRadicalsInToUnicodeMaps) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = c.expected.empty() ? map_of(c.body) : map_of(c.expected);
    EXPECT_EQ(unify_to_unicode_map(map_of(c.body)), expected);
  }
}

TEST(PdfTextLayer, WritesAtMostOneHundredEntriesPerSection) {
  // 256 codes counting up from U+2F00 need three sections of 100, 100 and 56 entries. They start
  // at codes 0, 100 and 200, which are <0000>, <0064> and <00C8>.
  const std::string map = map_of("1 beginbfrange\n<0000> <00FF> <2F00>\nendbfrange\n");
  const std::string unified = unify_to_unicode_map(map);
  EXPECT_NE(unified.find("100 beginbfchar\n<0000> <4E00>\n"), std::string::npos);
  EXPECT_NE(unified.find("100 beginbfchar\n<0064> <"), std::string::npos);
  // 256 entries, the last of them past the radicals (U+2FFF is no radical and stays).
  EXPECT_NE(unified.find("56 beginbfchar\n<00C8> <"), std::string::npos);
  // 2F00 + D5 is 2FD5, the last radical, and still gets an ideograph; the next code point, 2FD6,
  // is kept.
  EXPECT_NE(unified.find("<00D5> <9FA0>\n<00D6> <2FD6>\n"), std::string::npos);
  EXPECT_NE(unified.find("<00FF> <2FFF>\nendbfchar\nendcmap"), std::string::npos);
}

TEST(PdfTextLayer, EveryKangxiRadicalHasItsIdeograph) {
  // The range holds 214 radicals. One that came back as itself would fall below 4E00 and fail
  // here.
  for (char32_t radical = 0x2F00; radical <= 0x2FD5; ++radical) {
    char32_t ideograph = unified_ideograph(radical);
    EXPECT_TRUE(ideograph >= 0x4E00 && ideograph <= 0x9FFF) << std::hex << static_cast<unsigned>(radical);
  }
  EXPECT_EQ(unified_ideograph(0x2F47), 0x65E5u);
  EXPECT_EQ(unified_ideograph(0x65E5), 0x65E5u);
  EXPECT_EQ(unified_ideograph(U'A'), U'A');
}

}  // namespace
