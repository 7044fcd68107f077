// The system clipboard's text slot for the core's write_clipboard_text, on GTK.
//
// Commands run on the serial executor, and GTK may only be used on the main thread: the write
// is posted there and the command waits for it, at most `wait_limit` (the main thread may be
// busy, or the loop may have ended, which drops the task and answers at once).
#pragma once

#include <chrono>

#include "command/platform.hpp"
#include "shell/bridge/main_thread.hpp"

namespace shell {

class GtkTextClipboard final : public command::Clipboard {
 public:
  static constexpr std::chrono::seconds wait_limit{10};

  explicit GtkTextClipboard(MainThread& main_thread) : main_thread_(main_thread) {}

  // Error: "clipboard is not available".
  common::Result<void, std::string> write_text(std::string_view text) override;

 private:
  MainThread& main_thread_;
};

}  // namespace shell
