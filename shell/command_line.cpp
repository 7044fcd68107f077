/*
 * Turns the program's arguments into a mode and, for --serve, a numeric loopback address and a
 * port. parse_command_line accepts two forms, no arguments or --serve with one value, and hands
 * that value to parse_loopback_address, whose reason for refusing it goes in front of the usage
 * text. Nothing is opened or bound here.
 */
#include "shell/command_line.hpp"

#include <asio/ip/address.hpp>

#include <charconv>

namespace shell {
namespace {

constexpr std::string_view usage_text = "usage: quorvantis [--serve 127.0.0.1:PORT]";

}  // namespace

common::Result<ServeAddress, std::string> parse_loopback_address(std::string_view text) {
  // The last colon separates the port, so "[::1]:80" splits into "[::1]" and "80". A bare "::1"
  // splits into ":" and "1" and is refused below for the colon left in the host.
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return common::err(std::string("serve address needs a port"));
  std::string_view host = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return common::err(std::string("an IPv6 serve address must be written in brackets"));
  }
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first non-digit and reports a value too large for 16 bits, so "80x"
  // fails on end and "65536" on ec.
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size()) {
    return common::err(std::string("serve port must be a number from 0 to 65535"));
  }
  std::error_code parse_error;
  asio::ip::address address = asio::ip::make_address(std::string(host), parse_error);
  if (parse_error) return common::err(std::string("serve address must be a numeric loopback address"));
  if (!address.is_loopback()) return common::err(std::string("serve address must be a loopback address"));
  return ServeAddress{address.to_string(), port};
}

common::Result<CommandLine, std::string> parse_command_line(const std::vector<std::string_view>& args) {
  CommandLine line;
  if (args.empty()) return line;
  if (args.size() == 2 && args[0] == "--serve") {
    auto address = parse_loopback_address(args[1]);
    if (!address.ok()) return common::err(address.error() + "\n" + std::string(usage_text));
    line.mode = CommandLine::Mode::serve;
    line.serve = std::move(address).value();
    return line;
  }
  return common::err(std::string(usage_text));
}

}  // namespace shell
