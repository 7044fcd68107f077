/*
 * Checks three input rules of the window service: which labels name a detached window, which
 * addresses such a window may open, and which theme modes are accepted. Each rule has a table of
 * inputs with expected results, run by one test. Labels give a plain yes or no, while addresses
 * and modes give a value or an error.
 */
#include "shell/window/window_service.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct LabelCase {
  const char* label;
  bool detached;
};

// A detached label is a known kind in lower case, a hyphen and a suffix that is not empty. Hyphens
// and underscores may occur in the suffix, but a space, dot or slash may not.
const LabelCase label_cases[] = {
    {"editor-1700000000000", true},
    {"audio-1", true},
    {"prism-deck_2-b", true},
    {"main", false},
    {"editor-", false},
    {"editor", false},
    {"editorial", false},
    {"Editor-1", false},
    {"tray-1", false},
    {"editor-a b", false},
    {"editor-../x", false},
};

TEST(WindowService, DetachedLabelsCarryTheirKindAndASafeSuffix) {
  for (const LabelCase& c : label_cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(shell::is_detached_window_label(c.label), c.detached);
  }
  // The suffix may have up to 64 characters; the 65th makes the label invalid.
  EXPECT_TRUE(shell::is_detached_window_label("editor-" + std::string(64, '1')));
  EXPECT_FALSE(shell::is_detached_window_label("editor-" + std::string(65, '1')));
}

struct UrlCase {
  const char* url;
  const char* resolved;  // null when refused
};

const UrlCase url_cases[] = {
    {"index.html?mode=editor&file=%2Fv%2Fa.md", "quorvantis://app/index.html?mode=editor&file=%2Fv%2Fa.md"},
    {"/index.html?mode=audio", "quorvantis://app/index.html?mode=audio"},
    {"quorvantis://app/index.html?mode=prism&deck=d", "quorvantis://app/index.html?mode=prism&deck=d"},
    {"?mode=editor", "quorvantis://app/?mode=editor"},
    {"https://example.com/", nullptr},
    {"//example.com/index.html", nullptr},
    {"javascript:alert(1)", nullptr},
    {"data:text/html,<script>1</script>", nullptr},
    {"quorvantis://app.evil/index.html", nullptr},
    {"file:///etc/passwd", nullptr},
    {"index.html?x=a b", nullptr},
};

TEST(WindowService, DetachedWindowsStayOnTheApplicationOrigin) {
  for (const UrlCase& c : url_cases) {
    SCOPED_TRACE(c.url);
    auto resolved = shell::resolve_window_url(c.url);
    if (c.resolved == nullptr) {
      EXPECT_FALSE(resolved.ok()) << resolved.value();
    } else {
      ASSERT_TRUE(resolved.ok()) << resolved.error();
      EXPECT_EQ(resolved.value(), c.resolved);
    }
  }
}

struct ThemeCase {
  const char* args;
  std::optional<shell::ThemeMode> mode;  // none: refused with `error`
  const char* error;
};

// A mode with the wrong case and a missing mode are refused with different messages.
const ThemeCase theme_cases[] = {
    {R"({"mode":"light"})", shell::ThemeMode::light, nullptr},
    {R"({"mode":"dark"})", shell::ThemeMode::dark, nullptr},
    {R"({"mode":"system"})", shell::ThemeMode::system, nullptr},
    {R"({"mode":"Dark"})", std::nullopt,
     "invalid args `mode` for `window.setTheme`: must be light, dark or system"},
    {R"({})", std::nullopt, "invalid args `mode` for `window.setTheme`: missing required key `mode`"},
};

TEST(WindowService, TheThemeModeIsOneOfThree) {
  for (const ThemeCase& c : theme_cases) {
    SCOPED_TRACE(c.args);
    auto mode = shell::read_theme_mode(common::json::parse(c.args).value());
    if (c.mode) {
      ASSERT_TRUE(mode.ok()) << mode.error();
      EXPECT_EQ(mode.value(), *c.mode);
    } else {
      ASSERT_FALSE(mode.ok());
      EXPECT_EQ(mode.error(), c.error);
    }
  }
}

}  // namespace
