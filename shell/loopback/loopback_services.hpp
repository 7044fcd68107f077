// The shell services the loopback test bridge offers in place of the desktop window's.
//
// - "dialog": nothing can be shown, so each request is queued and announced as the event
//   "test:dialog" {dialogId, kind, options}; the test answers it (POST /__bridge/test/dialog
//   {dialogId, value}) and the value becomes the dialog's answer unchanged, so the test decides
//   what a user would have chosen. Unanswered dialogs stay pending until the server stops.
// - "window": no window can be opened, so `create` checks the request as the desktop does,
//   gives the window its own access token and announces it as the event "test:window"
//   {label, url, title, width, height, minWidth, minHeight, centered, pageUrl}. The test opens
//   `pageUrl` (the page's URL with that token) to load the page under the label; the server
//   then hands its calls and events to the bridge as that label, so the label's grants apply.
//   The page opened with the run's own token is "main". `close` forgets a created window and
//   its token.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "shell/bridge/event_hub.hpp"
#include "shell/loopback/http_request.hpp"
#include "shell/services/shell_service.hpp"

namespace shell {

inline constexpr std::string_view test_dialog_event = "test:dialog";
inline constexpr std::string_view test_window_event = "test:window";

// The windows created through the loopback bridge: label and access token of each. Thread-safe.
class LoopbackWindows {
 public:
  // Answers the new window's token. Error: "window <label> already exists".
  [[nodiscard]] common::Result<std::string, std::string> add(const std::string& label);
  // False when no such window was created.
  bool remove(const std::string& label);
  // The label of the window whose token the request carries in one of `places` (TokenPlace
  // bits), or none.
  std::optional<std::string> label_for_request(const HttpRequest& request, unsigned places) const;
  std::vector<std::string> labels() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> tokens_;  // label → token; guarded by mutex_
};

class TestDialogService final : public shell_services::ShellService {
 public:
  explicit TestDialogService(EventHub& events) : events_(events) {}

  std::string_view name() const override { return "dialog"; }
  // The announcement goes through the event hub, which lives on the main thread.
  bool needs_main_thread() const override { return true; }
  void call(std::string_view op, const common::json::Value& args, const shell_services::CallContext& context,
            shell_services::ReplyFn done) override;

  // Main thread. Error: "dialog <id> is not pending".
  [[nodiscard]] common::Result<void, std::string> answer(std::uint64_t dialog_id,
                                                         const common::json::Value& value);

 private:
  EventHub& events_;
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;                                 // guarded by mutex_
  std::map<std::uint64_t, shell_services::ReplyFn> pending_;  // guarded by mutex_
};

class HeadlessWindowService final : public shell_services::ShellService {
 public:
  HeadlessWindowService(EventHub& events, LoopbackWindows& windows) : events_(events), windows_(windows) {}

  std::string_view name() const override { return "window"; }
  // The announcement goes through the event hub, which lives on the main thread.
  bool needs_main_thread() const override { return true; }
  void call(std::string_view op, const common::json::Value& args, const shell_services::CallContext& context,
            shell_services::ReplyFn done) override;

 private:
  EventHub& events_;
  LoopbackWindows& windows_;
};

}  // namespace shell
