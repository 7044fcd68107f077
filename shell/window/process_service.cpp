/*
 * Hands over the null reply to `restart` before requesting the restart; every other operation gets
 * an error reply and leaves the program running.
 */
#include "shell/window/process_service.hpp"

#include "shell/services/service_support.hpp"

namespace shell {

void ProcessService::call(std::string_view op, const common::json::Value&, const shell_services::CallContext&,
                          shell_services::ReplyFn done) {
  if (op != "restart") {
    return done(shell_services::support::reply_error(shell_services::support::unknown_operation(name(), op)));
  }
  done(shell_services::support::reply_null());
  request_restart_();
}

}  // namespace shell
