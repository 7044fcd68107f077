// The messages a page sends to the shell and the replies it gets (docs/bridge.md), read from and
// written to JSON for both transports.
//
// A message is one JSON object whose `kind` is "invoke", "service", "emit", "listen" or
// "unlisten"; the web-view transport adds a page-chosen `id`. Reading is strict about what the
// shell itself relies on (kind, names, the shape of service arguments) and passes the rest on
// untouched: a command's `args` go to the dispatcher as given, because the dispatcher's own
// argument errors are what the page expects to see. Of a key given twice the last one counts,
// as for command payloads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "command/dispatcher.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace shell {

struct InvokeMessage {
  std::string cmd;
  common::json::Value args;  // as sent; an empty object when absent
};

struct ServiceMessage {
  std::string service;
  std::string op;
  common::json::Value args;  // always an object
};

struct EmitMessage {
  std::string event;
  common::json::Value payload;        // null when absent
  std::optional<std::string> target;  // a window label; none means every window
};

struct ListenMessage {
  std::string event;
  bool listen = true;  // false for "unlisten"
};

using BridgeMessage = std::variant<InvokeMessage, ServiceMessage, EmitMessage, ListenMessage>;

// Error: "invalid bridge message: <reason>". Takes the message by value: the arguments and
// payload it carries are moved on, never copied (a copy walks the whole value recursively).
[[nodiscard]] common::Result<BridgeMessage, std::string> read_bridge_message(common::json::Value message);

// The web-view transport's request id: a positive integer below 2^53 (the page counts in
// JavaScript numbers). None when absent or anything else.
std::optional<std::int64_t> read_request_id(const common::json::Value& message);

// Event names: 1 to 256 bytes of ASCII letters, digits and "-", "_", "/", ":", ".".
bool is_valid_event_name(std::string_view name);

// {"ok":true,"value":V} or {"ok":false,"error":E} around an answer's JSON text.
std::string reply_text(const command::Answer& answer);
std::string reply_text(bool ok, const common::json::Value& value);

}  // namespace shell
