// Calling shell services as the bridge does, and an event sink tests can wait on.
#pragma once

#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/paths.hpp"
#include "common/json.hpp"
#include "shell/services/shell_service.hpp"

namespace shell_services::testing_support {

// Long enough for a loaded CI machine; a test that reaches it has failed.
inline constexpr std::chrono::seconds failure_guard{20};

// The application's folders inside a test folder: <root>/home (with Desktop, Documents and
// Downloads in it), <root>/data, <root>/cache and <root>/config. Only the paths module is
// needed, not the whole core.
command::AppPaths temp_app_paths(const std::filesystem::path& root);

// Calls `op` with arguments written as JSON text and waits for the one answer.
ServiceReply call(ShellService& service, std::string_view op, const std::string& args_json,
                  const CallContext& context = {});
ServiceReply call_value(ShellService& service, std::string_view op, const common::json::Value& args,
                        const CallContext& context = {});

// "ok: <value>" or "error: <value>", so a mismatch prints both sides readably.
std::string describe(const ServiceReply& reply);
// The error text of a failed reply; "" (and a test failure) for a success or a non-text error.
std::string error_text(const ServiceReply& reply);

class RecordingSink final : public command::EventSink {
 public:
  using Event = std::pair<std::string, common::json::Value>;

  void emit_all(std::string_view event, const common::json::Value& payload) override;
  std::vector<Event> events() const;
  // Waits until `done` holds for the events so far; false when the failure guard ran out.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& done) const;
  // Called inside emit_all before the event is recorded (no lock held); tests use it to hold the
  // emitting thread.
  std::function<void(std::string_view, const common::json::Value&)> on_emit;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;  // guarded by mutex_
};

}  // namespace shell_services::testing_support
