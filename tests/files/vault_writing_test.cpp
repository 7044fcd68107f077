// Whole-file writes: write-path rules, portable names, the Markdown name authority, revision
// binding, durable publication failing at each step, and the write lock.
#include "files/vault_writing.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "files/outcome_text.hpp"
#include "files/vault_capabilities.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using vault_capabilities::VaultCapabilityError;
using vault_capabilities::VaultWriteRequest;

using files_test::outcome_text;

// Each test builds its own throwaway vault with one private folder, Journal, and a filter that
// lists it, so a path's namespace follows from where the path lies. Tests either go through
// write(), which runs the whole write path, or pass path and filter to a single stage. Members are
// initialised in declaration order and path is built from dir, so dir has to stay above it.
struct WriteVault {
  TempDir dir;
  fs::path path = dir / "vault";
  sanctum::SanctumPathFilter filter;
  WriteVault() {
    // create_directories makes missing parents too, so this one call also creates the vault root.
    fs::create_directories(path / "Journal");
    filter = {path.string(), {(path / "Journal").string()}};
  }
  // Hands every request the same root and filter, so two writes in one test differ by their
  // request alone. The outcome is returned unopened, which lets a test check either the value or
  // the refusal text.
  vault_capabilities::Outcome<vault_capabilities::VaultWriteResponse> write(VaultWriteRequest request) const {
    return vault_capabilities::write_vault_text(request, path.string(), filter);
  }
  // Names in a folder that look like staging files.
  std::vector<std::string> staging_files(const fs::path& folder) const {
    std::vector<std::string> found;
    // Looks at the folder's own entries and not below them, so callers pass the folder that held
    // the write target. The iterator throws if that folder does not exist.
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // Both marks are required. An ordinary note ending in .tmp does not count, and neither does
      // a .quorvantis metadata folder, which lacks the hyphen and the suffix.
      if (name.find(".quorvantis-") != std::string::npos && name.ends_with(".tmp")) found.push_back(name);
    }
    return found;
  }
};

// Leaves the revision null because create_new refuses a request that carries one, even an empty
// string. The space defaults to master, so a path under Journal has to pass "sanctum" or the
// namespace check refuses it.
VaultWriteRequest create(std::string path, std::string content, std::string space = "master") {
  return {std::move(path), std::move(content), "create_new", std::nullopt, {std::move(space)}};
}
// The revision must be the hash of the content now on disk, or the write is refused as stale. The
// space is fixed to master, so replacing a private note needs a request built by hand.
VaultWriteRequest replace(std::string path, std::string content, std::string revision) {
  return {std::move(path), std::move(content), "replace_existing", std::move(revision), {"master"}};
}

TEST(PortableEntryName, Cases) {
  // The names are std::string because two rows are built by length: 255 bytes pass and 256 do not.
  // "caf\xC3\xA9" holds the composed letter and passes, while "cafe\xCC\x81" is a plain e followed
  // by a combining accent and fails as not NFC. Device names match in either case, with or without
  // an extension, but only as the whole stem: "Lpt9" and "con.md" are refused, "console.md" is
  // not. A no-break space is fine inside a name, yet a name made only of Unicode spaces counts as
  // blank.
  const std::pair<std::string, const char*> cases[] = {
      {"note.md", "ok"},
      {"caf\xC3\xA9 2.md", "ok"},
      {"", "InvalidRequest: Name is not a portable single path component."},
      {"   ", "InvalidRequest: Name is not a portable single path component."},
      {".", "InvalidRequest: Name is not a portable single path component."},
      {"..", "InvalidRequest: Name is not a portable single path component."},
      {".hidden", "InvalidRequest: Name is not a portable single path component."},
      {"ends.", "InvalidRequest: Name is not a portable single path component."},
      {"ends ", "InvalidRequest: Name is not a portable single path component."},
      {"a:b", "InvalidRequest: Name is not a portable single path component."},
      {"a/b", "InvalidRequest: Name is not a portable single path component."},
      {"a|b", "InvalidRequest: Name is not a portable single path component."},
      {"tab\there", "InvalidRequest: Name is not a portable single path component."},
      {std::string(256, 'a'), "InvalidRequest: Name is not a portable single path component."},
      {std::string(255, 'a'), "ok"},
      {"cafe\xCC\x81", "InvalidRequest: Name must use Unicode NFC normalization."},
      {"con.md", "InvalidRequest: Name is reserved by a supported platform."},
      {"Lpt9", "InvalidRequest: Name is reserved by a supported platform."},
      {"COM0.md", "ok"},
      {"console.md", "ok"},
      {"\xC2\xA0", "InvalidRequest: Name is not a portable single path component."},  // no-break space
      {"\xE3\x80\x80\xE2\x80\x83",
       "InvalidRequest: Name is not a portable single path component."},  // ideographic, em
      {"a\xC2\xA0"
       "b.md",
       "ok"},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    // A success reads as "ok" and a refusal as its kind and message, so one comparison covers both
    // kinds of row.
    EXPECT_EQ(outcome_text(vault_capabilities::portable_entry_name(name)), expected);
  }
}

// The last argument counts attempts from zero. Attempt 0 returns the name itself and attempt n
// appends n + 1, so 1 gives "plan 2.md" and 9999 gives "plan 10000.md".
TEST(UniqueMoveCandidate, NumbersBeforeTheExtensionWithinTheLengthLimit) {
  EXPECT_EQ(vault_capabilities::unique_move_candidate("plan.md", "file", 0).value(), "plan.md");
  EXPECT_EQ(vault_capabilities::unique_move_candidate("plan.md", "file", 1).value(), "plan 2.md");
  // A folder has no extension, so the number goes after the whole name, dot included.
  EXPECT_EQ(vault_capabilities::unique_move_candidate("plan.md", "folder", 1).value(), "plan.md 2");
  // The last dot splits the name: the stem is "a.b", and the number lands between it and ".md".
  EXPECT_EQ(vault_capabilities::unique_move_candidate("a.b.md", "file", 9).value(), "a.b 10.md");
  const std::string long_stem = std::string(249, 'x') + "\xC3\xA9";  // 251 bytes, ends in a 2-byte character
  // The stem's 251 bytes plus " 2" and ".md" make 256, one over the limit. Cutting the stem to 250
  // would leave half of the two-byte character, so that character goes entirely and the result is
  // 249 + 2 + 3 = 254 bytes.
  const std::string candidate = vault_capabilities::unique_move_candidate(long_stem + ".md", "file", 1).value();
  EXPECT_EQ(candidate, std::string(249, 'x') + " 2.md");  // the character is not cut in half
  // The name is exactly 255 bytes, so the number fits only because the stem is cut from 252 to
  // 250: 250 + 2 + 3 = 255.
  EXPECT_EQ(outcome_text(vault_capabilities::unique_move_candidate(std::string(252, 'x') + ".md", "file", 1)),
            "ok");
  // The dot and 252 letters take 253 bytes and " 2" takes the last two, which leaves none for the
  // stem. With one more letter, as in the next case, the suffix alone is 256 bytes and the other
  // message applies.
  EXPECT_EQ(outcome_text(vault_capabilities::unique_move_candidate("x." + std::string(252, 'e'), "file", 1)),
            "InvalidRequest: Move name cannot be made unique within the portable length limit.");
  // An extension that leaves no room for the number at all is refused as such.
  EXPECT_EQ(outcome_text(vault_capabilities::unique_move_candidate("x." + std::string(253, 'e'), "file", 1)),
            "InvalidRequest: Move name cannot be made unique.");
  // Splitting at the last dot leaves "." as the stem, which cannot stand before a number. The
  // refusal is the one used when no room is left for a stem.
  EXPECT_EQ(outcome_text(vault_capabilities::unique_move_candidate("..md", "file", 1)),
            "InvalidRequest: Move name cannot be made unique within the portable length limit.");
  // The stem here is "plan. ", and its trailing space and dot are dropped before the number is
  // added. Otherwise the result would be "plan.  2.md".
  EXPECT_EQ(vault_capabilities::unique_move_candidate("plan. .md", "file", 1).value(), "plan 2.md");
  EXPECT_EQ(vault_capabilities::unique_move_candidate("plan.md", "file", 9999).value(), "plan 10000.md");
  // The entry's own name stands as it is on disk; only made-up names must be portable.
  EXPECT_EQ(vault_capabilities::unique_move_candidate("con.md", "file", 0).value(), "con.md");
  EXPECT_EQ(outcome_text(vault_capabilities::unique_move_candidate("con.md", "file", 1)),
            "ok");  // "con 2" is not a device
  // A numbered name goes through the portable-name rules, so a colon in the original stem still
  // causes a refusal at attempt 1.
  EXPECT_EQ(outcome_text(vault_capabilities::unique_move_candidate("a:b.md", "file", 1)),
            "InvalidRequest: Name is not a portable single path component.");
}

// The first rule broken decides the message, so rows with two faults pin the order of the checks.
// "a.png" with "cloud" breaks both the extension and the namespace rule and must report the
// extension.
TEST(ValidateWritePath, RefusalsInOrder) {
  WriteVault v;
  // The allowed extensions come from the caller. They are listed in lower case, and "notes/A.MD"
  // is still accepted, so the comparison ignores case.
  const std::vector<std::string_view> md_txt = {"md", "txt"};
  struct Case {
    const char* name;
    std::string path;
    std::string space;
    std::string expected;
  };
  // The accepted rows name files in a notes folder that the fixture does not create, so this stage
  // judges the path alone and does not need the file or its parent to exist. The managed folder is
  // matched by exact case: "QUORVANTIS/" is refused and "quorvantis/" is an ordinary folder. The
  // last two rows show that a wrong namespace is refused in both directions.
  const Case cases[] = {
      {"plain", "notes/a.md", "master", "ok"},
      {"upper-case extension", "notes/A.MD", "master", "ok"},
      {"private", "Journal/a.md", "sanctum", "ok"},
      {"bad path", "a//b.md", "master", "InvalidRequest: Path must be a normalized Vault-relative POSIX path."},
      {"hidden before managed", ".quorvantis/a.md", "master",
       "SovereignDataViolation: Hidden Vault paths are not available to AI write capabilities."},
      {"managed", "QUORVANTIS/history/a.md", "master",
       "SovereignDataViolation: System-managed Vault paths are not available to this capability."},
      {"managed is case-sensitive", "quorvantis/history/a.md", "master", "ok"},
      {"no extension", "README", "master", "InvalidRequest: Vault write requires an allowed text extension."},
      {"unsupported extension", "a.json", "master",
       "InvalidRequest: Vault write path has an unsupported file extension."},
      {"unknown namespace word", "a.md", "cloud",
       "InvalidRequest: Vault namespace expectation must be master or sanctum."},
      {"extension before namespace", "a.png", "cloud",
       "InvalidRequest: Vault write path has an unsupported file extension."},
      {"sanctum outside", "a.md", "sanctum",
       "SovereignDataViolation: Caller namespace expectation does not match the authoritative local "
       "classification."},
      {"master inside", "Journal/a.md", "master",
       "SovereignDataViolation: Caller namespace expectation does not match the authoritative local "
       "classification."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_text(vault_capabilities::validate_write_path(c.path, c.space, md_txt, v.filter)),
              c.expected);
  }
  // An accepted path carries the classification with it, so later stages can take the namespace
  // and the egress policy from here. A private path gets "sovereign_only".
  const auto inside = vault_capabilities::validate_write_path("Journal/a.md", "sanctum", md_txt, v.filter).value();
  EXPECT_EQ(inside.namespace_word, "sanctum");
  EXPECT_EQ(inside.egress_policy, "sovereign_only");
}

// A Markdown name has to be unique in the whole vault, with letter case ignored, whatever folder
// it is meant for. The files below supply one example of each kind of entry that counts or does
// not count.
TEST(SelectGlobalMarkdownName, ComparesKeysAcrossTheWholeVault) {
  WriteVault v;
  write_file(v.path / "deep" / "er" / "Plan.MD", "x");
  write_file(v.path / "Journal" / "private.md", "x");  // private folders count too
  write_file(v.path / ".hidden" / "hidden.md", "x");   // hidden folders do not
  write_file(v.path / "Plan 2.md", "x");
  fs::create_symlink(v.path / "deep", v.path / "linked.md");  // links are skipped
  // The excluded folder used below is built from this same canonical root, so both paths are
  // spelled alike even if the temporary folder is reached through a link.
  const fs::path root = fs::canonical(v.path);
  // With no excluded path, everything in the vault that counts is compared.
  const auto select = [&](std::string_view name, std::string_view policy,
                          std::optional<fs::path> excluded = std::nullopt) {
    return vault_capabilities::select_global_markdown_name(root, name, excluded, policy);
  };
  EXPECT_EQ(outcome_text(select("plan.md", "fail")),
            "InvalidRequest: A Markdown document with this name already exists elsewhere in the Vault.");
  EXPECT_EQ(outcome_text(select("PRIVATE.md", "fail")),
            "InvalidRequest: A Markdown document with this name already exists elsewhere in the Vault.");
  EXPECT_EQ(select("hidden.md", "fail").value().disposition, "available");
  EXPECT_EQ(select("linked.md", "fail").value().disposition, "available");
  // "Plan.MD" takes the first choice and "Plan 2.md" the second, so the search ends at 3. The
  // result keeps the caller's lower-case spelling and not that of the files on disk.
  const auto unique = select("plan.md", "create_unique").value();
  EXPECT_EQ(unique.resolved_name, "plan 3.md");
  EXPECT_EQ(unique.disposition, "created_unique");
  // Excluding a folder removes everything beneath it, here deep/er/Plan.MD. "Plan 2.md" is still
  // counted but has a different key, so the plain name is free.
  EXPECT_EQ(select("plan.md", "fail", root / "deep").value().resolved_name, "plan.md");
  EXPECT_EQ(outcome_text(select("plan.txt", "fail")),
            "InvalidRequest: The shared Markdown name authority accepts .md documents only.");
  // The name is taken as well, yet the message is about the policy, so an unknown policy is
  // refused before the search result matters.
  EXPECT_EQ(outcome_text(select("plan.md", "overwrite")),
            "InvalidRequest: Markdown conflict_policy must be fail or create_unique.");
  EXPECT_EQ(outcome_text(select("a:b.md", "fail")),
            "InvalidRequest: Name is not a portable single path component.");
}

// Follows one note through its life: each write returns the revision that the next replace has to
// present.
TEST(WriteVaultText, CreateThenReplaceBoundToTheRevision) {
  WriteVault v;
  fs::create_directories(v.path / "notes");
  const auto created = v.write(create("notes/a.md", "first\n")).value();
  EXPECT_EQ(created.path, "notes/a.md");
  EXPECT_EQ(created.disposition, "created");
  EXPECT_EQ(created.previous_revision, std::nullopt);
  // The expected revision is computed from the text itself, which pins it to a hash of exactly the
  // bytes written.
  EXPECT_EQ(created.new_revision, vault_capabilities::bytes_revision("first\n"));
  EXPECT_EQ(created.bytes_written, 6u);
  EXPECT_EQ(created.namespace_word, "master");
  EXPECT_EQ(created.egress_policy, "cloud_eligible");
  EXPECT_FALSE(created.index_reconciled);
  EXPECT_EQ(read_file(v.path / "notes" / "a.md"), "first\n");

  const auto replaced = v.write(replace("notes/a.md", "second\n", created.new_revision)).value();
  EXPECT_EQ(replaced.disposition, "replaced");
  EXPECT_EQ(replaced.previous_revision, created.new_revision);
  EXPECT_EQ(read_file(v.path / "notes" / "a.md"), "second\n");
  // This revision was right for the previous replace, but the file now holds "second\n". Using it
  // again must fail and leave the file as it is.
  EXPECT_EQ(outcome_text(v.write(replace("notes/a.md", "third\n", created.new_revision))),
            "InvalidRequest: Vault target revision does not match expected_revision.");
  EXPECT_EQ(read_file(v.path / "notes" / "a.md"), "second\n");

  // Empty content is a valid write. Its revision is the hash of zero bytes, not a missing value.
  const auto empty = v.write(create("notes/empty.txt", "")).value();
  EXPECT_EQ(empty.new_revision, vault_capabilities::bytes_revision(""));
  const auto sanctum = v.write(create("Journal/day.md", "x", "sanctum")).value();
  EXPECT_EQ(sanctum.namespace_word, "sanctum");
  EXPECT_EQ(sanctum.egress_policy, "sovereign_only");
  // This folder has seen two creates, a replace and a refused replace, and none of them may leave
  // a staging file behind.
  EXPECT_TRUE(v.staging_files(v.path / "notes").empty());
}

// The revision is the content's hash, never the file's stat: a file another program rewrote with
// other bytes of the same size, its modification time set back to what it was, still refuses a
// replace bound to the old revision, and keeps what the other program wrote.
TEST(WriteVaultText, AFileChangedBehindTheWriterWithItsTimeSetBackIsRefused) {
  WriteVault v;
  const auto created = v.write(create("a.md", "alpha\n")).value();
  const fs::path note = v.path / "a.md";
  struct stat before {};
  ASSERT_EQ(::stat(note.c_str(), &before), 0);
  // "alpha\n" and "omega\n" are both 6 bytes, so the size gives nothing away and only the content
  // differs.
  write_file(note, "omega\n");
  // utimensat reads the access time first and the modification time second. In the other order the
  // old modification time would not be restored and the test would no longer cover its case.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, note.c_str(), times, 0), 0);
  EXPECT_EQ(outcome_text(v.write(replace("a.md", "beta\n", created.new_revision))),
            "InvalidRequest: Vault target revision does not match expected_revision.");
  EXPECT_EQ(read_file(note), "omega\n");
  EXPECT_TRUE(v.staging_files(v.path).empty());
}

// The cases share one vault, and each is meant to stop at exactly one rule. The files set up here
// make the later rules reachable: an existing note, a name taken in another folder, a folder
// called like a note, and a link.
TEST(WriteVaultText, RefusalsInOrder) {
  WriteVault v;
  write_file(v.path / "notes" / "a.md", "x");
  write_file(v.path / "other" / "Taken.md", "x");
  fs::create_directories(v.path / "folder.md");
  fs::create_symlink(v.path / "notes" / "a.md", v.path / "notes" / "link.md");
  // The true revision of the link's target, so the link row is refused for being a link and not
  // for a stale revision.
  const std::string rev_a = vault_capabilities::bytes_revision("x");
  // Has the right form, so it passes the format check and the refusal has to come from the target
  // itself.
  const std::string zeros = "sha256:" + std::string(64, '0');
  struct Case {
    const char* name;
    VaultWriteRequest request;
    std::string expected;
  };
  // The first row is one byte over the limit: 4 * 1024 * 1024 = 4194304. The second passes an
  // empty revision, which is refused because create_new accepts only null. The row with ".." and
  // "append" has two faults and reports the operation, so that is checked before the path. The
  // missing-parent row shows that a write does not create folders.
  const Case cases[] = {
      {"too large", create("n.md", std::string(4194305, 'x')),
       "InvalidRequest: Vault write content exceeds the 4 MiB UTF-8 byte limit."},
      {"create with a revision",
       {"n.md", "x", "create_new", "", {"master"}},
       "InvalidRequest: create_new requires expected_revision to be null."},
      {"replace without a revision",
       {"notes/a.md", "x", "replace_existing", std::nullopt, {"master"}},
       "InvalidRequest: replace_existing requires expected_revision."},
      {"upper-case revision", replace("notes/a.md", "x", "sha256:" + std::string(64, 'A')),
       "InvalidRequest: Expected revision must use sha256:<64 lowercase hex>."},
      {"short revision", replace("notes/a.md", "x", "sha256:abc"),
       "InvalidRequest: Expected revision must use sha256:<64 lowercase hex>."},
      {"operation is case-sensitive",
       {"n.md", "x", "Create_New", std::nullopt, {"master"}},
       "InvalidRequest: Vault write operation must be create_new or replace_existing."},
      {"operation before path",
       {"..", "x", "append", std::nullopt, {"master"}},
       "InvalidRequest: Vault write operation must be create_new or replace_existing."},
      {"unknown namespace", create("n.md", "x", "public"),
       "InvalidRequest: Vault namespace expectation must be master or sanctum."},
      {"missing parent", create("missing/n.md", "x"), "InvalidRequest: Vault path was not found."},
      {"parent is a file", create("notes/a.md/n.md", "x"),
       "InvalidRequest: Vault write parent is not a directory."},
      {"create over a file", create("notes/a.md", "y"), "InvalidRequest: create_new target already exists."},
      {"markdown name taken elsewhere", create("notes/taken.md", "y"),
       "InvalidRequest: A Markdown document with this name already exists elsewhere in the Vault."},
      {"replace a missing file", replace("notes/none.md", "y", zeros),
       "InvalidRequest: replace_existing target was not found."},
      {"replace a folder", replace("folder.md", "y", zeros),
       "InvalidRequest: Vault write target is not a regular file."},
      {"through a link", replace("notes/link.md", "y", rev_a),
       "InvalidRequest: Symbolic links are not available to AI Vault capabilities."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_text(v.write(c.request)), c.expected);
  }
  // Several rows aimed at this note, directly or through the link, so its old content proves that
  // the refusals came before anything was written.
  EXPECT_EQ(read_file(v.path / "notes" / "a.md"), "x");
  EXPECT_FALSE(fs::exists(v.path / "notes" / "taken.md"));
  // Case-sensitive on disk: a .txt beside a differently-cased name is a new file.
  EXPECT_EQ(outcome_text(v.write(create("notes/A.md", "y"))),
            "InvalidRequest: A Markdown document with this name already exists elsewhere in the Vault.");
  // The vault-wide name rule covers Markdown only, so a .txt may share its stem with a note. The
  // next line needs a case-sensitive file system, since there a.txt and A.txt have to be two
  // files.
  EXPECT_EQ(outcome_text(v.write(create("notes/a.txt", "y"))), "ok");
  EXPECT_EQ(outcome_text(v.write(create("notes/A.txt", "y"))), "ok");
}

TEST(DurablePublication, EachFailedStepLeavesTheOldOrTheNewFile) {
  using common::durable::Step;
  // The published flag tells whether the new content is already under the target's name when the
  // step fails.
  struct Case {
    Step step;
    const char* create_error;
    const char* replace_error;
    bool published;
  };
  // Rows follow the order of the steps. Create and replace differ only at publish, where a failed
  // create is reported as a taken name. The folder flush comes after publish, so its error is
  // returned although the new content is in place: a caller must not take an error as proof that
  // nothing changed.
  const Case cases[] = {
      {Step::create_temp, "AdapterError: Vault temporary file cannot be created.",
       "AdapterError: Vault temporary file cannot be created.", false},
      {Step::write, "AdapterError: Vault temporary write failed.", "AdapterError: Vault temporary write failed.",
       false},
      {Step::flush_file, "AdapterError: Vault temporary durability sync failed.",
       "AdapterError: Vault temporary durability sync failed.", false},
      {Step::publish, "InvalidRequest: Vault target already exists or cannot be created.",
       "AdapterError: Atomic Vault replace failed.", false},
      {Step::flush_folder, "AdapterError: Vault directory durability sync failed.",
       "AdapterError: Vault directory durability sync failed.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    // A fresh vault for each step, so that files from one failure cannot affect the next.
    WriteVault v;
    const fs::path created = v.path / "new.md";
    // Names the step that is made to fail, so every failure can be produced without a real disk
    // fault.
    const vault_capabilities::PublishOptions failing{c.step};
    EXPECT_EQ(outcome_text(vault_capabilities::publish_create(created, "new", failing)), c.create_error);
    EXPECT_EQ(fs::exists(created), c.published);
    if (c.published) {
      EXPECT_EQ(read_file(created), "new");
    }

    const fs::path existing = v.path / "old.md";
    write_file(existing, "old");
    EXPECT_EQ(outcome_text(vault_capabilities::publish_replace(
                  existing, "new", vault_capabilities::bytes_revision("old"), failing)),
              c.replace_error);
    // The file holds either all of the old text or all of the new, whichever step failed.
    EXPECT_EQ(read_file(existing), c.published ? "new" : "old");
    // Checked after both a failed create and a failed replace, so cleanup is covered at every
    // step, including the ones after the staging file was made.
    EXPECT_TRUE(v.staging_files(v.path).empty());
  }
}

TEST(DurablePublication, NeverOverwritesAndRechecksTheRevision) {
  WriteVault v;
  const fs::path target = v.path / "a.md";
  write_file(target, "theirs");
  // publish_create is called directly here, without the earlier checks of write_vault_text, so
  // publication itself has to refuse an existing target.
  EXPECT_EQ(outcome_text(vault_capabilities::publish_create(target, "mine")),
            "InvalidRequest: Vault target already exists or cannot be created.");
  EXPECT_EQ(read_file(target), "theirs");
  // The file holds "theirs", so a revision taken from "seen" does not match. Publication repeats
  // the check with its own message, which covers a file that changes after the first check.
  EXPECT_EQ(outcome_text(
                vault_capabilities::publish_replace(target, "mine", vault_capabilities::bytes_revision("seen"))),
            "InvalidRequest: Vault target revision changed before commit.");
  EXPECT_EQ(read_file(target), "theirs");
  // A target that has vanished is an AdapterError here, while write_vault_text reports a missing
  // file as an InvalidRequest.
  EXPECT_EQ(outcome_text(vault_capabilities::publish_replace(v.path / "gone.md", "mine",
                                                             vault_capabilities::bytes_revision("seen"))),
            "AdapterError: Vault target metadata changed.");
  EXPECT_TRUE(v.staging_files(v.path).empty());

  // A replace puts a new file under the old name, so the old permission bits have to be carried
  // over. With 0600, a lost mode could open a closed note to other users.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_TRUE(
      vault_capabilities::publish_replace(target, "mine", vault_capabilities::bytes_revision("theirs")).ok());
  EXPECT_EQ(read_file(target), "mine");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  // The opposite case: a usual umask would strip write permission for group and others from a
  // newly created file, so keeping 0666 takes an explicitly set mode.
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
  ASSERT_TRUE(
      vault_capabilities::publish_replace(target, "again", vault_capabilities::bytes_revision("mine")).ok());
  // All nine permission bits without the three execute bits are 0666. The mask also covers the
  // set-id and sticky bits, so those must be clear too.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask,
            fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
}

TEST(WriteLock, PoisonedLockRefusesWrites) {
  WriteVault v;
  try {
    // This is the same lock that the writer takes. The guard must still be in scope at the throw,
    // because its destruction while the exception unwinds is what marks the lock as poisoned.
    auto held = vault_capabilities::ai_vault_write_lock().lock();
    ASSERT_TRUE(held.ok());
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // The request itself is valid and the lock is no longer held, so the refusal comes from the
  // poison mark alone.
  EXPECT_EQ(outcome_text(v.write(create("a.md", "x"))), "AdapterError: Vault write lock is unavailable.");
  EXPECT_FALSE(fs::exists(v.path / "a.md"));
  // Clears the mark so the other tests of this process can write again.
  { auto recovered = vault_capabilities::ai_vault_write_lock().lock_recovering("VaultWriteTest"); }
  // The same request now succeeds, which shows that recovery cleared the mark and that the refused
  // attempt left nothing in its way.
  EXPECT_EQ(outcome_text(v.write(create("a.md", "x"))), "ok");
}

}  // namespace
