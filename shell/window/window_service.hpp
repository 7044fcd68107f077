// The shell service "window" of the desktop: create, close, setFocus, setTitle, list, current.
//
// Detached windows are labelled "editor-", "audio-" or "prism-" followed by 1 to 64 letters,
// digits, "-" or "_" (the UI uses a time stamp), and show a page of the application origin: a
// relative URL ("index.html?mode=editor&file=…") is resolved against quorvantis://app/, and a
// URL of any other origin is refused, since the page would get the bridge. All windows share
// the one web context, so they share storage and the web process pool.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/services/shell_service.hpp"
#include "shell/window/window_manager.hpp"

namespace shell {

// True for "editor-…", "audio-…", "prism-…" as above.
bool is_detached_window_label(std::string_view label);

// The absolute application URL a page asks for; error when it leaves the application origin.
[[nodiscard]] common::Result<std::string, std::string> resolve_window_url(std::string_view url);

class GtkWindowService final : public shell_services::ShellService {
 public:
  static constexpr int default_width = 1100;
  static constexpr int default_height = 760;

  explicit GtkWindowService(WindowManager& windows) : windows_(windows) {}

  std::string_view name() const override { return "window"; }
  bool needs_main_thread() const override { return true; }
  void call(std::string_view op, const common::json::Value& args,
            const shell_services::CallContext& context, shell_services::ReplyFn done) override;

 private:
  WindowManager& windows_;
};

}  // namespace shell
