// A minisign signer for tests: a fresh Ed25519 key (OpenSSL) with a random key id, writing the
// public-key and signature files as minisign does.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace shell_services::testing_support {

class MinisignSigner {
 public:
  enum class Algorithm { legacy, prehashed };  // "Ed" over the bytes, "ED" over BLAKE2b-512

  MinisignSigner();
  ~MinisignSigner();
  MinisignSigner(const MinisignSigner&) = delete;
  MinisignSigner& operator=(const MinisignSigner&) = delete;

  // The text of the public-key file.
  std::string public_key_file() const;
  // The text of a signature file for `data`.
  std::string sign(std::string_view data, Algorithm algorithm = Algorithm::prehashed,
                   std::string_view trusted_comment = "timestamp:1765700000\tfile:package") const;
  // Makes this signer claim another signer's key id (a forged signature under a known id).
  void use_key_id_of(const MinisignSigner& other) { key_id_ = other.key_id_; }

 private:
  std::string raw_sign(std::string_view message) const;

  struct Key;
  std::unique_ptr<Key> key_;
  std::array<std::uint8_t, 8> key_id_{};
};

}  // namespace shell_services::testing_support
