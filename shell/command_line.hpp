// The executable's command line.
//
//   quorvantis                             the desktop window
//   quorvantis --serve 127.0.0.1:PORT      the loopback test bridge (no window, no display);
//                                          PORT 0 picks a free port
//
// The serve address must be a numeric loopback address (127.0.0.0/8 or [::1]): the bridge
// answers whoever connects, so it must never be reachable from another machine, and a host
// name is refused because it could resolve elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace shell {

struct ServeAddress {
  std::string host;  // numeric, without brackets: "127.0.0.1", "::1"
  std::uint16_t port = 0;
};

struct CommandLine {
  enum class Mode { window, serve } mode = Mode::window;
  ServeAddress serve;
};

// Error: the usage text for the diagnostic.
[[nodiscard]] common::Result<CommandLine, std::string> parse_command_line(
    const std::vector<std::string_view>& args);

// "HOST:PORT" or "[V6]:PORT" with a loopback host. Error: why it is refused.
[[nodiscard]] common::Result<ServeAddress, std::string> parse_loopback_address(std::string_view text);

}  // namespace shell
