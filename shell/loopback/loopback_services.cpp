#include "shell/loopback/loopback_services.hpp"

#include <array>

#include "shell/services/shell_services_internal.hpp"

namespace shell {
namespace {

using shell_services::internal::reply_error;
using shell_services::internal::reply_null;
using shell_services::internal::reply_value;

constexpr std::array<std::string_view, 5> dialog_ops = {"ask", "confirm", "message", "open", "save"};

}  // namespace

void TestDialogService::call(std::string_view op, const common::json::Value& args,
                             const shell_services::CallContext&, shell_services::ReplyFn done) {
  bool known = false;
  for (std::string_view candidate : dialog_ops) known = known || candidate == op;
  if (!known) return done(reply_error(shell_services::internal::unknown_operation(name(), op)));
  std::uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = next_id_++;
    pending_.emplace(id, std::move(done));
  }
  common::json::Value announcement = common::json::Value::object();
  announcement["dialogId"] = id;
  announcement["kind"] = std::string(op);
  announcement["options"] = args;
  // Outside the lock: delivery writes to event streams.
  events_.emit(test_dialog_event, announcement);
}

common::Result<void, std::string> TestDialogService::answer(std::uint64_t dialog_id,
                                                            const common::json::Value& value) {
  shell_services::ReplyFn done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = pending_.find(dialog_id);
    if (found == pending_.end()) {
      return common::err("dialog " + std::to_string(dialog_id) + " is not pending");
    }
    done = std::move(found->second);
    pending_.erase(found);
  }
  done(reply_value(value));
  return {};
}

void HeadlessWindowService::call(std::string_view op, const common::json::Value&,
                                 const shell_services::CallContext& context,
                                 shell_services::ReplyFn done) {
  if (op == "list") return done(reply_value(common::json::Value::array({"main"})));
  if (op == "current") return done(reply_value(context.window_label));
  // The page may still keep its title and focus in step; there is nothing to change here.
  if (op == "setTitle" || op == "setFocus") return done(reply_null());
  if (op == "create" || op == "close") {
    return done(reply_error("window." + std::string(op) + " is not available in the loopback bridge"));
  }
  done(reply_error(shell_services::internal::unknown_operation(name(), op)));
}

}  // namespace shell
