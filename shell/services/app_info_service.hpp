// The shell service "app": the product's name, version and identifier from the static
// configuration, for the page's About texts and diagnostics, and the base address of the remote
// AI service. That address is built in, not a user setting; a deployment or a test points it
// elsewhere with QUORVANTIS_SERVER_URL, read once at start.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "command/paths.hpp"
#include "shell/services/shell_service.hpp"

namespace shell {

// The maker's service; the UI's settings record falls back to the same address.
inline constexpr std::string_view default_server_url = "https://api.quorvantis.com";

// The address a QUORVANTIS_SERVER_URL value names, with trailing "/" removed, or nothing when it
// is not an https URL or an http URL on a loopback host (127.0.0.0/8, localhost, [::1]): a key
// must never travel in clear over a network.
std::optional<std::string> accepted_server_url(std::string_view value);

// QUORVANTIS_SERVER_URL when accepted, else the default; a refused value is reported on stderr.
std::string resolve_server_url(const command::EnvLookup& env);

class AppInfoService final : public shell_services::ShellService {
 public:
  explicit AppInfoService(std::string server_url = std::string(default_server_url))
      : server_url_(std::move(server_url)) {}
  std::string_view name() const override { return "app"; }
  // Answers inline: nothing here touches a file.
  void call(std::string_view op, const common::json::Value& args, const shell_services::CallContext& context,
            shell_services::ReplyFn done) override;

 private:
  std::string server_url_;
};

}  // namespace shell
