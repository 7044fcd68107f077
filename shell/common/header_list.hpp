// Header name/value lists as requests and responses carry them through the shell (web-view
// schemes, the loopback server). Names compare without regard to ASCII case, as HTTP wants.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

bool header_name_equals(std::string_view a, std::string_view b);
// The value of the first header of that name, or null.
const std::string* find_header(const HeaderList& headers, std::string_view name);

}  // namespace shell
