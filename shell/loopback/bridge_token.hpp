// The loopback bridge's access token and where a request may carry it.
//
// The token is 32 random bytes as 64 lower-case hex digits, made once per server run; it is
// compared in constant time. Requests carry it in one of three places, and each route accepts
// only the places a browser page can use for it without exposing it to other sites:
//   - the header X-Quorvantis-Token: bridge calls and dialog answers (fetch sets headers);
//   - the query parameter `token`: the entry page and the event stream (a URL the test opens,
//     an EventSource, which cannot set headers);
//   - the cookie quorvantis_token (HttpOnly, SameSite=Strict), set when the entry page was
//     opened with the right token: the page's own file and media requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/loopback/http_request.hpp"

namespace shell {

inline constexpr std::string_view token_header = "X-Quorvantis-Token";
inline constexpr std::string_view token_query_key = "token";
inline constexpr std::string_view token_cookie = "quorvantis_token";

// 64 hex digits from OpenSSL's RAND_bytes. Aborts when the random source fails: a guessable
// token would open the bridge to every local process.
std::string new_bridge_token();

// Constant-time equality; false for an empty expected token.
bool token_matches(std::string_view expected, std::string_view given);

// The value of a cookie in a Cookie header ("a=1; quorvantis_token=ab"), or none.
std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name);

// Where a route accepts the token; several may be combined.
enum TokenPlace : unsigned {
  token_in_header = 1u << 0,
  token_in_query = 1u << 1,
  token_in_cookie = 1u << 2,
};

bool request_carries_token(const HttpRequest& request, std::string_view token, unsigned places);

// "quorvantis_token=<token>; Path=/; HttpOnly; SameSite=Strict"
std::string token_cookie_header_value(std::string_view token);

}  // namespace shell
