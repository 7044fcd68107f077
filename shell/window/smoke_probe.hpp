// The smoke run of the desktop window, for tests under a virtual display.
//
// With QUORVANTIS_SMOKE_SCREENSHOT=<path>, once the main window's page has loaded, the probe runs
// the steps of QUORVANTIS_SMOKE_STEPS in order (without steps: once the page's first test_ping
// has been answered through the real bridge), waits two animation frames of the page and its
// fonts (so what changed is painted), saves a PNG snapshot of the web view to <path> and one of
// the main window's menu bar, as the toolkit draws it, beside it (<path> with "-menubar" before
// ".png"), prints one summary line to standard output and quits with status 0:
//     QUORVANTIS_SMOKE accepted_invokes=<n> refused_messages=<n> menubar_luma=<0..255 or -1> report=<JSON or null> translation=<JSON or null>
// where `menubar_luma` is the menu bar's mean brightness (-1 when the window has none), `report`
// the payload of the last "test:<name>-report" event a page emitted and `translation` the reply to
// the run's translation request. Without a snapshot after 150 s it
// quits with status 1 (a failure guard, not a timing), naming the step it was on.
//
// Steps, one per line (blank lines are skipped):
//     wait <selector>[ | <text>]       until a shown element matches
//     click <selector>[ | <text>]      a pointer click on the centre of the first shown match,
//                                      delivered through GTK as the user's mouse would be
//     scroll <selector> | start|end    scrolls the first shown match to its start or its end, so
//                                      a lazily drawn view (the editor's) draws what lies there
//     translate <request JSON>         the page posts the request to the system translation
//                                      handler and the probe keeps the reply
// A selector is CSS; with " | <text>" only elements whose trimmed text equals <text> match.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "shell/window/window_manager.hpp"

namespace shell {

inline constexpr const char* smoke_screenshot_env = "QUORVANTIS_SMOKE_SCREENSHOT";
inline constexpr const char* smoke_steps_env = "QUORVANTIS_SMOKE_STEPS";
// A two-core machine running the sanitized window beside the browser suite took over 60 s.
inline constexpr int smoke_limit_seconds = 150;

struct SmokeStep {
  enum class Kind { wait, click, scroll, type, key, translate };
  Kind kind = Kind::wait;
  std::string selector;  // wait, click
  std::optional<std::string>
      text;  // wait, click: the exact trimmed text, when given; type: what is typed; key: the key's name
  std::string request;  // translate: a JSON object
  std::string line;     // as written, for messages
};

// Errors: "smoke step <n>: <why>".
[[nodiscard]] common::Result<std::vector<SmokeStep>, std::string> parse_smoke_steps(std::string_view text);

class SmokeProbe final : public PageObserver {
 public:
  // `quit` ends the loop with the given exit status.
  SmokeProbe(std::string screenshot_path, std::vector<SmokeStep> steps, const WindowManager& windows,
             std::function<void(int)> quit);
  ~SmokeProbe() override;
  SmokeProbe(const SmokeProbe&) = delete;
  SmokeProbe& operator=(const SmokeProbe&) = delete;

  // Starts the failure guard.
  void start();

  void page_loaded(const std::string& label) override;
  void message_refused(const std::string& label) override;
  void message_accepted(const std::string& label, const BridgeMessage& message) override;
  void reply_delivered(const std::string& label, const std::string& cmd) override;

 private:
  void maybe_begin();
  void run_step();
  void step_done();
  void poll_later();
  void click_at(WebKitWebView* view, double css_x, double css_y);
  void snapshot();
  void save(cairo_surface_t* surface);
  // Draws the main window's menu bar to `path`; answers its mean brightness, -1 without one.
  int save_menu_bar(const std::string& path) const;
  void fail(const std::string& why);
  void end(int status);

  std::string path_;
  std::vector<SmokeStep> steps_;
  const WindowManager& windows_;
  std::function<void(int)> quit_;
  guint guard_ = 0;
  guint poll_ = 0;
  std::size_t step_ = 0;
  bool loaded_ = false;
  bool pinged_ = false;
  bool begun_ = false;
  bool ended_ = false;
  int accepted_invokes_ = 0;
  int refused_messages_ = 0;
  common::json::Value report_ = nullptr;
  common::json::Value translation_ = nullptr;
};

}  // namespace shell
