#include "shell/window/window_service.hpp"

#include "command/static_config.hpp"
#include "shell/services/service_support.hpp"

#include <gtk/gtk.h>

#include <optional>

namespace shell {
namespace {

// The desktop's own choice, read before the page first changes it, so that "system" can give it back.
std::optional<gboolean> desktop_prefers_dark;

// One setting for the whole process: every window's menu bar, menus and WebKit's own colour-scheme
// query follow it, so the page's "system" mode still resolves from the desktop's preference.
void follow_page_theme(ThemeMode mode) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  if (!desktop_prefers_dark) {
    gboolean prefers = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefers, nullptr);
    desktop_prefers_dark = prefers;
  }
  gboolean dark = mode == ThemeMode::dark ? TRUE : mode == ThemeMode::light ? FALSE : *desktop_prefers_dark;
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

}  // namespace

using common::json::Value;
using shell_services::support::ArgReader;
using shell_services::support::reply_error;
using shell_services::support::reply_null;
using shell_services::support::reply_value;

void GtkWindowService::call(std::string_view op, const Value& args, const shell_services::CallContext& context,
                            shell_services::ReplyFn done) {
  ArgReader reader(name(), op, args);
  if (op == "list") {
    Value labels = Value::array();
    for (const std::string& label : windows_.labels()) labels.push_back(label);
    return done(reply_value(std::move(labels)));
  }
  if (op == "current") return done(reply_value(context.window_label));
  if (op == "setTheme") {
    auto mode = read_theme_mode(args);
    if (!mode.ok()) return done(reply_error(mode.error()));
    follow_page_theme(mode.value());
    return done(reply_null());
  }

  if (op == "create") {
    auto request = read_window_request(args);
    if (!request.ok()) return done(reply_error(request.error()));
    const WindowRequest& asked = request.value();
    auto created = windows_.create(WindowOptions{asked.label, asked.url,
                                                 asked.title.value_or(std::string(command::config::product_name)),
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

  done(reply_error(shell_services::support::unknown_operation(name(), op)));
}

}  // namespace shell
