/*
 * Builds the variable parts of the audio modules' error messages: one function escapes text
 * character by character, the other puts an errno value into words.
 */
#include "audio/audio_internal.hpp"

#include <cstdio>
#include <cstring>

#include "common/utf8.hpp"

namespace audio_internal {

std::string quoted(std::string_view text) {
  const std::string valid = common::utf8::lossy_utf8(text);
  std::string out = "\"";
  for (char c : valid) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", byte);
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  out += "\"";
  return out;
}

std::string os_error(int sys_errno) {
  return std::string(std::strerror(sys_errno)) + " (os error " + std::to_string(sys_errno) + ")";
}

}  // namespace audio_internal
