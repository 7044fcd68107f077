/*
 * Checks the parsing of the command line, which picks between opening a window and serving, and of
 * the address to serve on. Both parsers return either a value or an error, so refused input is
 * tested for the refusal and accepted input for its parts.
 */
#include "shell/command_line.hpp"

#include <gtest/gtest.h>

namespace {

struct AddressCase {
  const char* text;
  const char* host;  // null when refused
  // Read only for accepted rows, where 0 is a valid port as well.
  std::uint16_t port;
};

// Ports run from 0 to 65535 with nothing after the digits. An IPv6 address needs brackets, which
// the parsed host loses: [::1]:4000 gives ::1 and 4000.
const AddressCase address_cases[] = {
    {"127.0.0.1:0", "127.0.0.1", 0},
    {"127.0.0.1:8123", "127.0.0.1", 8123},
    {"127.1.2.3:65535", "127.1.2.3", 65535},
    {"[::1]:4000", "::1", 4000},
    {"0.0.0.0:8080", nullptr, 0},
    {"192.168.1.10:80", nullptr, 0},
    {"[::]:80", nullptr, 0},
    {"localhost:80", nullptr, 0},
    {"127.0.0.1", nullptr, 0},
    {"127.0.0.1:", nullptr, 0},
    {"127.0.0.1:65536", nullptr, 0},
    {"127.0.0.1:-1", nullptr, 0},
    {"127.0.0.1:80x", nullptr, 0},
    {"::1:80", nullptr, 0},
    {":80", nullptr, 0},
};

TEST(CommandLine, ServesOnlyOnNumericLoopbackAddresses) {
  for (const AddressCase& c : address_cases) {
    SCOPED_TRACE(c.text);
    auto address = shell::parse_loopback_address(c.text);
    if (c.host == nullptr) {
      EXPECT_FALSE(address.ok());
      continue;
    }
    ASSERT_TRUE(address.ok()) << address.error();
    EXPECT_EQ(address.value().host, c.host);
    EXPECT_EQ(address.value().port, c.port);
  }
}

TEST(CommandLine, ChoosesTheMode) {
  auto window = shell::parse_command_line({});
  ASSERT_TRUE(window.ok());
  EXPECT_EQ(window.value().mode, shell::CommandLine::Mode::window);

  auto serve = shell::parse_command_line({"--serve", "127.0.0.1:0"});
  ASSERT_TRUE(serve.ok());
  EXPECT_EQ(serve.value().mode, shell::CommandLine::Mode::serve);

  // A missing address, one that is not loopback, a surplus argument and an unknown option must all
  // bring up the usage text.
  for (std::vector<std::string_view> bad : std::vector<std::vector<std::string_view>>{
           {"--serve"}, {"--serve", "0.0.0.0:1"}, {"--serve", "127.0.0.1:0", "extra"}, {"--bogus"}}) {
    auto line = shell::parse_command_line(bad);
    ASSERT_FALSE(line.ok());
    EXPECT_NE(line.error().find("usage: quorvantis"), std::string::npos);
  }
}

}  // namespace
