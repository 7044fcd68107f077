// MIME types of the UI's files, chosen by file extension when the files are embedded.
//
// The web view is strict where it matters: module scripts and workers load only with a
// JavaScript type, style sheets only as text/css, WebAssembly streaming only as
// application/wasm. Text types carry "; charset=utf-8" because the build writes UTF-8 and a
// page must not guess.
#pragma once

#include <string_view>

namespace shell {

// Case-insensitive on the extension; "application/octet-stream" for anything unknown.
std::string_view mime_type_for_path(std::string_view path);

}  // namespace shell
