/*
 * Checks the JSON layer from text to typed values and back. Parsing tests cover repeated keys, the
 * nesting limit, malformed input and the wording of errors; reading tests cover integer widths and
 * type mismatches; writing tests cover key order and invalid UTF-8. Results carry either a value
 * or an error text, and many tests compare that text exactly, so rewording a message means
 * changing the expectations here.
 */
#include "common/json.hpp"

#include <gtest/gtest.h>

namespace {

using common::json::Value;

TEST(JsonParse, RepeatedKeysAreKeptForTheDecoderToJudge) {
  auto parsed = common::json::parse(R"({"a":1,"b":{"x":1,"x":2},"a":3})");
  ASSERT_TRUE(parsed.ok());
  const Value& v = parsed.value();
  // The repeat of "x" ends earlier in the text than that of "a", yet the answer is "a": an object
  // is judged by its own keys, and nested objects have to be asked separately.
  EXPECT_EQ(common::json::first_repeated_key(v), std::optional<std::string>("a"));
  // Both values of "a" are kept, and the later one, 3, is what find_last returns.
  EXPECT_EQ(*common::json::find_last(v, "a"), Value(3));
  const Value* inner = common::json::find_last(v, "b");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(common::json::first_repeated_key(*inner), std::optional<std::string>("x"));
  EXPECT_EQ(*common::json::find_last(*inner, "x"), Value(2));
  EXPECT_EQ(common::json::find_last(v, "missing"), nullptr);
  // A value that is not an object gives a null pointer, the same answer as a missing key.
  EXPECT_EQ(common::json::find_last(Value::array(), "a"), nullptr);
}

TEST(JsonParse, NestedContainersSurviveSiblingGrowth) {
  // Many siblings after a nested container force the parent to reallocate; the nested values
  // must still be intact.
  std::string text = R"({"first":{"k":[1,2,{"deep":true}]})";
  // Adds "k0":[0] up to "k199":[199], so together with "first" the object has 201 members.
  for (int i = 0; i < 200; ++i) text += ",\"k" + std::to_string(i) + "\":[" + std::to_string(i) + "]";
  text += "}";
  auto parsed = common::json::parse(text);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value()["first"]["k"][2]["deep"], Value(true));
  EXPECT_EQ(parsed.value()["k199"][0], Value(199));
  EXPECT_EQ(parsed.value().size(), 201u);
}

// `{"a":[[…]],"b":1}` and `{"k":{"k":…}}` with the outer object counted as the first level.
std::string nested_text(std::size_t depth, bool objects) {
  std::string text;
  if (objects) {
    for (std::size_t level = 0; level < depth; ++level) text += "{\"k\":";
    text += "1";
    text += std::string(depth, '}');
    return text;
  }
  // The object is the first level, so only depth - 1 arrays are added: depth 3 gives
  // {"a":[[]],"b":1}. The depth must be at least 1, or the unsigned subtraction wraps.
  text = "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + ",\"b\":1}";
  return text;
}

// Follows the first element down and counts the non-empty containers: {"k":{"k":1}} gives 2, a
// scalar or an empty container gives 0. It is a loop, so the deepest accepted value costs no call
// stack.
std::size_t depth_of(const Value& value) {
  std::size_t depth = 0;
  for (const Value* at = &value; at->is_structured() && !at->empty(); at = &at->front()) ++depth;
  return depth;
}

TEST(JsonParse, NestingIsBoundedAtFiveHundredTwelveLevels) {
  struct DepthCase {
    std::size_t depth;
    bool objects;
  };
  // 512 is the last accepted depth and 513 the first refused. 5000 is far past the limit and must
  // still come back as an ordinary error. Both shapes are tried because arrays and objects open
  // levels separately.
  const DepthCase cases[] = {{512, false}, {513, false}, {5000, false}, {512, true}, {513, true}, {5000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + (c.objects ? " objects" : " arrays in an object"));
    auto parsed = common::json::parse(nested_text(c.depth, c.objects));
    if (c.depth > common::json::max_depth) {
      ASSERT_FALSE(parsed.ok());
      // The number is spelled out here while the branch uses max_depth, so a new limit also needs
      // a new message and new rows.
      EXPECT_EQ(parsed.error(), "parse error: nesting deeper than 512 levels");
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    const Value& value = parsed.value();
    if (c.objects) {
      EXPECT_EQ(depth_of(value), c.depth);
    } else {
      // The innermost array is empty, so the walk down `a` stops one short of it.
      EXPECT_EQ(depth_of(value), c.depth - 1);
      ASSERT_NE(common::json::find_last(value, "b"), nullptr);
      EXPECT_EQ(*common::json::find_last(value, "b"), Value(1));
    }
    // Written back as it was read: nothing lost or reordered on the way in.
    EXPECT_EQ(common::json::dump(value).value(), nested_text(c.depth, c.objects));
  }
}

// Among the less obvious texts are a second value after a complete one, an escaped surrogate
// without its partner, single quotes, and a byte that cannot occur in UTF-8.
TEST(JsonParse, RefusesWhatIsNotOneJsonText) {
  for (const char* text :
       {"", "{", "{\"a\":}", "[1,]", "{} {}", "\"\\ud800\"", "nul", "'a'", "{\"a\":1,}", "\"\xff\""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(common::json::parse(text).ok());
  }
}

// The parser's message quotes the bytes it stopped at; the message is itself written as JSON
// (an error answer), so it must be valid UTF-8 whatever the input held.
TEST(JsonParse, ErrorTextIsValidUtf8AndWritable) {
  struct Case {
    const char* name;
    std::string text;
    const char* quoted;  // what the message shows of the bad bytes
  };
  // The bytes EF BF BD encode U+FFFD, the replacement character. The first row is valid UTF-8, but
  // the parser stops after its first byte, so quoting the bytes as read would still cut the
  // character in half.
  const Case cases[] = {
      {"lead byte of a two-byte sequence", "\xc3\xa9", "last read: '\xef\xbf\xbd'"},
      {"three-byte sequence cut short", "\xe2\x82", "last read: '\xef\xbf\xbd'"},
      {"stray continuation byte", "\x80", "last read: '\xef\xbf\xbd'"},
      {"ill-formed byte in a string", "\"a\xff\"", "last read: '\"a\xef\xbf\xbd'"},
      {"after a valid value", "[1,\xf0\x9f", "last read: '1,\xef\xbf\xbd'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = common::json::parse(c.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error().find(c.quoted), std::string::npos) << parsed.error();
    // Writing the message as a JSON string is the real test, since dump fails on invalid UTF-8.
    EXPECT_TRUE(common::json::dump(Value(parsed.error())).ok());
  }
}

// Values sit on both sides of each type's limits, and out-of-range numbers must be refused, not
// wrapped. 3.0 is refused although it is whole, and 1e2 is reported as 100.0 because the message
// prints the parsed value, not the source text.
TEST(JsonRead, IntegersKeepTheirDeclaredWidth) {
  struct Case {
    const char* text;
    const char* i32;
    const char* u32;
    const char* u8;
  };
  // "" means accepted.
  const Case cases[] = {
      {"0", "", "", ""},
      {"255", "", "", ""},
      {"256", "", "", "invalid value: integer `256`, expected u8"},
      {"-1", "", "invalid value: integer `-1`, expected u32", "invalid value: integer `-1`, expected u8"},
      {"2147483647", "", "", "invalid value: integer `2147483647`, expected u8"},
      {"2147483648", "invalid value: integer `2147483648`, expected i32", "",
       "invalid value: integer `2147483648`, expected u8"},
      {"-2147483648", "", "invalid value: integer `-2147483648`, expected u32",
       "invalid value: integer `-2147483648`, expected u8"},
      {"4294967296", "invalid value: integer `4294967296`, expected i32",
       "invalid value: integer `4294967296`, expected u32", "invalid value: integer `4294967296`, expected u8"},
      {"3.0", "invalid type: floating point `3.0`, expected i32",
       "invalid type: floating point `3.0`, expected u32", "invalid type: floating point `3.0`, expected u8"},
      {"1e2", "invalid type: floating point `100.0`, expected i32",
       "invalid type: floating point `100.0`, expected u32", "invalid type: floating point `100.0`, expected u8"},
      {"\"7\"", "invalid type: string \"7\", expected i32", "invalid type: string \"7\", expected u32",
       "invalid type: string \"7\", expected u8"},
      {"true", "invalid type: boolean `true`, expected i32", "invalid type: boolean `true`, expected u32",
       "invalid type: boolean `true`, expected u8"},
  };
  // Turns success into an empty string, so accepted and refused cells can be compared in the same
  // way.
  auto reason = [](const auto& result) { return result.ok() ? std::string() : result.error(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Value v = common::json::parse(c.text).value();
    EXPECT_EQ(reason(common::json::read_i32(v)), c.i32);
    EXPECT_EQ(reason(common::json::read_u32(v)), c.u32);
    EXPECT_EQ(reason(common::json::read_u8(v)), c.u8);
  }
}

TEST(JsonRead, SixtyFourBitEdges) {
  Value max_u64 = common::json::parse("18446744073709551615").value();
  EXPECT_EQ(common::json::read_u64(max_u64).value(), UINT64_MAX);
  // The value exceeds INT64_MAX and must be refused; a plain conversion would turn it into -1.
  EXPECT_FALSE(common::json::read_i64(max_u64).ok());
  Value min_i64 = common::json::parse("-9223372036854775808").value();
  EXPECT_EQ(common::json::read_i64(min_i64).value(), INT64_MIN);
  EXPECT_FALSE(common::json::read_u64(min_i64).ok());
  // Past u64 the parser yields a float, which no integer reader accepts.
  Value beyond = common::json::parse("18446744073709551616").value();
  EXPECT_FALSE(common::json::read_u64(beyond).ok());
  EXPECT_TRUE(common::json::read_f64(beyond).ok());
}

TEST(JsonRead, OtherKinds) {
  EXPECT_EQ(common::json::read_string(Value(nullptr)).error(), "invalid type: null, expected a string");
  EXPECT_EQ(common::json::read_bool(Value("yes")).error(), "invalid type: string \"yes\", expected a boolean");
  // The error describes the offending element, not the list, so one wrong entry refuses the whole
  // list.
  EXPECT_EQ(common::json::read_string_list(common::json::parse(R"(["a",1])").value()).error(),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(common::json::read_string_list(Value::object()).error(), "invalid type: map, expected a sequence");
  // An integer is accepted where a float is wanted, though the reverse is refused above.
  EXPECT_DOUBLE_EQ(common::json::read_f64(Value(3)).value(), 3.0);
}

TEST(JsonKeys, UnknownKeyIsNamed) {
  Value v = common::json::parse(R"({"path":"a","extra":1})").value();
  EXPECT_EQ(common::json::first_unknown_key(v, {"path"}), std::optional<std::string>("extra"));
  EXPECT_EQ(common::json::first_unknown_key(v, {"path", "extra"}), std::nullopt);
}

TEST(JsonWrite, KeyOrderAndNullsAreKept) {
  Value record = Value::object();
  // Keys are added out of alphabetical order on purpose: a sorted object would put alpha first and
  // fail the comparison.
  record["zeta"] = 1;
  record["alpha"] = nullptr;
  record["mid"] = Value::array({"x"});
  EXPECT_EQ(common::json::dump(record).value(), R"({"zeta":1,"alpha":null,"mid":["x"]})");
  // The pretty form indents by two spaces a level, puts array elements on their own lines, and
  // ends without a newline.
  EXPECT_EQ(common::json::dump_pretty(record).value(),
            "{\n  \"zeta\": 1,\n  \"alpha\": null,\n  \"mid\": [\n    \"x\"\n  ]\n}");
}

TEST(JsonWrite, InvalidUtf8IsAnErrorNotGarbage) {
  // 0xC3 announces a two-byte character, but the string ends there.
  auto written = common::json::dump(Value(std::string("ok\xc3")));
  EXPECT_FALSE(written.ok());
}

}  // namespace
