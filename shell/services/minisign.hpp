// Verification of minisign signatures (Ed25519), as the update feed's packages carry them.
//
// File formats (text, lines ended by "\n", a "\r" before it tolerated):
//   public key:  "untrusted comment: ..." then Base64 of "Ed" + key id (8) + public key (32).
//   signature:   "untrusted comment: ..." then Base64 of algorithm (2) + key id (8) +
//                signature (64), then "trusted comment: <text>", then Base64 of the global
//                signature (64).
// Algorithm "Ed" signs the file's bytes (legacy); "ED" signs its BLAKE2b-512 digest
// (prehashed, minisign's default). The global signature signs the signature bytes followed by
// the trusted comment's text, so the comment cannot be swapped. Every check must pass: the key
// ids match, the signature verifies, the global signature verifies.
//
// Every error text contains "signature" or "public key", so a caller can tell a refused
// package from a network failure.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace shell_services::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Parses the text of a public-key file (or its key line alone).
[[nodiscard]] common::Result<PublicKey, std::string> parse_public_key(std::string_view file_text);

// Verifies `data` against the text of a signature file. Success: the trusted comment's text.
[[nodiscard]] common::Result<std::string, std::string> verify(const PublicKey& key,
                                                              std::string_view signature_text,
                                                              std::string_view data);

// The key id as minisign prints it: 16 upper-case hex digits of the little-endian number.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace shell_services::minisign
