/*
 * Checks the parser that turns a line-based script into smoke steps. One table holds single lines
 * with the kind, selector and optional text they must yield, and another holds scripts with the
 * exact error they must give. A separate test covers a script of several lines, where order, blank
 * lines and the raw translate request matter.
 */
#include "shell/window/smoke_probe.hpp"

#include <gtest/gtest.h>

namespace {

using Kind = shell::SmokeStep::Kind;

struct StepCase {
  const char* line;
  Kind kind;
  const char* selector;
  const char* text;  // null: no text filter
};

// Outer spaces are trimmed, and a text is split off only at a bar with spaces around it: "wait
// a|b" keeps "a|b" as its selector and has no text.
const StepCase step_cases[] = {
    {"wait .cm-content", Kind::wait, ".cm-content", nullptr},
    {"  wait   [data-testid=\"editor-host\"][aria-busy=\"false\"]  ", Kind::wait,
     "[data-testid=\"editor-host\"][aria-busy=\"false\"]", nullptr},
    {"click aside.sidebar button | Settings", Kind::click, "aside.sidebar button", "Settings"},
    // Only the last " | " splits: the selector keeps an attribute test with "|=".
    {"click [lang|=en] | a | b", Kind::click, "[lang|=en] | a", "b"},
    {"wait .clock | 00:00:02", Kind::wait, ".clock", "00:00:02"},
    {"wait a|b", Kind::wait, "a|b", nullptr},
    {"scroll .cm-scroller | end", Kind::scroll, ".cm-scroller", "end"},
    {"type textarea | /fake steps Notes/a.md", Kind::type, "textarea", "/fake steps Notes/a.md"},
    {"key textarea | Enter", Kind::key, "textarea", "Enter"},
};

TEST(SmokeSteps, ReadsSelectorsAndTexts) {
  for (const StepCase& c : step_cases) {
    SCOPED_TRACE(c.line);
    auto steps = shell::parse_smoke_steps(c.line);
    ASSERT_TRUE(steps.ok()) << steps.error();
    ASSERT_EQ(steps.value().size(), 1u);
    const shell::SmokeStep& step = steps.value()[0];
    EXPECT_EQ(step.kind, c.kind);
    EXPECT_EQ(step.selector, c.selector);
    // An absent text and an empty one are different things here, so presence is compared before
    // the content.
    EXPECT_EQ(step.text.has_value(), c.text != nullptr);
    if (c.text != nullptr && step.text) {
      EXPECT_EQ(*step.text, c.text);
    }
  }
}

// The line holding only spaces and a carriage return counts as blank, so three steps remain. The
// JSON after "translate" is kept character for character, and an empty script succeeds with no
// steps.
TEST(SmokeSteps, KeepsOrderSkipsBlankLinesAndKeepsTheRequest) {
  auto steps = shell::parse_smoke_steps(
      "\nwait #a\n\n  \r\nclick #b\ntranslate {\"action\":\"translate\",\"requestId\":\"r\"}\n");
  ASSERT_TRUE(steps.ok()) << steps.error();
  ASSERT_EQ(steps.value().size(), 3u);
  EXPECT_EQ(steps.value()[0].line, "wait #a");
  EXPECT_EQ(steps.value()[1].kind, Kind::click);
  EXPECT_EQ(steps.value()[2].kind, Kind::translate);
  EXPECT_EQ(steps.value()[2].request, "{\"action\":\"translate\",\"requestId\":\"r\"}");
  EXPECT_TRUE(shell::parse_smoke_steps("").value().empty());
}

struct RefusedCase {
  const char* text;
  const char* error;
};

// The number in an error is that of the line, blank ones included: "\n\ntranslate [1]" is reported
// as step 3 although it is the first step. The JSON after "translate" must be complete and an
// object, so both a list and a truncated object are refused.
const RefusedCase refused_cases[] = {
    {"press Escape", "smoke step 1: unknown step 'press'"},
    {"wait #a\nwait", "smoke step 2: 'wait' needs a selector"},
    {"click  | Settings", "smoke step 1: 'click' needs a selector"},
    {"wait #a | ", "smoke step 1: the text after ' | ' is empty"},
    {"\n\ntranslate [1]", "smoke step 3: 'translate' needs a JSON object"},
    {"translate {\"open\":", "smoke step 1: 'translate' needs a JSON object"},
    {"scroll .cm-scroller", "smoke step 1: 'scroll' needs a selector and ' | start' or ' | end'"},
    {"scroll .cm-scroller | middle", "smoke step 1: 'scroll' needs a selector and ' | start' or ' | end'"},
    {"type textarea", "smoke step 1: 'type' needs a selector and ' | ' the text"},
    {"key textarea | ", "smoke step 1: 'key' needs a selector and ' | ' the key"},
};

TEST(SmokeSteps, RefusesWhatItCannotRunWithTheLineNumber) {
  for (const RefusedCase& c : refused_cases) {
    SCOPED_TRACE(c.text);
    auto steps = shell::parse_smoke_steps(c.text);
    ASSERT_FALSE(steps.ok());
    EXPECT_EQ(steps.error(), c.error);
  }
}

}  // namespace
