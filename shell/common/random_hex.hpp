// Unguessable values the bridge hands to its pages (the loopback token, the top frame's nonce).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

// `bytes` bytes from the system random source, as lower-case hex. A predictable value would let
// another page or frame speak for ours and there is no safe fallback, so without the random source
// this logs "[<who>] the system random source is not available" and aborts.
std::string random_hex_or_abort(std::size_t bytes, std::string_view who);

}  // namespace shell
