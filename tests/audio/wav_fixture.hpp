// WAV files built in memory, for the readers' edge cases.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wav_fixture {

// The defaults describe one channel of 16-bit samples at 16000 per second, so a test sets just the
// field it wants to vary.
struct Format {
  std::uint16_t tag = 1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 16000;
  std::uint16_t bits = 16;
};

// Low byte first, as RIFF requires: 0x1234 is written as 34 12.
inline void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}
inline void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

// A RIFF/WAVE file of `format` whose data chunk holds `data` verbatim.
inline std::string wav_bytes(const Format& format, const std::string& data) {
  std::string out = "RIFF";
  // 36 is 4 for "WAVE", 24 for the format chunk and 8 for the data chunk's header; four data bytes
  // give 40.
  put32(out, static_cast<std::uint32_t>(36 + data.size()));
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, format.tag);
  put16(out, format.channels);
  put32(out, format.rate);
  // Bytes per frame: two channels of 16 bits give 2 * 2 = 4, hence 64000 bytes per second at the
  // default rate.
  const std::uint32_t block = static_cast<std::uint32_t>(format.channels) * (format.bits / 8);
  put32(out, format.rate * block);
  put16(out, static_cast<std::uint16_t>(block));
  put16(out, format.bits);
  out += "data";
  put32(out, static_cast<std::uint32_t>(data.size()));
  out += data;
  // RIFF chunks start at even offsets; the size field above keeps the unpadded length.
  if (data.size() % 2 != 0) out.push_back('\0');
  return out;
}

inline std::string pcm16(const std::vector<std::int16_t>& samples) {
  std::string out;
  // The cast keeps the bit pattern: -2 becomes 0xFFFE, written FE FF.
  for (std::int16_t sample : samples) put16(out, static_cast<std::uint16_t>(sample));
  return out;
}

}  // namespace wav_fixture
