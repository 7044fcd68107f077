// gzip compression of the embedded UI files (at build time) and decompression when a page asks
// for one (at run time), through zlib.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace shell {

// Best compression; the build pays once so the executable stays small.
[[nodiscard]] common::Result<std::string, std::string> gzip_compress(std::string_view bytes);

// One complete gzip member whose inflated size must be exactly `expected_size` (the table
// records it), so a damaged entry is an error instead of a short file. Error: zlib's reason.
[[nodiscard]] common::Result<std::string, std::string> gzip_decompress(std::string_view gzip_bytes,
                                                                       std::size_t expected_size);

}  // namespace shell
