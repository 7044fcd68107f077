// The shell service "dialog" of the desktop window: ask, confirm, message, open and save as GTK
// dialogs, modal to the calling window.
//
// Each dialog is shown and the call returns; its "response" signal answers the page, so the
// main loop keeps running (no gtk_dialog_run, no nested loop) and other windows stay live. A
// dialog closed without a choice, or destroyed with its parent window, answers as a cancel:
// false for ask/confirm, null for open/save, null for message.
//
// Answers: ask/confirm → bool; message → null; open → a path, a list of paths (multiple), or
// null; save → a path or null. Argument errors use the services' wording
// ("invalid args `message` for `dialog.ask`: ...").
#pragma once

#include "shell/services/shell_service.hpp"
#include "shell/window/window_manager.hpp"

namespace shell {

class GtkDialogService final : public shell_services::ShellService {
 public:
  explicit GtkDialogService(WindowManager& windows) : windows_(windows) {}

  std::string_view name() const override { return "dialog"; }
  bool needs_main_thread() const override { return true; }
  void call(std::string_view op, const common::json::Value& args, const shell_services::CallContext& context,
            shell_services::ReplyFn done) override;

 private:
  WindowManager& windows_;
};

}  // namespace shell
