/*
 * Checks that start marks reuse the smoke step syntax but accept only waits, and that the
 * resulting targets are written into a page script.
 */
#include "shell/window/start_marks.hpp"

#include <gtest/gtest.h>

namespace {

TEST(StartMarks, ReadsTheWaitStepsAsTargets) {
  auto targets =
      shell::parse_mark_targets("wait [data-testid=\"vault-title\"]\n\nwait .cm-md-h2 | Measurements\n");
  ASSERT_TRUE(targets.ok()) << targets.error();
  ASSERT_EQ(targets.value().size(), 2u);
  EXPECT_EQ(targets.value()[0].selector, "[data-testid=\"vault-title\"]");
  // A wait without a text gives an empty string here, not an absent value.
  EXPECT_EQ(targets.value()[0].text, "");
  EXPECT_EQ(targets.value()[1].selector, ".cm-md-h2");
  EXPECT_EQ(targets.value()[1].text, "Measurements");
}

TEST(StartMarks, RefusesWhatIsNotATargetToWaitFor) {
  // An empty list is an error, unlike in the smoke step parser. The last row shows that parser's
  // own message, with its step number, passed on behind the "start marks: " prefix.
  const std::pair<const char*, const char*> refused[] = {
      {"", "start marks: nothing to wait for"},
      {"wait #a\nclick #b", "start marks: 'click #b' is not a wait"},
      {"wait #a\npaint #b", "start marks: smoke step 2: unknown step 'paint'"},
  };
  for (const auto& [text, error] : refused) {
    SCOPED_TRACE(text);
    auto targets = shell::parse_mark_targets(text);
    ASSERT_FALSE(targets.ok());
    EXPECT_EQ(targets.error(), error);
  }
}

TEST(StartMarks, PageScriptCarriesTargetsAsJson) {
  // A quote or backslash in a selector must not end the script's string early.
  std::string script = shell::start_marks_page_script({{"a[title=\"x\\\\y\"]", "it's"}});
  // The selector holds two backslashes at run time, and JSON doubles each, hence four here.
  EXPECT_NE(script.find(R"(var targets = [["a[title=\"x\\\\y\"]","it's"]];)"), std::string::npos) << script;
  EXPECT_NE(script.find("window.__quorvantisStartPainted"), std::string::npos);
}

}  // namespace
