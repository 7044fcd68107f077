/*
 * Checks the media foundation from the bottom up: splitting paths, guarding them against a vault
 * root, observing and hashing files, and then the commands that combine these steps for a session.
 * The tests work on temporary vaults and compare answers with exact error texts, mostly from
 * tables of cases, so a reworded error shows up here. Session joins a vault with the authority
 * map, the hash request registry and a runtime; commands get its id and a vault-relative path,
 * which pass the session lookup and the path guard before a file is used. The tests of writes also
 * read the disk back, to see that a refused call left the files as they were.
 */
#include "media/facet_foundation.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "common/sha256.hpp"
#include "media/facet_foundation_internal.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace ff = facet_foundation;
using ff::PathMust;
using test_support::read_file;
using test_support::write_file;

// The SHA-256 of zero bytes, written out so that the check on an empty file does not depend on the
// project's own hashing.
constexpr const char* empty_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// A vault with one image, a linked folder pointing back inside, a dangling link, and a second
// name for the vault itself (a root stored through a link).
struct Vault {
  Vault() {
    // Made canonical because the temporary folder may itself lie behind a link. The guard refuses
    // a root stored through a link, so without this the plain cases would fail on such a machine.
    root = fs::canonical(dir.path()) / "v";
    fs::create_directories(root / "p");
    write_file(root / "p" / "a.png", "png");
    fs::create_directory_symlink(root / "p", root / "l");
    // The target root/gone is not created, so this link exists while what it names does not.
    fs::create_symlink(root / "gone", root / "dangle");
    fs::create_directory_symlink(root, fs::canonical(dir.path()) / "alias");
    alias = fs::canonical(dir.path()) / "alias";
  }
  test_support::TempDir dir;
  fs::path root;
  fs::path alias;
};

struct Outcome {
  // One of the two members is set and the other empty; ok() and fails() keep it so, and PrintTo
  // relies on it.
  std::optional<std::string> path;  // vault-relative form of the answered path
  std::optional<std::string> error;
  bool operator==(const Outcome&) const = default;
};
Outcome ok(std::string path) { return {std::move(path), std::nullopt}; }
Outcome fails(std::string error) { return {std::nullopt, std::move(error)}; }

// GoogleTest finds this function by its name and argument types and uses it to print an Outcome
// when a comparison fails. It reads the error without a check once the path is absent.
void PrintTo(const Outcome& o, std::ostream* os) { *os << (o.path ? "ok " + *o.path : "error " + *o.error); }

// How a case of the guard table gives the vault root. The loop in that test turns each value into
// a real path, since the vault's location is known only at run time.
enum class Root { stored, through_link, relative, missing, file };

// Writes components as words, so that a failed comparison can be read: "a/../b" becomes "n:a
// parent n:b". A normal component also shows its text; the other kinds are fully told by their
// name.
std::string shown(const ff::internal::Components& parts) {
  std::string text;
  for (const auto& part : parts) {
    using ff::internal::ComponentKind;
    const char* kind = part.kind == ComponentKind::root      ? "root"
                       : part.kind == ComponentKind::current ? "cur"
                       : part.kind == ComponentKind::parent  ? "parent"
                                                             : "n";
    // The blank goes before each part but the first, so no components at all give an empty text,
    // as the case of the empty path expects.
    text +=
        std::string(text.empty() ? "" : " ") + kind + (part.kind == ComponentKind::normal ? ":" + part.text : "");
  }
  return text;
}

// Repeated separators collapse, and a dot is dropped unless it opens a relative path: "./a" keeps
// its "cur", while "a/./b/." is just a and b. A parent component is kept and not resolved against
// the one before it, which lets the guard see and refuse it. Names such as "..." or ".a" are
// ordinary text.
TEST(SplitComponents, PlatformRules) {
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"a/b", "n:a n:b"},         {"a//b///", "n:a n:b"}, {"./a", "cur n:a"},
      {".//./a", "cur n:a"},      {"a/./b/.", "n:a n:b"}, {"a/../b", "n:a parent n:b"},
      {"/a/./b", "root n:a n:b"}, {"/", "root"},          {"", ""},
      {"...", "n:..."},           {".a/b.", "n:.a n:b."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(shown(ff::internal::split_components(c.path)), c.expected);
  }
}

// Whole components are compared from the start of the path. "/vault2/a" is therefore not under
// "/vault", although the text begins that way. A path counts as being under itself, and spellings
// such as "/v//p" and "/v/./" make no difference.
TEST(SplitComponents, PrefixIsComponentWise) {
  struct Case {
    const char* path;
    const char* prefix;
    bool expected;
  };
  const Case cases[] = {
      {"/v/p/a.png", "/v", true}, {"/v", "/v/", true},   {"/v//p", "/v/./", true}, {"/vault2/a", "/vault", false},
      {"/v", "/v/p", false},      {"/x/v", "/v", false}, {"/anything", "/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " under " + c.prefix);
    EXPECT_EQ(ff::internal::starts_with_components(c.path, c.prefix), c.expected);
  }
}

// Each case gives a kind of root, a relative path and whether the target must exist, and expects
// either the normalised vault-relative path or the full error text. Several cases would fit more
// than one error, so the table also fixes which check answers: "l/a.png" does reach a real file
// inside the vault and is still refused for the link on its way.
TEST(AuthorizedPath, GuardTable) {
  Vault v;
  const std::string label = "vaultRelativePath";
  struct Case {
    const char* name;
    Root root;
    std::string relative;
    PathMust must;
    Outcome expected;
  };
  const Case cases[] = {
      // Normalisation
      {"plain", Root::stored, "p/a.png", PathMust::exist, ok("p/a.png")},
      {"doubled separator and inner dot dropped", Root::stored, "p//./a.png", PathMust::exist, ok("p/a.png")},
      {"trailing separator dropped", Root::stored, "p/a.png/", PathMust::exist, ok("p/a.png")},
      {"leading dot", Root::stored, "./p/a.png", PathMust::exist,
       fails("VAULT_PATH_TRAVERSAL: vaultRelativePath")},
      {"lone dot", Root::stored, ".", PathMust::may_be_missing, fails("VAULT_PATH_TRAVERSAL: vaultRelativePath")},
      {"parent inside", Root::stored, "p/../p/a.png", PathMust::exist,
       fails("VAULT_PATH_TRAVERSAL: vaultRelativePath")},
      {"parent at the end", Root::stored, "p/..", PathMust::may_be_missing,
       fails("VAULT_PATH_TRAVERSAL: vaultRelativePath")},
      {"empty", Root::stored, "", PathMust::may_be_missing, fails("VAULT_PATH_NOT_RELATIVE: vaultRelativePath")},
      {"absolute", Root::stored, "/etc/passwd", PathMust::exist,
       fails("VAULT_PATH_NOT_RELATIVE: vaultRelativePath")},
      {"only separators", Root::stored, "//", PathMust::may_be_missing,
       fails("VAULT_PATH_NOT_RELATIVE: vaultRelativePath")},
      // Links
      {"under a linked folder pointing back inside", Root::stored, "l/a.png", PathMust::exist,
       fails("VAULT_PATH_SYMLINK_BREAKOUT: vaultRelativePath")},
      {"the linked folder itself", Root::stored, "l", PathMust::may_be_missing,
       fails("VAULT_PATH_SYMLINK_BREAKOUT: vaultRelativePath")},
      {"dangling link", Root::stored, "dangle", PathMust::exist,
       fails("VAULT_PATH_SYMLINK_BREAKOUT: vaultRelativePath")},
      {"below a dangling link", Root::stored, "dangle/x.png", PathMust::may_be_missing,
       fails("VAULT_PATH_SYMLINK_BREAKOUT: vaultRelativePath")},
      // Missing components
      {"missing and must exist", Root::stored, "p/b.png", PathMust::exist,
       fails("VAULT_PATH_NOT_FOUND: vaultRelativePath")},
      {"missing and may be created", Root::stored, "p/b.png", PathMust::may_be_missing, ok("p/b.png")},
      {"every folder missing", Root::stored, "q/r/s.png", PathMust::may_be_missing, ok("q/r/s.png")},
      {"existing path that may be created", Root::stored, "p/a.png", PathMust::may_be_missing, ok("p/a.png")},
      {"below a file", Root::stored, "p/a.png/x", PathMust::exist,
       fails("VAULT_PATH_INSPECTION_FAILED: vaultRelativePath: Not a directory")},
      // The root as stored
      {"root stored through a link, existing file", Root::through_link, "p/a.png", PathMust::exist,
       fails("VAULT_PATH_OUTSIDE_AUTHORITY: vaultRelativePath")},
      {"root stored through a link, new file", Root::through_link, "n/x.png", PathMust::may_be_missing,
       fails("VAULT_PATH_OUTSIDE_AUTHORITY: vaultRelativePath")},
      {"relative root", Root::relative, "p/a.png", PathMust::exist, fails("FACET_VAULT_AUTHORITY_INVALID")},
      {"missing root", Root::missing, "p/a.png", PathMust::exist, fails("FACET_VAULT_AUTHORITY_INVALID")},
      {"root is a file", Root::file, "a.png", PathMust::may_be_missing, fails("FACET_VAULT_AUTHORITY_INVALID")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as the canonical root, which is what Root::stored means; the lines below replace it
    // for the other kinds.
    fs::path root = v.root;
    if (c.root == Root::through_link) root = v.alias;
    // A relative text, refused as an authority whatever the working folder happens to contain.
    if (c.root == Root::relative) root = "v";
    if (c.root == Root::missing) root = v.root / "nowhere";
    if (c.root == Root::file) root = v.root / "p" / "a.png";
    auto answer = ff::authorized_path(root, c.relative, label, c.must);
    // Takes the root off again by comparing text alone, without asking the disk, so a link in the
    // answer would stay visible. For "p//./a.png" the answer is the root joined with p/a.png, and
    // this gives "p/a.png".
    Outcome got = answer.ok() ? ok(answer.value().lexically_relative(root).string()) : fails(answer.error());
    EXPECT_EQ(got, c.expected);
    // The answer is the root joined with the normalised path, never the link's target.
    if (answer.ok()) {
      EXPECT_EQ(answer.value(), root / *c.expected.path);
    }
  }
}

// Commits guard two paths in one call, so the label is what tells a caller which of them was
// refused. The path itself stays out of the text, so it does not travel on with the error.
TEST(AuthorizedPath, ErrorsNameTheLabelNeverThePath) {
  Vault v;
  for (const char* label : {"stagingVaultRelativePath", "finalVaultRelativePath"}) {
    SCOPED_TRACE(label);
    // Compared as a whole, which also proves that nothing of the path follows the label.
    auto traversal = ff::authorized_path(v.root, "a/../../secret", label, PathMust::may_be_missing);
    ASSERT_FALSE(traversal.ok());
    EXPECT_EQ(traversal.error(), std::string("VAULT_PATH_TRAVERSAL: ") + label);
    auto missing = ff::authorized_path(v.root, "secret/name.png", label, PathMust::exist);
    ASSERT_FALSE(missing.ok());
    // The missing folder is named "secret", so finding that word would mean the path had been put
    // into the message.
    EXPECT_EQ(missing.error().find("secret"), std::string::npos);
  }
}

// A malformed id and an unknown one get different answers: INVALID for a wrong length or
// character, REVOKED for a well-formed id that is not in the map. The accepted lengths run from 16
// to 160, and both ends are tried along with their neighbours outside. The root comes back as it
// was inserted; "/vault/one" need not exist.
TEST(AuthorityRoot, SessionIds) {
  ff::FacetVaultAuthorityState authorities;
  authorities.insert(std::string(16, '-'), "/vault/one");
  struct Case {
    const char* name;
    std::string id;
    std::string expected;
  };
  // The ids with a dot and with a non-ASCII letter are long enough to pass the length check, so it
  // is their characters that get them refused.
  const Case cases[] = {
      {"15 characters", std::string(15, 'a'), "FACET_VAULT_AUTHORITY_INVALID"},
      {"16 hyphens, present", std::string(16, '-'), "/vault/one"},
      {"16 letters, absent", std::string(16, 'a'), "FACET_VAULT_AUTHORITY_REVOKED"},
      {"160 characters, absent", std::string(160, '_'), "FACET_VAULT_AUTHORITY_REVOKED"},
      {"161 characters", std::string(161, 'a'), "FACET_VAULT_AUTHORITY_INVALID"},
      {"a dot", "aaaaaaaaaaaaaaa.a", "FACET_VAULT_AUTHORITY_INVALID"},
      {"a non-ASCII letter", "aaaaaaaaaaaaaaa\xc3\xa9", "FACET_VAULT_AUTHORITY_INVALID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = ff::authority_root(authorities, c.id);
    // Root and error are both compared as text, so one column of expectations serves both
    // outcomes.
    EXPECT_EQ(root.ok() ? root.value().string() : root.error(), c.expected);
  }
  // The first removal reports that there was an entry, the second that there was none. Revocation
  // hands the same distinction to its caller.
  EXPECT_TRUE(authorities.remove(std::string(16, '-')));
  EXPECT_FALSE(authorities.remove(std::string(16, '-')));
}

// Detailed path errors are folded into a small set of codes. Not found wins over a "Permission
// denied" later in the same text, while an inspection failure needs those words to become
// PERMISSION_DENIED. Authority errors and unknown texts end as IO_FAILED; a system message with
// "No such file or directory" does so too, although it speaks of a missing file.
TEST(StableMediaPathError, Folding) {
  struct Case {
    std::string error;
    std::string expected;
  };
  const Case cases[] = {
      {"VAULT_PATH_NOT_FOUND: vaultRelativePath", "FACET_MEDIA_NOT_FOUND"},
      {"VAULT_PATH_NOT_FOUND: vaultRelativePath: Permission denied", "FACET_MEDIA_NOT_FOUND"},
      {"VAULT_PATH_INSPECTION_FAILED: vaultRelativePath: Permission denied", "FACET_MEDIA_PERMISSION_DENIED"},
      {"VAULT_PATH_INSPECTION_FAILED: vaultRelativePath: Not a directory", "FACET_MEDIA_IO_FAILED"},
      {"VAULT_PATH_SYMLINK_BREAKOUT: vaultRelativePath", "FACET_MEDIA_PATH_REJECTED"},
      {"VAULT_PATH_OUTSIDE_AUTHORITY: vaultRelativePath", "FACET_MEDIA_PATH_REJECTED"},
      {"VAULT_PATH_TRAVERSAL: vaultRelativePath", "FACET_MEDIA_PATH_REJECTED"},
      {"VAULT_PATH_NOT_RELATIVE: vaultRelativePath", "FACET_MEDIA_PATH_REJECTED"},
      {"FACET_VAULT_AUTHORITY_INVALID", "FACET_MEDIA_IO_FAILED"},
      {"FACET_VAULT_AUTHORITY_REVOKED", "FACET_MEDIA_IO_FAILED"},
      {"open /v/a: No such file or directory", "FACET_MEDIA_IO_FAILED"},
      {"File Not Found", "FACET_MEDIA_NOT_FOUND"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(ff::stable_media_path_error(c.error), c.expected);
  }
}

// ---- Observation and hashing ----

TEST(Observation, RecordAndWireForm) {
  // The expected values come from a separate stat() of the same file, so the record is checked
  // against the system and not against itself.
  Vault v;
  auto observed = ff::observe_path(v.root / "p" / "a.png");
  ASSERT_TRUE(observed.ok());
  struct stat st {};
  ASSERT_EQ(::stat((v.root / "p" / "a.png").c_str(), &st), 0);
  EXPECT_EQ(observed.value().byte_length, 3u);
  // Device and inode joined by a colon: the identity stays with the file when its contents are
  // rewritten in place, and differs for another file existing beside it on the same device.
  EXPECT_EQ(observed.value().file_identity, std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
  // Seconds times 1,000,000,000 plus the nanoseconds, as decimal text. The cast comes before the
  // multiplication so that the product is computed in 64 bits.
  EXPECT_EQ(observed.value().modified_ns,
            std::to_string(static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u + st.st_mtim.tv_nsec));

  const auto wire = ff::encode_observation(observed.value());
  // The length has to come first in the encoded object, so the order of the keys is part of what
  // is checked.
  EXPECT_EQ(wire.begin().key(), "byteLength");
  auto back = ff::decode_observation(wire);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), observed.value());

  // Called directly, without the guard, a missing file is IO_FAILED. Through facet_observe_file
  // the guard meets it first, and the answer there is NOT_FOUND.
  EXPECT_EQ(ff::observe_path(v.root / "p").error(), "FACET_MEDIA_NOT_FILE");
  EXPECT_EQ(ff::observe_path(v.root / "nothing").error(), "FACET_MEDIA_IO_FAILED");
}

// The three texts may be null, but their keys must be present: a left-out modifiedNs is an error
// and not a null. A repeated key is refused rather than letting one of the two values win, and a
// length below zero does not fit the unsigned field.
TEST(Observation, Decoding) {
  struct Case {
    const char* name;
    const char* json;
    std::string expected;  // "ok" or the reason
  };
  const Case cases[] = {
      {"all four", R"({"byteLength":1,"modifiedNs":"5","fileIdentity":"1:2","changeToken":"3:4"})", "ok"},
      {"texts null", R"({"byteLength":1,"modifiedNs":null,"fileIdentity":null,"changeToken":null})", "ok"},
      {"a key missing", R"({"byteLength":1,"fileIdentity":null,"changeToken":null})",
       "missing field `modifiedNs`"},
      {"a key twice",
       R"({"byteLength":1,"byteLength":2,"modifiedNs":null,"fileIdentity":null,"changeToken":null})",
       "duplicate field `byteLength`"},
      {"negative length", R"({"byteLength":-1,"modifiedNs":null,"fileIdentity":null,"changeToken":null})",
       "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = ff::decode_observation(common::json::parse(c.json).value());
    EXPECT_EQ(decoded.ok() ? "ok" : decoded.error(), c.expected);
  }
  // A null matches only a null.
  auto with_time = ff::decode_observation(common::json::parse(cases[0].json).value()).value();
  // Copied and then changed in one field, so the time is the only thing that can make the two
  // unequal.
  auto without = with_time;
  without.modified_ns.reset();
  EXPECT_NE(with_time, without);
}

// Runs the plain and the cancellable hash over the same files. Both give the same digest, but they
// differ in their errors: the plain one names the path and the system's reason, the cancellable
// one answers with a stable code.
TEST(Sha256Path, PlainAndCancellable) {
  Vault v;
  write_file(v.root / "empty.bin", "");
  auto empty = ff::sha256_path(v.root / "empty.bin");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().hex, empty_sha256);
  EXPECT_EQ(empty.value().byte_length, 0u);

  // Larger than one chunk, so the digest is built across reads.
  const std::string big(ff::internal::hash_chunk_bytes + 7, 'x');
  write_file(v.root / "big.bin", big);
  auto digest = ff::sha256_path(v.root / "big.bin");
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(digest.value().hex, common::sha256::hex_of(big));
  EXPECT_EQ(digest.value().byte_length, big.size());

  const fs::path missing = v.root / "missing.bin";
  EXPECT_EQ(ff::sha256_path(missing).error(), "open " + missing.string() + ": No such file or directory");

  std::atomic<bool> clear{false};
  std::atomic<bool> set{true};
  EXPECT_EQ(ff::sha256_path_cancellable(v.root / "big.bin", clear).value().hex, digest.value().hex);
  EXPECT_EQ(ff::sha256_path_cancellable(v.root / "big.bin", set).error(), "FACET_MEDIA_CANCELLED");
  // The flag is read before opening: a missing file is not even tried.
  EXPECT_EQ(ff::sha256_path_cancellable(missing, set).error(), "FACET_MEDIA_CANCELLED");
  // With the flag clear the open is tried and fails, which shows that the cancelled answer just
  // above came from the flag and not from the missing file.
  EXPECT_EQ(ff::sha256_path_cancellable(missing, clear).error(), "FACET_MEDIA_IO_FAILED");
}

// ---- Hash request registry ----

const std::string session_a = "session-aaaaaaaaaaaa";
const std::string session_b = "session-bbbbbbbbbbbb";
// Pads the number to 12 digits: request_id(1) is "request-000000000001", 20 characters. An int has
// at most ten digits, so the subtraction cannot go below zero.
std::string request_id(int n) {
  return "request-" + std::string(12 - std::to_string(n).size(), '0') + std::to_string(n);
}

// Follows one id through its life: cancelled before it exists, registered with its flag already
// set, refused to a second caller while active, and free again after finish(). cancel() returns
// true only when it finds an active request; a false still leaves a record for the id.
TEST(FacetHashRequestState, EarlyCancelsAndConflicts) {
  ff::FacetHashRequestState requests;
  // A cancel before registration pre-cancels it once.
  EXPECT_FALSE(requests.cancel(request_id(1)));
  EXPECT_FALSE(requests.cancel(request_id(1)));  // kept once
  auto first = requests.register_request(request_id(1), session_a);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first.value()->load());
  // The same id while active conflicts, whatever the session.
  EXPECT_EQ(requests.register_request(request_id(1), session_b).error(), "FACET_MEDIA_REQUEST_CONFLICT");
  // The request is active now, so this cancel acts on its flag and must not be stored as an early
  // one. The second registration below would otherwise start out cancelled.
  EXPECT_TRUE(requests.cancel(request_id(1)));
  requests.finish(request_id(1));
  // The early record was used up, and the repeated cancel did not leave a second one.
  auto again = requests.register_request(request_id(1), session_a);
  ASSERT_TRUE(again.ok());
  // A fresh flag: the cancelled state of the earlier request with this id must not carry over.
  EXPECT_FALSE(again.value()->load());
  requests.finish(request_id(1));
}

TEST(FacetHashRequestState, EarlyCancelBound) {
  ff::FacetHashRequestState requests;
  // The end is inclusive, so the loop makes one cancel more than the registry keeps, which is just
  // enough to push out the record of id 0.
  for (int n = 0; n <= static_cast<int>(ff::FacetHashRequestState::max_early_cancels); ++n) {
    requests.cancel(request_id(n));
  }
  // 257 cancels: the oldest is forgotten, the next oldest is still remembered.
  auto forgotten = requests.register_request(request_id(0), session_a);
  auto remembered = requests.register_request(request_id(1), session_a);
  ASSERT_TRUE(forgotten.ok() && remembered.ok());
  EXPECT_FALSE(forgotten.value()->load());
  EXPECT_TRUE(remembered.value()->load());
}

// Cancelling a session sets the flags of its requests and leaves the registrations in place. The
// thread that is hashing still holds its id until it calls finish(), so the id cannot be taken
// over in the meantime.
TEST(FacetHashRequestState, CancelAuthorityReachesOnlyThatSession) {
  ff::FacetHashRequestState requests;
  auto a = requests.register_request(request_id(1), session_a);
  auto b = requests.register_request(request_id(2), session_b);
  ASSERT_TRUE(a.ok() && b.ok());
  requests.cancel_authority(session_a);
  EXPECT_TRUE(a.value()->load());
  EXPECT_FALSE(b.value()->load());
  // Entries stay until their hash finishes.
  EXPECT_EQ(requests.register_request(request_id(1), session_a).error(), "FACET_MEDIA_REQUEST_CONFLICT");
}

TEST(FacetHashRequestState, ACancelRacingItsRegistrationAlwaysWins) {
  ff::FacetHashRequestState requests;
  // Fewer rounds than the registry's bound on early cancels. Even if every cancel came before its
  // registration, none would be forgotten and each flag could still be expected to be set.
  constexpr int rounds = 200;
  // Given its full size before the threads start, so the registering thread fills existing slots
  // and nothing moves. The flags are read after both joins, which makes them visible here without
  // a lock.
  std::vector<ff::CancelFlag> flags(rounds);
  std::thread registering([&] {
    for (int n = 0; n < rounds; ++n) flags[n] = requests.register_request(request_id(n), session_a).value();
  });
  std::thread cancelling([&] {
    for (int n = 0; n < rounds; ++n) requests.cancel(request_id(n));
  });
  registering.join();
  cancelling.join();
  // Whichever came first, the request ends up cancelled: set at registration from the early
  // record, or set in place when it was already active.
  for (int n = 0; n < rounds; ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(flags[n]->load());
  }
}

// ---- Commands on a session ----

struct Session {
  // The members below are initialised before this body runs, so the id and the vault's root are
  // ready to be entered in the map.
  Session() { authorities.insert(id, v.root); }
  Vault v;
  ff::FacetVaultAuthorityState authorities;
  ff::FacetHashRequestState requests;
  common::Runtime runtime;
  // Sixty-four characters, well inside the accepted length of 16 to 160. Tests use the same length
  // of 'b' for a well-formed id that was not opened.
  std::string id = std::string(64, 'a');
};

// This command passes its errors through the folding, so callers see the stable codes and no path
// errors. An unknown session and a malformed one become the same IO_FAILED here, although
// authority_root tells them apart. The folder case passes the guard and is refused by the
// observation itself.
TEST(FacetObserveFile, FoldsGuardErrors) {
  Session s;
  struct Case {
    const char* name;
    std::string session;
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"under a linked folder", s.id, "l/a.png", "FACET_MEDIA_PATH_REJECTED"},
      {"traversal", s.id, "./p/a.png", "FACET_MEDIA_PATH_REJECTED"},
      {"missing", s.id, "p/none.png", "FACET_MEDIA_NOT_FOUND"},
      {"a folder", s.id, "p", "FACET_MEDIA_NOT_FILE"},
      {"unknown session", std::string(64, 'b'), "p/a.png", "FACET_MEDIA_IO_FAILED"},
      {"malformed session", "short", "p/a.png", "FACET_MEDIA_IO_FAILED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ff::facet_observe_file(s.authorities, c.session, c.path).error(), c.expected);
  }
  // Proves that the normalised path is the one observed: the same file is found through a doubled
  // separator and an inner dot.
  EXPECT_EQ(ff::facet_observe_file(s.authorities, s.id, "p//./a.png").value().byte_length, 3u);
}

// Unlike facet_observe_file, this command does not fold: the same linked path that gives
// FACET_MEDIA_PATH_REJECTED there keeps its full text here. Changing either one to match the other
// would alter what callers receive.
TEST(FacetSha256File, HandsGuardErrorsOnUnchanged) {
  Session s;
  EXPECT_EQ(ff::facet_sha256_file(s.authorities, s.id, "l/a.png").error(),
            "VAULT_PATH_SYMLINK_BREAKOUT: vaultRelativePath");
  EXPECT_EQ(ff::facet_sha256_file(s.authorities, s.id, "./p/a.png").error(),
            "VAULT_PATH_TRAVERSAL: vaultRelativePath");
  EXPECT_EQ(ff::facet_sha256_file(s.authorities, std::string(64, 'b'), "p/a.png").error(),
            "FACET_VAULT_AUTHORITY_REVOKED");
  auto digest = ff::facet_sha256_file(s.authorities, s.id, "p//./a.png");
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(digest.value().hex, common::sha256::hex_of("png"));
}

// The caller hands in the observation it made earlier, and the hash counts only if the file still
// matches it. The test covers the success, the refusals around it, and an early cancel whose id is
// used again.
TEST(FacetSha256FileCancellable, Outcomes) {
  Session s;
  const auto expected = ff::observe_path(s.v.root / "p" / "a.png").value();
  // Only the caller's copy is altered; the file stays as it is. A length of 4 against the real 3
  // is enough to count as a changed source.
  auto changed = expected;
  changed.byte_length += 1;
  auto without_time = expected;
  without_time.modified_ns.reset();

  auto hashed = ff::facet_sha256_file_cancellable(s.authorities, s.requests, s.runtime, s.id, "p/a.png",
                                                  request_id(1), expected);
  ASSERT_TRUE(hashed.ok());
  EXPECT_EQ(hashed.value().digest.hex, common::sha256::hex_of("png"));
  // The file is observed again after hashing and that record is returned, so a caller can store
  // the digest together with the state it belongs to.
  EXPECT_EQ(hashed.value().observation_after, expected);

  struct Case {
    const char* name;
    std::string request;
    ff::FacetFileObservation observation;
    std::string expected;
  };
  const Case cases[] = {
      {"bad request id", "short", expected, "FACET_MEDIA_REQUEST_INVALID"},
      {"observation differs before hashing", request_id(2), changed, "FACET_MEDIA_SOURCE_CHANGED"},
      {"a null time matches only a null", request_id(3), without_time, "FACET_MEDIA_SOURCE_CHANGED"},
      {"the id of a running request", request_id(9), expected, "FACET_MEDIA_REQUEST_CONFLICT"},
  };
  // Registered by hand and not finished, so the id stays active during the loop and the last case
  // runs into it.
  ASSERT_TRUE(s.requests.register_request(request_id(9), s.id).ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ff::facet_sha256_file_cancellable(s.authorities, s.requests, s.runtime, s.id, "p/a.png", c.request,
                                                c.observation)
                  .error(),
              c.expected);
  }

  // Cancelled before it registered: answers cancelled once, then runs normally.
  EXPECT_EQ(ff::facet_cancel_sha256(s.requests, request_id(4)).value(), false);
  EXPECT_EQ(ff::facet_sha256_file_cancellable(s.authorities, s.requests, s.runtime, s.id, "p/a.png", request_id(4),
                                              expected)
                .error(),
            "FACET_MEDIA_CANCELLED");
  // Uses the same id once more. It succeeds because the cancelled call used up the early record
  // and also gave its registration back; had it kept the id, the answer would be
  // FACET_MEDIA_REQUEST_CONFLICT.
  EXPECT_TRUE(ff::facet_sha256_file_cancellable(s.authorities, s.requests, s.runtime, s.id, "p/a.png",
                                                request_id(4), expected)
                  .ok());
  EXPECT_EQ(ff::facet_cancel_sha256(s.requests, "bad id").error(), "FACET_MEDIA_REQUEST_INVALID");
}

// ---- Revocation ----

// Records the order of the calls revocation makes, and what was true at each.
class RecordingFence final : public ff::MediaOwnerFence {
 public:
  // Keeps a reference to the map, so the map has to outlive the fence. In the test below the
  // Session is declared first and therefore destroyed last.
  RecordingFence(ff::FacetVaultAuthorityState& authorities, ff::CancelFlag hash)
      : authorities_(authorities), hash_(std::move(hash)) {}
  void fence_owner(const std::string& owner) override {
    calls.push_back("fence " + owner);
    // Asks the map at the moment of the call. Checking after the revocation would be too late,
    // since the entry is gone by then in any case.
    map_held_at_fence = authorities_.root_of(owner).has_value();
  }
  void revoke_owner_and_wait(const std::string& owner) override {
    calls.push_back("drain " + owner);
    hash_cancelled_at_drain = hash_->load();
    map_held_at_drain = authorities_.root_of(owner).has_value();
  }
  std::vector<std::string> calls;
  // The first two start as the opposite of what the test expects, and so does the last, so a fence
  // that is not called, or a flag that is not set, makes the test fail.
  bool map_held_at_fence = false;
  bool map_held_at_drain = true;
  bool hash_cancelled_at_drain = false;

 private:
  ff::FacetVaultAuthorityState& authorities_;
  ff::CancelFlag hash_;
};

// The order is the point. The owner is fenced while the session is still in the map, so no new
// work can slip in between; then the entry is removed and the running hashes are cancelled. The
// wait comes last, because waiting for a hash that had not been told to stop could take as long as
// the whole file.
TEST(FacetVaultAuthorityRevoke, FencesRemovesCancelsThenDrains) {
  Session s;
  auto flag = s.requests.register_request(request_id(1), s.id);
  ASSERT_TRUE(flag.ok());
  auto fence = std::make_shared<RecordingFence>(s.authorities, flag.value());

  EXPECT_EQ(ff::facet_vault_authority_revoke(s.authorities, s.requests, fence, s.runtime, s.id).value(), true);
  EXPECT_EQ(fence->calls, (std::vector<std::string>{"fence " + s.id, "drain " + s.id}));
  EXPECT_TRUE(fence->map_held_at_fence);
  EXPECT_FALSE(fence->map_held_at_drain);
  EXPECT_TRUE(fence->hash_cancelled_at_drain);
  // The hash that was running under the session ends cancelled.
  EXPECT_EQ(ff::sha256_path_cancellable(s.v.root / "p" / "a.png", *flag.value()).error(), "FACET_MEDIA_CANCELLED");

  // Again: still fenced and drained, but the session was gone. Any text is accepted.
  EXPECT_EQ(ff::facet_vault_authority_revoke(s.authorities, s.requests, fence, s.runtime, s.id).value(), false);
  EXPECT_EQ(ff::facet_vault_authority_revoke(s.authorities, s.requests, fence, s.runtime, "x").value(), false);
  // Three revocations with two calls each. The ones for a session already gone and for the text
  // "x" count as well, so revoking again still waits for work that is left.
  EXPECT_EQ(fence->calls.size(), 6u);
  EXPECT_EQ(ff::facet_sha256_file(s.authorities, s.id, "p/a.png").error(), "FACET_VAULT_AUTHORITY_REVOKED");
}

// ---- Commits ----

std::string sha_of(std::string_view bytes) { return common::sha256::hex_of(bytes); }

// Lists hidden names too, so a temporary file left behind shows up in a comparison. The list is
// sorted because directory order is unspecified, and a folder that cannot be opened gives an empty
// list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Walks through the four outcomes of a commit in turn, on the same vault, so each step builds on
// the files the one before it left. The staging file disappears in the two successful cases and
// stays in the two refused ones, where the caller still needs it.
TEST(FacetCommitMediaExclusive, Dispositions) {
  Session s;
  const fs::path& root = s.v.root;
  write_file(root / "stage" / "one.bin", "one");
  const std::string one = sha_of("one");

  // The folders media and media/new do not exist yet; the commit makes them on its way.
  auto created = ff::facet_commit_media_exclusive(s.authorities, s.id, "stage/one.bin", "media/new/one.bin", one);
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(created.value(), ff::CommitDisposition::created);
  EXPECT_EQ(read_file(root / "media" / "new" / "one.bin"), "one");
  EXPECT_FALSE(fs::exists(root / "stage" / "one.bin"));

  // A retry whose answer was lost: the same bytes stand there already.
  write_file(root / "stage" / "one.bin", "one");
  EXPECT_EQ(
      ff::facet_commit_media_exclusive(s.authorities, s.id, "stage/one.bin", "media/new/one.bin", one).value(),
      ff::CommitDisposition::idempotent_existing);
  // The retry clears the staging file as well, so a repeated commit ends in the same state as the
  // first.
  EXPECT_FALSE(fs::exists(root / "stage" / "one.bin"));

  // Other bytes under the final name: nothing is touched.
  write_file(root / "stage" / "two.bin", "two");
  // The digest given here does match the staging file, so the refusal can come only from the other
  // bytes under the final name.
  EXPECT_EQ(
      ff::facet_commit_media_exclusive(s.authorities, s.id, "stage/two.bin", "media/new/one.bin", sha_of("two"))
          .error(),
      "FINAL_PATH_CONFLICT");
  EXPECT_EQ(read_file(root / "stage" / "two.bin"), "two");
  EXPECT_EQ(read_file(root / "media" / "new" / "one.bin"), "one");

  // The staging bytes do not match the digest: no final file, staging kept.
  EXPECT_EQ(ff::facet_commit_media_exclusive(s.authorities, s.id, "stage/two.bin", "media/two.bin", one).error(),
            "STAGING_SHA256_MISMATCH");
  EXPECT_FALSE(fs::exists(root / "media" / "two.bin"));
  EXPECT_EQ(read_file(root / "stage" / "two.bin"), "two");
}

// Each case would need the folder "fresh", or is refused for its paths or digest, and none may
// leave a trace. Creating folders first and checking afterwards would give the same errors but
// fail on the folder.
TEST(FacetCommitMediaExclusive, RefusedBeforeAnyFolderIsMade) {
  Session s;
  write_file(s.v.root / "stage" / "one.bin", "one");
  std::string upper = sha_of("one");
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF. Digits pass through unchanged.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string staging;
    std::string final_path;
    std::string digest;
    std::string expected;
  };
  // "stage//one.bin" is the staging path in another spelling, so the two are compared after
  // normalisation and not as given. The short digest has 63 characters. The climbing path names
  // "fresh" before its parent parts, which would tempt a commit that makes folders as it goes.
  const Case cases[] = {
      {"upper-case digest", "stage/one.bin", "fresh/one.bin", upper,
       "expectedSha256 must be lowercase SHA-256 hex"},
      {"short digest", "stage/one.bin", "fresh/one.bin", sha_of("one").substr(1),
       "expectedSha256 must be lowercase SHA-256 hex"},
      {"same path", "stage/one.bin", "stage//one.bin", sha_of("one"), "staging and final paths must differ"},
      {"staging missing", "stage/none.bin", "fresh/one.bin", sha_of("one"),
       "VAULT_PATH_NOT_FOUND: stagingVaultRelativePath"},
      {"final climbs out", "stage/one.bin", "fresh/../../one.bin", sha_of("one"),
       "VAULT_PATH_TRAVERSAL: finalVaultRelativePath"},
      {"final under a link", "stage/one.bin", "l/one.bin", sha_of("one"),
       "VAULT_PATH_SYMLINK_BREAKOUT: finalVaultRelativePath"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ff::facet_commit_media_exclusive(s.authorities, s.id, c.staging, c.final_path, c.digest).error(),
              c.expected);
    // Looked at after each case on the same vault, so the first case to create the folder is the
    // first to fail; later ones would then fail along with it.
    EXPECT_FALSE(fs::exists(s.v.root / "fresh"));
    EXPECT_EQ(read_file(s.v.root / "stage" / "one.bin"), "one");
  }
}

// Text may be written only below the record folder. The rest of the vault is refused even for a
// path that the general guard accepts, such as an existing note, and the refused targets are read
// back at the end to show that their bytes did not change.
TEST(FacetAtomicReplaceText, WritesRecordsOnly) {
  Session s;
  const fs::path& root = s.v.root;
  const std::string record = ".quorvantis/facet/assets/a1.md";
  ASSERT_TRUE(ff::facet_atomic_replace_text(s.authorities, s.id, record, "first").ok());
  ASSERT_TRUE(ff::facet_atomic_replace_text(s.authorities, s.id, record, "second").ok());
  EXPECT_EQ(read_file(root / record), "second");
  // One name after two writes: the second replaced the first, and neither left its temporary file.
  EXPECT_EQ(names_in(root / ".quorvantis" / "facet" / "assets"), std::vector<std::string>{"a1.md"});

  write_file(root / ".quorvantis" / "vault.json", "{}");
  write_file(root / "notes" / "n.md", "note");
  struct Case {
    const char* name;
    std::string path;
    std::string expected;
  };
  // The folder ".quorvantis/facets" shares its first letters with the record folder, so a plain
  // comparison of text would let it in; whole components have to match. The record folder itself
  // is refused because a record must lie below it. The traversal case keeps its own error, so the
  // general guard speaks before the record check.
  const Case cases[] = {
      {"a note", "notes/n.md", "VAULT_PATH_OUTSIDE_AUTHORITY: vaultRelativePath"},
      {"the vault identity", ".quorvantis/vault.json", "VAULT_PATH_OUTSIDE_AUTHORITY: vaultRelativePath"},
      {"the record folder itself", ".quorvantis/facet", "VAULT_PATH_OUTSIDE_AUTHORITY: vaultRelativePath"},
      {"a new folder elsewhere", "elsewhere/x.md", "VAULT_PATH_OUTSIDE_AUTHORITY: vaultRelativePath"},
      {"a look-alike folder", ".quorvantis/facets/x.md", "VAULT_PATH_OUTSIDE_AUTHORITY: vaultRelativePath"},
      {"traversal keeps its own word", ".quorvantis/facet/../vault.json",
       "VAULT_PATH_TRAVERSAL: vaultRelativePath"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ff::facet_atomic_replace_text(s.authorities, s.id, c.path, "overwritten").error(), c.expected);
  }
  EXPECT_EQ(read_file(root / ".quorvantis" / "vault.json"), "{}");
  EXPECT_EQ(read_file(root / "notes" / "n.md"), "note");
  EXPECT_FALSE(fs::exists(root / "elsewhere"));

  // A failed rename (a folder stands at the target) leaves the folder and no temporary file.
  fs::create_directories(root / ".quorvantis" / "facet" / "runs" / "r1.md");
  auto failed = ff::facet_atomic_replace_text(s.authorities, s.id, ".quorvantis/facet/runs/r1.md", "x");
  ASSERT_FALSE(failed.ok());
  // rfind with position 0 tests for a prefix; the rest of the temporary name is random and cannot
  // be spelled out. The prefix shows that the temporary file lies in the target's own folder, and
  // a rename needs both names on one file system.
  EXPECT_EQ(failed.error().rfind("atomic replace " + (root / ".quorvantis/facet/runs/.r1.md.facet-").string(), 0),
            0u)
      << failed.error();
  EXPECT_EQ(names_in(root / ".quorvantis" / "facet" / "runs"), std::vector<std::string>{"r1.md"});
}

// ---- Batched replace ----

// Every file below `folder` by its path relative to it, with its bytes: what a crash-free reader
// finds, temporary files included.
std::vector<std::pair<std::string, std::string>> tree_of(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    // Links to folders are not entered by default, so p/a.png is listed once and not again below
    // l. Names relative to the folder let the trees of two vaults be compared.
    if (entry.is_regular_file())
      files.emplace_back(fs::relative(entry.path(), folder).string(), read_file(entry.path()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// An answer as a vault-independent text: the root and the random part of a temporary name vary
// between two vaults that otherwise saw the same writes.
std::string comparable(const common::Result<void, std::string>& answer, const fs::path& root) {
  if (answer.ok()) return "ok";
  std::string text = answer.error();
  // Replaces each occurrence, since a rename error names both the temporary file and the target.
  // The loop ends because "<root>" does not contain the root's absolute path.
  for (std::size_t at = text.find(root.string()); at != std::string::npos; at = text.find(root.string())) {
    text.replace(at, root.string().size(), "<root>");
  }
  const std::size_t random = text.find(".facet-");
  // Cuts from ".facet-" up to ".tmp", so ".r1.md.facet-123.tmp" becomes ".r1.md.facet-<uuid>.tmp".
  // Only the first such name in the text is treated.
  if (random != std::string::npos) text.replace(random, text.find(".tmp", random) - random, ".facet-<uuid>");
  return text;
}

// The batch against the same records sent one call at a time to a vault of its own: each answer
// and every resulting byte must agree, and a failing record must not stop the ones after it.
TEST(FacetAtomicReplaceTextBatch, AnswersAsSingleWrites) {
  // The positions matter: expected[3] below is the record blocked by a folder, and the two writes
  // of a1.md must keep their order for the later one to win. Add new records at the end.
  const std::vector<ff::RecordWrite> records = {
      {".quorvantis/facet/assets/a1.md", "---\nasset: 1\n---\n"},
      {".quorvantis/facet/assets/a2.md", "---\nasset: 2\n---\n"},
      {"notes/n.md", "not a record"},                               // refused by the guard
      {".quorvantis/facet/runs/blocked.md", "x"},                   // a folder stands at the target
      {".quorvantis/facet/runs/r1.md", "run one"},                  // after the failing one
      {".quorvantis/facet/assets/a1.md", "---\nasset: 1b\n---\n"},  // the same record again: last wins
      {".quorvantis/facet/assets//a2.md", "a2 by another spelling"},
      {".quorvantis/facet/../vault.json", "{}"},
      {".quorvantis/facet/transactions/new/t1.md", "deep"},  // folders created on the way
      {"", "empty path"},
  };
  // Run on both vaults, so they start out alike and any difference at the end comes from the
  // writes.
  const auto prepare = [](const fs::path& root) {
    fs::create_directories(root / ".quorvantis" / "facet" / "runs" / "blocked.md");
    write_file(root / ".quorvantis" / "facet" / "assets" / "a2.md", "old a2");
  };

  Session single;
  prepare(single.v.root);
  std::vector<std::string> expected;
  for (const auto& record : records) {
    expected.push_back(comparable(ff::facet_atomic_replace_text(single.authorities, single.id,
                                                                record.vault_relative_path, record.utf8_contents),
                                  single.v.root));
  }

  // A second vault of its own, since records already written by the single calls could hide one
  // that the batch left out.
  Session batched;
  prepare(batched.v.root);
  auto answers = ff::facet_atomic_replace_text_batch(batched.authorities, batched.runtime, batched.id, records);
  ASSERT_TRUE(answers.ok()) << answers.error();
  // Asserted, not merely expected, because the loop below reads both lists by the same index.
  ASSERT_EQ(answers.value().size(), records.size());
  for (std::size_t record_idx = 0; record_idx < records.size(); ++record_idx) {
    SCOPED_TRACE(records[record_idx].vault_relative_path);
    // Answers come back in the order of the records, refused ones included, so a caller can match
    // them by position.
    EXPECT_EQ(comparable(answers.value()[record_idx], batched.v.root), expected[record_idx]);
  }
  // The failing record's own error, and the records around it written.
  EXPECT_EQ(expected[3].rfind("atomic replace <root>/.quorvantis/facet/runs/.blocked.md.facet-<uuid>.tmp -> ", 0),
            0u)
      << expected[3];
  EXPECT_EQ(read_file(batched.v.root / ".quorvantis/facet/runs/r1.md"), "run one");
  EXPECT_EQ(read_file(batched.v.root / ".quorvantis/facet/assets/a1.md"), "---\nasset: 1b\n---\n");
  // Compares names and bytes of all regular files in both vaults, which would also reveal a
  // temporary file that only one of the two ways leaves behind.
  EXPECT_EQ(tree_of(batched.v.root), tree_of(single.v.root));
}

// A batch that is too large, or whose session is not valid, fails as a whole with one error, in
// contrast to a bad record, which fails alone within its batch.
TEST(FacetAtomicReplaceTextBatch, RefusesWholeBatchesBeforeWriting) {
  Session s;
  // Each record gets a name of its own, b0.md, b1.md and so on, so the number of files written can
  // be compared with the number of records.
  const auto batch_of = [](std::size_t count) {
    std::vector<ff::RecordWrite> records;
    for (std::size_t record_idx = 0; record_idx < count; ++record_idx) {
      records.push_back({".quorvantis/facet/assets/b" + std::to_string(record_idx) + ".md", "b"});
    }
    return records;
  };
  struct Case {
    const char* name;
    std::string session;
    std::size_t count;
    std::string expected;
  };
  const Case cases[] = {
      {"one past the bound", s.id, ff::max_record_batch + 1, "FACET_MEDIA_BATCH_TOO_LARGE"},
      {"a session never opened", std::string(64, 'b'), 1, "FACET_VAULT_AUTHORITY_REVOKED"},
      {"not a session id", "x", 1, "FACET_VAULT_AUTHORITY_INVALID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = ff::facet_atomic_replace_text_batch(s.authorities, s.runtime, c.session, batch_of(c.count));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), c.expected);
    // Meaningful only while no batch has been written to this vault, so the refused cases have to
    // run before the full one below.
    EXPECT_FALSE(fs::exists(s.v.root / ".quorvantis"));
  }

  // The bound itself is a batch like any other; nothing is left but the records.
  auto full = ff::facet_atomic_replace_text_batch(s.authorities, s.runtime, s.id, batch_of(ff::max_record_batch));
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_TRUE(
      std::all_of(full.value().begin(), full.value().end(), [](const auto& answer) { return answer.ok(); }));
  // Equal to the bound on both sides: a lost record would make the count smaller, a leftover
  // temporary file larger.
  EXPECT_EQ(names_in(s.v.root / ".quorvantis" / "facet" / "assets").size(), ff::max_record_batch);
  // An empty batch is a success with no answers, not an error.
  EXPECT_TRUE(ff::facet_atomic_replace_text_batch(s.authorities, s.runtime, s.id, {}).value().empty());
}

// Decoding looks at the shape alone: "a" is accepted as a path here, although the guard would
// refuse to write there. Empty contents are allowed, the two keys may come in either order, and
// one bad record makes the whole list fail with its reason.
TEST(DecodeRecordWrites, Cases) {
  struct Case {
    const char* name;
    const char* json;
    std::optional<std::string> error;  // none: decodes
  };
  const Case cases[] = {
      {"empty list", "[]", std::nullopt},
      {"two records",
       R"([{"vaultRelativePath":"a","utf8Contents":""},{"utf8Contents":"x","vaultRelativePath":"b"}])",
       std::nullopt},
      {"not a list", R"({"vaultRelativePath":"a","utf8Contents":""})", "invalid type: map, expected a sequence"},
      {"not a record", R"(["a"])", "invalid type: string \"a\", expected struct RecordWrite"},
      {"missing contents", R"([{"vaultRelativePath":"a"}])", "missing field `utf8Contents`"},
      {"contents not text", R"([{"vaultRelativePath":"a","utf8Contents":1}])",
       "invalid type: integer `1`, expected a string"},
      {"a key twice", R"([{"vaultRelativePath":"a","vaultRelativePath":"b","utf8Contents":""}])",
       "duplicate field `vaultRelativePath`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = ff::decode_record_writes(common::json::parse(c.json).value());
    if (c.error) {
      ASSERT_FALSE(decoded.ok());
      EXPECT_EQ(decoded.error(), *c.error);
    } else {
      EXPECT_TRUE(decoded.ok()) << decoded.error();
    }
  }
  auto two = ff::decode_record_writes(
      common::json::parse(
          R"([{"vaultRelativePath":"a","utf8Contents":"1"},{"vaultRelativePath":"b","utf8Contents":"2"}])")
          .value());
  ASSERT_TRUE(two.ok());
  // The table above checks only whether decoding succeeds, so this shows that each text lands in
  // its own member and that the order of the list is kept.
  EXPECT_EQ(two.value()[1].vault_relative_path, "b");
  EXPECT_EQ(two.value()[1].utf8_contents, "2");
}

// A bare name has no parent part and is refused, not taken to mean the working folder. The error
// for a missing folder names that folder and not the path that was passed in.
TEST(SyncParent, Errors) {
  EXPECT_EQ(ff::sync_parent("name").error(), "name has no parent");
  EXPECT_EQ(ff::sync_parent("/nowhere-at-all/x").error(),
            "sync directory /nowhere-at-all: No such file or directory");
  test_support::TempDir dir;
  // The file x is not created: only its folder is opened and synced, so the path itself need not
  // exist.
  EXPECT_TRUE(ff::sync_parent(dir / "x").ok());
}

}  // namespace
