// Start-up marks of the desktop window, for the window start benchmark (bench/app).
//
// With QUORVANTIS_START_MARKS set, the shell prints one line to standard output, flushed, at each
// step of its start:
//     QUORVANTIS_MARK <name> <microseconds since the Unix epoch>
// in this order of names: `main` (the desktop shell's entry, before the toolkit starts),
// `window-shown` (the main window asked to show, its page requested), `window-mapped` (the main
// window on screen), `ui-script` (the first message of the main window's page through the bridge:
// the UI's script runs), `painted` (every target of the variable shown and painted, measured in
// the page). The variable holds the smoke run's wait steps (smoke_probe.hpp), one per line,
// `wait <selector>` or `wait <selector> | <text>`; `painted` is the second
// animation frame after all of them hold at once. The wall clock is used on both sides, since the
// page's own clock (`performance.timeOrigin`) is one, so that a benchmark can set its exec time
// beside them. Marks are left out of smoke runs, which watch the page themselves.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/window/window_manager.hpp"

namespace shell {

inline constexpr const char* start_marks_env = "QUORVANTIS_START_MARKS";

struct MarkTarget {
  std::string selector;
  std::string text;  // the element's exact trimmed text; empty: any text
};

// Errors: "start marks: <the smoke steps' error>", "start marks: '<line>' is not a wait",
// "start marks: nothing to wait for".
[[nodiscard]] common::Result<std::vector<MarkTarget>, std::string> parse_mark_targets(std::string_view text);

// The page script that resolves window.__quorvantisStartPainted with the painted time, in
// milliseconds since the epoch; exposed for tests of its text.
std::string start_marks_page_script(const std::vector<MarkTarget>& targets);

// Prints one mark, now or at the given time.
void print_start_mark(std::string_view name);
void print_start_mark(std::string_view name, long long epoch_us);

class StartMarks final : public PageObserver {
 public:
  explicit StartMarks(const WindowManager& windows) : windows_(windows) {}
  ~StartMarks() override;
  StartMarks(const StartMarks&) = delete;
  StartMarks& operator=(const StartMarks&) = delete;

  // The main window, once created: its first mapping is a mark.
  void watch(GtkWindow* window);

  void page_loaded(const std::string& label) override;
  void message_refused(const std::string&) override {}
  void message_accepted(const std::string& label, const BridgeMessage& message) override;
  void reply_delivered(const std::string&, const std::string&) override {}

 private:
  static gboolean on_map(GtkWidget* widget, GdkEvent* event, gpointer self);

  const WindowManager& windows_;
  GtkWindow* window_ = nullptr;
  gulong map_handler_ = 0;
  GCancellable* cancel_ = g_cancellable_new();  // owned; ends the page's answer with the marks
  bool ui_script_ = false;
  bool painted_asked_ = false;  // a request to the page is out
  bool painted_ = false;
};

}  // namespace shell
