// Renames and folder creation: request checks in their order, sibling collisions by case and by
// normalisation, the vault-wide Markdown name rule, the receipt and its retirement, numbered
// folder names within the length limit, and both command rows through the real dispatcher.
#include "files/vault_renaming.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "common/json.hpp"
#include "files/command_fixture.hpp"
#include "files/tree_fixture.hpp"
#include "files/vault_structure.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace {

namespace fs = std::filesystem;
namespace vc = vault_capabilities;
using test_support::TempDir;
using test_support::write_file;
using vc::VaultCreateFolderRequest;
using vc::VaultRenameRequest;

using tree_fixture::files_in;
using tree_fixture::nfc_cafe;
using tree_fixture::nfd_cafe;
using tree_fixture::outcome_text;

// Adds the two operations under test to the shared tree fixture, passing them its path and filter.
// Journal acts as the private folder in these tests.
struct RenameVault : tree_fixture::TreeVault {
  // Builds a request that passes the reference and revision checks. The revision is read from disk
  // at this moment, so the source must exist and must not change between this call and the rename.
  VaultRenameRequest request(const std::string& relative, std::string new_name,
                             std::string space = "master") const {
    // The context values are, in order, the namespace, whether the reference check is complete,
    // the number of known references, and the approval to leave them unchanged.
    return {
        relative, std::move(new_name), entry(relative), "fail_if_referenced", {std::move(space), true, 0, false}};
  }
  vc::Outcome<vc::VaultRenameResponse> rename(const VaultRenameRequest& request) const {
    return vc::rename_vault_entry(request, path.string(), filter);
  }
  vc::Outcome<vc::VaultCreateFolderResponse> create(std::string parent, std::string name,
                                                    std::string policy = "fail",
                                                    std::string space = "master") const {
    return vc::create_vault_folder({std::move(parent), std::move(name), std::move(policy), {std::move(space)}},
                                   path.string(), filter);
  }
  // A receipt that is still active lies directly in this folder; after a finished rename it is
  // found in the "retired" folder below.
  fs::path receipts() const { return path / ".quorvantis_sys" / "foundry-recovery" / "rename"; }
};

// Well formed, so it passes the format check, but it matches none of the test's entries. Requests
// built on it end at the stale-revision refusal unless an earlier check stops them.
const std::string some_entry = "entry:" + std::string(64, 'c');

TEST(RenameVaultEntry, RequestChecksInOrder) {
  RenameVault v;
  write_file(v.path / "Notes" / "a.md", "a");
  write_file(v.path / "Journal" / "d.md", "d");
  // Apart from its stale revision this request is valid. Each row starts from a new copy, so
  // changes made by one row cannot reach the next.
  const auto base = [] {
    return VaultRenameRequest{"Notes/a.md", "b.md", some_entry, "fail_if_referenced", {"master", true, 0, false}};
  };
  struct Case {
    const char* name;
    std::function<void(VaultRenameRequest&)> change;
    std::string expected;
  };
  // As the base revision is stale, any other message in this table proves that its check runs
  // before the revision is compared. That includes the last row, where the lookup of the missing
  // source fails first.
  const Case cases[] = {
      {"reference check incomplete",
       [](auto& r) {
         r.vault_context.reference_check_complete = false;
         // An empty name would be refused too. That the answer is about the reference check shows
         // that it comes before the name is looked at.
         r.new_name = "";
       },
       "InvalidRequest: Vault rename requires a complete trusted reference check."},
      {"known references", [](auto& r) { r.vault_context.known_reference_count = 3; },
       "InvalidRequest: Vault rename source has known path references."},
      {"leave unchanged needs approval",
       [](auto& r) {
         // The policy alone is not enough: with 3 known references and the approval flag false,
         // the request is refused. With no known references the same policy needs no approval, as
         // the next test shows.
         r.reference_policy = "leave_unchanged";
         r.vault_context.known_reference_count = 3;
       },
       "InvalidRequest: Leaving known references unchanged requires trusted mutation authorization."},
      {"unknown reference policy", [](auto& r) { r.reference_policy = "ignore"; },
       "InvalidRequest: Vault rename reference_policy must be fail_if_referenced or leave_unchanged."},
      {"namespace word", [](auto& r) { r.vault_context.namespace_word = "shared"; },
       "InvalidRequest: Vault namespace expectation must be master or sanctum."},
      {"upper-case revision", [](auto& r) { r.expected_source_revision = "entry:" + std::string(64, 'F'); },
       "InvalidRequest: Expected source revision must use entry:<64 lowercase hex>."},
      {"new name not portable", [](auto& r) { r.new_name = "a:b.md"; },
       "InvalidRequest: Name is not a portable single path component."},
      {"new name decomposed", [](auto& r) { r.new_name = nfd_cafe + ".md"; },
       "InvalidRequest: Name must use Unicode NFC normalization."},
      {"new name reserved by a platform", [](auto& r) { r.new_name = "Nul.md"; },
       "InvalidRequest: Name is reserved by a supported platform."},
      {"path not normalized", [](auto& r) { r.path = "Notes//a.md"; },
       "InvalidRequest: Path must be a normalized Vault-relative POSIX path."},
      {"hidden", [](auto& r) { r.path = ".quorvantis/x"; },
       "SovereignDataViolation: Hidden Vault paths are not available to rename."},
      {"managed", [](auto& r) { r.path = "QUORVANTIS/system-prompts/p.md"; },
       "SovereignDataViolation: System-managed Vault paths are not available to rename."},
      {"reserved root",
       [](auto& r) {
         r.path = "QUORVANTIS_Audio";
         // The new name is an ordinary one, so the refusal comes from the source being a reserved
         // root.
         r.new_name = "Audio";
       },
       "SovereignDataViolation: Generic rename cannot rename a reserved product root."},
      {"same name", [](auto& r) { r.new_name = "a.md"; },
       "InvalidRequest: Vault rename requires a different destination name."},
      {"claims a reserved root",
       [](auto& r) {
         r.path = "Notes";
         // The spelling differs from the reserved QUORVANTIS in letter case, so reserved roots
         // must be compared without regard to case.
         r.new_name = "QuorVantis";
       },
       "SovereignDataViolation: Generic rename cannot claim a reserved product root."},
      {"expectation mismatch", [](auto& r) { r.vault_context.namespace_word = "sanctum"; },
       "SovereignDataViolation: Caller namespace expectation does not match the authoritative local "
       "classification."},
      {"private-folder root",
       [](auto& r) {
         r.path = "Journal";
         r.new_name = "Diary";
         // The expectation has to match the folder's real namespace, or the mismatch check would
         // answer first and the rule about private roots would not be reached.
         r.vault_context.namespace_word = "sanctum";
       },
       "SovereignDataViolation: Generic rename cannot rename a designated Sanctum root."},
      {"onto a private-folder root",
       [](auto& r) {
         r.path = "Notes";
         // The folder would move from the open namespace into the private one just by taking this
         // name. That is reported before the collision with the existing Journal.
         r.new_name = "Journal";
       },
       "SovereignDataViolation: Same-parent rename cannot cross a Vault namespace boundary."},
      {"stale revision", [](auto&) {},
       "InvalidRequest: Vault rename source does not match expected_source_revision."},
      {"missing source", [](auto& r) { r.path = "Notes/gone.md"; }, "InvalidRequest: Vault path was not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VaultRenameRequest request = base();
    c.change(request);
    EXPECT_EQ(outcome_text(v.rename(request)), c.expected);
  }
  EXPECT_TRUE(fs::exists(v.path / "Notes" / "a.md"));
  // A refused request must not leave a receipt behind, not even the folder for receipts, so the
  // checks have to be complete before anything is written.
  EXPECT_FALSE(fs::exists(v.path / ".quorvantis_sys"));
}

TEST(RenameVaultEntry, FileRenameAnswersAndRetiresItsReceipt) {
  RenameVault v;
  write_file(v.path / "Notes" / "a.md", "text");
  auto request = v.request("Notes/a.md", "b.md");
  request.reference_policy = "leave_unchanged";
  auto renamed = v.rename(request);
  ASSERT_TRUE(renamed.ok()) << outcome_text(renamed);
  const auto& answer = renamed.value();
  EXPECT_EQ(answer.old_path, "Notes/a.md");
  EXPECT_EQ(answer.new_path, "Notes/b.md");
  EXPECT_EQ(answer.kind, "file");
  // The answer returns the revision the caller expected, and the one below is computed from the
  // renamed entry, so a caller can go on from it without reading the entry again.
  EXPECT_EQ(answer.source_revision, request.expected_source_revision);
  EXPECT_EQ(answer.destination_revision, v.entry("Notes/b.md"));
  EXPECT_EQ(answer.known_references_left_unchanged, 0u);
  EXPECT_EQ(answer.reconciliation.descendant_paths_updated, 0u);
  EXPECT_EQ(test_support::read_file(v.path / "Notes" / "b.md"), "text");
  EXPECT_FALSE(fs::exists(v.path / "Notes" / "a.md"));

  const std::string recovery_ref = answer.reconciliation.recovery_ref.value();
  // This guards the substr below: "rename:" is seven characters long, and what follows it is the
  // file name of the receipt without ".json".
  ASSERT_TRUE(recovery_ref.starts_with("rename:"));
  // The receipt has left the active folder, so a finished rename does not look like one that still
  // needs recovery. It is kept under "retired", where the next lines read it.
  EXPECT_TRUE(files_in(v.receipts()).empty());
  auto receipt = vc::read_recovery_journal(v.receipts() / "retired" / (recovery_ref.substr(7) + ".json"));
  ASSERT_TRUE(receipt.ok());
  // The retired receipt still says that the projections are pending: the rename on disk is done,
  // but the indexes built from it have not followed yet.
  EXPECT_EQ(receipt.value()["state"], "filesystem_renamed_projections_pending");
  EXPECT_EQ(receipt.value()["new_path"], "Notes/b.md");
  EXPECT_EQ(receipt.value()["reference_policy"], "leave_unchanged");

  const vc::Json encoded = vc::encode_rename_response(answer);
  std::vector<std::string> keys;
  for (auto it = encoded.begin(); it != encoded.end(); ++it) keys.push_back(it.key());
  // The keys are compared as a list because their order is part of the answer. The member
  // `namespace_word` appears as "namespace" in the encoded form.
  EXPECT_EQ(keys, (std::vector<std::string>{"old_path", "new_path", "kind", "source_revision",
                                            "destination_revision", "renamed_at", "namespace", "egress_policy",
                                            "known_references_left_unchanged", "reconciliation"}));
  std::vector<std::string> reconciliation_keys;
  for (auto it = encoded["reconciliation"].begin(); it != encoded["reconciliation"].end(); ++it) {
    reconciliation_keys.push_back(it.key());
  }
  EXPECT_EQ(reconciliation_keys,
            (std::vector<std::string>{"descendant_paths_updated", "file_manifest", "open_documents",
                                      "full_text_index", "vector_index", "crystal_index", "recovery_ref"}));
}

TEST(RenameVaultEntry, CaseOnlyRenameOfItselfPassesButASiblingCollides) {
  RenameVault v;
  write_file(v.path / "Notes" / "Note.md", "mine");
  // The new name equals the old one once case is folded, so the entry must not be counted as its
  // own colliding sibling. The vault-wide Markdown rule has to make the same exception.
  auto renamed = v.rename(v.request("Notes/Note.md", "note.md"));
  ASSERT_TRUE(renamed.ok()) << outcome_text(renamed);
  EXPECT_TRUE(fs::exists(v.path / "Notes" / "note.md"));

  struct Case {
    const char* name;
    std::string sibling;
    std::string new_name;
  };
  // The .txt ending keeps the vault-wide Markdown rule out of it, so the refusal can come only
  // from the sibling check. In the second row the two spellings of é differ in bytes but are equal
  // after normalization.
  const Case cases[] = {
      {"letter case", "Other.txt", "OTHER.txt"},
      {"decomposed sibling", nfd_cafe + ".txt", nfc_cafe + ".txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(v.path / "Notes" / "x.txt", "x");
    write_file(v.path / "Notes" / c.sibling, "theirs");
    EXPECT_EQ(outcome_text(v.rename(v.request("Notes/x.txt", c.new_name))),
              "InvalidRequest: Vault rename destination already exists under portable normalization.");
    // A plain POSIX rename replaces an existing file without notice, so the sibling's content is
    // read back to show that it survived.
    EXPECT_EQ(test_support::read_file(v.path / "Notes" / c.sibling), "theirs");
    // Removing the sibling leaves x.txt alone again, so the next row tests a single collision.
    fs::remove(v.path / "Notes" / c.sibling);
  }
  // A folder that already holds a collision is refused whatever the new name.
  write_file(v.path / "Notes" / "Twin.md", "1");
  // The two names differ in the case of both stem and extension. On a case-sensitive filesystem
  // they can exist side by side, but they share one portable key.
  write_file(v.path / "Notes" / "twin.MD", "2");
  EXPECT_EQ(outcome_text(v.rename(v.request("Notes/x.txt", "free.txt"))),
            "InvalidRequest: Vault contains names that collide under portable normalization.");
}

TEST(RenameVaultEntry, MarkdownNamesStayUniqueAcrossTheVault) {
  RenameVault v;
  write_file(v.path / "Elsewhere" / "Plan.md", "plan");
  write_file(v.path / "Notes" / "a.md", "a");
  fs::create_directories(v.path / "Notes" / "Box");
  // Notes holds no entry of that name, so the sibling check passes and the refusal comes from the
  // note in Elsewhere.
  EXPECT_EQ(outcome_text(v.rename(v.request("Notes/a.md", "PLAN.md"))),
            "InvalidRequest: A Markdown document with this name already exists elsewhere in the Vault.");
  // A folder is not a Markdown document, and a note keeps its own key.
  EXPECT_EQ(outcome_text(v.rename(v.request("Notes/Box", "plan.md"))), "ok");
  // Notes/plan.md exists by now, but it is the folder renamed just above. It must not block this
  // note, so the rule goes by the kind of entry and not by the ending alone.
  EXPECT_EQ(outcome_text(v.rename(v.request("Elsewhere/Plan.md", "plan.md"))), "ok");
}

TEST(RenameVaultEntry, FolderCountsEveryDescendant) {
  RenameVault v;
  write_file(v.path / "Box" / "a.md", "a");
  write_file(v.path / "Box" / ".hidden", "h");
  write_file(v.path / "Box" / "deep" / "b.md", "b");
  // The link is counted as one entry and not followed.
  fs::create_symlink("a.md", v.path / "Box" / "link");
  auto renamed = v.rename(v.request("Box", "Crate"));
  ASSERT_TRUE(renamed.ok()) << outcome_text(renamed);
  EXPECT_EQ(renamed.value().kind, "folder");
  // The five are a.md, .hidden, deep, deep/b.md and link. Hidden entries and folders count, while
  // the renamed folder itself does not.
  EXPECT_EQ(renamed.value().reconciliation.descendant_paths_updated, 5u);
  EXPECT_TRUE(fs::exists(v.path / "Crate" / "deep" / "b.md"));
}

TEST(RenameVaultEntry, DescendantBound) {
  TempDir dir;
  fs::create_directories(dir / "Box" / "sub");
  // 19999 files and their folder "sub" make 20000 descendants, exactly the bound. The entry added
  // afterwards is the 20001st, and it lies at a different depth, so the count runs over the whole
  // tree.
  for (int idx = 0; idx < 19999; ++idx) write_file(dir / "Box" / "sub" / std::to_string(idx), "");
  EXPECT_EQ(vc::count_rename_descendants(dir / "Box").value(), 20000u);
  write_file(dir / "Box" / "one-more", "");
  EXPECT_EQ(outcome_text(vc::count_rename_descendants(dir / "Box")),
            "InvalidRequest: Vault folder rename exceeds the bounded 20000-descendant limit.");
  write_file(dir / "file", "");
  // A file has no descendants, so it answers zero rather than an error, which lets a caller ask
  // without first checking the kind of entry.
  EXPECT_EQ(vc::count_rename_descendants(dir / "file").value(), 0u);
}

TEST(RenameVaultEntry, InsideAPrivateFolder) {
  RenameVault v;
  write_file(v.path / "Journal" / "d.md", "d");
  // Private entries can be renamed as long as the request states the "sanctum" namespace and the
  // entry stays in its private folder. The answer then carries the stricter egress policy.
  auto renamed = v.rename(v.request("Journal/d.md", "e.md", "sanctum"));
  ASSERT_TRUE(renamed.ok()) << outcome_text(renamed);
  EXPECT_EQ(renamed.value().namespace_word, "sanctum");
  EXPECT_EQ(renamed.value().egress_policy, "sovereign_only");
}

TEST(RenameVaultEntry, FailuresBeforeTheRenameLeaveTheEntry) {
  RenameVault v;
  write_file(v.path / "a.md", "a");
  // The same request is used for all three attempts. Its revision still matching at the end shows
  // that the failed attempts did not touch the entry.
  const auto request = v.request("a.md", "b.md");
  // A regular file sits where the recovery directory belongs. The receipt cannot be stored, so the
  // rename must stop before it reaches the entry.
  write_file(v.path / ".quorvantis_sys" / "foundry-recovery", "planted");
  EXPECT_EQ(outcome_text(v.rename(request)),
            "SovereignDataViolation: Vault recovery path is not a trusted directory.");
  fs::remove(v.path / ".quorvantis_sys" / "foundry-recovery");
  // A poisoned lock makes the operation refuse instead of working on state that a failed holder
  // may have left behind. The recovering lock below clears the mark, so later tests do not inherit
  // it.
  vc::ai_vault_write_lock().poison_for_test();
  EXPECT_EQ(outcome_text(v.rename(request)), "AdapterError: Vault write lock is unavailable.");
  (void)vc::ai_vault_write_lock().lock_recovering("test");
  EXPECT_TRUE(fs::exists(v.path / "a.md"));
  EXPECT_EQ(outcome_text(v.rename(request)), "ok");
}

// ---- Folder creation ----

TEST(CreateVaultFolder, RequestChecksInOrder) {
  RenameVault v;
  write_file(v.path / "file.txt", "x");
  struct Case {
    const char* name;
    std::string parent, folder, policy, space, expected;
  };
  // The first row has a bad policy and a bad name and reports the policy, which fixes their order.
  // The namespace word is matched exactly, so "Sanctum" with a capital is refused. Reserved names,
  // hidden parents and managed parents are refused before the parent is looked up on disk.
  const Case cases[] = {
      {"policy", ".", "a:b", "overwrite", "master",
       "InvalidRequest: Folder conflict_policy must be fail or create_unique."},
      {"name not portable", ".", "a:b", "fail", "master",
       "InvalidRequest: Name is not a portable single path component."},
      {"hidden name", ".", ".git", "fail", "master",
       "InvalidRequest: Name is not a portable single path component."},
      {"parent not normalized", "a/", "x", "fail", "master",
       "InvalidRequest: Path contains an invalid component."},
      {"hidden parent", ".quorvantis_sys", "x", "fail", "master",
       "SovereignDataViolation: Hidden Vault paths are not available to folder creation."},
      {"reserved at the root", ".", "QUORVANTIS_Prism", "fail", "master",
       "SovereignDataViolation: Generic folder creation cannot claim a reserved product root."},
      {"managed parent", "QUORVANTIS/crystals", "x", "fail", "master",
       "SovereignDataViolation: System-managed Vault paths are not available to folder creation."},
      {"namespace word", ".", "x", "fail", "Sanctum",
       "InvalidRequest: Vault namespace expectation must be master or sanctum."},
      {"expectation mismatch", "Journal", "x", "fail", "master",
       "SovereignDataViolation: Caller namespace expectation does not match the authoritative local "
       "classification."},
      {"missing parent", "nowhere", "x", "fail", "master", "InvalidRequest: Vault path was not found."},
      {"parent is a file", "file.txt", "x", "fail", "master",
       "InvalidRequest: Folder parent must already exist and be a directory."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_text(v.create(c.parent, c.folder, c.policy, c.space)), c.expected);
  }
  // Reserved names are guarded at the vault root only. Below Docs the name passes, so the first
  // call fails just because Docs is missing, and the same call succeeds once the folder exists.
  EXPECT_EQ(outcome_text(v.create("Docs", "QUORVANTIS_Prism")), "InvalidRequest: Vault path was not found.");
  fs::create_directories(v.path / "Docs");
  EXPECT_EQ(outcome_text(v.create("Docs", "QUORVANTIS_Prism")), "ok");
}

TEST(CreateVaultFolder, AnswerChainsIntoATreeRevision) {
  RenameVault v;
  auto created = v.create(".", "Projects");
  ASSERT_TRUE(created.ok()) << outcome_text(created);
  const auto& answer = created.value();
  EXPECT_EQ(answer.parent_path, ".");
  EXPECT_EQ(answer.requested_name, "Projects");
  EXPECT_EQ(answer.resolved_name, "Projects");
  EXPECT_EQ(answer.path, "Projects");
  EXPECT_EQ(answer.disposition, "created");
  EXPECT_EQ(answer.entry_revision, v.entry("Projects"));
  // The revision is that of the parent's listing after the folder was added. A caller can
  // therefore use it as the current state of the tree without listing it again.
  EXPECT_EQ(answer.tree_revision, vc::parent_tree_revision(v.path, {}, "master", v.filter).value());
  EXPECT_FALSE(answer.tree_reconciled);
  EXPECT_TRUE(fs::is_directory(v.path / "Projects"));
  EXPECT_FALSE(fs::exists(v.path / ".quorvantis_sys"));  // no receipt

  // A folder can be created directly in the private root when the caller names the right
  // namespace; only the root itself is closed to renaming.
  auto inside = v.create("Journal", "Trips", "fail", "sanctum");
  ASSERT_TRUE(inside.ok()) << outcome_text(inside);
  EXPECT_EQ(inside.value().path, "Journal/Trips");
  EXPECT_EQ(inside.value().egress_policy, "sovereign_only");

  const vc::Json encoded = vc::encode_create_folder_response(answer);
  std::vector<std::string> keys;
  for (auto it = encoded.begin(); it != encoded.end(); ++it) keys.push_back(it.key());
  // As with the rename answer, key order is part of the format, so the keys are compared as an
  // ordered list.
  EXPECT_EQ(keys, (std::vector<std::string>{"parent_path", "requested_name", "resolved_name", "path",
                                            "disposition", "entry_revision", "namespace", "egress_policy",
                                            "tree_revision", "tree_reconciled"}));
}

TEST(CreateVaultFolder, TakenNamesCollideByCaseAndByNormalization) {
  struct Case {
    const char* name;
    std::vector<std::string> existing;
    std::string requested;
    std::string unique_name;
  };
  // In the second row "Projects" and "projects 2" are both taken after case folding, so the first
  // free number is 3. In the last row the leading dot is part of the key, so ".Plan" leaves "Plan"
  // free.
  const Case cases[] = {
      {"letter case", {"projects"}, "Projects", "Projects 2"},
      {"numbered names taken too", {"Projects", "projects 2"}, "Projects", "Projects 3"},
      {"decomposed twin", {nfd_cafe}, nfc_cafe, nfc_cafe + " 2"},
      {"hidden entries count", {".Plan"}, "Plan", "Plan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new vault for each row, since folders left by one row would change which numbers are free
    // in the next.
    RenameVault v;
    for (const auto& name : c.existing) fs::create_directories(v.path / "Docs" / name);
    const bool free = c.unique_name == c.requested;
    // The "fail" policy runs first. When the name is taken it must create nothing, because the
    // numbered attempt below works on the same folder and expects the same names to be free.
    EXPECT_EQ(outcome_text(v.create("Docs", c.requested)),
              free ? "ok" : "InvalidRequest: A Vault entry with the requested folder name already exists.");
    // The folder has just been created by the call above, so asking again would collide with it.
    if (free) continue;
    auto created = v.create("Docs", c.requested, "create_unique");
    ASSERT_TRUE(created.ok()) << outcome_text(created);
    EXPECT_EQ(created.value().resolved_name, c.unique_name);
    EXPECT_EQ(created.value().disposition, "created_unique");
    EXPECT_TRUE(fs::is_directory(v.path / "Docs" / c.unique_name));
  }
}

TEST(CreateVaultFolder, NumberedCandidatesStayPortable) {
  // 254 letters and a "b" make 255 bytes, the longest name allowed here. A number can be added
  // only by cutting the end.
  const std::string long_name = std::string(254, 'a') + "b";
  // Index 0 is the name as requested; from index 1 on, the number added is the index plus one.
  EXPECT_EQ(vc::unique_folder_candidate(long_name, 0).value(), long_name);
  // The suffix " 2" takes two bytes, so 253 of the 255 are kept and the final "b" disappears.
  EXPECT_EQ(vc::unique_folder_candidate(long_name, 1).value(), std::string(253, 'a') + " 2");
  // Cut at a character boundary, then trailing dots and spaces go.
  const std::string accented = std::string(252, 'a') + "\xC3\xA9" + "z";  // 255 bytes, the cut splits the é
  // 253 bytes would end after the first half of é, so the cut moves back to 252 and the result is
  // 254 bytes long.
  EXPECT_EQ(vc::unique_folder_candidate(accented, 1).value(), std::string(252, 'a') + " 2");
  const std::string dotted = std::string(251, 'a') + ". yz";  // the cut ends in ". "
  // The first 253 bytes are 251 letters, a dot and a space. Both are trimmed before the suffix is
  // added, giving 253 bytes in all.
  EXPECT_EQ(vc::unique_folder_candidate(dotted, 1).value(), std::string(251, 'a') + " 2");
  EXPECT_EQ(vc::unique_folder_candidate("Projects", 9).value(), "Projects 10");
  // The number goes at the very end, giving "con.x 2". The part before the dot is still the device
  // name "con", so numbering does not rescue a reserved name, and the candidate is checked again.
  EXPECT_EQ(outcome_text(vc::unique_folder_candidate("con.x", 1)),
            "InvalidRequest: Name is reserved by a supported platform.");
}

// ---- The commands ----

using common::json::Value;

using files_test::CommandVault;
using files_test::error_record;

TEST(VaultStructureCommands, RenameAndCreateFolderThroughTheDispatcher) {
  CommandVault v;
  write_file(v.path / "a.md", "a");
  // The roots are not loaded yet. The request itself is in order, so the refusal is due to the
  // registry.
  auto refused = v.app.call("vault_create_folder_for_ai",
                            v.args(R"({"parent_path":".","name":"Box",)"
                                   R"("conflict_policy":"fail","vault_context":{"namespace":"master"}})"));
  EXPECT_EQ(v.app.value_of(refused),
            error_record("SovereignDataViolation", "Private-folder registry is not ready for the active Vault."));
  v.load_roots();

  // Both the request and the context inside it may be given by position. The next call mixes the
  // two forms, with a keyed context inside an array.
  auto created = v.app.call("vault_create_folder_for_ai", v.args(R"([".","Box","fail",["master"]])"));
  ASSERT_TRUE(created.ok) << created.json;
  EXPECT_EQ(v.app.value_of(created)["path"], Value("Box"));
  EXPECT_EQ(v.app.value_of(created)["tree_reconciled"], Value(false));
  // The folder Box from the call before blocks "box", so the collision by letter case also holds
  // through the command.
  auto again = v.app.call("vault_create_folder_for_ai", v.args(R"([".","box","fail",{"namespace":"master"}])"));
  EXPECT_EQ(v.app.value_of(again),
            error_record("InvalidRequest", "A Vault entry with the requested folder name already exists."));
  auto extra =
      v.app.call("vault_create_folder_for_ai", v.args(R"([".","box","fail",{"namespace":"master","x":1}])"));
  // An error inside the context is prefixed with the outer field, so the message shows where the
  // unknown key was found.
  EXPECT_EQ(v.app.value_of(extra), Value("invalid args `request` for command `vault_create_folder_for_ai`: "
                                         "field `vault_context`: unknown field `x`"));

  // The keyword `struct` is needed because stat is also the name of a function, which would
  // otherwise hide the type.
  struct stat metadata {};
  ASSERT_EQ(::lstat((v.path / "a.md").c_str(), &metadata), 0);
  // The command wants the revision of the present entry, so it is computed here from the relative
  // path, the kind and the metadata. It stays valid for the last call because nothing in between
  // changes a.md.
  const std::string entry = vc::entry_revision("a.md", "file", metadata);
  // The count has to be a non-negative integer, so -3 and the text "0" are both turned down. The
  // last row lacks other required keys as well but reports the unknown one first.
  const struct {
    const char* name;
    std::string request;
    std::string reason;
  } undecodable[] = {
      {"context without approval",
       R"(["a.md","b.md",")" + entry +
           R"(","fail_if_referenced",{"namespace":"master","reference_check_complete":true,"known_reference_count":0}])",
       "field `vault_context`: missing field `leave_unchanged_authorized`"},
      {"negative count", R"(["a.md","b.md",")" + entry + R"(","fail_if_referenced",["master",true,-3,false]])",
       "field `vault_context`: field `known_reference_count`: invalid value: integer `-3`, expected u64"},
      {"count as text", R"(["a.md","b.md",")" + entry + R"(","fail_if_referenced",["master",true,"0",false]])",
       "field `vault_context`: field `known_reference_count`: invalid type: string \"0\", expected u64"},
      {"short array", R"(["a.md","b.md"])", "invalid length 2, expected an array of 5 values"},
      {"conflict policy is not a rename key", R"({"path":"a.md","new_name":"b.md","conflict_policy":"fail"})",
       "unknown field `conflict_policy`"},
  };
  for (const auto& c : undecodable) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(v.app.value_of(v.app.call("vault_rename_for_ai", v.args(c.request))),
              Value("invalid args `request` for command `vault_rename_for_ai`: " + c.reason));
  }
  // None of the undecodable requests may reach the operation, so the note must still have its old
  // name.
  EXPECT_TRUE(fs::exists(v.path / "a.md"));

  auto renamed = v.app.call("vault_rename_for_ai",
                            v.args(R"({"path":"a.md","new_name":"b.md","expected_source_revision":")" + entry +
                                   R"(","reference_policy":"fail_if_referenced","vault_context":)"
                                   R"({"namespace":"master","reference_check_complete":true,)"
                                   R"("known_reference_count":0,"leave_unchanged_authorized":false}})"));
  ASSERT_TRUE(renamed.ok) << renamed.json;
  EXPECT_EQ(v.app.value_of(renamed)["new_path"], Value("b.md"));
  // The command reports the file manifest as deferred: the entry is renamed on disk, but this
  // answer does not claim that the manifest has been brought up to date.
  EXPECT_EQ(v.app.value_of(renamed)["reconciliation"]["file_manifest"], Value("deferred"));
  EXPECT_TRUE(fs::exists(v.path / "b.md"));
}

}  // namespace
