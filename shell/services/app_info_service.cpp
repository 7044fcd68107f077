#include "shell/services/app_info_service.hpp"

#include "command/static_config.hpp"
#include "shell/services/shell_services_internal.hpp"

namespace shell {

void AppInfoService::call(std::string_view op, const common::json::Value&,
                          const shell_services::CallContext&, shell_services::ReplyFn done) {
  using shell_services::internal::reply_error;
  using shell_services::internal::reply_value;
  if (op == "name") return done(reply_value(std::string(app::config::product_name)));
  if (op == "version") return done(reply_value(std::string(app::config::version)));
  if (op == "identifier") return done(reply_value(std::string(app::config::app_identifier)));
  done(reply_error(shell_services::internal::unknown_operation(name(), op)));
}

}  // namespace shell
