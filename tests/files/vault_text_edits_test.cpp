// Append and patch: revision binding, limits and refusals in their fixed order, what a failure
// leaves on disk, the replace publication's last revision check, and both commands through the
// real dispatcher with their records in both wire forms.
#include "files/vault_text_edits.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "command/services.hpp"
#include "common/json.hpp"
#include "files/command_fixture.hpp"
#include "files/commands.hpp"
#include "files/outcome_text.hpp"
#include "files/vault_writing.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "vault/sanctum.hpp"

namespace {

namespace fs = std::filesystem;
using common::json::Value;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using vault_capabilities::bytes_revision;
using vault_capabilities::VaultAppendRequest;
using vault_capabilities::VaultCapabilityError;
using vault_capabilities::VaultPatchHunk;
using vault_capabilities::VaultPatchRequest;

// 16 MiB is 16777216 bytes. The append test builds a result of exactly this size and one a single
// byte above it, and the patch test uses it for a source that is one byte too large.
constexpr std::size_t mib16 = 16 * 1024 * 1024;

using files_test::outcome_text;

// A fresh vault in its own temporary directory, with append and patch bound to that vault's path
// and filter. The member order matters: path is built from dir, so dir must be declared first, and
// it is destroyed last, after everything that points into it.
struct EditVault {
  TempDir dir;
  fs::path path = dir / "vault";
  sanctum::SanctumPathFilter filter;
  EditVault() {
    fs::create_directories(path / "Journal");
    // Journal is the one private root. A request under it has to name the namespace "sanctum" and
    // gets the egress policy "sovereign_only", while paths elsewhere are "master". Journal/day.md
    // and Journal/a.md in the append tests depend on this split.
    filter = {path.string(), {(path / "Journal").string()}};
  }
  vault_capabilities::Outcome<vault_capabilities::VaultAppendResponse> append(
      const VaultAppendRequest& request) const {
    return vault_capabilities::append_vault_text(request, path.string(), filter);
  }
  vault_capabilities::Outcome<vault_capabilities::VaultPatchResponse> patch(
      const VaultPatchRequest& request) const {
    return vault_capabilities::patch_vault_text(request, path.string(), filter);
  }
  // Every name in the folder that looks like a staging file.
  static std::vector<std::string> staging_files(const fs::path& folder) {
    std::vector<std::string> found;
    // Looks at one folder without descending, so a test has to pass the folder its target lives
    // in. The folder must exist, because this form of directory_iterator throws when it cannot
    // open it.
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".quorvantis-") != std::string::npos && name.ends_with(".tmp")) found.push_back(name);
    }
    return found;
  }
};

// Builds an append bound to a revision. The fields are filled by position, so the order here must
// follow the request struct: path, content, operation, expected revision, then the context holding
// the namespace.
VaultAppendRequest append_to(std::string path, std::string content, std::string revision,
                             std::string space = "master") {
  return {std::move(path), std::move(content), "append_existing", std::move(revision), {std::move(space)}};
}
// The revision is nullopt and not an empty string, because create_new refuses even "" as an
// expected revision, as the refusal table below shows.
VaultAppendRequest create_with(std::string path, std::string content, std::string space = "master") {
  return {std::move(path), std::move(content), "create_new", std::nullopt, {std::move(space)}};
}
// Takes the revision as a plain string, since a patch has no form without one. The hunks may be an
// empty list, which the refusal cases use to see when the hunk count is checked.
VaultPatchRequest patch_of(std::string path, std::vector<VaultPatchHunk> hunks, std::string revision,
                           std::string space = "master") {
  return {std::move(path), std::move(hunks), std::move(revision), {std::move(space)}};
}
// The trailing 1 is the expected number of occurrences, so a hunk built here must match its old
// text exactly once in the text it is applied to.
VaultPatchHunk hunk(std::string old_text, std::string new_text) {
  return {std::move(old_text), std::move(new_text), 1};
}

// Poisons the write lock for one scope and clears the mark again afterwards, so the other tests
// of this process can write.
struct PoisonedWriteLock {
  PoisonedWriteLock() { vault_capabilities::ai_vault_write_lock().poison_for_test(); }
  ~PoisonedWriteLock() {
    // The result is kept in a named variable so that what the call returns lives until the end of
    // the destructor. A test that fails inside the scope still runs this, so the poison mark does
    // not leak into later tests.
    auto recovered = vault_capabilities::ai_vault_write_lock().lock_recovering("TextEditTest");
  }
};

// ---- Append ----

TEST(AppendVaultText, CreatesThenAppendsWithoutASeparator) {
  EditVault v;
  // The parent folder has to be made first, because an append does not create it: the "missing
  // folder" case below is refused with "Vault path was not found."
  fs::create_directories(v.path / "logs");
  const auto created = v.append(create_with("logs/run.log", "a")).value();
  EXPECT_EQ(created.path, "logs/run.log");
  EXPECT_EQ(created.disposition, "created");
  EXPECT_EQ(created.previous_revision, std::nullopt);
  EXPECT_EQ(created.new_revision, bytes_revision("a"));
  EXPECT_EQ(created.appended_bytes, 1u);
  EXPECT_EQ(created.total_bytes, 1u);
  EXPECT_FALSE(created.index_reconciled);

  // Bound to the revision the create just answered. "a" followed by "b" must give "ab", two bytes
  // in total; a newline or other separator put between them would change both the size and the
  // revision.
  const auto appended = v.append(append_to("logs/run.log", "b", created.new_revision)).value();
  EXPECT_EQ(appended.disposition, "appended");
  EXPECT_EQ(appended.previous_revision, created.new_revision);
  EXPECT_EQ(appended.new_revision, bytes_revision("ab"));
  EXPECT_EQ(appended.appended_bytes, 1u);
  EXPECT_EQ(appended.total_bytes, 2u);
  EXPECT_EQ(appended.namespace_word, "master");
  EXPECT_EQ(appended.egress_policy, "cloud_eligible");
  EXPECT_EQ(read_file(v.path / "logs" / "run.log"), "ab");

  // The revision binds: appending again against the first revision changes nothing.
  EXPECT_EQ(outcome_text(v.append(append_to("logs/run.log", "c", created.new_revision))),
            "InvalidRequest: Vault target revision does not match expected_revision.");
  // Still "ab" and not "abc": the refused append must leave the bytes alone, not just report an
  // error.
  EXPECT_EQ(read_file(v.path / "logs" / "run.log"), "ab");

  // The same call in the private folder. The caller names "sanctum", which agrees with the filter,
  // and the answer carries the stricter egress policy.
  const auto sanctum = v.append(create_with("Journal/day.md", "private", "sanctum")).value();
  EXPECT_EQ(sanctum.namespace_word, "sanctum");
  EXPECT_EQ(sanctum.egress_policy, "sovereign_only");
  EXPECT_TRUE(EditVault::staging_files(v.path / "logs").empty());
}

// Several cases break more than one rule at once, and the expected sentence shows which check
// comes first. Reordering the checks in the append would change these answers even if each check
// still worked by itself.
TEST(AppendVaultText, RefusalsInOrder) {
  EditVault v;
  write_file(v.path / "notes" / "a.md", "x");
  // The bytes FF and FE cannot occur in UTF-8. The file's correct revision is passed in its case
  // below, so the refusal can only come from the encoding check and not from a mismatch.
  write_file(v.path / "notes" / "binary.txt", std::string("\xFF\xFE", 2));
  // Differs from the requested notes/taken.md in both folder and letter case, so the name
  // comparison has to span the whole vault and ignore case to refuse it.
  write_file(v.path / "other" / "Taken.md", "x");
  const std::string rev_a = bytes_revision("x");
  // Well formed, so it passes the format check, but it is not the revision of the files used here.
  // That lets a case reach the later checks, for a missing target or a mismatch.
  const std::string zeros = "sha256:" + std::string(64, '0');
  struct Case {
    const char* name;
    VaultAppendRequest request;
    std::string expected;
  };
  // Two cases worth tracing: empty content with the unknown operation "Append" answers the content
  // error, and the path ".." with the revision "sha256:" answers the revision error. The "no
  // prefix" revision has 71 digits, the same length as a valid one (7 for the prefix plus 64), so
  // a check of the length alone would let it through.
  const Case cases[] = {
      {"empty content", append_to("notes/a.md", "", rev_a),
       "InvalidRequest: Vault append content must be 1..=262144 UTF-8 bytes."},
      {"content one byte too long", append_to("notes/a.md", std::string(262145, 'x'), rev_a),
       "InvalidRequest: Vault append content must be 1..=262144 UTF-8 bytes."},
      {"content before operation",
       {"notes/a.md", "", "Append", std::nullopt, {"master"}},
       "InvalidRequest: Vault append content must be 1..=262144 UTF-8 bytes."},
      {"operation is case-sensitive",
       {"notes/a.md", "y", "Create_New", std::nullopt, {"master"}},
       "InvalidRequest: Vault append operation must be create_new or append_existing."},
      {"write's operation word",
       {"notes/a.md", "y", "replace_existing", rev_a, {"master"}},
       "InvalidRequest: Vault append operation must be create_new or append_existing."},
      {"create with an empty revision",
       {"n.md", "y", "create_new", "", {"master"}},
       "InvalidRequest: create_new requires expected_revision to be null."},
      {"append without a revision",
       {"notes/a.md", "y", "append_existing", std::nullopt, {"master"}},
       "InvalidRequest: append_existing requires expected_revision."},
      {"63 digits", append_to("notes/a.md", "y", "sha256:" + std::string(63, '0')),
       "InvalidRequest: Expected revision must use sha256:<64 lowercase hex>."},
      {"no prefix", append_to("notes/a.md", "y", std::string(71, '0')),
       "InvalidRequest: Expected revision must use sha256:<64 lowercase hex>."},
      {"revision before path", append_to("..", "y", "sha256:"),
       "InvalidRequest: Expected revision must use sha256:<64 lowercase hex>."},
      {"structured formats are not appendable", create_with("data.json", "{}"),
       "InvalidRequest: Vault write path has an unsupported file extension."},
      {"hidden", create_with(".notes/a.md", "y"),
       "SovereignDataViolation: Hidden Vault paths are not available to AI write capabilities."},
      {"namespace mismatch", create_with("Journal/a.md", "y"),
       "SovereignDataViolation: Caller namespace expectation does not match the authoritative local "
       "classification."},
      {"missing folder", create_with("missing/n.md", "y"), "InvalidRequest: Vault path was not found."},
      {"create over a file", create_with("notes/a.md", "y"), "InvalidRequest: create_new target already exists."},
      {"markdown name taken elsewhere", create_with("notes/taken.md", "y"),
       "InvalidRequest: A Markdown document with this name already exists elsewhere in the Vault."},
      {"append to a missing file", append_to("notes/none.md", "y", zeros),
       "InvalidRequest: append_existing target was not found."},
      {"append to a non-UTF-8 file",
       append_to("notes/binary.txt", "y", bytes_revision(std::string("\xFF\xFE", 2))),
       "InvalidRequest: Vault append target is not valid UTF-8 text."},
      {"another revision", append_to("notes/a.md", "y", zeros),
       "InvalidRequest: Vault target revision does not match expected_revision."},
  };
  // The cases share one vault, which works because each is refused and must change nothing. A case
  // that succeeded would alter the files the following ones depend on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_text(v.append(c.request)), c.expected);
  }
  // After the whole table the existing note is untouched, no refused create left a file, and no
  // staging file remains in the folder.
  EXPECT_EQ(read_file(v.path / "notes" / "a.md"), "x");
  EXPECT_FALSE(fs::exists(v.path / "notes" / "taken.md"));
  EXPECT_FALSE(fs::exists(v.path / "n.md"));
  EXPECT_TRUE(EditVault::staging_files(v.path / "notes").empty());
  // A .txt has no Markdown name key, so it is never compared vault-wide.
  EXPECT_EQ(outcome_text(v.append(create_with("notes/taken.txt", "y"))), "ok");
  // 262144 bytes is the largest content accepted. Together with the 262145-byte case in the table
  // this fixes the limit to the exact byte.
  EXPECT_EQ(outcome_text(v.append(create_with("notes/big.txt", std::string(262144, 'x')))), "ok");
}

TEST(AppendVaultText, ResultBoundedAt16MiB) {
  EditVault v;
  const std::string tail(1000, 't');
  // The file starts 1000 bytes below the limit, at 16776216. Adding 1001 bytes would give
  // 16777217, one too many, while adding 1000 lands exactly on 16777216.
  write_file(v.path / "big.txt", std::string(mib16 - tail.size(), 'b'));
  const std::string revision = bytes_revision(read_file(v.path / "big.txt"));
  EXPECT_EQ(outcome_text(v.append(append_to("big.txt", tail + "t", revision))),
            "InvalidRequest: Vault append result exceeds the 16 MiB limit.");
  // Uses the same revision as the refused append, so it also shows that the refusal left the file
  // as it was. Both additions are far below the content limit, so only the size of the result
  // decides.
  const auto at_limit = v.append(append_to("big.txt", tail, revision));
  ASSERT_EQ(outcome_text(at_limit), "ok");
  EXPECT_EQ(at_limit.value().total_bytes, mib16);
  EXPECT_EQ(fs::file_size(v.path / "big.txt"), mib16);
}

TEST(AppendVaultText, PoisonedLockAnswersItsOwnSentence) {
  EditVault v;
  {
    // Both commands meet the same poisoned lock but answer in different words, so the sentences
    // are not interchangeable. The patch names a file that does not exist and still answers the
    // lock error, which means the lock is taken before the target is looked up.
    PoisonedWriteLock poisoned;
    EXPECT_EQ(outcome_text(v.append(create_with("a.md", "x"))), "AdapterError: Vault append lock is unavailable.");
    EXPECT_EQ(outcome_text(v.patch(patch_of("a.md", {hunk("x", "y")}, bytes_revision("x")))),
              "AdapterError: Vault write lock is unavailable.");
  }
  EXPECT_FALSE(fs::exists(v.path / "a.md"));
  // Proves that leaving the scope cleared the mark. It also needs a.md to be absent still, since
  // create_new refuses an existing target.
  EXPECT_EQ(outcome_text(v.append(create_with("a.md", "x"))), "ok");
}

// ---- Patch ----

TEST(PatchVaultText, AppliesHunksBoundToTheRevision) {
  EditVault v;
  write_file(v.path / "notes" / "plan.md", "# Plan\n\n- draft the outline\n- ask Ana\n");
  // 0640 differs from the 0644 a new file commonly gets, so the check below can tell kept
  // permissions from default ones.
  ASSERT_EQ(::chmod((v.path / "notes" / "plan.md").c_str(), 0640), 0);
  const std::string before = read_file(v.path / "notes" / "plan.md");
  // An empty new_text deletes the matched text. The source is 38 bytes: removing "- ask Ana\n"
  // takes 10 away, and "draft" to "write" keeps the length, so the result is 28 bytes and the
  // delta is -10.
  const auto patched =
      v.patch(patch_of("notes/plan.md", {hunk("- ask Ana\n", ""), hunk("draft", "write")}, bytes_revision(before)))
          .value();
  const std::string after = "# Plan\n\n- write the outline\n";
  EXPECT_EQ(read_file(v.path / "notes" / "plan.md"), after);
  EXPECT_EQ(patched.path, "notes/plan.md");
  EXPECT_TRUE(patched.committed);
  EXPECT_EQ(patched.previous_revision, bytes_revision(before));
  EXPECT_EQ(patched.new_revision, bytes_revision(after));
  EXPECT_EQ(patched.hunks_applied, 2u);
  EXPECT_EQ(patched.bytes_before, before.size());
  EXPECT_EQ(patched.bytes_after, after.size());
  // Both sizes are cast before the subtraction. They are unsigned, and 28 - 38 would wrap around
  // to a huge number instead of giving -10.
  EXPECT_EQ(patched.bytes_delta,
            static_cast<std::int64_t>(after.size()) - static_cast<std::int64_t>(before.size()));
  EXPECT_LT(patched.bytes_delta, 0);
  EXPECT_FALSE(patched.index_reconciled);
  EXPECT_EQ(fs::status(v.path / "notes" / "plan.md").permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // The same request again is bound to a revision that no longer stands.
  EXPECT_EQ(outcome_text(v.patch(patch_of("notes/plan.md", {hunk("write", "draft")}, bytes_revision(before)))),
            "InvalidRequest: Vault patch target revision does not match the bound source snapshot.");
  EXPECT_EQ(read_file(v.path / "notes" / "plan.md"), after);
  EXPECT_TRUE(EditVault::staging_files(v.path / "notes").empty());
}

// The patch has its own order of checks: revision format, path rules, lookup, source size,
// encoding, revision match, then the hunks. Cases with two faults pin that order down.
TEST(PatchVaultText, RefusalsInOrder) {
  EditVault v;
  write_file(v.path / "notes" / "a.md", "alpha beta");
  write_file(v.path / "notes" / "run.log", "x");
  // C3 opens a two-byte sequence, but 28 is a plain "(" and not a continuation byte, so the file
  // is not valid UTF-8 although one of its bytes is ASCII.
  write_file(v.path / "notes" / "binary.txt", std::string("\xC3\x28", 2));
  // One byte above the limit. Its case passes a revision that does not match, so the size must be
  // refused before the revision is compared.
  write_file(v.path / "huge.txt", std::string(mib16 + 1, 'h'));
  const std::string rev_a = bytes_revision("alpha beta");
  const std::string zeros = "sha256:" + std::string(64, '0');
  struct Case {
    const char* name;
    VaultPatchRequest request;
    std::string expected;
  };
  // An empty hunk list appears three times with different answers: a missing file reports the
  // missing target, a stale revision reports the mismatch, and only a standing revision leads to
  // the hunk count error. Hunk content is therefore judged only against the text the caller has
  // seen.
  const Case cases[] = {
      {"upper-case revision", patch_of("notes/a.md", {hunk("alpha", "A")}, "sha256:" + std::string(64, 'F')),
       "InvalidRequest: Expected revision must use sha256:<64 lowercase hex>."},
      {"logs are not patchable", patch_of("notes/run.log", {hunk("x", "y")}, bytes_revision("x")),
       "InvalidRequest: Vault write path has an unsupported file extension."},
      {"managed", patch_of("QUORVANTIS/history/a.md", {hunk("x", "y")}, zeros),
       "SovereignDataViolation: System-managed Vault paths are not available to this capability."},
      {"missing file with no hunks", patch_of("notes/none.md", {}, zeros),
       "InvalidRequest: Vault patch target was not found."},
      {"source above 16 MiB", patch_of("huge.txt", {hunk("h", "i")}, zeros),
       "InvalidRequest: Vault patch source exceeds the 16 MiB UTF-8 byte limit."},
      {"non-UTF-8 file",
       patch_of("notes/binary.txt", {hunk("x", "y")}, bytes_revision(std::string("\xC3\x28", 2))),
       "InvalidRequest: Vault patch target is not valid UTF-8 text."},
      {"revision before hunks", patch_of("notes/a.md", {}, zeros),
       "InvalidRequest: Vault patch target revision does not match the bound source snapshot."},
      {"no hunks once the revision stands", patch_of("notes/a.md", {}, rev_a),
       "InvalidRequest: Vault patch requires 1..=64 hunks."},
      {"hunk errors answered as is", patch_of("notes/a.md", {hunk("gamma", "G")}, rev_a),
       "InvalidRequest: Patch hunk 1 old_text matched 0 occurrences."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_text(v.patch(c.request)), c.expected);
  }
  EXPECT_EQ(read_file(v.path / "notes" / "a.md"), "alpha beta");
  EXPECT_TRUE(EditVault::staging_files(v.path / "notes").empty());
  // JSON is patchable although it cannot be appended to.
  write_file(v.path / "data.json", R"({"a":1})");
  // "1" occurs once in the document, as the hunk requires, and the new text leaves it valid JSON.
  EXPECT_EQ(outcome_text(v.patch(patch_of("data.json", {hunk("1", "2")}, bytes_revision(R"({"a":1})")))), "ok");
  EXPECT_EQ(read_file(v.path / "data.json"), R"({"a":2})");
}

TEST(PatchVaultText, FindsAFileStoredUnderAnotherNormalizationForm) {
  EditVault v;
  // The accent is a separate code point here (e followed by U+0301), while the composed name uses
  // the single code point U+00E9. The two look alike but differ in their bytes, so a plain byte
  // comparison of names would not find the file.
  const std::string decomposed = "Cafe\xCC\x81.md";  // as some file systems store it
  const std::string composed = "Caf\xC3\xA9.md";     // as requests must spell it
  write_file(v.path / decomposed, "menu");
  const auto patched = v.patch(patch_of(composed, {hunk("menu", "carte")}, bytes_revision("menu")));
  ASSERT_EQ(outcome_text(patched), "ok");
  // The answer repeats the spelling of the request, while the new bytes go into the file under its
  // stored name. Publishing under the requested spelling could leave two files that look the same
  // in a listing.
  EXPECT_EQ(patched.value().path, composed);
  EXPECT_EQ(read_file(v.path / decomposed), "carte");
  EXPECT_FALSE(fs::exists(v.path / composed));
}

// ---- Replace publication ----

// The revision is compared on the finished staging file, right before the rename: a failing
// staging step answers its own error even when the revision is stale, and a stale revision is
// caught after the bytes were written and flushed.
TEST(ReplacePublication, RechecksTheRevisionOnTheFinishedStagingFile) {
  using common::durable::Step;
  struct Case {
    Step step;
    const char* expected;
  };
  const Case cases[] = {
      {Step::create_temp, "AdapterError: Vault temporary file cannot be created."},
      {Step::write, "AdapterError: Vault temporary write failed."},
      {Step::flush_file, "AdapterError: Vault temporary durability sync failed."},
      {Step::publish, "InvalidRequest: Vault target revision changed before commit."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    // A new vault for each case, so nothing from one injected failure can influence the next.
    EditVault v;
    const fs::path target = v.path / "a.md";
    write_file(target, "theirs");
    // The failure is injected at the step of this case, and the expected revision is stale too,
    // because the file holds "theirs" and not "seen". For Step::publish the revision error is the
    // one that comes back, so the comparison must happen before that step can fail.
    const vault_capabilities::PublishOptions failing{c.step};
    EXPECT_EQ(outcome_text(vault_capabilities::publish_replace(target, "mine", bytes_revision("seen"), failing)),
              c.expected);
    // Whatever stopped the publication, the target keeps its old bytes and the staging file is
    // gone.
    EXPECT_EQ(read_file(target), "theirs");
    EXPECT_TRUE(EditVault::staging_files(v.path).empty());
  }
}

TEST(ReplacePublication, KeepsTheExactPermissionBitsWhateverTheUmask) {
  EditVault v;
  const fs::path target = v.path / "tool.txt";
  write_file(target, "old");
  // 04755 carries the set-user-ID bit besides the usual nine, so a replacement that copies only
  // the read, write and execute bits fails the check below.
  ASSERT_EQ(::chmod(target.c_str(), 04755), 0);
  // With this umask a file created with mode 0755 ends up as 0700, so the mode passed at creation
  // is not enough to keep the bits. The umask belongs to the whole process, so it is put back
  // before any assertion can leave the test.
  const mode_t previous = ::umask(077);
  const auto replaced = vault_capabilities::publish_replace(target, "new", bytes_revision("old"));
  ::umask(previous);
  ASSERT_EQ(outcome_text(replaced), "ok");
  struct stat metadata {};
  ASSERT_EQ(::stat(target.c_str(), &metadata), 0);
  // The mask 07777 drops the file type from st_mode and keeps the permission bits together with
  // set-user-ID, set-group-ID and sticky.
  EXPECT_EQ(metadata.st_mode & 07777, 04755u);
  EXPECT_EQ(read_file(target), "new");
}

// ---- Known revisions ----

// An edit right after another one takes the file's revision from what it remembers of the last
// publication instead of hashing the file again; every answer must still be the hash of what is
// then on disk, the append's hash continued from the old bytes included.
TEST(KnownRevisions, ChainedEditsAnswerTheRevisionOfTheBytesOnDisk) {
  EditVault v;
  const fs::path note = v.path / "chain.md";
  // Reads the file again and hashes all of it on each call, so it serves as an independent
  // reference for the revisions the edits answer.
  const auto on_disk = [&] { return bytes_revision(read_file(note)); };
  const auto write = [&](vault_capabilities::VaultWriteRequest request) {
    return vault_capabilities::write_vault_text(request, v.path.string(), v.filter);
  };
  // Longer than a hash block, and not a whole number of them, so a continued hash has a tail.
  const std::string body = std::string(1000, 'x') + "\n";
  std::string revision = write({"chain.md", body, "create_new", std::nullopt, {"master"}}).value().new_revision;
  ASSERT_EQ(revision, on_disk());
  revision = write({"chain.md", body + "y", "replace_existing", revision, {"master"}}).value().new_revision;
  ASSERT_EQ(revision, on_disk());
  // Each round is bound to the revision answered by the one before. The check at the end of the
  // round is an ASSERT, because a wrong revision would make every later step fail for a reason
  // that hides the first error. The last addition holds a two-byte character.
  for (const char* addition : {"a", "bc", "caf\xC3\xA9\n"}) {
    SCOPED_TRACE(addition);
    const auto appended = v.append(append_to("chain.md", addition, revision)).value();
    EXPECT_EQ(appended.previous_revision, revision);
    revision = appended.new_revision;
    ASSERT_EQ(revision, on_disk());
  }
  // "ya" joins the byte added by the replace with the one added by the first append, so the patch
  // matches only if both are on disk in that order. The file then ends in "zbc", followed by the
  // last addition.
  const auto patched = v.patch(patch_of("chain.md", {hunk("ya", "z")}, revision)).value();
  EXPECT_EQ(patched.new_revision, on_disk());
  const auto appended = v.append(append_to("chain.md", "!", patched.new_revision)).value();
  EXPECT_EQ(appended.new_revision, on_disk());
  EXPECT_EQ(read_file(note), body + "zbccaf\xC3\xA9\n!");
  // A revision of an earlier state stays refused although its file was published here.
  EXPECT_EQ(outcome_text(v.append(append_to("chain.md", "?", patched.new_revision))),
            "InvalidRequest: Vault target revision does not match expected_revision.");
}

// Another program rewrites the file right after an edit here; nothing it leaves in the stat must
// let a later edit bound to the old revision through.
TEST(KnownRevisions, AFileChangedBehindTheStoreIsReadAgain) {
  // Every kind of outside change is paired with every kind of edit, giving nine cases. Rewriting
  // the same bytes must not block an edit, since the revision depends on content alone; the other
  // two changes must be refused although size and times look as before.
  enum class Change { same_bytes, other_bytes_times_set_back, renamed_over_times_set_back };
  enum class Edit { replace, append, patch };
  struct Case {
    const char* name;
    Change change;
    Edit edit;
    const char* expected;
  };
  const char* const replace_refused = "InvalidRequest: Vault target revision does not match expected_revision.";
  const char* const patch_refused =
      "InvalidRequest: Vault patch target revision does not match the bound source snapshot.";
  const Case cases[] = {
      {"same bytes written again, replace", Change::same_bytes, Edit::replace, "ok"},
      {"same bytes written again, append", Change::same_bytes, Edit::append, "ok"},
      {"same bytes written again, patch", Change::same_bytes, Edit::patch, "ok"},
      {"other bytes, times set back, replace", Change::other_bytes_times_set_back, Edit::replace, replace_refused},
      {"other bytes, times set back, append", Change::other_bytes_times_set_back, Edit::append, replace_refused},
      {"other bytes, times set back, patch", Change::other_bytes_times_set_back, Edit::patch, patch_refused},
      {"renamed over, times set back, replace", Change::renamed_over_times_set_back, Edit::replace,
       replace_refused},
      {"renamed over, times set back, append", Change::renamed_over_times_set_back, Edit::append, replace_refused},
      {"renamed over, times set back, patch", Change::renamed_over_times_set_back, Edit::patch, patch_refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditVault v;
    const fs::path note = v.path / "a.md";
    // Published here, so its revision is remembered.
    const std::string mine = "alpha alpha\n";
    const auto created = v.append(create_with("a.md", mine)).value();
    struct stat before {};
    ASSERT_EQ(::stat(note.c_str(), &before), 0);
    // Both texts are 12 bytes long, so the file size gives no hint of the change. The assertion
    // below guards this if one of the strings is edited.
    const std::string theirs = c.change == Change::same_bytes ? mine : "omega omega\n";
    ASSERT_EQ(theirs.size(), mine.size());
    fs::path written = note;
    // The replacement is prepared inside the same vault, so the rename stays on one file system.
    // It puts a different file under the name, where the in-place rewrite keeps the same file.
    if (c.change == Change::renamed_over_times_set_back) written = v.path / "elsewhere.txt";
    write_file(written, theirs);
    // utimensat expects the access time first and the modification time second. Setting them back
    // restores what stat showed after the publication, but the call cannot restore the change
    // time, which the system updates itself.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    if (c.change != Change::same_bytes) {
      ASSERT_EQ(::utimensat(AT_FDCWD, written.c_str(), times, 0), 0);
    }
    // The times were set before this step because a rename keeps the modification time of the file
    // it moves, so the target shows the old time right away.
    if (written != note) fs::rename(written, note);

    std::string answered;
    switch (c.edit) {
      case Edit::replace:
        answered = outcome_text(vault_capabilities::write_vault_text(
            {"a.md", "beta beta\n", "replace_existing", created.new_revision, {"master"}}, v.path.string(),
            v.filter));
        break;
      case Edit::append:
        answered = outcome_text(v.append(append_to("a.md", "beta\n", created.new_revision)));
        break;
      case Edit::patch:
        // "a\n" occurs exactly once at the end of both "alpha alpha\n" and "omega omega\n". The
        // hunk would fit the foreign text as well, so only the revision check can refuse it.
        answered = outcome_text(v.patch(patch_of("a.md", {hunk("a\n", "b\n")}, created.new_revision)));
        break;
    }
    EXPECT_EQ(answered, c.expected);
    // When the same bytes were written the edit went through and the file holds its result, so the
    // foreign text is expected only in the other cases.
    if (c.change != Change::same_bytes) {
      EXPECT_EQ(read_file(note), theirs);
    }
    EXPECT_TRUE(EditVault::staging_files(v.path).empty());
  }
}

// The last check before the rename sees a change made while the new bytes were being staged, even
// though the file's revision was remembered from the publication just before.
TEST(KnownRevisions, AChangeDuringStagingIsCaughtBeforeTheRename) {
  EditVault v;
  const fs::path target = v.path / "a.md";
  write_file(target, "first");
  // Passed by address below, so it must outlive the publication. Its revision also serves as the
  // expected one for the second publication.
  const auto first = vault_capabilities::digest_of("mine1");
  vault_capabilities::PublishOptions remembered;
  remembered.digest = &first;
  ASSERT_EQ(
      outcome_text(vault_capabilities::publish_replace(target, "mine1", bytes_revision("first"), remembered)),
      "ok");
  vault_capabilities::PublishOptions meddled;
  // Runs in the middle of the second publication, so the revision still matched when the call
  // began. "their" has five bytes like "mine1" and the times are set back, so neither size nor
  // times reveal the change. An ASSERT in here leaves only the callback, not the test.
  meddled.staged = [&] {
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    write_file(target, "their");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
  };
  // The foreign bytes must survive: without the last check the rename would put "mine2" over a
  // change that nobody had read.
  EXPECT_EQ(outcome_text(vault_capabilities::publish_replace(target, "mine2", first.revision, meddled)),
            "InvalidRequest: Vault target revision changed before commit.");
  EXPECT_EQ(read_file(target), "their");
  EXPECT_TRUE(EditVault::staging_files(v.path).empty());
}

// ---- Commands ----

std::string quoted(const std::string& text) { return common::json::dump(Value(text)).value(); }

using files_test::CommandVault;
using files_test::error_record;
using files_test::keys_of;

TEST(TextEditCommands, AppendAndPatchRecordsInBothForms) {
  CommandVault v;
  const std::string create = R"({"path":"a.md","content":"one\n","operation":"create_new",)"
                             R"("vault_context":{"namespace":"master"}})";
  // Before the private folders are loaded the command cannot classify a path, so it refuses. The
  // same request succeeds after load_roots, which also shows that the refusal created no file.
  EXPECT_EQ(v.error("vault_append_for_ai", v.args(create)),
            error_record("SovereignDataViolation", "Private-folder registry is not ready for the active Vault."));
  v.load_roots();
  const Value created = v.ok("vault_append_for_ai", v.args(create));
  // The vectors are compared in order, so this fixes the sequence of the keys in the record as
  // well as their names.
  EXPECT_EQ(keys_of(created),
            (std::vector<std::string>{"path", "disposition", "previous_revision", "new_revision", "appended_bytes",
                                      "total_bytes", "namespace", "egress_policy", "index_reconciled"}));
  // A create has no earlier revision, and the key is then present with null and not left out.
  EXPECT_EQ(created["previous_revision"], Value(nullptr));
  EXPECT_EQ(created["total_bytes"], Value(4));

  const std::string rev1 = created["new_revision"].get<std::string>();
  // The array form gives the fields by position: path, content, operation, expected revision,
  // context. The context can be an array too, so ["master"] stands for {"namespace":"master"}.
  const Value appended = v.ok("vault_append_for_ai",
                              v.args(R"(["a.md","two\n","append_existing",)" + quoted(rev1) + R"(,["master"]])"));
  EXPECT_EQ(appended["disposition"], Value("appended"));
  EXPECT_EQ(appended["previous_revision"], Value(rev1));
  EXPECT_EQ(test_support::read_file(v.path / "a.md"), "one\ntwo\n");

  const std::string rev2 = appended["new_revision"].get<std::string>();
  // The two forms can be mixed inside one request: the request is an object, its first hunk is an
  // object and its second an array.
  const Value patched =
      v.ok("vault_patch_for_ai", v.args(R"({"path":"a.md","hunks":[{"old_text":"one\n","new_text":"",)"
                                        R"("expected_occurrences":1},["two","2",1]],)"
                                        R"("expected_revision":)" +
                                        quoted(rev2) + R"(,"vault_context":{"namespace":"master"}})"));
  EXPECT_EQ(keys_of(patched),
            (std::vector<std::string>{"path", "committed", "previous_revision", "new_revision", "hunks_applied",
                                      "bytes_before", "bytes_after", "bytes_delta", "namespace", "egress_policy",
                                      "index_reconciled"}));
  EXPECT_EQ(patched["committed"], Value(true));
  EXPECT_EQ(patched["hunks_applied"], Value(2));
  // "one\ntwo\n" has 8 bytes. Removing "one\n" leaves 4, and turning "two" into "2" leaves "2\n"
  // with 2, so the delta is -6.
  EXPECT_EQ(patched["bytes_delta"], Value(-6));
  EXPECT_EQ(test_support::read_file(v.path / "a.md"), "2\n");

  const std::string rev3 = patched["new_revision"].get<std::string>();
  const Value positional =
      v.ok("vault_patch_for_ai", v.args(R"(["a.md",[["2","3",1]],)" + quoted(rev3) + R"(,["master"]])"));
  EXPECT_EQ(positional["bytes_delta"], Value(0));
  // The patch just before moved the file on to "3\n", so rev3 is stale. The hunk itself would
  // match, which leaves the revision as the reason for the refusal.
  EXPECT_EQ(
      v.error("vault_patch_for_ai", v.args(R"(["a.md",[["3","4",1]],)" + quoted(rev3) + R"(,["master"]])")),
      error_record("InvalidRequest", "Vault patch target revision does not match the bound source snapshot."));
}

// Requests that fail while being decoded answer a plain string naming the command, not the record
// with an error kind that the edits use. The folders are loaded first, so the registry refusal
// cannot be the answer.
TEST(TextEditCommands, UndecodableRequestsAreArgumentErrors) {
  CommandVault v;
  v.load_roots();
  const std::string rev = quoted("sha256:" + std::string(64, '0'));
  struct Case {
    const char* name;
    const char* command;
    std::string request;
    std::string reason;
  };
  // In the array form a create must still hold the place of the revision, so four values are
  // refused, while the object form may leave that key out. For a patch the revision is required
  // and may not be null. Errors inside a nested value are prefixed with the field that holds it,
  // one prefix per level, as the negative occurrence count shows.
  const Case cases[] = {
      {"append: unlisted key", "vault_append_for_ai",
       R"({"path":"a.md","content":"x","operation":"create_new","vault_context":["master"],"hunks":[]})",
       "unknown field `hunks`"},
      {"append: short array", "vault_append_for_ai", R"(["a.md","x","create_new",["master"]])",
       "invalid length 4, expected an array of 5 values"},
      {"patch: revision may not be null", "vault_patch_for_ai",
       R"({"path":"a.md","hunks":[],"expected_revision":null,"vault_context":["master"]})",
       "field `expected_revision`: invalid type: null, expected a string"},
      {"patch: revision is required", "vault_patch_for_ai",
       R"({"path":"a.md","hunks":[],"vault_context":["master"]})", "missing field `expected_revision`"},
      {"patch: hunks not a sequence", "vault_patch_for_ai",
       R"({"path":"a.md","hunks":{},"expected_revision":)" + rev + R"(,"vault_context":["master"]})",
       "field `hunks`: invalid type: map, expected a sequence"},
      {"patch: hunk with an unlisted key", "vault_patch_for_ai",
       R"({"path":"a.md","hunks":[{"old_text":"a","new_text":"b","expected_occurrences":1,"all":true}],)"
       R"("expected_revision":)" +
           rev + R"(,"vault_context":["master"]})",
       "field `hunks`: unknown field `all`"},
      {"patch: negative occurrences", "vault_patch_for_ai", R"(["a.md",[["a","b",-1]],)" + rev + R"(,["master"]])",
       "field `hunks`: field `expected_occurrences`: invalid value: integer `-1`, expected u64"},
      {"patch: hunk missing a key", "vault_patch_for_ai",
       R"(["a.md",[{"old_text":"a","new_text":"b"}],)" + rev + R"(,["master"]])",
       "field `hunks`: missing field `expected_occurrences`"},
      {"patch: context with an unlisted key", "vault_patch_for_ai",
       R"(["a.md",[["a","b",1]],)" + rev + R"(,{"namespace":"master","extra":1}])",
       "field `vault_context`: unknown field `extra`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected text is put together from the command name and the reason, so each case needs
    // to state only the part that differs.
    EXPECT_EQ(v.error(c.command, v.args(c.request)),
              Value("invalid args `request` for command `" + std::string(c.command) + "`: " + c.reason));
  }
}

}  // namespace
