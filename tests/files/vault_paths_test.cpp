// Path rules, namespaces and revision tokens: the rules every vault file operation shares.
#include "files/vault_paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;
using vault_capabilities::Components;
using vault_capabilities::VaultCapabilityError;

// These messages are compared as whole strings, so a change of wording in the path rules fails the
// tests that expect it.
const std::string not_normalized = "Path must be a normalized Vault-relative POSIX path.";
const std::string bad_component = "Path contains an invalid component.";
const std::string not_nfc = "Path must use Unicode NFC normalization.";
// Both constants show the same letter, but the composed form is two bytes and the decomposed form
// three. Comparing raw bytes would treat them as different names.
const std::string e_acute_nfc = "\xC3\xA9";   // U+00E9
const std::string e_acute_nfd = "e\xCC\x81";  // e + U+0301

// "ok:" + components joined by "|", or the error message.
template <typename T>
std::string outcome_of(const vault_capabilities::Outcome<T>& outcome) {
  // A refusal carries no "ok:" prefix, so an error text cannot pass for a list of components.
  if (!outcome.ok()) return outcome.error().message;
  std::string text = "ok:";
  // The separator goes in front of every component except the first, so {"notes", "day", "a.md"}
  // becomes "ok:notes|day|a.md". An empty list, which stands for the root, stays a bare "ok:".
  for (std::size_t idx = 0; idx < outcome.value().size(); ++idx) text += (idx ? "|" : "") + outcome.value()[idx];
  return text;
}

// Each row also pins which refusal is reported. allow_root admits "." and nothing else: ".." and
// the empty path still fail with it set. A trailing slash counts as a bad component, while a
// double slash or a leading slash makes the whole path not normalized.
TEST(NormalizeRelative, Cases) {
  struct Case {
    const char* name;
    std::string path;
    bool allow_root;
    std::string expected;
  };
  // The C1 row splits its literal because a hex escape takes in every hex digit that follows, so
  // the "b" of "b.md" would otherwise join \x85. C2 85 is valid UTF-8 and is refused as a control
  // character; C0 AF is an overlong spelling of "/" and must not be accepted as a name.
  const Case cases[] = {
      {"plain file", "a.md", false, "ok:a.md"},
      {"nested", "notes/day/a.md", false, "ok:notes|day|a.md"},
      {"root for a listing", ".", true, "ok:"},
      {"root elsewhere", ".", false, bad_component},
      {"dot first", "./a", false, bad_component},
      {"dot inside", "a/./b", false, bad_component},
      {"climbs", "a/../b", false, bad_component},
      {"trailing slash", "a/", false, bad_component},
      {"dot-dot alone", "..", true, bad_component},
      {"empty", "", false, not_normalized},
      {"empty with root allowed", "", true, not_normalized},
      {"absolute", "/a", false, not_normalized},
      {"double slash", "a//b", false, not_normalized},
      {"backslash", "a\\b", false, not_normalized},
      {"control character", "a\tb.md", false, not_normalized},
      {"C1 control character",
       "a\xC2\x85"
       "b.md",
       false, not_normalized},
      {"delete character", "a\x7F.md", false, not_normalized},
      {"invalid UTF-8", "a\xFF.md", false, not_normalized},
      {"overlong UTF-8", "\xC0\xAF.md", false, not_normalized},
      {"decomposed", e_acute_nfd + ".md", false, not_nfc},
      {"composed", e_acute_nfc + ".md", false, "ok:" + e_acute_nfc + ".md"},
      {"hidden name is still a valid component", ".quorvantis/x", false, "ok:.quorvantis|x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_of(vault_capabilities::normalize_relative(c.path, c.allow_root)), c.expected);
  }
}

// The root is written "." and not as an empty string, which matches normalize_relative: it accepts
// "." for a listing and refuses "" in either mode.
TEST(RelativeString, RootAndJoin) {
  EXPECT_EQ(vault_capabilities::relative_string({}), ".");
  EXPECT_EQ(vault_capabilities::relative_string({"a", "b.md"}), "a/b.md");
}

// A prefix has to end at a component boundary. "QUORVANTIS/history" covers itself and what lies
// below it, but not "QUORVANTIS/historyx". The match starts at the vault root, so the same folder
// under "notes" is not managed.
TEST(IsManaged, ExactCaseSensitivePrefixes) {
  const std::pair<const char*, bool> cases[] = {
      {"QUORVANTIS/history", true},
      {"QUORVANTIS/history/a.md", true},
      {"QUORVANTIS/historyx", false},
      {"quorvantis/history", false},
      {".quorvantis", true},
      {".quorvantis/vault.json", true},
      {".quorvantis_sys/x", true},
      {".quorvantisx", false},
      {"QUORVANTIS/crystals/c.md", true},
      {"QUORVANTIS/system-prompts", true},
      {"QUORVANTIS/chat-history/a", true},
      {"QUORVANTIS", false},
      {"QUORVANTIS/other/a.md", false},
      {"notes/QUORVANTIS/history", false},
  };
  for (const auto& [path, managed] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(vault_capabilities::is_managed(path), managed);
  }
}

// This check takes a single folder name and ignores ASCII case, unlike is_managed. The two can
// disagree: "QUORVANTIS" is a reserved name, yet as a path it is not managed.
TEST(IsReservedRootFolder, AsciiCaseInsensitiveExactNames) {
  const std::pair<const char*, bool> cases[] = {
      {"quorvantis", true},       {"QUORVANTIS", true},  {"Quorvantis_Audio", true}, {".QUORVANTIS_SYS", true},
      {"quorvantis_prism", true}, {".quorvantis", true}, {"quorvantis2", false},     {"quorvantis_", false},
      {"notes", false},           {"", false},
  };
  for (const auto& [name, reserved] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(vault_capabilities::is_reserved_root_folder(name), reserved);
  }
}

// Names with equal keys differ only in case or normalization. A followed by U+0308 composes to Ä
// and then lowers to ä, so it meets the key of the composed spelling. A name that does not end in
// .md in some letter case has no key at all, while a bare ".md" does have one.
TEST(MarkdownNameKey, NfcThenFullLowerCase) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Plan.MD", "plan.md"},
      {"plan.md", "plan.md"},
      {"\xC3\x84rger.md", "\xC3\xA4rger.md"},   // Ä -> ä: not an ASCII mapping
      {"A\xCC\x88rger.md", "\xC3\xA4rger.md"},  // decomposed Ä shares the key
      {"NOTE.MD", "note.md"},
      {".md", ".md"},
      {"plan.txt", std::nullopt},
      {"plan.md.txt", std::nullopt},
      {"md", std::nullopt},
      {"\xCE\xA3.md", "\xCF\x83.md"},  // Σ -> σ
  };
  for (const auto& [name, key] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(vault_capabilities::markdown_name_key(name), key);
  }
}

TEST(WriteNamespace, BothMismatchesRefused) {
  TempDir vault;
  // The filter takes the private folder as an absolute path under the vault root. No Journal
  // folder is created here, so the classification has to work from the path alone.
  const sanctum::SanctumPathFilter filter{vault.path().string(), {(vault.path() / "Journal").string()}};
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(vault_capabilities::write_namespace("Journal/a.md", "sanctum", filter).value(),
            (Pair{"sanctum", "sovereign_only"}));
  EXPECT_EQ(vault_capabilities::write_namespace("notes/a.md", "master", filter).value(),
            (Pair{"master", "cloud_eligible"}));
  // Both directions of mismatch give the same error. The caller's word is only checked against the
  // filter's answer and never overrides it.
  const VaultCapabilityError mismatch = VaultCapabilityError::sovereign(
      "Caller namespace expectation does not match the authoritative local classification.");
  EXPECT_EQ(vault_capabilities::write_namespace("Journal/a.md", "master", filter).error(), mismatch);
  EXPECT_EQ(vault_capabilities::write_namespace("notes/a.md", "sanctum", filter).error(), mismatch);
  // "Journal2" begins with the text "Journal" but is a different folder, so it classifies as
  // master and the "sanctum" expectation is refused.
  EXPECT_EQ(vault_capabilities::write_namespace("Journal2/a.md", "sanctum", filter).error(), mismatch);
}

// A missing root is an adapter error, while a root that exists but is a file is an invalid
// request. Callers can tell the two apart by the kind of error as well as by the text.
TEST(CanonicalRoot, Errors) {
  TempDir dir;
  write_file(dir / "file", "x");
  EXPECT_EQ(vault_capabilities::canonical_root((dir / "missing").string()).error(),
            VaultCapabilityError::adapter("The active Vault is unavailable."));
  EXPECT_EQ(vault_capabilities::canonical_root((dir / "file").string()).error(),
            VaultCapabilityError::invalid("The active Vault root is not a directory."));
  // A link is accepted for the root itself and resolved to its target, in contrast to links below
  // the root, which resolve_existing refuses. The expected value goes through fs::canonical
  // because the temporary directory's own path may contain links.
  fs::create_symlink(dir.path(), dir / "link");
  EXPECT_EQ(vault_capabilities::canonical_root((dir / "link").string()).value(), fs::canonical(dir.path()));
}

// The vault sits one level below the temporary directory, which leaves room for files that are
// outside the vault but still removed with the fixture.
struct ResolveFixture {
  TempDir dir;
  fs::path root;
  ResolveFixture() {
    fs::create_directories(dir / "vault");
    // fs::canonical fails on a path that does not exist, so the folder has to be created first.
    root = fs::canonical(dir / "vault");
  }
  std::string resolve(const Components& components) const {
    auto resolved = vault_capabilities::resolve_existing(root, components);
    if (!resolved.ok()) return resolved.error().message;
    // The answer is given relative to the root, which keeps the temporary path out of the
    // expectations and shows the on-disk spelling. The root itself comes out as ".".
    return "ok:" + fs::relative(resolved.value(), root).string();
  }
};

TEST(ResolveExisting, FindsEntriesByExactNfcName) {
  ResolveFixture f;
  write_file(f.root / "notes" / "Note.md", "x");
  // This test needs a filesystem that keeps names byte for byte and treats case as significant;
  // otherwise the decomposed name or the second note below would not stay separate.
  write_file(f.root / ("caf" + e_acute_nfd + ".md"), "decomposed on disk");
  EXPECT_EQ(f.resolve({}), "ok:.");
  EXPECT_EQ(f.resolve({"notes", "Note.md"}), "ok:notes/Note.md");
  // Case-sensitive both ways: only the exact spelling is found.
  EXPECT_EQ(f.resolve({"notes", "note.md"}), "Vault path was not found.");
  // With both spellings present, each request must reach its own file, so a lookup that took the
  // first match regardless of case would fail here.
  write_file(f.root / "notes" / "note.md", "y");
  EXPECT_EQ(f.resolve({"notes", "note.md"}), "ok:notes/note.md");
  EXPECT_EQ(f.resolve({"notes", "Note.md"}), "ok:notes/Note.md");
  // A file stored decomposed is found by its NFC path and answered as spelled on disk.
  EXPECT_EQ(f.resolve({"caf" + e_acute_nfc + ".md"}), "ok:caf" + e_acute_nfd + ".md");
  EXPECT_EQ(f.resolve({"missing.md"}), "Vault path was not found.");
}

TEST(ResolveExisting, RefusesCollisionsLinksAndBadNames) {
  ResolveFixture f;
  write_file(f.root / "a" / (e_acute_nfc + ".md"), "composed");
  write_file(f.root / "a" / (e_acute_nfd + ".md"), "decomposed");
  write_file(f.root / "a" / "other.md", "x");
  // Both files normalize to the requested name, and the lookup refuses instead of picking
  // whichever the directory lists first.
  EXPECT_EQ(f.resolve({"a", e_acute_nfc + ".md"}), "Vault contains normalization-colliding entry names.");
  // Only the looked-up name collides; other names in that folder still resolve.
  EXPECT_EQ(f.resolve({"a", "other.md"}), "ok:a/other.md");

  write_file(f.root / "real" / "x.md", "x");
  write_file(f.dir / "outside" / "x.md", "x");
  // One link stays inside the vault and one leaves it. Both are refused, so the rule depends on
  // the entry being a link and not on where it leads. The cases below cover a link as a parent
  // folder and as the last component.
  fs::create_directory_symlink(f.root / "real", f.root / "inside-link");
  fs::create_directory_symlink(f.dir / "outside", f.root / "outside-link");
  fs::create_symlink(f.root / "real" / "x.md", f.root / "real" / "file-link.md");
  const std::string link_refused = "Symbolic links are not available to AI Vault capabilities.";
  EXPECT_EQ(f.resolve({"inside-link", "x.md"}), link_refused);
  EXPECT_EQ(f.resolve({"outside-link", "x.md"}), link_refused);
  EXPECT_EQ(f.resolve({"outside-link"}), link_refused);
  EXPECT_EQ(f.resolve({"real", "file-link.md"}), link_refused);

  // A regular folder replaced by a link after one resolution is refused on the next.
  EXPECT_EQ(f.resolve({"real", "x.md"}), "ok:real/x.md");
  // After the swap x.md can still be reached through the link, so the refusal shows that each call
  // examines the folders again and does not rely on an earlier result.
  fs::rename(f.root / "real", f.root / "moved");
  fs::create_directory_symlink(f.root / "moved", f.root / "real");
  EXPECT_EQ(f.resolve({"real", "x.md"}), link_refused);

  write_file(f.root / "bad" / "n\xFF.md", "x");
  write_file(f.root / "bad" / "good.md", "x");
  // Unlike a collision, one undecodable name blocks lookups of its valid siblings in the same
  // folder.
  EXPECT_EQ(f.resolve({"bad", "good.md"}), "Vault entry name is not valid UTF-8.");
  // good.md exists only inside "bad", so the search stops at the first component. In the next case
  // file.md is found but cannot be listed as a folder, which gives a different message.
  EXPECT_EQ(f.resolve({"good.md", "x"}), "Vault path was not found.");
  write_file(f.root / "file.md", "x");
  EXPECT_EQ(f.resolve({"file.md", "x"}), "Vault directory cannot be read.");
}

TEST(Revisions, FileBytesEntryAndStrings) {
  TempDir dir;
  const fs::path file = dir / "a.md";
  // More than one 64 KiB chunk, so the streaming path is the one compared.
  const std::string bytes(200000, 'q');
  write_file(file, bytes);
  const std::string revision = vault_capabilities::file_revision(file).value();
  // 200000 bytes make three full chunks of 65536 and a tail of 3392, so a lost or repeated tail
  // would break the match with the in-memory hash.
  EXPECT_EQ(revision, vault_capabilities::bytes_revision(bytes));
  EXPECT_EQ(vault_capabilities::bytes_revision(""),
            "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(vault_capabilities::file_revision(dir / "missing.md").error(),
            VaultCapabilityError::adapter("Vault target cannot be read."));

  // The metadata is filled in by hand, so the expected token does not depend on a real file's
  // timestamps.
  struct stat metadata {};
  metadata.st_size = 5;
  metadata.st_mtim = {1700000000, 123456789};
  const std::string entry = vault_capabilities::entry_revision("a.md", "file", metadata);
  // path NUL kind NUL size NUL time in nanoseconds, with no trailing NUL.
  const std::string hashed = std::string("a.md") + '\0' + "file" + '\0' + "5" + '\0' + "1700000000123456789";
  // substr(7) drops the "sha256:" prefix, leaving the hex digest to follow "entry:". The NULs are
  // added as single characters because a "\0" literal would append nothing.
  EXPECT_EQ(entry, "entry:" + vault_capabilities::bytes_revision(hashed).substr(7));
  struct stat resized = metadata;
  resized.st_size = 6;
  struct stat touched = metadata;
  // One nanosecond is enough to change the token. Each comparison below varies a single input:
  // size, time, kind, then path.
  touched.st_mtim.tv_nsec += 1;
  EXPECT_NE(vault_capabilities::entry_revision("a.md", "file", resized), entry);
  EXPECT_NE(vault_capabilities::entry_revision("a.md", "file", touched), entry);
  EXPECT_NE(vault_capabilities::entry_revision("a.md", "folder", metadata), entry);
  EXPECT_NE(vault_capabilities::entry_revision("b.md", "file", metadata), entry);

  struct stat before_epoch = metadata;
  // A time before the epoch counts as zero as a whole; the 5 nanoseconds are dropped too, or the
  // tokens would differ.
  before_epoch.st_mtim = {-86400, 5};
  struct stat at_zero = metadata;
  at_zero.st_mtim = {0, 0};
  EXPECT_EQ(vault_capabilities::entry_revision("a.md", "file", before_epoch),
            vault_capabilities::entry_revision("a.md", "file", at_zero));

  // Same size, different content: the file revision moves.
  write_file(file, std::string(200000, 'r'));
  EXPECT_NE(vault_capabilities::file_revision(file).value(), revision);

  // Here every string is followed by a NUL, the last one included, and the digest has no prefix.
  // The explicit length 4 keeps the embedded NULs. The terminators are what separate {"ab"} from
  // {"a", "b"}.
  EXPECT_EQ(vault_capabilities::hash_strings({"a", "b"}),
            vault_capabilities::bytes_revision(std::string("a\0b\0", 4)).substr(7));
  EXPECT_NE(vault_capabilities::hash_strings({"ab"}), vault_capabilities::hash_strings({"a", "b"}));
}

}  // namespace
