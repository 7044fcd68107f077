// UTF-8 decoding shared by the note indexes (not for use outside core/indexes).
//
// Ill-formed input is replaced one maximal subpart at a time (the Unicode recommendation, which
// is also what the page's own decoder does), so a path text made lossy here reads the same
// everywhere it is shown.
#pragma once

#include "common/utf8.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace indexes_internal {

// Decodes the code point at `pos` and moves `pos` past it. On an ill-formed sequence answers
// none and moves `pos` past its maximal subpart (at least one byte). Precondition: pos < size.
inline std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) {
  const auto byte_at = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte_at(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t needed = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++pos;
    return std::nullopt;
  }
  std::size_t at = pos + 1;
  for (std::size_t cont_idx = 0; cont_idx < needed; ++cont_idx, ++at) {
    if (at >= text.size()) {
      pos = at;
      return std::nullopt;
    }
    const unsigned char cont = byte_at(at);
    const unsigned char lo = cont_idx == 0 ? low : 0x80;
    const unsigned char hi = cont_idx == 0 ? high : 0xBF;
    if (cont < lo || cont > hi) {
      pos = at;
      return std::nullopt;
    }
    value = (value << 6) | (cont & 0x3F);
  }
  pos = at;
  return value;
}

inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

using common::utf8::is_valid_utf8;
using common::utf8::lossy_utf8;

}  // namespace indexes_internal
