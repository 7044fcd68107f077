/*
 * Turns a page's JSON object into one typed message and turns answers back into reply text. The
 * reader picks a branch by `kind`, and that branch checks its string members first and moves the
 * large values out last, which leaves the JSON tree partly emptied. Failures travel as error
 * results instead of exceptions, and the first one found ends the reading. Both reply forms end in
 * the same splicing function, so their envelope is identical.
 */
#include "shell/bridge/bridge_message.hpp"

#include <utility>

namespace shell {
namespace {

using common::json::Value;

constexpr std::size_t max_event_name_bytes = 256;
// Request ids are JavaScript numbers; above 2^53 two ids could compare equal in the page.
constexpr std::int64_t max_request_id = (std::int64_t{1} << 53) - 1;

// The prefix is added here once; callers that hand on an error from a helper pass it unchanged, so
// it isn't doubled.
common::Err<std::string> invalid(std::string_view reason) {
  return common::err("invalid bridge message: " + std::string(reason));
}

// The string member `key`, or an error naming it.
common::Result<std::string, std::string> string_member(const Value& message, std::string_view key) {
  const Value* found = common::json::find_last(message, key);
  if (found == nullptr) return invalid("missing `" + std::string(key) + "`");
  if (!found->is_string()) return invalid("`" + std::string(key) + "` must be a string");
  return found->get<std::string>();
}

common::Result<std::string, std::string> event_member(const Value& message) {
  auto event = string_member(message, "event");
  if (!event.ok()) return event;
  if (!is_valid_event_name(event.value())) return invalid("invalid event name");
  return event;
}

// An `args` of null is handed on as null here; only a missing key becomes an empty object.
common::Result<BridgeMessage, std::string> read_invoke(Value& message) {
  auto cmd = string_member(message, "cmd");
  if (!cmd.ok()) return common::err(std::move(cmd).error());
  Value* args = common::json::find_last(message, "args");
  return BridgeMessage(
      InvokeMessage{std::move(cmd).value(), args != nullptr ? std::move(*args) : Value::object()});
}

common::Result<BridgeMessage, std::string> read_service(Value& message) {
  auto service = string_member(message, "service");
  if (!service.ok()) return common::err(std::move(service).error());
  auto op = string_member(message, "op");
  if (!op.ok()) return common::err(std::move(op).error());
  Value* args = common::json::find_last(message, "args");
  // Null counts as absent for services, so `"args":null` gives {} while `"args":[1]` is refused.
  if (args != nullptr && !args->is_object() && !args->is_null()) {
    return invalid("`args` must be an object");
  }
  Value service_args = args != nullptr && args->is_object() ? std::move(*args) : Value::object();
  return BridgeMessage(ServiceMessage{std::move(service).value(), std::move(op).value(), std::move(service_args)});
}

common::Result<BridgeMessage, std::string> read_emit(Value& message) {
  auto event = event_member(message);
  if (!event.ok()) return common::err(std::move(event).error());
  Value* payload = common::json::find_last(message, "payload");
  const Value* target = common::json::find_last(message, "target");
  std::optional<std::string> target_label;
  // A null target means the same as no target, but a number is refused, not treated as a
  // broadcast.
  if (target != nullptr && !target->is_null()) {
    if (!target->is_string()) return invalid("`target` must be a string");
    target_label = target->get<std::string>();
  }
  return BridgeMessage(EmitMessage{std::move(event).value(),
                                   payload != nullptr ? std::move(*payload) : Value(nullptr),
                                   std::move(target_label)});
}

common::Result<BridgeMessage, std::string> read_listen(const Value& message, bool listen) {
  auto event = event_member(message);
  if (!event.ok()) return common::err(std::move(event).error());
  return BridgeMessage(ListenMessage{std::move(event).value(), listen});
}

}  // namespace

common::Result<BridgeMessage, std::string> read_bridge_message(Value message) {
  if (!message.is_object()) return invalid("not a JSON object");
  auto kind = string_member(message, "kind");
  if (!kind.ok()) return common::err(std::move(kind).error());
  const std::string& name = kind.value();
  if (name == "invoke") return read_invoke(message);
  if (name == "service") return read_service(message);
  if (name == "emit") return read_emit(message);
  if (name == "listen") return read_listen(message, true);
  if (name == "unlisten") return read_listen(message, false);
  return invalid("unknown kind `" + name + "`");
}

std::optional<std::int64_t> read_request_id(const Value& message) {
  const Value* id = common::json::find_last(message, "id");
  if (id == nullptr || !id->is_number_integer()) return std::nullopt;
  // Unsigned values are compared in their own type: 2^64-1 read as a signed number could turn into
  // -1. With the limit at 2^53-1, 9007199254740991 is accepted and 9007199254740992 is not.
  if (id->is_number_unsigned()) {
    auto value = id->get<std::uint64_t>();
    if (value == 0 || value > static_cast<std::uint64_t>(max_request_id)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  // Numbers held as signed come here, so -1 is refused by the lower bound.
  auto value = id->get<std::int64_t>();
  if (value <= 0 || value > max_request_id) return std::nullopt;
  return value;
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > max_event_name_bytes) return false;
  // Explicit ranges keep the test independent of the locale, and bytes above 127 match none of
  // them, so a UTF-8 "é" fails.
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '/' || c == ':' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// With ok set and the JSON text `5` this gives {"ok":true,"value":5}. The text goes in unchecked,
// so it must be one complete JSON value.
std::string reply_text(const command::Answer& answer) {
  // The answer is already JSON text; splicing it keeps a large value from being parsed again.
  return std::string(answer.ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":") + answer.json + "}";
}

std::string reply_text(bool ok, const Value& value) {
  auto text = common::json::dump(value);
  // A value that can't be written as JSON turns even a successful reply into ok:false, with the
  // reason as a JSON string, so the page still gets an answer.
  if (!text.ok()) {
    return reply_text(command::Answer{false, common::json::dump(Value("JSON error: " + text.error())).value()});
  }
  return reply_text(command::Answer{ok, std::move(text).value()});
}

}  // namespace shell
