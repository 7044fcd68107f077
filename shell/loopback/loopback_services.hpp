// The shell services the loopback test bridge offers in place of the desktop window's.
//
// - "dialog": nothing can be shown, so each request is queued and announced as the event
//   "test:dialog" {dialogId, kind, options}; the test answers it (POST /__bridge/test/dialog
//   {dialogId, value}) and the value becomes the dialog's answer unchanged, so the test decides
//   what a user would have chosen. Unanswered dialogs stay pending until the server stops.
// - "window": the one page is the window "main"; windows cannot be created or closed.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "common/json.hpp"
#include "shell/bridge/event_hub.hpp"
#include "shell/services/shell_service.hpp"

namespace shell {

inline constexpr std::string_view test_dialog_event = "test:dialog";

class TestDialogService final : public shell_services::ShellService {
 public:
  explicit TestDialogService(EventHub& events) : events_(events) {}

  std::string_view name() const override { return "dialog"; }
  // The announcement goes through the event hub, which lives on the main thread.
  bool needs_main_thread() const override { return true; }
  void call(std::string_view op, const common::json::Value& args,
            const shell_services::CallContext& context, shell_services::ReplyFn done) override;

  // Main thread. Error: "dialog <id> is not pending".
  [[nodiscard]] common::Result<void, std::string> answer(std::uint64_t dialog_id,
                                                         const common::json::Value& value);

 private:
  EventHub& events_;
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;                                   // guarded by mutex_
  std::map<std::uint64_t, shell_services::ReplyFn> pending_;  // guarded by mutex_
};

class HeadlessWindowService final : public shell_services::ShellService {
 public:
  std::string_view name() const override { return "window"; }
  void call(std::string_view op, const common::json::Value& args,
            const shell_services::CallContext& context, shell_services::ReplyFn done) override;
};

}  // namespace shell
