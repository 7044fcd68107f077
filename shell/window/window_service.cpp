#include "shell/window/window_service.hpp"

#include <array>

#include "command/static_config.hpp"
#include "shell/bridge/bridge_origin.hpp"
#include "shell/services/shell_services_internal.hpp"

namespace shell {
namespace {

using common::json::Value;
using shell_services::internal::ArgReader;
using shell_services::internal::reply_error;
using shell_services::internal::reply_null;
using shell_services::internal::reply_value;

constexpr std::array<std::string_view, 3> detached_prefixes = {"editor-", "audio-", "prism-"};
constexpr std::size_t max_label_suffix = 64;
constexpr int min_window_side = 200;
constexpr int max_window_side = 16384;

// A window size argument: absent takes the default; otherwise a whole number in range (sizes
// come from JavaScript numbers, so 800.0 counts as 800).
common::Result<int, std::string> read_side(const ArgReader& args, const Value& raw, std::string_view key, int fallback) {
  const Value* value = common::json::find_last(raw, key);
  if (value == nullptr || value->is_null()) return fallback;
  std::string prefix = "invalid args `" + std::string(key) + "` for `" + args.op_name() + "`: ";
  if (!value->is_number()) return common::err(prefix + common::json::invalid_type(*value, "a number"));
  double side = value->get<double>();
  if (!(side >= min_window_side && side <= max_window_side) || side != static_cast<double>(static_cast<int>(side))) {
    return common::err(prefix + "must be a whole number from " + std::to_string(min_window_side) + " to " +
                       std::to_string(max_window_side));
  }
  return static_cast<int>(side);
}

}  // namespace

bool is_detached_window_label(std::string_view label) {
  for (std::string_view prefix : detached_prefixes) {
    if (label.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = label.substr(prefix.size());
    if (rest.empty() || rest.size() > max_label_suffix) return false;
    for (char c : rest) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return false;
    }
    return true;
  }
  return false;
}

common::Result<std::string, std::string> resolve_window_url(std::string_view url) {
  if (is_app_page_uri(url)) return std::string(url);
  // A relative reference may not name a scheme or a host of its own.
  if (url.find("://") != std::string_view::npos || url.substr(0, 2) == "//" ||
      url.find(':') < url.find_first_of("/?#")) {
    return common::err("window url must be on " + std::string(app_origin_prefix));
  }
  while (!url.empty() && url.front() == '/') url.remove_prefix(1);
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == ' ' || c == '\\') {
      return common::err(std::string("window url holds a character that needs escaping"));
    }
  }
  return std::string(app_origin_prefix) + std::string(url);
}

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
    auto label = reader.string("label");
    if (!label.ok()) return done(reply_error(label.error()));
    auto url = reader.string("url");
    if (!url.ok()) return done(reply_error(url.error()));
    auto title = reader.optional_string("title");
    if (!title.ok()) return done(reply_error(title.error()));
    auto width = read_side(reader, args, "width", default_width);
    if (!width.ok()) return done(reply_error(width.error()));
    auto height = read_side(reader, args, "height", default_height);
    if (!height.ok()) return done(reply_error(height.error()));
    if (!is_detached_window_label(label.value())) {
      return done(reply_error("window label must be editor-, audio- or prism- followed by letters, digits, - or _"));
    }
    auto resolved = resolve_window_url(url.value());
    if (!resolved.ok()) return done(reply_error(resolved.error()));
    auto created = windows_.create(WindowOptions{label.value(), resolved.value(),
                                                 title.value().value_or(std::string(app::config::product_name)),
                                                 width.value(), height.value(), 0, 0});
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
