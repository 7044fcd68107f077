/*
 * Makes the token, looks for it in a request and builds the cookie that carries it on later ones.
 * request_carries_token tries the header, the query and the cookies in that order, skipping places
 * the caller did not allow, and puts each candidate through token_matches. No state is kept here,
 * so the caller passes in the expected token each time.
 */
#include "shell/loopback/bridge_token.hpp"

#include "shell/common/random_hex.hpp"

#include <openssl/crypto.h>

namespace shell {

std::string new_bridge_token() { return random_hex_or_abort(32, "LoopbackBridge"); }

bool token_matches(std::string_view expected, std::string_view given) {
  // CRYPTO_memcmp takes one length for both buffers, so the sizes must agree first. Comparing zero
  // bytes yields 0, which would make an empty token match an empty value.
  if (expected.empty() || given.size() != expected.size()) return false;
  return CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name) {
  std::size_t start = 0;
  while (start <= cookie_header.size()) {
    std::size_t end = cookie_header.find(';', start);
    if (end == std::string_view::npos) end = cookie_header.size();
    std::string_view pair = cookie_header.substr(start, end - start);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
      std::string_view value = pair.substr(equals + 1);
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      return std::string(value);
    }
    // After the last pair `end` is the header's size, so `start` passes it and the loop ends.
    start = end + 1;
  }
  return std::nullopt;
}

bool request_carries_token(const HttpRequest& request, std::string_view token, unsigned places) {
  if ((places & token_in_header) != 0) {
    const std::string* given = request.header(token_header);
    // A wrong token here does not refuse the request: the other allowed places are still tried.
    if (given != nullptr && token_matches(token, *given)) return true;
  }
  if ((places & token_in_query) != 0) {
    auto given = query_value(request.query, token_query_key);
    if (given && token_matches(token, *given)) return true;
  }
  if ((places & token_in_cookie) != 0) {
    // A browser may send several Cookie headers; any one holding the token counts.
    for (const auto& [key, value] : request.headers) {
      if (!header_name_equals(key, "Cookie")) continue;
      auto given = cookie_value(value, token_cookie);
      if (given && token_matches(token, *given)) return true;
    }
  }
  return false;
}

std::string token_cookie_header_value(std::string_view token) {
  return std::string(token_cookie) + "=" + std::string(token) + "; Path=/; HttpOnly; SameSite=Strict";
}

}  // namespace shell
