// Hands URLs to the desktop's default handler without waiting for the handler to finish.
//
// The launcher program (xdg-open unless QUORVANTIS_URL_LAUNCHER names another) is started in a
// grandchild process so the application never waits on a browser that xdg-open may run in the
// foreground: the child exits as soon as the grandchild is forked, and a close-on-exec pipe
// reports whether the grandchild's exec succeeded. So the call returns once the handler has
// been started, and a launcher that cannot be started is still reported.
#pragma once

#include <string>

#include "command/platform.hpp"

namespace platform {

class SpawnUrlLauncher final : public command::UrlLauncher {
 public:
  explicit SpawnUrlLauncher(std::string program) : program_(std::move(program)) {}
  common::Result<void, std::string> open_url(std::string_view url) override;

 private:
  std::string program_;
};

// The launcher program named by QUORVANTIS_URL_LAUNCHER, else "xdg-open".
std::string default_url_launcher_program();

}  // namespace platform
