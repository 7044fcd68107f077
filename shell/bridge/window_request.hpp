// What a page may ask of `window.create`, checked once for both shells: the desktop window
// service opens the window, the loopback bridge announces it to the test.
//
// Detached windows are labelled "editor-", "audio-" or "prism-" followed by 1 to 64 letters,
// digits, "-" or "_" (the UI uses a time stamp), and show a page of the application origin: a
// relative URL ("index.html?mode=editor&file=…") is resolved against quorvantis://app/, and a
// URL of any other origin is refused, since the page would get the bridge. Sizes are whole
// numbers from 200 to 16384 pixels; a minimum larger than the size is refused. Windows made by
// `create` open centred.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace shell {

// True for "editor-…", "audio-…", "prism-…" as above.
bool is_detached_window_label(std::string_view label);

// The absolute application URL a page asks for; error when it leaves the application origin.
[[nodiscard]] common::Result<std::string, std::string> resolve_window_url(std::string_view url);

struct WindowRequest {
  std::string label;
  std::string url;           // absolute, on quorvantis://app/
  std::string relative_url;  // the same below the origin, without a leading "/"
  std::optional<std::string> title;
  int width = 0;
  int height = 0;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
};

inline constexpr int default_window_width = 1100;
inline constexpr int default_window_height = 760;

// The appearance a page works in, which `window.setTheme` hands to the toolkit so the native
// parts of every window (menu bar, menus, scroll bars) follow it: "system" gives the choice back
// to the desktop's own preference.
enum class ThemeMode { light, dark, system };

// Reads `setTheme`'s {mode}. Errors: the argument texts, and "invalid args `mode` for
// `window.setTheme`: must be light, dark or system".
[[nodiscard]] common::Result<ThemeMode, std::string> read_theme_mode(const common::json::Value& args);

// Reads `create`'s arguments {label, url, title?, width?, height?, minWidth?, minHeight?}.
// Errors: the argument texts ("invalid args `width` for `window.create`: …"), the label rule,
// the origin rule.
[[nodiscard]] common::Result<WindowRequest, std::string> read_window_request(const common::json::Value& args);

}  // namespace shell
