/*
 * Turns a service's callback answer into a plain return value, so tests can make straight calls.
 * call() parses JSON text and passes it to call_value(), which blocks on a future until the
 * callback fulfils the promise or failure_guard runs out. Misuse and timeouts are recorded as test
 * failures and still return a value, so the calling test goes on. RecordingSink stores events
 * under mutex_ and signals changed_, which wakes a test blocked in wait_until().
 */
#include "service_test_support.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>

namespace shell_services::testing_support {

command::AppPaths temp_app_paths(const std::filesystem::path& root) {
  const std::string base = root.string();
  auto env = [base](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return base + "/home";
    if (name == "XDG_DATA_HOME") return base + "/data";
    if (name == "XDG_CACHE_HOME") return base + "/cache";
    if (name == "XDG_CONFIG_HOME") return base + "/config";
    if (name == "QUORVANTIS_RESOURCE_DIR") return base + "/resources";
    // Names not listed above count as unset, so the real environment never leaks into a test.
    return std::nullopt;
  };
  return command::resolve_app_paths(env, std::nullopt);
}

ServiceReply call(ShellService& service, std::string_view op, const std::string& args_json,
                  const CallContext& context) {
  auto args = common::json::parse(args_json);
  if (!args.ok()) {
    ADD_FAILURE() << "test arguments are not JSON: " << args_json;
    return common::err(common::json::Value("bad test arguments"));
  }
  return call_value(service, op, args.value(), context);
}

ServiceReply call_value(ShellService& service, std::string_view op, const common::json::Value& args,
                        const CallContext& context) {
  std::promise<ServiceReply> promise;
  auto answer = promise.get_future();
  service.call(op, args, context, [&promise](ServiceReply reply) { promise.set_value(std::move(reply)); });
  if (answer.wait_for(failure_guard) != std::future_status::ready) {
    ADD_FAILURE() << "no answer from " << service.name() << "." << op;
    return common::err(common::json::Value("no answer"));
  }
  return answer.get();
}

std::string describe(const ServiceReply& reply) {
  return (reply.ok() ? "ok: " + reply.value().dump() : "error: " + reply.error().dump());
}

std::string error_text(const ServiceReply& reply) {
  if (reply.ok() || !reply.error().is_string()) {
    ADD_FAILURE() << "expected an error text, got " << describe(reply);
    return "";
  }
  return reply.error().get<std::string>();
}

void RecordingSink::emit_all(std::string_view event, const common::json::Value& payload) {
  if (on_emit) on_emit(event, payload);
  std::lock_guard<std::mutex> guard(mutex_);
  events_.emplace_back(std::string(event), payload);
  changed_.notify_all();
}

std::vector<RecordingSink::Event> RecordingSink::events() const {
  std::lock_guard<std::mutex> guard(mutex_);
  // Returns a copy made under the lock, so the caller can walk it while other threads still emit.
  return events_;
}

bool RecordingSink::wait_until(const std::function<bool(const std::vector<Event>&)>& done) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // `done` runs with mutex_ held, so it must not call events() or emit_all() on this sink: the
  // mutex is not recursive and the thread would block on itself.
  return changed_.wait_for(lock, failure_guard, [&] { return done(events_); });
}

}  // namespace shell_services::testing_support
