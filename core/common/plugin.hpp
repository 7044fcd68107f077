// Plug-ins: shared objects that the build places beside the executable and that a process opens
// only when a command first needs them, so a process that never renders a thumbnail or a PDF
// never loads the media frameworks or the toolkit (hundreds of libraries, most of the start-up
// time of the command tool).
//
// A plug-in exports one C function that answers a table of entry points; its other symbols stay
// its own, so a copy of a library inside it can never stand in for the process's copy. A
// plug-in is never closed: the entries it handed out stay valid for the process's life, and the
// frameworks inside keep threads and caches that do not survive unloading.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace common::plugin {

// Opens the plug-in file `file_name` in the running executable's folder and answers the address
// of its exported function `entry`. Error: the loader's reason, with the file's path.
[[nodiscard]] Result<void*, std::string> open_entry(std::string_view file_name, const char* entry);

}  // namespace common::plugin
