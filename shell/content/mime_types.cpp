/*
 * Picks a content type from the extension of a path's last segment: it takes what follows the last
 * dot, lowers A to Z and scans a fixed table from the top. A name without a usable extension, or
 * with one the table lacks, gets "application/octet-stream".
 */
#include "shell/content/mime_types.hpp"

#include <array>
#include <string>

namespace shell {
namespace {

struct MimeRow {
  std::string_view extension;
  std::string_view type;
};

// Extensions are written in lower case without the dot, because the lookup lowers the path's
// extension and then compares exactly. Keep the count equal to the rows: too small does not
// compile, too large leaves empty rows at the end, and a name such as "file." would match one and
// get an empty type.
constexpr std::array<MimeRow, 33> mime_rows = {{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"cjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"xml", "application/xml"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"bcmap", "application/octet-stream"},
    {"pfb", "application/octet-stream"},
}};

}  // namespace

std::string_view mime_type_for_path(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  // The dot is sought in the last segment only, so "v1.2/readme" has no extension. A dot in first
  // place, as in ".css", begins a hidden name and does not count.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const MimeRow& row : mime_rows) {
    if (row.extension == extension) return row.type;
  }
  return "application/octet-stream";
}

}  // namespace shell
