// Shared helpers of the tree operations: the no-overwrite rename, portable name sets, destination
// naming, folder tree revisions, and recovery receipts with their folders, rewrites, retiring and
// setting aside.
#include "files/vault_structure.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/json.hpp"
#include "common/sha256.hpp"
#include "files/outcome_text.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using vault_capabilities::Json;
using vault_capabilities::ReceiptKind;
using vault_capabilities::VaultCapabilityError;

using files_test::outcome_text;

// A temporary vault with one private folder. The folder is removed with dir, so paths taken from
// root must not be used after the Vault is gone.
struct Vault {
  TempDir dir;
  fs::path root;
  sanctum::SanctumPathFilter filter;
  Vault() {
    fs::create_directories(dir / "vault" / "Private");
    // canonical needs an existing path, so the folders are created first. It resolves links in the
    // temporary path, which keeps root and the filter on the same spelling.
    root = fs::canonical(dir / "vault");
    filter = {root.string(), {(root / "Private").string()}};
  }
};

// Counts the regular files directly inside the folder. Subfolders and their contents are left out,
// which the receipt tests rely on when "retired" sits within the counted folder.
std::size_t count_files(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(folder)) n += entry.is_regular_file() ? 1 : 0;
  return n;
}

TEST(RenameNoReplace, RefusesAnExistingTargetAndReportsAMissingSource) {
  Vault vault;
  write_file(vault.root / "a.md", "a");
  write_file(vault.root / "b.md", "b");
  EXPECT_EQ(outcome_text(vault_capabilities::rename_no_replace(vault.root / "a.md", vault.root / "b.md")),
            "InvalidRequest: Vault rename destination already exists.");
  // The refused rename must leave the existing target's content alone; an ordinary POSIX rename
  // would have replaced it.
  EXPECT_EQ(read_file(vault.root / "b.md"), "b");
  // A missing source is reported as a failed operation, with another error kind than the taken
  // destination above.
  EXPECT_EQ(outcome_text(vault_capabilities::rename_no_replace(vault.root / "gone.md", vault.root / "c.md")),
            "AdapterError: Atomic no-overwrite Vault rename failed.");
  // Succeeds only because the refused attempt left a.md in place, so this also checks that the
  // source survived.
  ASSERT_TRUE(vault_capabilities::rename_no_replace(vault.root / "a.md", vault.root / "c.md").ok());
  EXPECT_EQ(read_file(vault.root / "c.md"), "a");
}

TEST(ExistingPortableNames, FoldsCaseAndNormalFormAndRefusesCollisions) {
  Vault vault;
  write_file(vault.root / "Note.md", "");
  write_file(vault.root / ".hidden", "");
  auto names = vault_capabilities::existing_portable_names(vault.root);
  ASSERT_TRUE(names.ok()) << outcome_text(names);
  // The set holds folded names, so "Note.md" is found as "note.md". A caller has to fold a name
  // the same way before looking it up.
  EXPECT_TRUE(names.value().contains("note.md"));
  // Hidden files are part of the set, since they occupy a name as much as visible ones do.
  EXPECT_TRUE(names.value().contains(".hidden"));

  const std::pair<const char*, const char*> twins[] = {
      {"Plan.md", "plan.md"},                 // differs only in case
      {"Caf\xc3\xa9.md", "Cafe\xcc\x81.md"},  // NFC and NFD spellings
  };
  for (const auto& [first, second] : twins) {
    // Each pair gets its own folder, so the collision can come from that pair alone. Both files
    // must exist side by side, which needs a file system that keeps the two spellings apart.
    TempDir folder;
    write_file(folder / first, "");
    write_file(folder / second, "");
    EXPECT_EQ(outcome_text(vault_capabilities::existing_portable_names(folder.path())),
              "InvalidRequest: Vault contains names that collide under portable normalization.")
        << first;
  }
  // The byte FF cannot occur in UTF-8. One such name fails the whole listing; it is not skipped,
  // since a set without it would be incomplete.
  write_file(vault.root / "bad\xff.md", "");
  EXPECT_EQ(outcome_text(vault_capabilities::existing_portable_names(vault.root)),
            "InvalidRequest: Vault entry name is not valid UTF-8.");
}

TEST(SelectMoveDestination, TakenNamesAreComparedPortably) {
  Vault vault;
  write_file(vault.root / "Report.md", "");
  // With the "fail" policy a free name is returned as given, and the disposition says that no
  // other name had to be chosen.
  auto free = vault_capabilities::select_move_destination(vault.root, "Other.md", "file", "fail");
  ASSERT_TRUE(free.ok());
  EXPECT_EQ(free.value().name, "Other.md");
  EXPECT_EQ(free.value().disposition, "moved");

  // No entry is spelled "report.md" on disk. It is taken because it folds to the same name as
  // "Report.md", even where the file system would allow both.
  EXPECT_EQ(outcome_text(vault_capabilities::select_move_destination(vault.root, "report.md", "file", "fail")),
            "InvalidRequest: Vault move destination already exists.");
  // Under "create_unique" the same clash picks another name and reports it as "moved_unique". The
  // exact name is left open here; it must differ from the requested one and keep the extension.
  auto unique = vault_capabilities::select_move_destination(vault.root, "report.md", "file", "create_unique");
  ASSERT_TRUE(unique.ok()) << outcome_text(unique);
  EXPECT_EQ(unique.value().disposition, "moved_unique");
  EXPECT_NE(unique.value().name, "report.md");
  EXPECT_TRUE(unique.value().name.ends_with(".md"));
}

TEST(ParentTreeRevision, CoversVisibleDirectChildrenOfTheFolderNamespace) {
  Vault vault;
  // Failures are recorded with EXPECT because the lambda returns a value, which ASSERT does not
  // allow. The empty string it then returns cannot equal a real token, since those start with
  // "tree:".
  const auto revision = [&](const fs::path& folder, vault_capabilities::Components components,
                            const char* space = "master") {
    auto token = vault_capabilities::parent_tree_revision(folder, components, space, vault.filter);
    EXPECT_TRUE(token.ok()) << outcome_text(token);
    return token.ok() ? token.value() : std::string();
  };
  fs::create_directories(vault.root / "Empty");
  // An empty folder's token is the hash of no input at all, so neither the folder's name nor its
  // namespace goes into it.
  const std::string empty = "tree:" + common::sha256::Hasher().finish_hex();
  EXPECT_EQ(revision(vault.root / "Empty", {"Empty"}), empty);
  // Removed again because it would count as a visible child of the root, and the token expected
  // below covers a.md alone.
  fs::remove(vault.root / "Empty");

  // The root's child paths carry no leading folder; the private folder belongs to the other
  // namespace and is left out of the root's token.
  write_file(vault.root / "a.md", "alpha");
  // lstat supplies the metadata for the expected entry revision. It is taken after the write and
  // before the token, so both describe the same state of the file.
  struct stat metadata {};
  ASSERT_EQ(::lstat((vault.root / "a.md").c_str(), &metadata), 0);
  // The token hashes the child's path and then its entry revision, so a rename and a change to the
  // entry both show up in it.
  const std::string expected =
      "tree:" +
      vault_capabilities::hash_strings({"a.md", vault_capabilities::entry_revision("a.md", "file", metadata)});
  EXPECT_EQ(revision(vault.root, {}), expected);

  // Hidden, managed and linked children do not count; a visible change does.
  write_file(vault.root / ".draft", "x");
  fs::create_directories(vault.root / ".quorvantis_sys");
  fs::create_symlink(vault.root / "a.md", vault.root / "link.md");
  EXPECT_EQ(revision(vault.root, {}), expected);
  // The new text has another length, so the file's metadata differs even if both writes fall on
  // the same timestamp.
  write_file(vault.root / "a.md", "alpha, longer");
  EXPECT_NE(revision(vault.root, {}), expected);

  // Inside the private folder the private children are the visible ones.
  write_file(vault.root / "Private" / "p.md", "p");
  // One folder gives two answers: "sanctum" sees p.md, while "master" sees nothing and gets the
  // token of an empty folder instead of an error.
  EXPECT_NE(revision(vault.root / "Private", {"Private"}, "sanctum"), empty);
  EXPECT_EQ(revision(vault.root / "Private", {"Private"}, "master"), empty);

  // A hidden case twin still makes the folder ambiguous.
  write_file(vault.root / ".A.md", "");
  write_file(vault.root / ".a.md", "");
  EXPECT_EQ(outcome_text(vault_capabilities::parent_tree_revision(vault.root, {}, "master", vault.filter)),
            "InvalidRequest: Vault contains names that collide under portable normalization.");
}

TEST(RecoveryDirectory, CreatesEachLevelAndRefusesPlantedEntries) {
  Vault vault;
  auto folder = vault_capabilities::recovery_directory(vault.root, ReceiptKind::rename);
  ASSERT_TRUE(folder.ok()) << outcome_text(folder);
  // The last level is named after the receipt kind, so receipts of different operations lie in
  // separate folders.
  EXPECT_EQ(folder.value(), vault.root / ".quorvantis_sys" / "foundry-recovery" / "rename");
  EXPECT_TRUE(fs::is_directory(folder.value()));

  // Plants the entry in a new vault before the first call, so the function meets it while building
  // the path and not in a folder it made earlier.
  const auto planted = [](const char* what, auto plant) {
    Vault other;
    plant(other.root);
    EXPECT_EQ(outcome_text(vault_capabilities::recovery_directory(other.root, ReceiptKind::copy)),
              "SovereignDataViolation: Vault recovery path is not a trusted directory.")
        << what;
  };
  planted("file at foundry-recovery", [](const fs::path& root) {
    fs::create_directories(root / ".quorvantis_sys");
    // A regular file takes the place of the middle level, so that folder can be neither created
    // nor entered.
    write_file(root / ".quorvantis_sys" / "foundry-recovery", "");
  });
  planted("linked system folder", [&](const fs::path& root) {
    fs::create_directories(vault.root / "Elsewhere");
    // The link leads to a real folder in another vault. A check that followed links would accept
    // it and place receipts outside this vault.
    fs::create_symlink(vault.root / "Elsewhere", root / ".quorvantis_sys");
  });
  planted("linked kind folder", [&](const fs::path& root) {
    // The upper levels are real folders here, so the path is followed down to the last level
    // before the link is met. The link stays inside the same vault and is refused all the same.
    fs::create_directories(root / ".quorvantis_sys" / "foundry-recovery");
    fs::create_directories(root / "Elsewhere");
    fs::create_symlink(root / "Elsewhere", root / ".quorvantis_sys" / "foundry-recovery" / "copy");
  });
}

TEST(RecoveryJournal, CreatesSortedPrettyReceiptsAndReplacesThemWhole) {
  Vault vault;
  // Filled by position: recovery reference, state, old path, new path, expected revision,
  // namespace, reference policy and reference count. The time and version found among the keys
  // below are not given here.
  vault_capabilities::RenameJournalFields fields{
      "rename:id", "prepared", "a.md", "b.md", "entry:" + std::string(64, 'a'), "master", "leave_unchanged", 3};
  auto receipt = vault_capabilities::create_recovery_journal(vault.root, ReceiptKind::rename,
                                                             "0c5a6a5e-1b1f-4d4b-9a6e-000000000001",
                                                             vault_capabilities::rename_journal_value(fields));
  ASSERT_TRUE(receipt.ok()) << outcome_text(receipt);
  const std::string text = read_file(receipt.value());
  // Fixes the layout as well as the order: an opening brace, a two-space indent and the
  // alphabetically first key. The next check rules out a newline at the end.
  EXPECT_EQ(text.find("{\n  \"expected_source_revision\": "), 0u);
  EXPECT_NE(text.back(), '\n');
  const char* keys[] = {"expected_source_revision",
                        "known_reference_count",
                        "namespace",
                        "new_path",
                        "old_path",
                        "recovery_ref",
                        "reference_policy",
                        "state",
                        "updated_at",
                        "version"};
  // Each key must start after the one before it, which proves the sorted order. Starting from 0
  // works for the first key too, because it begins at offset 4, after the brace, the newline and
  // two spaces.
  std::size_t at = 0;
  for (const char* key : keys) {
    // The quotes are part of the search, so a key is not found inside a longer word.
    const std::size_t found = text.find(std::string("\"") + key + "\"");
    ASSERT_NE(found, std::string::npos) << key;
    EXPECT_GT(found, at) << key;
    at = found;
  }

  // A second receipt under the same id is refused, not written over the first.
  EXPECT_EQ(outcome_text(vault_capabilities::create_recovery_journal(
                vault.root, ReceiptKind::rename, "0c5a6a5e-1b1f-4d4b-9a6e-000000000001", Json{})),
            "AdapterError: Vault rename recovery receipt cannot be created.");

  // Keys of a rewritten value are sorted too, and no temporary is left behind.
  Json update = Json::object();
  // Inserted before "alpha" on purpose, so that insertion order and sorted order differ.
  update["state"] = "filesystem_renamed_projections_pending";
  update["alpha"] = 1;
  ASSERT_TRUE(vault_capabilities::update_recovery_journal(receipt.value(), update).ok());
  // Nothing of the first receipt remains: an update replaces the whole value and does not merge
  // keys into it.
  EXPECT_EQ(read_file(receipt.value()),
            "{\n  \"alpha\": 1,\n  \"state\": \"filesystem_renamed_projections_pending\"\n}");
  // A leftover temporary in the receipt's folder would make this 2.
  EXPECT_EQ(count_files(receipt.value().parent_path()), 1u);
}

TEST(RecoveryJournal, AFailedUpdateKeepsTheOldReceipt) {
  Vault vault;
  auto receipt = vault_capabilities::create_recovery_journal(vault.root, ReceiptKind::move, "id-1",
                                                             Json{{"state", "prepared"}});
  ASSERT_TRUE(receipt.ok());
  const std::string before = read_file(receipt.value());
  using common::durable::Step;
  // Each update is stopped at one step of the durable write. A failed write and a failed flush
  // share a message, while staging and publishing have their own.
  const std::pair<Step, const char*> cases[] = {
      {Step::create_temp, "AdapterError: Vault recovery update cannot be staged."},
      {Step::write, "AdapterError: Vault recovery update cannot be persisted."},
      {Step::flush_file, "AdapterError: Vault recovery update cannot be persisted."},
      {Step::publish, "AdapterError: Vault recovery update failed."},
  };
  for (const auto& [step, message] : cases) {
    EXPECT_EQ(outcome_text(vault_capabilities::update_recovery_journal(receipt.value(), Json{{"state", "done"}},
                                                                       {.inject_failure_at = step})),
              message);
    // Holds for a failure at the last step as well, so the new content must stay in a separate
    // file until it is published.
    EXPECT_EQ(read_file(receipt.value()), before);
    // The receipt alone is left, so a failed update also has to remove its temporary.
    EXPECT_EQ(count_files(receipt.value().parent_path()), 1u) << message;
  }
  // A bare file name has no folder in front of it and is refused as a path, with a message of its
  // own.
  EXPECT_EQ(outcome_text(vault_capabilities::update_recovery_journal("receipt.json", Json{})),
            "AdapterError: Vault recovery path is invalid.");
}

TEST(RecoveryJournal, ReadsOnlySmallRegularFiles) {
  Vault vault;
  write_file(vault.root / "good.json", R"({"state":"prepared"})");
  write_file(vault.root / "broken.json", "{");
  // One byte over the limit. Blanks are not valid JSON either, so the false "invalid" flag below
  // shows that the size refused the file before any parsing.
  write_file(vault.root / "large.json", std::string(vault_capabilities::max_receipt_bytes + 1, ' '));
  // Points at the readable receipt, so the refusal is due to the link and not to what it leads to.
  fs::create_symlink(vault.root / "good.json", vault.root / "link.json");

  auto good = vault_capabilities::read_recovery_journal(vault.root / "good.json");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value()["state"], "prepared");
  auto broken = vault_capabilities::read_recovery_journal(vault.root / "broken.json");
  ASSERT_FALSE(broken.ok());
  // Marks a receipt that could be read but does not parse, which lets a caller tell damaged
  // content from a file that could not be read.
  EXPECT_TRUE(broken.error().invalid);
  // Too large, a link, or missing: for these the content was never judged, so the flag stays
  // false.
  for (const char* name : {"large.json", "link.json", "missing.json"}) {
    auto refused = vault_capabilities::read_recovery_journal(vault.root / name);
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_FALSE(refused.error().invalid) << name;
  }
}

TEST(RecoveryJournal, RetiredReceiptsLeaveTheCountedFolderAndStayBounded) {
  Vault vault;
  auto folder = vault_capabilities::recovery_directory(vault.root, ReceiptKind::copy);
  ASSERT_TRUE(folder.ok());
  const fs::path retired = folder.value() / "retired";
  fs::create_directories(retired);
  // Fills "retired" exactly to its limit, so that the next receipt to arrive needs room made for
  // it.
  for (std::size_t i = 0; i < vault_capabilities::max_retired_receipts; ++i) {
    write_file(retired / ("old-" + std::to_string(i) + ".json"), "{}");
  }
  auto receipt =
      vault_capabilities::create_recovery_journal(vault.root, ReceiptKind::copy, "newest", Json::object());
  ASSERT_TRUE(receipt.ok());
  vault_capabilities::retire_recovery_journal(vault.root, receipt.value());
  EXPECT_FALSE(fs::exists(receipt.value()));
  // The receipt just retired must not be the one dropped to keep the bound.
  EXPECT_TRUE(fs::exists(retired / "newest.json"));
  // The folder was full and one file came in, so the unchanged count means that one of the old
  // receipts was removed.
  EXPECT_EQ(count_files(retired), vault_capabilities::max_retired_receipts);
  // The "retired" folder lies inside this one but is not a regular file, so it does not count.
  EXPECT_EQ(count_files(folder.value()), 0u);
}

TEST(RecoveryJournal, DamagedReceiptsAreSetAsideUnderAFreeName) {
  Vault vault;
  auto folder = vault_capabilities::recovery_directory(vault.root, ReceiptKind::copy);
  ASSERT_TRUE(folder.ok());
  // Both rounds use the same file name, so the second finds its name already taken in "damaged".
  for (int round = 0; round < 2; ++round) {
    // The contents are "{0" and then "{1": neither is valid JSON, and the digit tells which round
    // a file came from.
    write_file(folder.value() / "broken.json", "{" + std::to_string(round));
    vault_capabilities::set_aside_damaged_journal(vault.root, folder.value() / "broken.json", "not JSON");
    EXPECT_FALSE(fs::exists(folder.value() / "broken.json"));
  }
  // Both damaged files are kept, so the second move did not replace the first.
  EXPECT_EQ(count_files(folder.value() / "damaged"), 2u);
  // The first file keeps its plain name and content; the second is the one that had to take
  // another name.
  EXPECT_EQ(read_file(folder.value() / "damaged" / "broken.json"), "{0");
}

}  // namespace
