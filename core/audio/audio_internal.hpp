// Helpers shared by the audio modules; nothing outside core/audio includes this.
#pragma once

#include <string>
#include <string_view>

namespace audio_internal {

// A path or text in quoted debug form: between double quotes, with quote, backslash and
// control characters escaped ("\"a\\tb\"" for a, tab, b). Invalid UTF-8 is replaced first.
std::string quoted(std::string_view text);

// strerror text of an errno value followed by its number: "No such file or directory (os
// error 2)", the wording of the underlying error the messages end with.
std::string os_error(int sys_errno);

}  // namespace audio_internal
