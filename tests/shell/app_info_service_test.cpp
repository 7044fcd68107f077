/*
 * Checks which server addresses the app accepts and which one its info service reports. One table
 * feeds accepted_server_url directly; the other passes a fake environment through
 * resolve_server_url into AppInfoService and reads the answer of its serverUrl operation.
 */
#include "shell/services/app_info_service.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "service_test_support.hpp"

namespace {

using shell_services::testing_support::call;
using shell_services::testing_support::describe;

struct UrlCase {
  const char* name;
  std::string value;
  std::optional<std::string> expected;
};

const UrlCase url_cases[] = {
    {"https host", "https://api.example.com", "https://api.example.com"},
    {"trailing slashes removed", "https://api.example.com///", "https://api.example.com"},
    {"https with port and path", "https://api.example.com:8443/v2/", "https://api.example.com:8443/v2"},
    {"http on 127.0.0.1", "http://127.0.0.1:4100", "http://127.0.0.1:4100"},
    {"http on another loopback address", "http://127.1.2.3:80/", "http://127.1.2.3:80"},
    {"http on localhost", "http://localhost:9000", "http://localhost:9000"},
    {"http on v6 loopback", "http://[::1]:9000", "http://[::1]:9000"},
    {"http on a network host", "http://api.example.com", std::nullopt},
    {"http on a name that only starts like loopback", "http://127.0.0.1.example.com", std::nullopt},
    {"http hiding a host behind user information", "http://127.0.0.1@evil.example", std::nullopt},
    {"no scheme", "api.example.com", std::nullopt},
    {"other scheme", "ftp://127.0.0.1", std::nullopt},
    {"empty host", "https://", std::nullopt},
    {"query", "https://api.example.com/?a=1", std::nullopt},
    {"white space", "https://api.example.com /x", std::nullopt},
    {"empty", "", std::nullopt},
};

TEST(AppInfoService, AcceptsOnlySecureOrLoopbackAddresses) {
  for (const auto& c : url_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shell::accepted_server_url(c.value), c.expected);
  }
}

TEST(AppInfoService, ServerUrlComesFromTheEnvironmentElseTheDefault) {
  struct Case {
    const char* name;
    std::optional<std::string> env_value;
    std::string expected;
  };
  const Case cases[] = {
      {"unset", std::nullopt, std::string(shell::default_server_url)},
      {"accepted", "http://127.0.0.1:5000/", "http://127.0.0.1:5000"},
      {"refused", "http://example.com", std::string(shell::default_server_url)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stands in for the process environment, so the test neither reads nor changes real variables.
    // A refused value falls back to the default just like an unset one, without an error.
    auto env = [&](std::string_view key) -> std::optional<std::string> {
      if (key == "QUORVANTIS_SERVER_URL") return c.env_value;
      return std::nullopt;
    };
    shell::AppInfoService service(shell::resolve_server_url(env));
    EXPECT_EQ(describe(call(service, "serverUrl", "{}")), "ok: \"" + c.expected + "\"");
  }
}

}  // namespace
