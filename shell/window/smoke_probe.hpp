// The smoke run of the desktop window, for tests under a virtual display.
//
// With QUORVANTIS_SMOKE_SCREENSHOT=<path>, once the main window's page has loaded and its first
// test_ping has been answered through the real bridge, the probe waits two animation frames of
// the page (so what the answer changed is painted), saves a PNG snapshot of the web view to
// <path>, prints one summary line to standard output and quits with status 0:
//     QUORVANTIS_SMOKE accepted_invokes=<n> refused_messages=<n> report=<JSON or null>
// where `report` is the payload of the last "test:<name>-report" event a page emitted. Without
// a snapshot after 60 s it quits with status 1 (a failure guard, not a timing).
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "common/json.hpp"
#include "shell/window/window_manager.hpp"

namespace shell {

inline constexpr const char* smoke_screenshot_env = "QUORVANTIS_SMOKE_SCREENSHOT";
inline constexpr int smoke_limit_seconds = 60;

class SmokeProbe final : public PageObserver {
 public:
  // `quit` ends the loop with the given exit status.
  SmokeProbe(std::string screenshot_path, const WindowManager& windows, std::function<void(int)> quit);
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
  void maybe_snapshot();
  void save(cairo_surface_t* surface);
  void end(int status);

  std::string path_;
  const WindowManager& windows_;
  std::function<void(int)> quit_;
  guint guard_ = 0;
  bool loaded_ = false;
  bool pinged_ = false;
  bool snapping_ = false;
  bool ended_ = false;
  int accepted_invokes_ = 0;
  int refused_messages_ = 0;
  common::json::Value report_ = nullptr;
};

}  // namespace shell
