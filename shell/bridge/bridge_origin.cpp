#include "shell/bridge/bridge_origin.hpp"

#include "shell/common/random_hex.hpp"

#include <openssl/crypto.h>

namespace shell {
namespace {

constexpr std::size_t nonce_bytes = 16;
constexpr std::size_t max_page_key_chars = 32;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool is_app_page_uri(std::string_view uri) {
  // The prefix ends with the slash after the host, so "quorvantis://app.example/" and
  // "quorvantis://app@example/" fail it; WebKit hands over URIs with scheme and host in lower case.
  return uri.substr(0, app_origin_prefix.size()) == app_origin_prefix;
}

// A predictable nonce would let any frame speak for the top frame.
std::string new_bridge_nonce() { return random_hex_or_abort(nonce_bytes, "Bridge"); }

std::optional<PageMessage> accept_page_message(std::string_view page_uri, std::string_view nonce,
                                               std::string_view raw) {
  if (!is_app_page_uri(page_uri) || nonce.empty()) return std::nullopt;
  if (raw.size() < nonce.size() + 1) return std::nullopt;
  // Constant time, so the time a refusal takes says nothing about how much of the nonce matched.
  if (CRYPTO_memcmp(raw.data(), nonce.data(), nonce.size()) != 0) return std::nullopt;
  std::string_view rest = raw.substr(nonce.size());
  if (rest.front() != ':') return std::nullopt;
  rest.remove_prefix(1);
  std::size_t key_end = rest.find(':');
  if (key_end == std::string_view::npos || key_end == 0 || key_end > max_page_key_chars) {
    return std::nullopt;
  }
  std::string_view key = rest.substr(0, key_end);
  for (char c : key) {
    if (!is_lower_hex(c)) return std::nullopt;
  }
  return PageMessage{std::string(key), rest.substr(key_end + 1)};
}

}  // namespace shell
