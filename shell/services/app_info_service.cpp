/*
 * Decides which remote address the process uses and answers the page's questions about the
 * product. resolve_server_url reads the environment value and passes it through
 * accepted_server_url, which takes the host out with authority_host and, for plain http, asks
 * is_loopback_host about it. The service itself does no checking: it answers with the address
 * given to its constructor.
 */
#include "shell/services/app_info_service.hpp"

#include <cstdio>

#include "command/static_config.hpp"
#include "shell/services/service_support.hpp"

namespace shell {

namespace {

constexpr std::string_view server_url_env = "QUORVANTIS_SERVER_URL";

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // A dotted quad whose first part is 127.
  if (!host.starts_with("127.")) return false;
  int parts = 2;  // "127" and the part being read
  int digits = 0;
  for (char c : host.substr(4)) {
    if (c == '.') {
      if (digits == 0) return false;
      ++parts;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 3) return false;
    } else {
      return false;
    }
  }
  return parts == 4 && digits > 0;
}

// The host of an authority "host[:port]" ("[v6]:port" keeps its brackets); nothing when the
// authority carries user information or an empty host.
std::optional<std::string_view> authority_host(std::string_view authority) {
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    auto rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
  }
  if (host.empty()) return std::nullopt;
  return host;
}

}  // namespace

std::optional<std::string> accepted_server_url(std::string_view value) {
  std::string text(value);
  while (!text.empty() && text.back() == '/') text.pop_back();
  for (char c : text) {
    // Spaces, control characters, queries and fragments have no place in a base address.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '?' || c == '#' || c == '\\')
      return std::nullopt;
  }
  std::string_view view = text;
  bool secure = view.starts_with("https://");
  if (!secure && !view.starts_with("http://")) return std::nullopt;
  auto rest = view.substr(secure ? 8 : 7);
  // With no path, find gives npos and the whole rest is the authority.
  auto authority = rest.substr(0, rest.find('/'));
  auto host = authority_host(authority);
  if (!host) return std::nullopt;
  if (!secure && !is_loopback_host(*host)) return std::nullopt;
  return text;
}

std::string resolve_server_url(const command::EnvLookup& env) {
  auto value = env(server_url_env);
  // An unset variable gives the default silently; a set but refused one, even an empty text, is
  // reported first.
  if (!value) return std::string(default_server_url);
  if (auto accepted = accepted_server_url(*value)) return *accepted;
  std::fprintf(stderr,
               "[Shell] ignoring QUORVANTIS_SERVER_URL: not an https URL or an http URL on a loopback host\n");
  return std::string(default_server_url);
}

// Each branch calls done exactly once before returning, and an unknown operation is answered as an
// error rather than dropped.
void AppInfoService::call(std::string_view op, const common::json::Value&, const shell_services::CallContext&,
                          shell_services::ReplyFn done) {
  using shell_services::support::reply_error;
  using shell_services::support::reply_value;
  if (op == "name") return done(reply_value(std::string(command::config::product_name)));
  if (op == "version") return done(reply_value(std::string(command::config::version)));
  if (op == "identifier") return done(reply_value(std::string(command::config::app_identifier)));
  if (op == "serverUrl") return done(reply_value(server_url_));
  done(reply_error(shell_services::support::unknown_operation(name(), op)));
}

}  // namespace shell
