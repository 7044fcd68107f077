// UTF-8 checks for bytes that come from disk or from the page: file names, file contents,
// stored rows. One definition of well-formed (no overlongs, no surrogates, nothing above
// U+10FFFF) and one replacement rule (each maximal ill-formed subpart becomes one U+FFFD, as
// browsers decode), so every subsystem reports the same text for the same bytes.
#pragma once

#include <string>
#include <string_view>

namespace common::utf8 {

bool is_valid_utf8(std::string_view bytes);
// The bytes with every maximal ill-formed subpart replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace common::utf8
