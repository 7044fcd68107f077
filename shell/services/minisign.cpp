/*
 * Verifies a signature file against a public key with OpenSSL's EVP functions. verify splits the
 * text into lines, decodes the two Base64 lines, compares the key ids, and then runs Ed25519
 * twice: over the data or its digest, and over the signature bytes joined with the trusted
 * comment. A failed step returns its own error at once, so the comment is handed back only after
 * both signatures have held. No state is kept between calls.
 */
#include "shell/services/minisign.hpp"

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <vector>

#include "shell/services/service_support.hpp"

namespace shell_services::minisign {
namespace {

// This prefix has no space at its end, so a comment line with nothing after the colon still
// matches. trusted_prefix includes the space, because the signed and returned text starts right
// after it.
constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// The views point into `text`, which must outlive them. Blank lines are kept and a final newline
// adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool ed25519_verify(const PublicKey& key, std::string_view signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // Ed25519 does its own hashing, so the digest type must be null, and OpenSSL offers only the
  // one-shot EVP_DigestVerify for it; the message has to be in one buffer.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // A mismatch gives 0 and other failures may give a negative value, so the result is compared
  // with 1 and not used as a truth value.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Returns the 64 raw digest bytes, not hex, since they are themselves the signed message; none
// when OpenSSL cannot compute the digest.
std::optional<std::string> blake2b512(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_blake2b512(), nullptr) != 1) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Walks from the last byte down because the id is stored low byte first: bytes 01 00 00 00 00 00
  // 00 00 print as "0000000000000001".
  for (std::size_t idx = key_id.size(); idx-- > 0;) {
    out += hex[key_id[idx] >> 4];
    out += hex[key_id[idx] & 15];
  }
  return out;
}

common::Result<PublicKey, std::string> parse_public_key(std::string_view file_text) {
  std::optional<std::string_view> key_line;
  for (std::string_view line : lines_of(file_text)) {
    if (line.empty() || line.substr(0, untrusted_prefix.size()) == untrusted_prefix) continue;
    key_line = line;
    break;
  }
  if (!key_line) return common::err(std::string("invalid minisign public key: no key line"));
  auto raw = support::base64_decode(*key_line);
  // 42 is 2 algorithm bytes, 8 of key id and 32 of key. The fixed offsets copied below rely on
  // this check.
  if (!raw || raw->size() != 42) {
    return common::err(std::string("invalid minisign public key: the key line is not a Base64 key"));
  }
  if (raw->substr(0, 2) != "Ed") {
    return common::err(std::string("invalid minisign public key: not an Ed25519 key"));
  }
  PublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

common::Result<std::string, std::string> verify(const PublicKey& key, std::string_view signature_text,
                                                std::string_view data) {
  auto malformed = [](std::string_view why) { return common::err("invalid signature file: " + std::string(why)); };
  std::vector<std::string_view> lines = lines_of(signature_text);
  // Guards the indexing of lines[0] to lines[3]. Further lines are accepted and ignored.
  if (lines.size() < 4) return malformed("expected four lines");
  if (lines[0].substr(0, untrusted_prefix.size()) != untrusted_prefix) {
    return malformed("the first line is not an untrusted comment");
  }
  auto signature = support::base64_decode(lines[1]);
  // 74 is 2 algorithm bytes, 8 of key id and 64 of signature.
  if (!signature || signature->size() != 74) return malformed("the signature line is not a Base64 signature");
  if (lines[2].substr(0, trusted_prefix.size()) != trusted_prefix) {
    return malformed("the third line is not a trusted comment");
  }
  const std::string_view trusted_comment = lines[2].substr(trusted_prefix.size());
  auto global = support::base64_decode(lines[3]);
  if (!global || global->size() != 64) return malformed("the global signature line is not a Base64 signature");

  const std::string algorithm = signature->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return malformed("unknown signature algorithm");
  std::array<std::uint8_t, 8> key_id{};
  std::copy(signature->begin() + 2, signature->begin() + 10, key_id.begin());
  // Comparing ids before any cryptography lets the error name both keys, so a package signed with
  // another key is told apart from changed data.
  if (key_id != key.key_id) {
    return common::err("signature verification failed: the signature was made with key " + key_id_text(key_id) +
                       ", not the trusted key " + key_id_text(key.key_id));
  }
  const std::string signature_bytes = signature->substr(10);
  std::optional<std::string> digest;
  if (algorithm == "ED") {
    digest = blake2b512(data);
    if (!digest) return common::err(std::string("signature verification failed: BLAKE2b-512 is unavailable"));
  }
  if (!ed25519_verify(key, signature_bytes, digest ? std::string_view(*digest) : data)) {
    return common::err(std::string("signature verification failed: the signature does not match the package"));
  }
  // The order must be signature bytes, then comment text without its prefix. lines_of has already
  // dropped a "\r" from the comment, so a file with "\r\n" line ends gives the same message.
  if (!ed25519_verify(key, *global, signature_bytes + std::string(trusted_comment))) {
    return common::err(
        std::string("signature verification failed: the trusted comment's global signature is invalid"));
  }
  return std::string(trusted_comment);
}

}  // namespace shell_services::minisign
