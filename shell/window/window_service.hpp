// The shell service "window" of the desktop: create, close, setFocus, setTitle, setTheme, list,
// current. `setTheme` makes the toolkit follow the page's appearance (window_request.hpp).
//
// `create` takes the request of shell/bridge/window_request.hpp (labels, origin, sizes and
// minimum sizes) and opens the window centred. All windows share the one web context, so they
// share storage and the web process pool.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/bridge/window_request.hpp"
#include "shell/services/shell_service.hpp"
#include "shell/window/window_manager.hpp"

namespace shell {

class GtkWindowService final : public shell_services::ShellService {
 public:
  explicit GtkWindowService(WindowManager& windows) : windows_(windows) {}

  std::string_view name() const override { return "window"; }
  bool needs_main_thread() const override { return true; }
  void call(std::string_view op, const common::json::Value& args, const shell_services::CallContext& context,
            shell_services::ReplyFn done) override;

 private:
  WindowManager& windows_;
};

}  // namespace shell
