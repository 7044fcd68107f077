#include "shell/window/window_service.hpp"

#include "command/static_config.hpp"
#include "shell/services/shell_services_internal.hpp"

namespace shell {

using common::json::Value;
using shell_services::internal::ArgReader;
using shell_services::internal::reply_error;
using shell_services::internal::reply_null;
using shell_services::internal::reply_value;

void GtkWindowService::call(std::string_view op, const Value& args, const shell_services::CallContext& context,
                            shell_services::ReplyFn done) {
  ArgReader reader(name(), op, args);
  if (op == "list") {
    Value labels = Value::array();
    for (const std::string& label : windows_.labels()) labels.push_back(label);
    return done(reply_value(std::move(labels)));
  }
  if (op == "current") return done(reply_value(context.window_label));

  if (op == "create") {
    auto request = read_window_request(args);
    if (!request.ok()) return done(reply_error(request.error()));
    const WindowRequest& asked = request.value();
    auto created = windows_.create(WindowOptions{asked.label, asked.url,
                                                 asked.title.value_or(std::string(app::config::product_name)),
                                                 asked.width, asked.height, asked.min_width, asked.min_height,
                                                 /*centered=*/true});
    if (!created.ok()) return done(reply_error(created.error()));
    return done(reply_null());
  }

  if (op == "close" || op == "setFocus" || op == "setTitle") {
    auto label = reader.optional_string("label");
    if (!label.ok()) return done(reply_error(label.error()));
    std::string target = label.value().value_or(context.window_label);
    common::Result<void, std::string> outcome;
    if (op == "setTitle") {
      auto title = reader.string("title");
      if (!title.ok()) return done(reply_error(title.error()));
      outcome = windows_.set_title(target, title.value());
    } else if (op == "setFocus") {
      outcome = windows_.focus(target);
    } else {
      // A window that closes itself is gone before its reply arrives; the reply is then dropped.
      outcome = windows_.close(target);
    }
    if (!outcome.ok()) return done(reply_error(outcome.error()));
    return done(reply_null());
  }

  done(reply_error(shell_services::internal::unknown_operation(name(), op)));
}

}  // namespace shell
