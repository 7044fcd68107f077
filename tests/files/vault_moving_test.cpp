// Moves: request checks in their order, revision binding of source and destination, the subtree
// rules, destination naming under both collision rules (case and normalisation), the receipt and
// its retirement, and the command row through the real dispatcher.
#include "files/vault_moving.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "common/json.hpp"
#include "files/command_fixture.hpp"
#include "files/tree_fixture.hpp"
#include "files/vault_structure.hpp"
#include "files/vault_writing.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace {

namespace fs = std::filesystem;
namespace vc = vault_capabilities;
using test_support::write_file;
using vc::VaultMoveRequest;

using tree_fixture::files_in;
using tree_fixture::nfc_cafe;
using tree_fixture::nfd_cafe;
using tree_fixture::outcome_text;

// Adds to the shared fixture what a move needs: current revisions, a request built from them, and
// the place where receipts are kept.
struct MoveVault : tree_fixture::TreeVault {
  // The destination parent's revision as it is now. It depends on the namespace word as well as on
  // the path, so a private destination must be asked for with "sanctum". Both outcomes are
  // unwrapped without a check, so the path has to be valid and present.
  std::string tree(const std::string& relative, const std::string& space = "master") const {
    auto components = vc::normalize_relative(relative, true).value();
    return vc::parent_tree_revision(relative == "." ? path : path / relative, components, space, filter).value();
  }
  // A request bound to what is on disk now.
  VaultMoveRequest request(const std::string& source, const std::string& destination,
                           std::string conflict = "fail", std::string space = "master") const {
    // Both revisions are read when the request is built, so later changes on disk make it stale.
    // The elements of a braced list are evaluated from left to right, so tree() reads space before
    // the last element moves it away. The context starts out permissive: check complete, 0
    // references, no approval to leave references behind.
    return {source,
            destination,
            entry(source),
            tree(destination, space),
            std::move(conflict),
            "fail_if_referenced",
            {std::move(space), true, 0, false}};
  }
  vc::Outcome<vc::VaultMoveResponse> move(const VaultMoveRequest& request) const {
    return vc::move_vault_entry(request, path.string(), filter);
  }
  // Open receipts lie directly in this folder, finished ones in its retired/ subfolder.
  fs::path receipts() const { return path / ".quorvantis_sys" / "foundry-recovery" / "move"; }
};

// Well-formed tokens that are not taken from the disk. They serve where the refusal has to come
// before revisions are compared.
const std::string some_entry = "entry:" + std::string(64, 'a');
const std::string some_tree = "tree:" + std::string(64, 'b');

// Every row changes a request that is otherwise well-formed, and expects the first check that
// objects. The made-up revisions do not get in the way, which shows that all these rules are
// decided before source and destination are compared with the disk.
TEST(MoveVaultEntry, RequestChecksInOrder) {
  MoveVault v;
  write_file(v.path / "a" / "x.txt", "x");
  write_file(v.path / "Journal" / "d.md", "d");
  fs::create_directories(v.path / "b");
  // Builds a new request for each row, so no change leaks into the next one.
  const auto base = [&] {
    return VaultMoveRequest{
        "a/x.txt", "b", some_entry, some_tree, "fail", "fail_if_referenced", {"master", true, 0, false}};
  };
  struct Case {
    const char* name;
    std::function<void(VaultMoveRequest&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"conflict policy first",
       [](auto& r) {
         // Both policies are wrong here, and the answer must name the conflict policy, which is
         // therefore checked first.
         r.conflict_policy = "replace";
         r.reference_policy = "x";
       },
       "InvalidRequest: Vault move conflict_policy must be fail or create_unique."},
      {"reference check incomplete", [](auto& r) { r.vault_context.reference_check_complete = false; },
       "InvalidRequest: Vault move requires a complete trusted reference check."},
      {"known references", [](auto& r) { r.vault_context.known_reference_count = 3; },
       "InvalidRequest: Vault move source has known path references."},
      {"leave unchanged needs approval",
       [](auto& r) {
         // The authorization flag stays false from the base request. The same policy and count
         // with the flag set are accepted in LeftReferencesAreReported.
         r.reference_policy = "leave_unchanged";
         r.vault_context.known_reference_count = 3;
       },
       "InvalidRequest: Leaving known references unchanged requires trusted mutation authorization."},
      {"leave unchanged needs a complete check",
       [](auto& r) {
         // Choosing to leave references unchanged does not waive the check: without a complete one
         // the reference count cannot be relied on.
         r.reference_policy = "leave_unchanged";
         r.vault_context.reference_check_complete = false;
       },
       "InvalidRequest: Vault move requires a complete trusted reference check."},
      {"unknown reference policy", [](auto& r) { r.reference_policy = "Fail_if_referenced"; },
       "InvalidRequest: Vault move reference_policy must be fail_if_referenced or leave_unchanged."},
      {"namespace word", [](auto& r) { r.vault_context.namespace_word = "Master"; },
       "InvalidRequest: Vault namespace expectation must be master or sanctum."},
      {"upper-case source revision", [](auto& r) { r.expected_source_revision = "entry:" + std::string(64, 'A'); },
       "InvalidRequest: Expected source revision must use entry:<64 lowercase hex>."},
      {"tree token as source revision", [](auto& r) { r.expected_source_revision = some_tree; },
       "InvalidRequest: Expected source revision must use entry:<64 lowercase hex>."},
      {"short destination revision", [](auto& r) { r.expected_destination_revision = "tree:abc"; },
       "InvalidRequest: Expected destination revision must use tree:<64 lowercase hex>."},
      {"root as source", [](auto& r) { r.source_path = "."; },
       "InvalidRequest: Path contains an invalid component."},
      {"hidden source", [](auto& r) { r.source_path = "a/.x"; },
       "SovereignDataViolation: Hidden Vault paths are not available to move."},
      {"hidden destination", [](auto& r) { r.destination_parent = ".quorvantis"; },
       "SovereignDataViolation: Hidden Vault paths are not available to move."},
      {"managed source", [](auto& r) { r.source_path = "QUORVANTIS/history/h.md"; },
       "SovereignDataViolation: System-managed Vault paths are not available to move."},
      {"managed destination", [](auto& r) { r.destination_parent = "QUORVANTIS/crystals"; },
       "SovereignDataViolation: System-managed Vault paths are not available to move."},
      {"reserved source", [](auto& r) { r.source_path = "QUORVANTIS_Audio"; },
       "SovereignDataViolation: Generic move cannot move a reserved product root."},
      {"reserved destination", [](auto& r) { r.destination_parent = "Quorvantis_Prism"; },
       "SovereignDataViolation: Generic move cannot place entries inside a reserved product root."},
      {"same parent", [](auto& r) { r.destination_parent = "a"; },
       "InvalidRequest: Vault move destination parent must differ from the source parent; use rename instead."},
      {"into itself",
       [](auto& r) {
         // The folder b/c does not exist. The refusal still speaks of descendants, so it comes
         // from comparing the paths and not from looking up the destination.
         r.source_path = "b";
         r.destination_parent = "b/c";
       },
       "InvalidRequest: A Vault folder cannot be moved into itself or one of its descendants."},
      {"expectation mismatch", [](auto& r) { r.vault_context.namespace_word = "sanctum"; },
       "SovereignDataViolation: Caller namespace expectation does not match the authoritative local "
       "classification."},
      {"private-folder root",
       [](auto& r) {
         // The expectation has to be "sanctum" here, or the namespace mismatch would be reported
         // in place of the rule about the root.
         r.source_path = "Journal";
         r.vault_context.namespace_word = "sanctum";
       },
       "SovereignDataViolation: Generic move cannot move a designated Sanctum root."},
      {"into a private folder", [](auto& r) { r.destination_parent = "Journal"; },
       "SovereignDataViolation: Generic move cannot cross a Vault namespace boundary."},
      {"out of a private folder",
       [](auto& r) {
         // The word matches the source's real namespace, so the mismatch check passes and the
         // boundary rule is what refuses.
         r.source_path = "Journal/d.md";
         r.vault_context.namespace_word = "sanctum";
       },
       "SovereignDataViolation: Generic move cannot cross a Vault namespace boundary."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VaultMoveRequest request = base();
    c.change(request);
    EXPECT_EQ(outcome_text(v.move(request)), c.expected);
  }
  // After all refusals the source is still in place and the recovery folder has not even been
  // created, so nothing is written to the vault before the request checks have passed.
  EXPECT_TRUE(fs::exists(v.path / "a" / "x.txt"));
  EXPECT_FALSE(fs::exists(v.path / ".quorvantis_sys"));
}

// Follows one move from the request through the answer to the retired receipt, and checks that all
// three agree on paths and revisions.
TEST(MoveVaultEntry, FileToTheRootAnswersAndRetiresItsReceipt) {
  MoveVault v;
  write_file(v.path / "a" / "x.txt", "hello");
  const auto request = v.request("a/x.txt", ".");
  auto moved = v.move(request);
  ASSERT_TRUE(moved.ok()) << outcome_text(moved);
  const auto& answer = moved.value();
  EXPECT_EQ(answer.old_path, "a/x.txt");
  EXPECT_EQ(answer.new_path, "x.txt");
  EXPECT_EQ(answer.kind, "file");
  EXPECT_EQ(answer.disposition, "moved");
  // The answer repeats the source revision that the request was bound to. The destination revision
  // is that of the moved entry under its new path, not that of the parent folder.
  EXPECT_EQ(answer.source_revision, request.expected_source_revision);
  EXPECT_EQ(answer.destination_revision, v.entry("x.txt"));
  // The count includes the moved entry itself, so a single file gives 1 entry and 0 descendants.
  EXPECT_EQ(answer.entries_moved, 1u);
  EXPECT_EQ(answer.reconciliation.descendant_paths_updated, 0u);
  EXPECT_EQ(answer.namespace_word, "master");
  EXPECT_EQ(answer.egress_policy, "cloud_eligible");
  EXPECT_EQ(test_support::read_file(v.path / "x.txt"), "hello");
  EXPECT_FALSE(fs::exists(v.path / "a" / "x.txt"));

  // The reference is "move:" followed by the receipt's id. Cutting the 5 characters of the prefix
  // leaves the id, which is also the name of the receipt file.
  const std::string recovery_ref = answer.reconciliation.recovery_ref.value();
  ASSERT_TRUE(recovery_ref.starts_with("move:"));
  const std::string id = recovery_ref.substr(5);
  // Finished: out of the counted folder, kept in retired/ in its final state.
  EXPECT_TRUE(files_in(v.receipts()).empty());
  auto receipt = vc::read_recovery_journal(v.receipts() / "retired" / (id + ".json"));
  ASSERT_TRUE(receipt.ok());
  // Retiring does not rewrite the state. It still says that the projections are pending, because
  // the move itself has changed just the file system.
  EXPECT_EQ(receipt.value()["state"], "filesystem_moved_projections_pending");
  EXPECT_EQ(receipt.value()["recovery_ref"], recovery_ref);
  EXPECT_EQ(receipt.value()["old_path"], "a/x.txt");
  EXPECT_EQ(receipt.value()["new_path"], "x.txt");
  EXPECT_EQ(receipt.value()["expected_destination_revision"], request.expected_destination_revision);

  // The keys are collected by iterating, so the comparison covers their order as well as their
  // names. Adding or reordering a field in the encoder has to be matched here.
  const vc::Json encoded = vc::encode_move_response(answer);
  std::vector<std::string> keys;
  for (auto it = encoded.begin(); it != encoded.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"old_path", "new_path", "kind", "disposition", "source_revision",
                                            "destination_revision", "entries_moved", "namespace", "egress_policy",
                                            "known_references_left_unchanged", "moved_at", "reconciliation"}));
  EXPECT_EQ(encoded["reconciliation"]["vector_index"], "deferred");
  EXPECT_EQ(encoded["reconciliation"]["recovery_ref"], recovery_ref);
}

// Hidden entries cannot be named as a source, but they go along with the folder that holds them
// and are counted like the rest.
TEST(MoveVaultEntry, FolderTravelsWithHiddenEntriesAndCountsThem) {
  MoveVault v;
  write_file(v.path / "src" / "Box" / "one.md", "1");
  write_file(v.path / "src" / "Box" / ".hidden", "h");
  write_file(v.path / "src" / "Box" / "deep" / "two.md", "2");
  fs::create_directories(v.path / "dst");
  auto moved = v.move(v.request("src/Box", "dst"));
  ASSERT_TRUE(moved.ok()) << outcome_text(moved);
  EXPECT_EQ(moved.value().kind, "folder");
  EXPECT_EQ(moved.value().entries_moved, 5u);  // Box, one.md, .hidden, deep, two.md
  // The descendants are the 5 moved entries less the folder itself.
  EXPECT_EQ(moved.value().reconciliation.descendant_paths_updated, 4u);
  EXPECT_EQ(test_support::read_file(v.path / "dst" / "Box" / "deep" / "two.md"), "2");
  EXPECT_TRUE(fs::exists(v.path / "dst" / "Box" / ".hidden"));
}

// With approval, known references do not stop the move. Their number is returned so that the
// caller learns how many paths now point to the old place.
TEST(MoveVaultEntry, LeftReferencesAreReported) {
  MoveVault v;
  write_file(v.path / "a" / "x.md", "x");
  auto request = v.request("a/x.md", ".");
  request.reference_policy = "leave_unchanged";
  request.vault_context.known_reference_count = 3;
  request.vault_context.leave_unchanged_authorized = true;
  auto moved = v.move(request);
  ASSERT_TRUE(moved.ok()) << outcome_text(moved);
  EXPECT_EQ(moved.value().known_references_left_unchanged, 3u);
}

// Two names collide when their portable keys are equal, even if the file system would keep both.
// Each row is tried under both conflict policies: "fail" refuses, "create_unique" picks a free
// name.
TEST(MoveVaultEntry, DestinationNamesCollideByCaseAndByNormalization) {
  struct Case {
    const char* name;
    std::string existing;
    std::string moving;
    std::string unique_name;
  };
  // For a file the number goes before the extension, "x 2.txt". For a folder it goes after the
  // whole name, "archive.v1 2", since a dot there does not start an extension. The result keeps
  // the spelling of the moved entry, not that of the one already present.
  const Case cases[] = {
      {"letter case", "X.TXT", "x.txt", "x 2.txt"},
      {"decomposed twin", nfd_cafe + ".txt", nfc_cafe + ".txt", nfc_cafe + " 2.txt"},
      {"folder name keeps its dot", "Archive.v1", "archive.v1", "archive.v1 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MoveVault v;
    // The kind is read from the start of the case name, so a folder row has to keep "folder" as
    // its first word.
    const bool folder = std::string(c.name).starts_with("folder");
    if (folder) {
      fs::create_directories(v.path / "dst" / c.existing);
      fs::create_directories(v.path / "src" / c.moving);
    } else {
      write_file(v.path / "dst" / c.existing, "theirs");
      write_file(v.path / "src" / c.moving, "mine");
    }
    const std::string source = "src/" + c.moving;
    EXPECT_EQ(outcome_text(v.move(v.request(source, "dst"))),
              "InvalidRequest: Vault move destination already exists.");
    // The request is built again with the other policy. This works because the refused attempt
    // left the source where it was.
    auto moved = v.move(v.request(source, "dst", "create_unique"));
    ASSERT_TRUE(moved.ok()) << outcome_text(moved);
    EXPECT_EQ(moved.value().disposition, "moved_unique");
    EXPECT_EQ(moved.value().new_path, "dst/" + c.unique_name);
    EXPECT_TRUE(fs::exists(v.path / "dst" / c.unique_name));
    // The entry that was there first must keep its content: a unique name means that nothing is
    // overwritten.
    if (!folder) {
      EXPECT_EQ(test_support::read_file(v.path / "dst" / c.existing), "theirs");
    }
  }
  // Distinct names stay distinct: only the portable key collides.
  MoveVault v;
  // The name merely begins with the name being moved. Neither folding case nor normalising makes
  // the two equal, so the default policy lets the move through.
  write_file(v.path / "dst" / "x.txt.bak", "theirs");
  write_file(v.path / "src" / "x.txt", "mine");
  EXPECT_EQ(outcome_text(v.move(v.request("src/x.txt", "dst"))), "ok");
}

// A request holds two revisions, one for the source and one for the destination parent, and a
// change on either side alone is enough to refuse it.
TEST(MoveVaultEntry, StaleRevisionsRefuseBeforeAnyReceipt) {
  MoveVault v;
  write_file(v.path / "a" / "x.txt", "x");
  fs::create_directories(v.path / "b");
  auto request = v.request("a/x.txt", "b");
  // A visible file added after the request was built changes the destination's tree revision,
  // although its name does not clash with x.txt.
  write_file(v.path / "b" / "new.txt", "someone else");
  EXPECT_EQ(outcome_text(v.move(request)),
            "InvalidRequest: Vault move destination does not match expected_destination_revision.");
  // The request is renewed first, or the changed destination would still be the one reported.
  request = v.request("a/x.txt", "b");
  // The text grows from 1 to 10 bytes, so the file differs in size and not just in its timestamp.
  write_file(v.path / "a" / "x.txt", "longer now");
  EXPECT_EQ(outcome_text(v.move(request)),
            "InvalidRequest: Vault move source does not match expected_source_revision.");
  // Neither refusal left a recovery folder behind, so both comparisons come before a receipt is
  // written.
  EXPECT_FALSE(fs::exists(v.path / ".quorvantis_sys"));
  // A hidden file in the destination is not part of its tree revision.
  request = v.request("a/x.txt", "b");
  // The file is added after the request was built, as in the first part of the test, but this time
  // the move goes through.
  write_file(v.path / "b" / ".DS_Store", "");
  EXPECT_EQ(outcome_text(v.move(request)), "ok");
}

// Calls the subtree inspection directly, without a request or revisions, so that the answer comes
// from the walk over the source and not from an earlier check.
TEST(MoveVaultEntry, SubtreeRules) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& box)> plant;
    std::string expected;
  };
  // The last row plants nothing, because its folder is set up in the loop. The rows for differing
  // case and for the decomposed twin need a file system that keeps both names apart.
  const Case cases[] = {
      {"link inside", [](const fs::path& box) { fs::create_symlink("one.md", box / "link.md"); },
       "InvalidRequest: Vault move source subtree contains an unsupported entry type."},
      {"names differing by case", [](const fs::path& box) { write_file(box / "ONE.md", "x"); },
       "InvalidRequest: Vault contains names that collide under portable normalization."},
      {"decomposed twin",
       [](const fs::path& box) {
         write_file(box / nfc_cafe, "a");
         write_file(box / nfd_cafe, "b");
       },
       "InvalidRequest: Vault contains names that collide under portable normalization."},
      {"private folder inside", [](const fs::path& box) { write_file(box / "Secret" / "s.md", "s"); },
       "SovereignDataViolation: Vault move source subtree crosses a namespace boundary."},
      {"managed path inside", [](const fs::path&) {},
       "SovereignDataViolation: Vault move source subtree contains a system-managed entry."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MoveVault v;
    // The case name decides the layout: a row starting with "managed" uses the QUORVANTIS folder
    // at the vault root instead of src/Box.
    const bool managed = std::string(c.name).starts_with("managed");
    const fs::path box = managed ? v.path / "QUORVANTIS" : v.path / "src" / "Box";
    write_file(box / "one.md", "1");
    // QUORVANTIS itself is accepted as the start of the walk here. It is the history folder inside
    // it that is system-managed and causes the refusal.
    if (managed) fs::create_directories(box / "history");
    c.plant(box);
    // The private root is registered for every row, but just one row creates that folder. For the
    // others the entry in the filter has no effect.
    v.filter.roots.insert((v.path / "src" / "Box" / "Secret").string());
    const std::string source = managed ? "QUORVANTIS" : "src/Box";
    const auto components = vc::normalize_relative(source, false).value();
    EXPECT_EQ(outcome_text(vc::inspect_move_subtree(box, components, "master", v.filter)), c.expected);
  }
}

TEST(MoveVaultEntry, SubtreeBoundCountsTheSource) {
  MoveVault v;
  const fs::path box = v.path / "Box";
  fs::create_directories(box);
  // 9999 files and the folder itself make exactly 10000 entries, the largest accepted subtree.
  for (int idx = 0; idx < 9999; ++idx) write_file(box / ("f" + std::to_string(idx)), "");
  const vc::Components components{"Box"};
  EXPECT_EQ(vc::inspect_move_subtree(box, components, "master", v.filter).value(), 10000u);
  // The one extra file makes 10001. Were the source not counted, this would still be within the
  // bound.
  write_file(box / "one-more", "");
  EXPECT_EQ(outcome_text(vc::inspect_move_subtree(box, components, "master", v.filter)),
            "InvalidRequest: Vault move exceeds the bounded 10000-entry limit.");
  // A source that cannot be read is an adapter error and not an empty subtree, so a vanished
  // folder is not taken for one that is fine to move.
  EXPECT_EQ(outcome_text(vc::inspect_move_subtree(v.path / "missing", {"missing"}, "master", v.filter)),
            "AdapterError: Vault move source cannot be inspected.");
}

// A move inside one private folder crosses no boundary and is allowed, provided that the request
// expects "sanctum". The answer then carries the stricter egress policy, where a shared path gives
// "cloud_eligible".
TEST(MoveVaultEntry, InsideAPrivateFolder) {
  MoveVault v;
  write_file(v.path / "Journal" / "a" / "d.md", "d");
  fs::create_directories(v.path / "Journal" / "b");
  auto moved = v.move(v.request("Journal/a/d.md", "Journal/b", "fail", "sanctum"));
  ASSERT_TRUE(moved.ok()) << outcome_text(moved);
  EXPECT_EQ(moved.value().namespace_word, "sanctum");
  EXPECT_EQ(moved.value().egress_policy, "sovereign_only");
}

TEST(MoveVaultEntry, UntrustedReceiptFolderStopsTheMoveUntouched) {
  MoveVault v;
  write_file(v.path / "a" / "x.txt", "x");
  // Puts a regular file where the receipts' parent folder belongs, so that no receipt can be
  // stored.
  write_file(v.path / ".quorvantis_sys" / "foundry-recovery", "not a folder");
  EXPECT_EQ(outcome_text(v.move(v.request("a/x.txt", "."))),
            "SovereignDataViolation: Vault recovery path is not a trusted directory.");
  // The file has not moved, so the receipt folder is checked before the rename. Otherwise a move
  // could happen without a record to recover from.
  EXPECT_TRUE(fs::exists(v.path / "a" / "x.txt"));
}

TEST(MoveVaultEntry, PoisonedWriteLockRefuses) {
  MoveVault v;
  write_file(v.path / "a" / "x.txt", "x");
  // Built before the lock is poisoned, so the refusal comes from the move alone.
  const auto request = v.request("a/x.txt", ".");
  // The lock is reached through a free function and does not belong to the vault fixture. The
  // recovery below is therefore needed for more than the last expectation: the poisoned state
  // could otherwise reach later tests.
  vc::ai_vault_write_lock().poison_for_test();
  EXPECT_EQ(outcome_text(v.move(request)), "AdapterError: Vault write lock is unavailable.");
  (void)vc::ai_vault_write_lock().lock_recovering("test");
  // The very same request succeeds now, so the refused attempt has changed neither of the
  // revisions it is bound to.
  EXPECT_EQ(outcome_text(v.move(request)), "ok");
}

// ---- The command ----

using common::json::Value;

using files_test::CommandVault;

// A request may come as an object with named fields or as an array in field order, and the context
// inside it likewise. Neither form tolerates a missing, extra or repeated field.
TEST(VaultMoveCommand, DecodesBothFormsStrictly) {
  CommandVault v;
  v.load_roots();
  write_file(v.path / "a" / "x.txt", "x");
  // The revisions are computed here by hand from the same functions that the move uses. lstat
  // describes the entry itself, without following a link.
  struct stat metadata {};
  ASSERT_EQ(::lstat((v.path / "a" / "x.txt").c_str(), &metadata), 0);
  const std::string entry = vc::entry_revision("a/x.txt", "file", metadata);
  // Empty components stand for the vault root, and the filter has no private folders.
  const std::string tree = vc::parent_tree_revision(v.path, {}, "master", {v.path.string(), {}}).value();
  const std::string context = R"({"namespace":"master","reference_check_complete":true,)"
                              R"("known_reference_count":0,"leave_unchanged_authorized":false})";
  struct Case {
    const char* name;
    std::string request;
    std::string reason;
  };
  // Values such as "e" and "t" are not valid revisions, but decoding fails before their format
  // matters. Errors inside the context carry the path to the field: first `vault_context`, then
  // the field within it. The array with 6 elements lacks the reference policy and is refused by
  // its length.
  const Case cases[] = {
      {"context missing a key",
       R"({"source_path":"a/x.txt","destination_parent":".","expected_source_revision":"e",)"
       R"("expected_destination_revision":"t","conflict_policy":"fail","reference_policy":"fail_if_referenced",)"
       R"("vault_context":{"namespace":"master","reference_check_complete":true,"known_reference_count":0}})",
       "field `vault_context`: missing field `leave_unchanged_authorized`"},
      {"negative count", R"(["a","b","e","t","fail","fail_if_referenced",["master",true,-1,false]])",
       "field `vault_context`: field `known_reference_count`: invalid value: integer `-1`, expected u64"},
      {"fractional count", R"(["a","b","e","t","fail","fail_if_referenced",["master",true,1.5,false]])",
       "field `vault_context`: field `known_reference_count`: invalid type: floating point `1.5`, expected u64"},
      {"copy-only shape", R"(["a","b","e","t","fail",{"namespace":"master"}])",
       "invalid length 6, expected an array of 7 values"},
      {"unknown key",
       R"({"source_path":"a","destination_parent":".","expected_source_revision":"e","overwrite":true})",
       "unknown field `overwrite`"},
      {"repeated key", R"({"source_path":"a","source_path":"b"})", "duplicate field `source_path`"},
      {"missing reference policy",
       R"({"source_path":"a","destination_parent":".","expected_source_revision":"e",)"
       R"("expected_destination_revision":"t","conflict_policy":"fail","vault_context":)" +
           context + "}",
       "missing field `reference_policy`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = v.app.call("vault_move_for_ai", v.args(c.request));
    EXPECT_FALSE(answer.ok);
    // A decoding error arrives as a plain string that names the command and the argument, not as
    // an object with an error code.
    EXPECT_EQ(v.app.value_of(answer),
              Value("invalid args `request` for command `vault_move_for_ai`: " + c.reason));
  }
  EXPECT_TRUE(fs::exists(v.path / "a" / "x.txt"));

  // The array form with real revisions goes all the way through the dispatcher and moves the file
  // to the root.
  auto answer =
      v.app.call("vault_move_for_ai", v.args(R"(["a/x.txt",".",")" + entry + R"(",")" + tree +
                                             R"(","fail","fail_if_referenced",["master",true,0,false]])"));
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(v.app.value_of(answer)["new_path"], Value("x.txt"));
  // The object form now sends the old revisions again. The source token was taken for a/x.txt, and
  // the tree token is that of the root although the destination is "a". Both are out of place and
  // the source is reported, so the source is compared first.
  answer =
      v.app.call("vault_move_for_ai",
                 v.args(R"({"source_path":"x.txt","destination_parent":"a","expected_source_revision":")" + entry +
                        R"(","expected_destination_revision":")" + tree +
                        R"(","conflict_policy":"fail","reference_policy":"fail_if_referenced","vault_context":)" +
                        context + "}"));
  EXPECT_FALSE(answer.ok);
  // This refusal comes from the move and not from decoding, which shows that the object form was
  // read completely. It is an object with a code and a message.
  Value refused = Value::object();
  refused["error_code"] = "InvalidRequest";
  refused["message"] = "Vault move source does not match expected_source_revision.";
  EXPECT_EQ(v.app.value_of(answer), refused);
}

}  // namespace
