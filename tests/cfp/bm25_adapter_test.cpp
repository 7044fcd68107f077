// The full-text layer's text locator: where in a note the query first occurs, in the editor's
// UTF-16 units.
#include "cfp/adapters/bm25_adapter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace {

using cfp::adapters::compute_text_locator;
using cfp::locator::Range;

struct LocatorCase {
  const char* name;
  std::string text;
  std::string query;
  std::optional<Range> expected;  // none: no locator
};

TEST(Bm25Locator, FirstMatchInUtf16Units) {
  const LocatorCase cases[] = {
      {"exact match", "alpha beta gamma", "beta", Range{6, 10}},
      {"query trimmed", "alpha beta gamma", " \tbeta\n", Range{6, 10}},
      {"case-blind when no exact match", "Alpha BETA", "beta", Range{6, 10}},
      // The lowered copy would find the first "Beta"; an exact match anywhere comes first.
      {"exact match before a case-blind one", "Beta beta", "beta", Range{5, 9}},
      {"whole query before its words", "delta zz then zz delta", "zz delta", Range{14, 22}},
      {"longest word when the whole query is missing", "gamma zz delta", "delta zz", Range{9, 14}},
      {"a later word case-blind", "gamma DELTA", "qq delta", Range{6, 11}},
      {"one-letter words are not looked for", "b only a", "a zz", std::nullopt},
      {"astral characters count two units", "\xF0\x9F\x98\x80 beta", "beta", Range{3, 7}},
      {"CJK query", "日本語テキスト", "テキスト", Range{3, 7}},
      // U+0130 lowers to two code points: offsets in the lowered copy would not be the note's.
      {"lowering that changes the length finds only exact matches", "\xC4\xB0stanbul BETA", "beta", std::nullopt},
      {"exact match where lowering changes the length", "\xC4\xB0 beta", "beta", Range{2, 6}},
      {"note that is not UTF-8", "beta \xFF", "beta", std::nullopt},
      {"surrogate bytes are not UTF-8", "beta \xED\xA0\x80", "beta", std::nullopt},
      {"blank query", "alpha beta", " \n ", std::nullopt},
      {"no match", "alpha beta", "omega", std::nullopt},
  };
  test_support::TempDir dir;
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    const auto path = dir / "note.md";
    test_support::write_file(path, item.text);
    const auto found = compute_text_locator(path.string(), item.query);
    if (!item.expected) {
      EXPECT_FALSE(found.has_value());
      continue;
    }
    ASSERT_TRUE(found.has_value());
    const auto* text = std::get_if<cfp::locator::Text>(&*found);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->char_range, *item.expected);
  }
}

TEST(Bm25Locator, MissingFileHasNoLocator) {
  test_support::TempDir dir;
  EXPECT_FALSE(compute_text_locator((dir / "gone.md").string(), "beta").has_value());
}

}  // namespace
