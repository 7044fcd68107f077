// The extension rule the three recall layers share, header-only because the crystal layer is
// compiled into the indexes library, which must not depend on recall's own library.
#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cfp::adapters {

// The extension is the text after the last "." of the final component (none for "a" or ".rc");
// one that is not valid UTF-8 counts as empty. An absent list keeps every path, an empty list
// none; ASCII letters compare case-insensitively, other characters exactly.
inline bool passes_file_ext(std::string_view path, const std::optional<std::vector<std::string>>& file_ext) {
  if (!file_ext) return true;
  std::string ext = std::filesystem::path(std::string(path)).filename().extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
  };
  std::size_t i = 0;
  while (i < ext.size()) {
    const auto c = static_cast<unsigned char>(ext[i]);
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool valid = len != 0 && i + len <= ext.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      valid = (static_cast<unsigned char>(ext[i + k]) >> 6) == 0x2;
    }
    if (!valid) {
      ext.clear();
      break;
    }
    i += len;
  }
  const std::string lowered = lower(ext);
  return std::any_of(file_ext->begin(), file_ext->end(),
                     [&](const std::string& entry) { return lower(entry) == lowered; });
}

}  // namespace cfp::adapters
