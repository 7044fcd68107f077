/*
 * Runs vault identity, local claims, atomic JSON writing, and the index and cache directories
 * against real temporary folders. Resolving a folder reads or creates `.quorvantis/vault.json`
 * inside it and compares it with a claim, `.vault-root.json`, kept under the data root in a folder
 * named after the id. The claim records the vault's path, and comparing the two tells a settled
 * vault from a moved or copied one. Index and cache directories are then placed by the resulting
 * id. Many cases resolve once, change files on disk, resolve again, and check the id, the error
 * text, its public code and what stayed untouched.
 */
#include "vault/vault_storage.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include "common/ids.hpp"
#include "support/temp_dir.hpp"
#include "vault/vault_internal.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using vault_storage::LocalIndexKind;

// A test home: a data root and whatever vault folders a case makes.
struct Device {
  TempDir root;
  // Must stay declared after root, because members are initialized in declaration order and this
  // one is built from it. The folder is not created here, so the first resolution has to cope with
  // a missing data root.
  fs::path data = root / "data";
  // Creates the folder as well as naming it; asking for the same name again returns the existing
  // folder.
  fs::path vault(std::string_view name) const {
    fs::path folder = root / "places" / name;
    fs::create_directories(folder);
    return folder;
  }
  // Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
  // On failure the test is marked failed and carries on with an empty id.
  std::string resolve_id(const fs::path& folder) const {
    auto identity = vault_storage::resolve_claimed_vault_identity(folder, data);
    EXPECT_TRUE(identity.ok()) << (identity.ok() ? "" : identity.error());
    return identity.ok() ? identity.value().vault_id : std::string();
  }
  fs::path claim(std::string_view id) const { return vault_storage::claim_file_path(data, id); }
};

// Reproduces the file byte for byte, with its indentation and final newline, since cases compare
// whole files with it. The defaults form the accepted schema and version; passing others builds
// files that must be refused.
std::string identity_text(std::string_view id, std::string_view schema = "quorvantis.vault", int version = 1) {
  return "{\n  \"schema\": \"" + std::string(schema) + "\",\n  \"schema_version\": " + std::to_string(version) +
         ",\n  \"vault_id\": \"" + std::string(id) + "\"\n}\n";
}

// The path is inserted without JSON escaping, so this only suits paths free of quotes, backslashes
// and control characters.
std::string claim_text(std::string_view id, const fs::path& path,
                       std::string_view schema = "quorvantis.local-vault-claim.v1") {
  return "{\n  \"schema\": \"" + std::string(schema) + "\",\n  \"vault_id\": \"" + std::string(id) +
         "\",\n  \"vault_path\": \"" + path.string() + "\"\n}\n";
}

// Detects a rewrite that leaves the same bytes: a file published by renaming a temporary over the
// old one has a new inode. A failed stat gives 0, so use it on files known to exist.
ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared
  // with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(VaultIdentity, NewFolderGetsItsFileAndClaimAndASecondCallWritesNothing) {
  Device device;
  const fs::path vault = device.vault("Notes");
  const std::string id = device.resolve_id(vault);
  auto parsed = common::ids::parse_uuid(id);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(common::ids::uuid_version(*parsed), 4);
  // Parsing and formatting again must give the same text, which shows that a generated id is
  // already stored in the formatter's own form.
  EXPECT_EQ(common::ids::format_uuid(*parsed), id);

  const fs::path identity_file = vault / ".quorvantis" / "vault.json";
  EXPECT_EQ(read_file(identity_file), identity_text(id));
  // The claim holds the canonical path, so the expected text has to be canonical too in case the
  // temporary folder is itself reached through a link.
  EXPECT_EQ(read_file(device.claim(id)), claim_text(id, fs::canonical(vault)));
  // Comparing the full listing, not just looking for the file, also catches a temporary file left
  // behind.
  EXPECT_EQ(names_in(vault / ".quorvantis"), std::vector<std::string>{"vault.json"});
  EXPECT_EQ(names_in(device.data / "vaults" / id), std::vector<std::string>{".vault-root.json"});

  // Equal contents could hide a needless rewrite, so the second call is checked by inode as well.
  const ino_t identity_inode = inode_of(identity_file);
  const ino_t claim_inode = inode_of(device.claim(id));
  EXPECT_EQ(device.resolve_id(vault), id);
  EXPECT_EQ(inode_of(identity_file), identity_inode);
  EXPECT_EQ(inode_of(device.claim(id)), claim_inode);
  // The lock file lies beside the id folders and remains after the call; anything listing `vaults`
  // will meet it.
  EXPECT_TRUE(fs::is_regular_file(device.data / "vaults" / ".vault-identity-claim.lock"));
}

TEST(VaultIdentity, TheSameFolderThroughALinkIsTheSameVault) {
  Device device;
  const fs::path vault = device.vault("Notes");
  const std::string id = device.resolve_id(vault);
  const ino_t claim_inode = inode_of(device.claim(id));
  // The link leads to the same canonical path that the claim records. Compared as spelled, the
  // paths would differ while the recorded place still exists, and the folder would be taken for a
  // copy and given a new id.
  fs::create_directory_symlink(vault, device.root / "link");
  EXPECT_EQ(device.resolve_id(device.root / "link"), id);
  EXPECT_EQ(inode_of(device.claim(id)), claim_inode);
}

TEST(VaultIdentity, AMovedVaultKeepsItsIdAndItsLocalDirectories) {
  Device device;
  const fs::path before = device.vault("Old");
  const std::string id = device.resolve_id(before);
  auto index_dir = vault_storage::local_index_dir(before, device.data, LocalIndexKind::search_index);
  ASSERT_TRUE(index_dir.ok());
  // Stands for index data that would have to be rebuilt if the move led to a different directory.
  write_file(index_dir.value() / "segment", "kept");

  const fs::path after = device.root / "places" / "New";
  // The rename carries `.quorvantis` along and leaves the recorded path missing, which is what
  // makes this a move: the id stays and only the claim is rewritten.
  fs::rename(before, after);
  EXPECT_EQ(device.resolve_id(after), id);
  EXPECT_EQ(read_file(device.claim(id)), claim_text(id, fs::canonical(after)));
  auto moved_dir = vault_storage::local_index_dir(after, device.data, LocalIndexKind::search_index);
  ASSERT_TRUE(moved_dir.ok());
  // The directory depends on the id and not on where the vault lies, so it is the same path as
  // before.
  EXPECT_EQ(moved_dir.value(), index_dir.value());
  EXPECT_EQ(read_file(moved_dir.value() / "segment"), "kept");
}

TEST(VaultIdentity, ACopyGetsANewIdAndTheOriginalKeepsItsOwn) {
  Device device;
  const fs::path original = device.vault("Original");
  const std::string id = device.resolve_id(original);
  const std::string original_claim = read_file(device.claim(id));
  const fs::path copy = device.vault("Copy");
  // Duplicates the id while the original is still at its recorded path. Two live folders must not
  // share one id, or they would share index directories, so the newcomer gets a fresh id and a
  // claim of its own.
  fs::copy(original / ".quorvantis", copy / ".quorvantis", fs::copy_options::recursive);

  const std::string copy_id = device.resolve_id(copy);
  EXPECT_NE(copy_id, id);
  EXPECT_EQ(read_file(copy / ".quorvantis" / "vault.json"), identity_text(copy_id));
  EXPECT_EQ(read_file(device.claim(copy_id)), claim_text(copy_id, fs::canonical(copy)));
  EXPECT_EQ(read_file(device.claim(id)), original_claim);
  // Resolving the copy first must not disturb the original, which still matches its own claim.
  EXPECT_EQ(device.resolve_id(original), id);
  auto original_dir = vault_storage::local_index_dir(original, device.data, LocalIndexKind::embeddings);
  auto copy_dir = vault_storage::local_index_dir(copy, device.data, LocalIndexKind::embeddings);
  ASSERT_TRUE(original_dir.ok() && copy_dir.ok());
  EXPECT_NE(original_dir.value(), copy_dir.value());
}

// Whether the place a claim recorded counts as gone decides between a move and a copy; only
// "does not exist" may count as gone.
TEST(VaultIdentity, OnlyAMissingRecordedPlaceCountsAsMoved) {
  // The refused outcome is for a place that could not be examined. Neither answer is justified
  // then: keeping the id might share it with a live vault, and a new one might cut a moved vault
  // off from its indexes.
  enum class Outcome { moved, copy, refused };
  struct Case {
    const char* name;
    std::string recorded;  // relative to the device root
    Outcome outcome;
  };
  Device device;
  // The two links point at each other, so looking up anything below either of them fails with too
  // many levels of links, which is a different error from a missing path.
  fs::create_directory_symlink(device.root / "loop-b", device.root / "loop-a");
  fs::create_directory_symlink(device.root / "loop-a", device.root / "loop-b");
  // A path below a regular file fails because a parent is not a folder. Nothing can exist there,
  // so it counts as gone.
  write_file(device.root / "plain-file", "x");
  device.vault("Elsewhere");
  const Case cases[] = {
      {"does not exist", "gone/Vault", Outcome::moved},
      {"a file where a folder was", "plain-file/Vault", Outcome::moved},
      {"still there", "places/Elsewhere", Outcome::copy},
      {"a loop of links cannot be examined", "loop-a/Vault", Outcome::refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path vault = device.vault(c.name);
    const std::string id = device.resolve_id(vault);
    // Replaces the claim just written with one that names the case's place, so the next resolution
    // finds a path other than the vault's own and has to judge it.
    write_file(device.claim(id), claim_text(id, device.root / c.recorded));
    const std::string claim_before = read_file(device.claim(id));
    auto identity = vault_storage::resolve_claimed_vault_identity(vault, device.data);
    switch (c.outcome) {
      case Outcome::moved:
        ASSERT_TRUE(identity.ok());
        EXPECT_EQ(identity.value().vault_id, id);
        EXPECT_EQ(read_file(device.claim(id)), claim_text(id, fs::canonical(vault)));
        break;
      case Outcome::copy:
        ASSERT_TRUE(identity.ok());
        EXPECT_NE(identity.value().vault_id, id);
        // The old claim belongs to the folder still at the recorded place, so a copy must leave it
        // alone.
        EXPECT_EQ(read_file(device.claim(id)), claim_before);
        break;
      case Outcome::refused:
        ASSERT_FALSE(identity.ok());
        EXPECT_EQ(identity.error(), "Failed to examine recorded vault path " +
                                        (device.root / c.recorded).string() +
                                        ": Too many levels of symbolic links");
        // A failed examination says nothing about the files' contents, so it maps to the general
        // code and not to a malformed one.
        EXPECT_EQ(vault_storage::public_settings_vault_identity_error(identity.error()), "identity-io-failed");
        // Refusal comes before any write: both the identity and the claim are as they were.
        EXPECT_EQ(read_file(vault / ".quorvantis" / "vault.json"), identity_text(id));
        EXPECT_EQ(read_file(device.claim(id)), claim_before);
        break;
    }
  }
}

// Paths travel as JSON text: bytes that are not UTF-8 become U+FFFD, one per maximal ill-formed
// sequence, as the page's decoder would show them.
TEST(LossyUtf8, EachIllFormedSequenceBecomesOneReplacement) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // E2 82 is a proper start of a three-byte character, so the cut pair counts as one sequence and
  // gives one replacement. ED may only be followed by 80 to 9F, so ED A0 is no valid start and the
  // surrogate's three bytes are replaced one by one. C0 never starts a valid character, so C0 AF
  // gives two.
  const Case cases[] = {
      {"plain", "/v/Notes", "/v/Notes"},
      {"four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"latin-1 byte", "caf\xE9", "caf" + fffd},
      {"cut short at the end", "a\xE2\x82", "a" + fffd},
      {"cut short before ASCII", "\xE2\x82z", fffd + "z"},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"overlong", "\xC0\xAF", fffd + fffd},
      {"stray continuation", "\x80x", fffd + "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vault_internal::lossy_utf8(c.bytes), c.text);
    // Text is valid exactly when the conversion leaves it unchanged, since each ill-formed
    // sequence is replaced by different bytes.
    EXPECT_EQ(vault_internal::is_valid_utf8(c.bytes), c.bytes == c.text);
  }
}

TEST(VaultIdentity, AFolderNameThatIsNotUtf8IsClaimedAsTextAndStaysSettled) {
  Device device;
  // E9 alone is a Latin-1 byte and not valid UTF-8, but Linux file systems commonly accept it in a
  // name.
  const fs::path vault = device.vault("caf\xE9");
  const std::string id = device.resolve_id(vault);
  const std::string claim = read_file(device.claim(id));
  // Searches for the converted name instead of using claim_text, which would insert the raw byte.
  // The closing quote in the pattern pins the name to the end of the recorded path.
  EXPECT_NE(claim.find("caf\xEF\xBF\xBD\""), std::string::npos) << claim;
  const ino_t claim_inode = inode_of(device.claim(id));
  // The recorded text no longer equals the real path, and no folder of that name exists. The
  // comparison must therefore be made on converted text; with the raw path, each call would see a
  // move and rewrite the claim, which the inode check below rules out.
  EXPECT_EQ(device.resolve_id(vault), id);
  EXPECT_EQ(inode_of(device.claim(id)), claim_inode);
}

TEST(VaultIdentity, EveryStandardUuidFormIsKeptExactlyAsStored) {
  Device device;
  int vault_idx = 0;
  // The id is kept as text: upper case, braces, the urn prefix, missing hyphens and another UUID
  // version all survive. The claim's folder is named after that text, so tidying an id would point
  // the vault at a different folder. The five values differ, so no vault meets another's claim on
  // this shared device.
  for (const char* id : {"67E55044-10B1-426F-9247-BB680E5FE0C8", "{67e55044-10b1-426f-9247-bb680e5fe0c9}",
                         "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0ca", "67e5504410b1426f9247bb680e5fe0cb",
                         "6ba7b810-9dad-11d1-80b4-00c04fd430c8"}) {
    SCOPED_TRACE(id);
    const fs::path vault = device.vault("v" + std::to_string(++vault_idx));
    write_file(vault / ".quorvantis" / "vault.json", identity_text(id));
    EXPECT_EQ(device.resolve_id(vault), id);
    EXPECT_EQ(read_file(device.claim(id)), claim_text(id, fs::canonical(vault)));
  }
}

// A damaged identity file is never replaced: every case fails and leaves the file as it was.
TEST(VaultIdentity, DamagedIdentityFilesAreRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // "{}" stands for the identity file's path
  };
  const std::string good = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // The messages show the stages of the check. Text that does not fit the expected shape is
  // malformed, including a repeated key or a version given as the string "1", which is not
  // converted. A well-shaped file with another schema or version is unsupported, and the schema
  // comparison minds case. A bad id has a message of its own.
  const Case cases[] = {
      {"newer version", identity_text(good, "quorvantis.vault", 2),
       "Unsupported vault identity at {}: schema=quorvantis.vault version=2"},
      {"other schema", identity_text(good, "quorvantis.Vault"),
       "Unsupported vault identity at {}: schema=quorvantis.Vault version=1"},
      {"not a uuid", identity_text("not-a-uuid"),
       "Invalid vault_id in {} (refusing to overwrite shared identity): expected a UUID in hyphenated, simple, "
       "braced or urn:uuid: form, found `not-a-uuid`"},
      {"key given twice",
       R"({"schema":"quorvantis.vault","schema_version":1,"vault_id":")" + good + R"(","schema":"x"})",
       "Malformed vault identity {} (refusing automatic replacement): duplicate field `schema`"},
      {"missing key", R"({"schema":"quorvantis.vault","vault_id":")" + good + "\"}",
       "Malformed vault identity {} (refusing automatic replacement): missing field `schema_version`"},
      {"wrong type", R"({"schema":"quorvantis.vault","schema_version":"1","vault_id":")" + good + "\"}",
       "Malformed vault identity {} (refusing automatic replacement): invalid type: string \"1\", expected u32"},
      {"not an object", "[]",
       "Malformed vault identity {} (refusing automatic replacement): invalid type: sequence, expected struct "
       "VaultIdentity"},
  };
  Device device;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path vault = device.vault(c.name);
    const fs::path file = vault / ".quorvantis" / "vault.json";
    write_file(file, c.text);
    auto identity = vault_storage::resolve_claimed_vault_identity(vault, device.data);
    ASSERT_FALSE(identity.ok());
    std::string expected = c.message;
    // The 2 is the length of the "{}" placeholder, which each message holds once.
    expected.replace(expected.find("{}"), 2, file.string());
    EXPECT_EQ(identity.error(), expected);
    // The message for a bad id contains none of the phrases that select the malformed code, so it
    // falls through to the general one.
    const bool is_uuid_case = std::string_view(c.name) == "not a uuid";
    EXPECT_EQ(vault_storage::public_settings_vault_identity_error(identity.error()),
              is_uuid_case ? "identity-io-failed" : "malformed-vault-identity");
    EXPECT_EQ(read_file(file), c.text);
  }
}

// Control-file rules: no final link, regular files only, a size cap.
TEST(VaultIdentity, IdentityAndClaimFilesAreReadAsControlFiles) {
  Device device;
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // The link's target is a perfectly good identity file, so only the link itself can be the reason
  // for refusing it.
  write_file(device.root / "elsewhere.json", identity_text(id));

  const fs::path linked = device.vault("linked");
  fs::create_directories(linked / ".quorvantis");
  fs::create_symlink(device.root / "elsewhere.json", linked / ".quorvantis" / "vault.json");
  auto through_link = vault_storage::resolve_claimed_vault_identity(linked, device.data);
  ASSERT_FALSE(through_link.ok());
  EXPECT_EQ(through_link.error(), "Failed to read vault identity " +
                                      (linked / ".quorvantis" / "vault.json").string() + ": is a symbolic link");
  // A write that renames a new file into place would have turned the link into a regular file, so
  // this shows that nothing was written.
  EXPECT_TRUE(fs::is_symlink(linked / ".quorvantis" / "vault.json"));

  const fs::path dangling = device.vault("dangling");
  fs::create_directories(dangling / ".quorvantis");
  // A check that follows links would report this file as missing, and a missing identity leads to
  // creating one. The link itself has to be noticed first.
  fs::create_symlink(device.root / "nothing-here", dangling / ".quorvantis" / "vault.json");
  EXPECT_FALSE(vault_storage::resolve_claimed_vault_identity(dangling, device.data).ok());
  EXPECT_TRUE(fs::is_symlink(dangling / ".quorvantis" / "vault.json"));

  const fs::path huge = device.vault("huge");
  std::string padded = identity_text(id);
  // Spaces after the opening brace keep the JSON valid, and adding the full limit to the original
  // text puts the file over it. Size alone is then the cause of the refusal.
  padded.insert(1, std::string(vault_storage::max_identity_file_bytes, ' '));
  write_file(huge / ".quorvantis" / "vault.json", padded);
  auto too_large = vault_storage::resolve_claimed_vault_identity(huge, device.data);
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error(), "Failed to read vault identity " + (huge / ".quorvantis" / "vault.json").string() +
                                   ": larger than 65536 bytes");

  const fs::path claimed = device.vault("claimed");
  write_file(claimed / ".quorvantis" / "vault.json", identity_text(id));
  // No resolution has run for this id with success, so the claim's folder has to be made by hand
  // before the link can be placed in it.
  fs::create_directories(device.claim(id).parent_path());
  fs::create_symlink(device.root / "elsewhere.json", device.claim(id));
  auto claim_link = vault_storage::resolve_claimed_vault_identity(claimed, device.data);
  ASSERT_FALSE(claim_link.ok());
  EXPECT_EQ(claim_link.error(),
            "Failed to read local vault claim " + device.claim(id).string() + ": is a symbolic link");
  EXPECT_EQ(vault_storage::public_settings_vault_identity_error(claim_link.error()), "malformed-local-claim");
  EXPECT_TRUE(fs::is_symlink(device.claim(id)));
}

TEST(VaultIdentity, DamagedClaimsAreRefusedAndLeftAlone) {
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // Differs from the first id only in its last digit, so the claim is well formed but belongs to
  // another vault.
  const std::string other = "67e55044-10b1-426f-9247-bb680e5fe0c9";
  struct Case {
    const char* name;
    std::string text;
    bool invalid;        // "Invalid local vault claim at {}" rather than malformed
    std::string reason;  // for malformed claims
  };
  Device device;
  // The first two claims name a folder that exists. Had the recorded path been weighed before the
  // id and schema, they would have looked like copies and given a new id instead of an error.
  const Case cases[] = {
      {"another id", claim_text(other, device.root.path()), true, ""},
      {"another schema", claim_text(id, device.root.path(), "quorvantis.local-vault-claim.v2"), true, ""},
      {"missing path", R"({"schema":"quorvantis.local-vault-claim.v1","vault_id":")" + id + "\"}", false,
       "missing field `vault_path`"},
      {"path given twice",
       R"({"schema":"quorvantis.local-vault-claim.v1","vault_id":")" + id +
           R"(","vault_path":"/a","vault_path":"/b"})",
       false, "duplicate field `vault_path`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path vault = device.vault(c.name);
    write_file(vault / ".quorvantis" / "vault.json", identity_text(id));
    // All cases share one id and thus one claim path, so each overwrites the claim of the case
    // before; the vault folder is new each time.
    write_file(device.claim(id), c.text);
    auto identity = vault_storage::resolve_claimed_vault_identity(vault, device.data);
    ASSERT_FALSE(identity.ok());
    EXPECT_EQ(identity.error(), c.invalid ? "Invalid local vault claim at " + device.claim(id).string()
                                          : "Malformed local vault claim " + device.claim(id).string() +
                                                " (refusing index reuse): " + c.reason);
    EXPECT_EQ(vault_storage::public_settings_vault_identity_error(identity.error()), "malformed-local-claim");
    // Overwriting a damaged claim could tie existing indexes to the wrong vault, so both files
    // must keep their bytes.
    EXPECT_EQ(read_file(device.claim(id)), c.text);
    EXPECT_EQ(read_file(vault / ".quorvantis" / "vault.json"), identity_text(id));
  }
}

TEST(VaultIdentity, OnlyAnAbsoluteFolderIsAVault) {
  Device device;
  write_file(device.root / "a-file", "x");
  // A file, a missing folder and a relative path get the same message, with the path spelled as
  // the caller gave it.
  for (const fs::path& path : {device.root / "a-file", device.root / "missing", fs::path("relative/folder")}) {
    SCOPED_TRACE(path.string());
    auto identity = vault_storage::resolve_claimed_vault_identity(path, device.data);
    ASSERT_FALSE(identity.ok());
    EXPECT_EQ(identity.error(), "Vault root is not a directory: " + path.string());
    EXPECT_EQ(vault_storage::public_settings_vault_identity_error(identity.error()), "invalid-vault-root");
  }
  // This sibling would appear if the control folder's name were added to the path as text and not
  // joined as a component.
  EXPECT_FALSE(fs::exists(device.root / "a-file.quorvantis"));
}

TEST(VaultIdentity, LockAndDataFolderFailuresHaveTheirCodes) {
  Device device;
  const fs::path vault = device.vault("Notes");
  // A folder in the lock file's place makes taking the lock fail without any need for a second
  // process.
  fs::create_directories(device.data / "vaults" / ".vault-identity-claim.lock");
  auto locked = vault_storage::resolve_claimed_vault_identity(vault, device.data);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), "VAULT_IDENTITY_LOCK_FAILED");
  EXPECT_EQ(vault_storage::public_settings_vault_identity_error(locked.error()), "identity-lock-failed");

  Device blocked;
  // A regular file named `vaults` keeps the folder for claims and the lock from being created,
  // which is reported separately from a failed lock.
  write_file(blocked.data / "vaults", "not a folder");
  auto io = vault_storage::resolve_claimed_vault_identity(blocked.vault("Notes"), blocked.data);
  ASSERT_FALSE(io.ok());
  EXPECT_EQ(io.error(), "VAULT_IDENTITY_IO_FAILED");
  EXPECT_EQ(vault_storage::public_settings_vault_identity_error(io.error()), "identity-io-failed");
  // Looks back at the first device's vault: the lock is needed before anything is written, so the
  // failed attempt left no control folder in it.
  EXPECT_FALSE(fs::exists(vault / ".quorvantis"));
}

TEST(VaultIdentity, PublicCodesFollowTheFirstMatchingRule) {
  struct Case {
    const char* message;
    const char* code;
  };
  // The fixed codes must match the whole message, so one trailing space sends the lock error to
  // the general code. The other rules look for phrases in the text and mind case: "not a
  // directory" matches inside a path, while the system's "Not a directory" does not.
  const Case cases[] = {
      {"VAULT_IDENTITY_LOCK_FAILED", "identity-lock-failed"},
      {"VAULT_IDENTITY_LOCK_FAILED ", "identity-io-failed"},
      {"VAULT_IDENTITY_IO_FAILED", "identity-io-failed"},
      {"Vault root is not a directory: /v", "invalid-vault-root"},
      {"Failed to read vault identity /v/.quorvantis/vault.json: x", "malformed-vault-identity"},
      {"Failed to publish vault identity /a -> /b: x", "malformed-vault-identity"},
      {"Vault identity is odd", "malformed-vault-identity"},
      {"Invalid local vault claim at /d/vaults/x/.vault-root.json", "malformed-local-claim"},
      {"Local vault claim is odd", "malformed-local-claim"},
      {"Invalid vault_id in /v/.quorvantis/vault.json (refusing to overwrite shared identity): x",
       "identity-io-failed"},
      {"Failed to canonicalize vault /v: x", "identity-io-failed"},
      {"Failed to sync /v/.quorvantis: x", "identity-io-failed"},
      // The path is part of the text, so a folder's name can decide the code.
      {"Failed to create /not a directory/x: y", "invalid-vault-root"},
      {"Failed to create /x: Not a directory", "identity-io-failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(vault_storage::public_settings_vault_identity_error(c.message), c.code);
  }
}

TEST(VaultIdentity, ConcurrentResolutionsOfANewFolderAgree) {
  Device device;
  const fs::path vault = device.vault("Notes");
  // Sized before the threads start, so each one writes its own element without a lock and the
  // vector never reallocates under them.
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (std::size_t thread_idx = 0; thread_idx < ids.size(); ++thread_idx) {
    // The index is captured by value, because the loop variable changes while the threads run.
    threads.emplace_back([&, thread_idx] {
      auto identity = vault_storage::resolve_claimed_vault_identity(vault, device.data);
      if (identity.ok()) ids[thread_idx] = identity.value().vault_id;
    });
  }
  for (auto& thread : threads) thread.join();
  // A thread that failed leaves its string empty. One distinct value that is also not empty
  // therefore means that all eight calls succeeded with the same id.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
  EXPECT_FALSE(ids.front().empty());
  // A thread that lost the race and had still claimed an id of its own would show up here as a
  // third entry.
  EXPECT_EQ(names_in(device.data / "vaults").size(), 2u);  // the lock file and one identity
}

TEST(WriteJsonAtomically, PublishesWholeFilesAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir / "deep" / "folder" / "claim.json";
  // Neither parent folder exists yet, so the writer has to create both; the second call then has
  // to replace an existing file.
  ASSERT_TRUE(vault_storage::write_json_atomically(target, "{\"a\": 1}\n").ok());
  ASSERT_TRUE(vault_storage::write_json_atomically(target, "{\"a\": 2}\n").ok());
  EXPECT_EQ(read_file(target), "{\"a\": 2}\n");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"claim.json"});

  // A bare file name has an empty parent path. It is refused instead of being written to whatever
  // the working directory happens to be.
  auto no_parent = vault_storage::write_json_atomically("claim.json", "{}");
  ASSERT_FALSE(no_parent.ok());
  EXPECT_EQ(no_parent.error(), "JSON target has no parent: claim.json");

  write_file(dir / "blocker", "x");
  auto blocked = vault_storage::write_json_atomically(dir / "blocker" / "claim.json", "{}");
  ASSERT_FALSE(blocked.ok());
  // Only the start is compared, because the rest is the system's own error text.
  EXPECT_EQ(blocked.error().rfind("Failed to create " + (dir / "blocker").string() + ": ", 0), 0u)
      << blocked.error();
}

TEST(LocalIndexDir, EachKindHasItsFolderBesideTheClaim) {
  struct Case {
    LocalIndexKind kind;
    const char* name;
  };
  // These names are part of the layout on disk: changing one would leave the indexes already built
  // under the old name unused.
  const Case cases[] = {{LocalIndexKind::embeddings, "embeddings"},
                        {LocalIndexKind::search_index, "search-index"},
                        {LocalIndexKind::crystal_index, "crystal-index"},
                        {LocalIndexKind::isotope_index, "isotope-index"},
                        {LocalIndexKind::facet_catalog, "facet-catalog"}};
  Device device;
  const fs::path vault = device.vault("Notes");
  const std::string id = device.resolve_id(vault);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = vault_storage::local_index_dir(vault, device.data, c.kind);
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(dir.value(), device.data / "vaults" / id / c.name);
    EXPECT_TRUE(fs::is_directory(dir.value()));
    // Created again when deleted.
    fs::remove_all(dir.value());
    // The identity and claim already exist by now, so creating the directory cannot depend on the
    // vault being new.
    ASSERT_TRUE(vault_storage::local_index_dir(vault, device.data, c.kind).ok());
    EXPECT_TRUE(fs::is_directory(dir.value()));
  }
}

TEST(LocalIndexDir, TheFacetCatalogIsPrivateAndExcludedFromBackupsOnEveryOpen) {
  Device device;
  const fs::path vault = device.vault("Notes");
  auto dir = vault_storage::local_index_dir(vault, device.data, LocalIndexKind::facet_catalog);
  ASSERT_TRUE(dir.ok());
  // Opens the directory to everybody, so that the next call has to tighten an existing folder and
  // cannot rely on the mode set at creation.
  fs::permissions(dir.value(), fs::perms::all);
  ASSERT_TRUE(vault_storage::local_index_dir(vault, device.data, LocalIndexKind::facet_catalog).ok());
  // The mask keeps the nine permission bits and drops special ones such as set-group-id, which a
  // folder may inherit from its parent.
  EXPECT_EQ(fs::status(dir.value()).permissions() & fs::perms::all, fs::perms::owner_all);

  char value[64] = {};
  // getxattr expects a C string, so the attribute name must be backed by null-terminated text. The
  // value it returns has no terminator, which is why the length is used to build the string below.
  const ssize_t length =
      ::getxattr(dir.value().c_str(), vault_storage::backup_exclusion_attribute.data(), value, sizeof value);
  // Best effort: a file system without user attributes has none, and that is not a failure.
  if (length >= 0) {
    EXPECT_EQ(std::string(value, static_cast<std::size_t>(length)), "com.apple.backupd");
  }
  // Backup tools recognize a cache folder by this exact first line, so it must be at the very
  // start; the text after it is free.
  EXPECT_EQ(read_file(dir.value() / "CACHEDIR.TAG").rfind("Signature: 8a477f597d28d172789f06886806bc55\n", 0), 0u);

  // The tag is tied to the kind: an ordinary index directory gets none and remains visible to
  // backups.
  auto plain = vault_storage::local_index_dir(vault, device.data, LocalIndexKind::search_index);
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(fs::exists(plain.value() / "CACHEDIR.TAG"));
}

TEST(LocalIndexDir, FailuresKeepTheirTexts) {
  Device device;
  write_file(device.root / "a-file", "x");
  auto not_vault = vault_storage::local_index_dir(device.root / "a-file", device.data, LocalIndexKind::embeddings);
  ASSERT_FALSE(not_vault.ok());
  EXPECT_EQ(not_vault.error(), "Vault root is not a directory: " + (device.root / "a-file").string());

  const fs::path vault = device.vault("Notes");
  const std::string id = device.resolve_id(vault);
  // A regular file already holds the directory's name. It must be reported and not removed to make
  // room.
  write_file(device.data / "vaults" / id / "crystal-index", "occupied");
  auto occupied = vault_storage::local_index_dir(vault, device.data, LocalIndexKind::crystal_index);
  ASSERT_FALSE(occupied.ok());
  EXPECT_EQ(occupied.error().rfind("Failed to create local index directory " +
                                       (device.data / "vaults" / id / "crystal-index").string() + ": ",
                                   0),
            0u)
      << occupied.error();

  // These helpers answer with a fixed code and no path or system text, unlike the messages above.
  EXPECT_EQ(vault_storage::set_private_directory_permissions(device.root / "missing").error(),
            "FACET_CATALOG_PERMISSION_FAILED");
  // The explicit length 8 keeps the zero byte and the "b" after it; without it the string would
  // end at "/tmp/a". A system call would stop at the zero too and act on that other path, so the
  // whole path has to be refused.
  const fs::path with_zero(std::string("/tmp/a\0b", 8));
  EXPECT_EQ(vault_storage::exclude_directory_from_apple_backup(with_zero).error(),
            "FACET_CATALOG_BACKUP_EXCLUSION_FAILED");
  // A regular file cannot hold a tag file, so the exclusion fails here although the path exists.
  EXPECT_EQ(vault_storage::exclude_directory_from_apple_backup(device.root / "a-file").error(),
            "FACET_CATALOG_BACKUP_EXCLUSION_FAILED");
}

TEST(FacetMediaCacheDirectory, OwnerOnlyFoldersUnderTheCacheRoot) {
  Device device;
  const fs::path vault = device.vault("Notes");
  const fs::path cache = device.root / "cache";
  // Called before anything has resolved this vault, so it has to establish the identity itself;
  // resolving afterwards must give the same id.
  auto media = vault_storage::facet_media_cache_directory(vault, device.data, cache);
  ASSERT_TRUE(media.ok()) << media.error();
  const std::string id = device.resolve_id(vault);
  EXPECT_EQ(media.value().vault_id, id);
  EXPECT_EQ(media.value().cache_root, cache / "facet-media");
  EXPECT_EQ(media.value().scope_dir, cache / "facet-media" / "vaults" / id);
  // The levels in between are checked too, since a folder left open above the vault's own would
  // let other users list the vault ids.
  for (const fs::path& folder :
       {cache / "facet-media", cache / "facet-media" / "vaults", media.value().scope_dir}) {
    SCOPED_TRACE(folder.string());
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  EXPECT_TRUE(fs::exists(cache / "facet-media" / "CACHEDIR.TAG"));

  write_file(device.root / "a-file", "x");
  auto not_vault = vault_storage::facet_media_cache_directory(device.root / "a-file", device.data, cache);
  ASSERT_FALSE(not_vault.ok());
  // Trouble with the vault keeps its full message, whereas trouble with the cache below is reduced
  // to a fixed code.
  EXPECT_EQ(not_vault.error(), "Vault root is not a directory: " + (device.root / "a-file").string());

  write_file(device.root / "cache-file", "x");
  // The cache root is a regular file here, so no folder can be created beneath it even though the
  // vault itself is fine.
  auto unusable = vault_storage::facet_media_cache_directory(vault, device.data, device.root / "cache-file");
  ASSERT_FALSE(unusable.ok());
  EXPECT_EQ(unusable.error(), "FACET_MEDIA_CACHE_UNAVAILABLE");
}

}  // namespace
