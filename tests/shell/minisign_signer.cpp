/*
 * Generates a throwaway Ed25519 key and key id, and writes minisign public-key and signature texts
 * with them. Both texts carry a Base64 blob that starts with a two-letter algorithm tag and the
 * eight-byte key id. Signing runs raw_sign() twice: first over the data or its digest, then over
 * that signature joined to the trusted comment.
 */
#include "minisign_signer.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "shell/services/minisign.hpp"
#include "shell/services/service_support.hpp"

namespace shell_services::testing_support {

struct MinisignSigner::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

MinisignSigner::MinisignSigner() : key_(std::make_unique<Key>()) {
  key_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key_->pkey == nullptr || RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size())) != 1) {
    throw std::runtime_error("cannot make a test key");
  }
}

// Defaulted here because unique_ptr needs the complete Key type to delete it.
MinisignSigner::~MinisignSigner() = default;

std::string MinisignSigner::public_key_file() const {
  unsigned char raw[32];
  size_t length = sizeof raw;
  EVP_PKEY_get_raw_public_key(key_->pkey, raw, &length);
  // The blob is 2 tag bytes, 8 key id bytes and 32 key bytes, 42 in all.
  std::string blob = "Ed";
  blob.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
  blob.append(reinterpret_cast<const char*>(raw), length);
  return "untrusted comment: minisign public key " + minisign::key_id_text(key_id_) + "\n" +
         support::base64_encode(blob) + "\n";
}

std::string MinisignSigner::raw_sign(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char signature[64];
  size_t length = sizeof signature;
  // Ed25519 does its own hashing, so the digest argument must stay null and the message goes in
  // with one call.
  const bool signed_ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
                         EVP_DigestSign(ctx, signature, &length,
                                        reinterpret_cast<const unsigned char*>(message.data()),
                                        message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!signed_ok) throw std::runtime_error("cannot sign");
  return std::string(reinterpret_cast<const char*>(signature), length);
}

std::string MinisignSigner::sign(std::string_view data, Algorithm algorithm,
                                 std::string_view trusted_comment) const {
  std::string message(data);
  // Prehashed mode signs the 64-byte digest in place of the data.
  if (algorithm == Algorithm::prehashed) {
    unsigned char digest[64];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_blake2b512(), nullptr);
    message.assign(reinterpret_cast<const char*>(digest), length);
  }
  const std::string signature = raw_sign(message);
  std::string blob = algorithm == Algorithm::prehashed ? "ED" : "Ed";
  blob.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
  blob += signature;
  // Covers the raw signature bytes and the comment text without its "trusted comment: " prefix,
  // which ties the comment to this one signature.
  const std::string global = raw_sign(signature + std::string(trusted_comment));
  return "untrusted comment: signature from minisign secret key\n" + support::base64_encode(blob) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + support::base64_encode(global) + "\n";
}

}  // namespace shell_services::testing_support
