// minisign verification: files written by the minisign tool itself (known answers), both
// algorithms, and every tampering and malformation a package or manifest could carry.
#include "shell/services/minisign.hpp"

#include <gtest/gtest.h>

#include <string>

#include "minisign_signer.hpp"
#include "shell/services/service_support.hpp"

namespace shell_services {
namespace {

using testing_support::MinisignSigner;

// Made once with minisign 0.11 ("minisign -G -W", then "minisign -S" and "minisign -S -l");
// the secret key was deleted afterwards.
constexpr std::string_view known_public_key =
    "untrusted comment: minisign public key 104703B44E32A933\n"
    "RWQzqTJOtANHEL8IPY0cNwPkvqYHRrvEhFbK4+1wx3YPSIYz10UOqElD\n";
// The trailing newline belongs to the signed bytes; dropping it would break both known answers.
constexpr std::string_view known_message = "Quorvantis known-answer package\n";
constexpr std::string_view known_prehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUQzqTJOtANHEJvV6ia+FAp/NnxEgn1rQbJggpcP80s7S8h+O09dvctBN/zgxdJyw6gcyGHDNEcdArMLprViqoxeVxOAyXgRSgs=\n"
    "trusted comment: timestamp:1765700000 file:msg.bin\n"
    "ecnF3/ncRmSknK7onwRbMfIXIbGGRzjIMQWNIyENgiDxN2Lsm4dVhR7cDp97S+/qVpEQOa+oxTUzjx2llRw6BQ==\n";
constexpr std::string_view known_legacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWQzqTJOtANHEH2Xcq1LyJYm5XY6D+aZJ98xr2dcWr2d6qA28inAEis7Bh1kboHET4FD5D3OXepmJz2PrGL5dzIoDB+czmYFYg0=\n"
    "trusted comment: legacy trusted comment\n"
    "0DP6A0YAd1NqFbxraL+wsPM19NbtLu9rn3ub1qpv9eL/meEShHg0SYYF0KdNNfXbRF5AjnyQXGaMZwf5rE+ACw==\n";

TEST(Minisign, VerifiesFilesWrittenByMinisign) {
  auto key = minisign::parse_public_key(known_public_key);
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(minisign::key_id_text(key.value().key_id), "104703B44E32A933");

  // On success verify() yields the trusted comment without its prefix, which the next check
  // compares.
  auto prehashed = minisign::verify(key.value(), known_prehashed, known_message);
  ASSERT_TRUE(prehashed.ok()) << prehashed.error();
  EXPECT_EQ(prehashed.value(), "timestamp:1765700000 file:msg.bin");
  auto legacy = minisign::verify(key.value(), known_legacy, known_message);
  ASSERT_TRUE(legacy.ok()) << legacy.error();
  EXPECT_EQ(legacy.value(), "legacy trusted comment");

  // The signature file is intact and only the data differs, by one "!" before the newline.
  EXPECT_FALSE(minisign::verify(key.value(), known_prehashed, "Quorvantis known-answer package!\n").ok());
}

TEST(Minisign, BothAlgorithmsFromAFreshKey) {
  MinisignSigner signer;
  auto key = minisign::parse_public_key(signer.public_key_file());
  ASSERT_TRUE(key.ok()) << key.error();
  const std::string package(100000, '\x7f');
  for (auto algorithm : {MinisignSigner::Algorithm::legacy, MinisignSigner::Algorithm::prehashed}) {
    auto verified = minisign::verify(key.value(), signer.sign(package, algorithm, "comment"), package);
    EXPECT_TRUE(verified.ok()) << verified.error();
  }
  // Windows line endings in a signature file change nothing.
  std::string crlf;
  // Each "\n" becomes "\r\n", so all four lines, the Base64 ones included, end in a carriage
  // return that the parser has to drop.
  for (char c : signer.sign(package)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(minisign::verify(key.value(), crlf, package).ok());
}

// Replaces line `line_idx` (from 0) of a signature file.
std::string with_line(const std::string& file, std::size_t line_idx, const std::string& replacement) {
  std::string out;
  std::size_t current = 0;
  std::size_t pos = 0;
  while (pos < file.size()) {
    // The file must end in a newline. For "a\nb\n", end is 1 and then 3, so pos becomes 2 and then
    // 4, the size, and the loop stops.
    std::size_t end = file.find('\n', pos);
    std::string line = file.substr(pos, end - pos);
    // The replacement is passed without a newline, since one is added here. An index past the last
    // line leaves the text unchanged.
    out += (current == line_idx ? replacement : line) + "\n";
    pos = end + 1;
    ++current;
  }
  return out;
}

// Returns the line without its newline; the line must exist. For "a\nb\n" and index 1, pos moves
// to 2 and the result is substr(2, 1), "b".
std::string line_of(const std::string& file, std::size_t line_idx) {
  std::size_t pos = 0;
  for (std::size_t current = 0; current < line_idx; ++current) pos = file.find('\n', pos) + 1;
  return file.substr(pos, file.find('\n', pos) - pos);
}

TEST(Minisign, RefusesTamperingAndMalformedFiles) {
  MinisignSigner signer;
  MinisignSigner stranger;
  MinisignSigner impostor;
  // The impostor keeps its own private key but now writes the signer's key id. Its files therefore
  // get past the key id comparison and can fail only on the signature itself, while the stranger's
  // files are refused by id.
  impostor.use_key_id_of(signer);
  const auto key = minisign::parse_public_key(signer.public_key_file()).value();
  const std::string package = "the package bytes";
  // Signed with the default algorithm, prehashed, which the relabelling below depends on.
  const std::string good = signer.sign(package);

  // The signature line re-encoded with another algorithm tag but the same signature.
  auto retagged = [&](const char* tag) {
    std::string blob = support::base64_decode(line_of(good, 1)).value();
    // The tag is the first two bytes of the decoded blob. Changing "ED" to "Ed" asks for a check
    // against the raw bytes, but the signature was made over their digest, so it cannot match.
    blob.replace(0, 2, tag);
    return with_line(good, 1, support::base64_encode(blob));
  };
  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    // The exact text shows which check refused the file; a refusal for some other reason fails the
    // test.
    std::string expected;
  };
  // Each row breaks one thing. The global signature covers the file signature too, so one taken
  // from another file fails even though both trusted comments are the same. The offset 39 is the
  // length of "untrusted comment: minisign public key ", which leaves just the key id. The
  // three-line row searches backwards from size - 2 to skip the final newline, and so cuts after
  // the third line. "EDshort" is valid Base64 once encoded, but its 7 bytes fall short of the 74
  // in a tag, key id and signature.
  const Case cases[] = {
      {"changed package", good, "the package bytes!",
       "signature verification failed: the signature does not match the package"},
      {"prehashed signature relabelled legacy", retagged("Ed"), package,
       "signature verification failed: the signature does not match the package"},
      {"changed trusted comment", with_line(good, 2, "trusted comment: timestamp:1999999999"), package,
       "signature verification failed: the trusted comment's global signature is invalid"},
      {"global signature of another file", with_line(good, 3, line_of(signer.sign("other"), 3)), package,
       "signature verification failed: the trusted comment's global signature is invalid"},
      {"another key", stranger.sign(package), package,
       "signature verification failed: the signature was made with key " +
           line_of(stranger.public_key_file(), 0).substr(39) + ", not the trusted key " +
           line_of(signer.public_key_file(), 0).substr(39)},
      {"another key claiming the trusted key id", impostor.sign(package), package,
       "signature verification failed: the signature does not match the package"},
      {"empty file", "", package, "invalid signature file: expected four lines"},
      {"three lines", good.substr(0, good.rfind('\n', good.size() - 2) + 1), package,
       "invalid signature file: expected four lines"},
      {"no untrusted comment", with_line(good, 0, "comment: x"), package,
       "invalid signature file: the first line is not an untrusted comment"},
      {"signature not Base64", with_line(good, 1, "RUQ*"), package,
       "invalid signature file: the signature line is not a Base64 signature"},
      {"signature too short", with_line(good, 1, support::base64_encode("EDshort")), package,
       "invalid signature file: the signature line is not a Base64 signature"},
      {"unknown algorithm", retagged("Ex"), package, "invalid signature file: unknown signature algorithm"},
      {"no trusted comment", with_line(good, 2, "trusted: x"), package,
       "invalid signature file: the third line is not a trusted comment"},
      {"global signature cut", with_line(good, 3, line_of(good, 3).substr(0, 40)), package,
       "invalid signature file: the global signature line is not a Base64 signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verified = minisign::verify(key, c.signature, c.data);
    // Fatal, because error() is read next and needs a failed result.
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error(), c.expected);
    // The texts expected above all contain this word, so the check matters for rows added later.
    EXPECT_NE(verified.error().find("signature"), std::string::npos);
  }
}

TEST(Minisign, PublicKeyForms) {
  MinisignSigner signer;
  const std::string file = signer.public_key_file();
  const std::string key_line = line_of(file, 1);
  std::string blob = support::base64_decode(key_line).value();
  std::string wrong_algorithm = blob;
  // Keeps the length at 42 bytes, so the length check passes and only the algorithm tag can be
  // refused.
  wrong_algorithm.replace(0, 2, "Ec");
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: accepted
  };
  // A bare key line is accepted without its comment line. The short row keeps 41 of the 42 bytes,
  // so it decodes as Base64 and is refused for its length.
  const Case cases[] = {
      {"whole file", file, ""},
      {"key line alone", key_line, ""},
      {"no key line", "untrusted comment: nothing else\n", "invalid minisign public key: no key line"},
      {"not Base64", "untrusted comment: x\nRWQ!!\n",
       "invalid minisign public key: the key line is not a Base64 key"},
      {"too short", support::base64_encode(blob.substr(0, 41)),
       "invalid minisign public key: the key line is not a Base64 key"},
      {"not Ed25519", support::base64_encode(wrong_algorithm), "invalid minisign public key: not an Ed25519 key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = minisign::parse_public_key(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(key.ok()) << key.error();
      // Parsing without an error is not enough: the key must also verify a fresh signature, which
      // a key read from the wrong bytes would not.
      EXPECT_TRUE(minisign::verify(key.value(), signer.sign("x"), "x").ok());
    } else {
      ASSERT_FALSE(key.ok());
      EXPECT_EQ(key.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace shell_services
