/*
 * Draws bytes from OpenSSL's generator and spells each as two hex digits, high half first, so 16
 * bytes give 32 characters.
 */
#include "shell/common/random_hex.hpp"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace shell {

std::string random_hex_or_abort(std::size_t bytes, std::string_view who) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    // The length is passed as a precision because a string_view need not end in NUL.
    std::fprintf(stderr, "[%.*s] the system random source is not available\n", static_cast<int>(who.size()),
                 who.data());
    std::abort();
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size() * 2);
  for (unsigned char b : raw) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

}  // namespace shell
