#include "shell/window/process_service.hpp"

#include "shell/services/shell_services_internal.hpp"

namespace shell {

void ProcessService::call(std::string_view op, const common::json::Value&, const shell_services::CallContext&,
                          shell_services::ReplyFn done) {
  if (op != "restart") {
    return done(shell_services::internal::reply_error(shell_services::internal::unknown_operation(name(), op)));
  }
  done(shell_services::internal::reply_null());
  request_restart_();
}

}  // namespace shell
