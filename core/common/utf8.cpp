#include "common/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace common::utf8 {
namespace {

// Length of the well-formed sequence at `at`, or 0 when the bytes there are ill-formed;
// `maximal` receives the length of the maximal ill-formed prefix (at least 1).
std::size_t sequence_at(std::string_view bytes, std::size_t at, std::size_t& maximal) {
  const auto byte = [&](std::size_t idx) { return static_cast<unsigned char>(bytes[idx]); };
  const unsigned char lead = byte(at);
  maximal = 1;
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t cont_idx = 1; cont_idx <= need; ++cont_idx) {
    if (at + cont_idx >= bytes.size()) return 0;
    const unsigned char c = byte(at + cont_idx);
    const unsigned char lo = cont_idx == 1 ? low : 0x80;
    const unsigned char hi = cont_idx == 1 ? high : 0xBF;
    if (c < lo || c > hi) return 0;
    maximal = cont_idx + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Notes are mostly ASCII: eight bytes at a time while none has its high bit set.
    while (bytes.size() - at >= sizeof(std::uint64_t)) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes.data() + at, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      at += sizeof word;
    }
    if (at == bytes.size()) break;
    std::size_t maximal = 0;
    std::size_t length = sequence_at(bytes, at, maximal);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t maximal = 0;
    std::size_t length = sequence_at(bytes, at, maximal);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      at += maximal;
      continue;
    }
    out.append(bytes.substr(at, length));
    at += length;
  }
  return out;
}

}  // namespace common::utf8
