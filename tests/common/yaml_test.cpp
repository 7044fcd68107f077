/*
 * Checks that the YAML loader reads only the first document of a stream and bounds its depth, node
 * count and text size as if every alias were written out in full. Most tests are tables passed
 * through outcome_of, which turns a load into one string, so success, a missing document and the
 * exact error text are compared alike. The last test covers how a plain scalar is given its type
 * and value.
 */
#include "common/yaml.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/hostile_yaml.hpp"

namespace {

using common::yaml::Limits;
using common::yaml::load_first_document;

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t idx = 0; idx < times; ++idx) out += piece;
  return out;
}

// "" for a text that loads, "none" for one without a document, else the error.
std::string outcome_of(std::string_view text, const Limits& limits = {}) {
  // The outer result tells whether loading failed; the value inside may still be empty when the
  // text holds no document.
  auto loaded = load_first_document(text, limits);
  if (!loaded.ok()) return loaded.error();
  return loaded.value() ? "" : "none";
}

struct Case {
  const char* name;
  std::string text;
  std::string expected;
};

TEST(YamlLoadFirstDocument, EveryHostileInputIsRefusedOrReadAtOnce) {
  for (const auto& input : test_support::hostile_yaml()) {
    SCOPED_TRACE(input.name);
    // The expected text follows outcome_of, so an input listed with an empty error has to load.
    EXPECT_EQ(outcome_of(input.text), input.error);
  }
}

TEST(YamlLoadFirstDocument, RefusesWhatWouldExpandPastTheDefaultLimits) {
  // Within the limit by itself: the mapping and 200 sequences make 201 levels. Under b the alias
  // sits inside the mapping and 60 more sequences, and 1 + 60 + 200 = 261 passes 256. The error
  // points at the alias, in column 64 after "b: " and 60 brackets.
  const std::string deep_anchor = "a: &a " + repeated("[", 200) + repeated("]", 200) + "\n";
  // In the long scalar case the anchored text is 1048576 bytes. With 15 aliases that makes 16
  // copies, exactly 16777216 bytes, and the keys a and b add two more. So the fifteenth alias is
  // refused, at column 5 + 14 * 4 = 61.
  const Case cases[] = {
      {"nested past the depth", repeated("[", 257) + repeated("]", 257),
       "yaml-cpp: error at line 1, column 257: nesting deeper than 256 levels with aliases expanded"},
      {"nested to the depth", repeated("[", 256) + repeated("]", 256), ""},
      {"an alias deepens past the depth", deep_anchor + "b: " + repeated("[", 60) + "*a" + repeated("]", 60),
       "yaml-cpp: error at line 2, column 64: nesting deeper than 256 levels with aliases expanded"},
      {"an alias of a long scalar repeated past the bytes",
       "a: &a " + std::string(1 << 20, 'x') + "\nb: [" + repeated("*a, ", 16) + "]",
       "yaml-cpp: error at line 2, column 61: more than 16777216 bytes of text with aliases expanded"},
      {"an alias naming the anchor being defined again", "x: &a [1]\ny: &a [*a]",
       "yaml-cpp: error at line 2, column 8: alias *a lies inside the node it names"},
      {"a key that is an alias of its own mapping", "&m {*m : 1}",
       "yaml-cpp: error at line 1, column 5: alias *m lies inside the node it names"},
      // yaml-cpp's reading of the whole stream spins on these; only the first document is read.
      {"a lone comma", ",", ""},
      {"a lone comma after a document", "a: 1\n---\n,\n---\n,", ""},
      {"not yaml", "a: [unclosed", "yaml-cpp: error at line 1, column 1: end of sequence flow not found"},
      {"empty", "", "none"},
      {"comments only", "# nothing\n", "none"},
      {"an empty document", "---\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_of(c.text), c.expected);
  }
}

// Each limit holds exactly: the largest document within it loads, one more node, byte or level
// is refused, whether written out or reached through aliases.
TEST(YamlLoadFirstDocument, LimitsCountAliasesExpanded) {
  // A collection counts as a node itself: [a, b, c, d, e] is 1 + 5 = 6. In [&x [a, b], *x] the
  // outer sequence is 1 and the inner one 3, counted twice, so 7. Depth counts collections but not
  // scalars, so [[a]] has two levels. Text counts scalar bytes but not anchor names: abcd and its
  // alias make 8.
  const Limits limits{.max_depth = 2, .max_nodes = 6, .max_text_bytes = 8};
  const Case cases[] = {
      {"six nodes written out", "[a, b, c, d, e]", ""},
      {"seven nodes written out", "[a, b, c, d, e, f]",
       "yaml-cpp: error at line 1, column 17: more than 6 nodes with aliases expanded"},
      {"six nodes through aliases", "[&x a, *x, *x, *x, *x]", ""},
      {"seven nodes through aliases", "[&x a, *x, *x, *x, *x, *x]",
       "yaml-cpp: error at line 1, column 24: more than 6 nodes with aliases expanded"},
      {"an aliased collection counts all it holds", "[&x [a, b], *x]",
       "yaml-cpp: error at line 1, column 13: more than 6 nodes with aliases expanded"},
      {"eight bytes through an alias", "[&x abcd, *x]", ""},
      {"nine bytes through an alias", "[&x abcd, *x, e]",
       "yaml-cpp: error at line 1, column 15: more than 8 bytes of text with aliases expanded"},
      {"two levels", "[[a]]", ""},
      {"three levels", "[[[a]]]",
       "yaml-cpp: error at line 1, column 3: nesting deeper than 2 levels with aliases expanded"},
      {"three levels through an alias", "[&x [a], [*x]]",
       "yaml-cpp: error at line 1, column 11: nesting deeper than 2 levels with aliases expanded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_of(c.text, limits), c.expected);
  }
}

TEST(YamlLoadFirstDocument, AliasesWithinTheLimitsReadAsTheNodesTheyName) {
  auto loaded = load_first_document("a: &a [1, two]\nb: *a\n---\nc: 3\n");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_TRUE(loaded.value());
  // Refers into loaded, which must therefore outlive every use of root.
  const YAML::Node& root = *loaded.value();
  ASSERT_TRUE(root["b"].IsSequence());
  EXPECT_EQ(root["b"][1].Scalar(), "two");
  // The key c stands after the second "---", so finding it would mean that reading went on past
  // the first document.
  EXPECT_FALSE(root["c"].IsDefined());
}

TEST(YamlPlainScalar, CoreSchemaKindsAndValues) {
  using Kind = common::yaml::PlainScalar::Kind;
  struct ScalarCase {
    const char* text;
    Kind kind;
    double value;  // the boolean, integer or real read, 0 for null and text
  };
  // The two long numbers mark the edge of a signed 64-bit integer: its minimum is still an
  // integer, while one above its maximum becomes a real. Prefixed forms are converted, 0x1F to 16
  // + 15 = 31 and 0o17 to 8 + 7 = 15, but a sign before the prefix leaves text.
  const ScalarCase cases[] = {
      {"", Kind::null, 0},
      {"~", Kind::null, 0},
      {"True", Kind::boolean, 1},
      {"yes", Kind::text, 0},
      {"-9223372036854775808", Kind::integer, -9223372036854775808.0},
      {"9223372036854775808", Kind::real, 9223372036854775808.0},
      {"0x1F", Kind::integer, 31},
      {"0o17", Kind::integer, 15},
      {"-0x1F", Kind::text, 0},
      {"1.5e3", Kind::real, 1500},
      {"-.inf", Kind::real, -INFINITY},
      {"1_000", Kind::text, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto scalar = common::yaml::resolve_plain_scalar(c.text);
    EXPECT_EQ(scalar.kind, c.kind);
    if (c.kind == Kind::boolean) {
      EXPECT_EQ(scalar.boolean, c.value != 0);
    } else if (c.kind == Kind::integer) {
      // Comparing as double loses nothing here, as the minimum is a power of two and the other
      // integers are small.
      EXPECT_EQ(static_cast<double>(scalar.integer), c.value);
    } else if (c.kind == Kind::real) {
      EXPECT_EQ(scalar.real, c.value);
    }
  }
  // Kept out of the table because NaN is unequal even to itself, so the comparison used there
  // would fail.
  EXPECT_TRUE(std::isnan(common::yaml::resolve_plain_scalar(".NaN").real));
  // A scalar of many digits is read without recursion.
  EXPECT_EQ(common::yaml::resolve_plain_scalar(std::string(200000, '7')).kind, Kind::real);
}

}  // namespace
