// The deck-language commands through the real dispatcher over a user-defaults file.
#include <gtest/gtest.h>

#include <string>

#include "support/test_app.hpp"

namespace {

// Each test has its own TestApp and so begins without a stored language. Answers are compared as
// exact text, which fixes the key order too.
class PrismLangCommands : public testing::Test {
 protected:
  // The answer as text: the JSON value, with "ERR " before an error value.
  std::string call(const std::string& name, const std::string& args) {
    auto answer = app_.call(name, args);
    return (answer.ok ? "" : "ERR ") + answer.json;
  }
  std::string stored() { return call("get_prism_lang_state", "{}"); }

  test_support::TestApp app_;
};

TEST_F(PrismLangCommands, FreshInstallationAnswersNoLanguageAndBothFlagsOff) {
  EXPECT_EQ(stored(), R"({"deckLang":null,"userOverride":false,"syncDismissed":false})");
}

TEST_F(PrismLangCommands, WritesLanguageThenFlagsAndKeepsTheLanguageWhenNoneIsGiven) {
  // The unknown key `extra` is accepted here and does not appear in the state read back below.
  EXPECT_EQ(call("set_prism_lang_state",
                 R"({"state":{"deckLang":"zh-CN","userOverride":true,"syncDismissed":false,"extra":1}})"),
            "null");
  EXPECT_EQ(stored(), R"({"deckLang":"zh-CN","userOverride":true,"syncDismissed":false})");

  // Null and absent both leave the stored language; the flags are replaced.
  EXPECT_EQ(
      call("set_prism_lang_state", R"({"state":{"deckLang":null,"userOverride":false,"syncDismissed":true}})"),
      "null");
  EXPECT_EQ(call("set_prism_lang_state", R"({"state":{"userOverride":false,"syncDismissed":true}})"), "null");
  EXPECT_EQ(stored(), R"({"deckLang":"zh-CN","userOverride":false,"syncDismissed":true})");

  // Any text is kept: validating languages is the UI's business.
  EXPECT_EQ(
      call("set_prism_lang_state", R"({"state":{"deckLang":"xx","userOverride":true,"syncDismissed":true}})"),
      "null");
  EXPECT_EQ(stored(), R"({"deckLang":"xx","userOverride":true,"syncDismissed":true})");
}

TEST_F(PrismLangCommands, RefusedStatesNameTheFieldAndStoreNothing) {
  // The starting state differs from the refused ones in every usable value, so a partial write
  // would show in the final comparison.
  ASSERT_EQ(
      call("set_prism_lang_state", R"({"state":{"deckLang":"ja","userOverride":true,"syncDismissed":true}})"),
      "null");
  const std::string before = stored();
  struct Case {
    const char* state;
    const char* reason;
  };
  // Both flags must be present, once, and of their type. An unknown key is let through once, as
  // the test above shows, but a repeated one is refused like a known one. The last row gives the
  // values by position, which does not stand in for an object.
  const Case cases[] = {
      {R"({"deckLang":"en","userOverride":false})", "missing field `syncDismissed`"},
      {R"({"deckLang":"en","syncDismissed":false})", "missing field `userOverride`"},
      {R"({"deckLang":"en","userOverride":false,"userOverride":false,"syncDismissed":false})",
       "duplicate field `userOverride`"},
      {R"({"deckLang":"en","extra":1,"extra":2,"userOverride":false,"syncDismissed":false})",
       "duplicate field `extra`"},
      {R"({"deckLang":7,"userOverride":false,"syncDismissed":false})", "field `deckLang`: "},
      {R"({"deckLang":"en","userOverride":"no","syncDismissed":false})", "field `userOverride`: "},
      {R"(["en",false,false])", "invalid type"},
  };
  for (const auto& c : cases) {
    // The state is spliced in as raw text, so repeated keys reach the command as written.
    const std::string answer = call("set_prism_lang_state", std::string(R"({"state":)") + c.state + "}");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; the reason may then stand anywhere in the answer.
    EXPECT_EQ(answer.rfind("ERR \"invalid args `state` for command `set_prism_lang_state`: ", 0), 0u)
        << c.state << " → " << answer;
    EXPECT_NE(answer.find(c.reason), std::string::npos) << c.state << " → " << answer;
  }
  // A call without any state is refused as well, and it too must leave the stored state alone.
  EXPECT_EQ(call("set_prism_lang_state", "{}").rfind("ERR ", 0), 0u);
  EXPECT_EQ(stored(), before);
}

TEST_F(PrismLangCommands, LockLandscapeAnswersNullEitherWay) {
  EXPECT_EQ(call("prism_lock_landscape", R"({"landscape":true})"), "null");
  EXPECT_EQ(call("prism_lock_landscape", R"({"landscape":false})"), "null");
  EXPECT_EQ(call("prism_lock_landscape", "{}").rfind("ERR ", 0), 0u);
}

}  // namespace
