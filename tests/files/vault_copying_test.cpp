// The verified copy: request records, the request rules in their order, naming, permission bits,
// what survives a stop or a failure at each commit step, and the recovery sweep with its bound,
// retiring, damaged receipts and the folders it may clean.
#include "files/vault_copying.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command/services.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"
#include "files/outcome_text.hpp"
#include "files/tree_fixture.hpp"
#include "files/vault_structure.hpp"
#include "files/vault_writing.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using vault_capabilities::CopyCrash;
using vault_capabilities::CopyFault;
using vault_capabilities::CopyTestHooks;
using vault_capabilities::Json;
using vault_capabilities::VaultCopyRequest;

using files_test::outcome_text;

// `value()` is taken without a check, so the text must be valid JSON: literals of these tests, or
// receipts known to be whole. `receipt_for` parses for itself because it may meet damaged ones.
Json parse(std::string_view text) { return common::json::parse(text).value(); }

// The vault these tests copy in. It builds requests that match the disk, runs the copy on the
// calling thread alone, and reads back the traces a copy can leave: receipts by state and staging
// entries by name. Tests that want helpers call `copy_vault_entry` themselves with a runtime.
struct CopyVault : tree_fixture::ArchiveVault {
  // A request bound to what is on disk now.
  VaultCopyRequest request(const std::string& source, const std::string& parent, std::string policy = "fail",
                           const char* space = "master") const {
    // Both revisions are computed at the moment of the call. Put the fixture files in place first
    // and build a new request for each copy; one built earlier can be refused as stale once the
    // source or the destination folder has changed.
    return {source, parent, entry_revision(source), tree_revision(parent, space), std::move(policy), {space}};
  }
  vault_capabilities::Outcome<vault_capabilities::VaultCopyResponse> copy(const VaultCopyRequest& request,
                                                                          const CopyTestHooks& hooks = {}) const {
    return vault_capabilities::copy_vault_entry(request, root.string(), filter, hooks);
  }

  // Receipts in the counted folder, and every receipt (counted, retired, damaged) by state.
  std::vector<std::string> counted_states() const {
    // The walk does not descend, so receipts in the `retired` and `damaged` subfolders are left
    // out, as they are for the sweep's bound. A vault that has not yet had a receipt has no folder
    // at all and gives an empty list. The states are sorted because directory order is not
    // defined.
    std::vector<std::string> states;
    if (!fs::exists(receipts())) return states;
    for (const auto& entry : fs::directory_iterator(receipts())) {
      if (entry.path().extension() == ".json")
        states.push_back(parse(read_file(entry.path()))["state"].get<std::string>());
    }
    std::sort(states.begin(), states.end());
    return states;
  }
  // This walk does descend, since a finished receipt has usually been moved to a subfolder by the
  // time a test looks for it. Text that does not parse or is not an object is passed over, so
  // damaged receipts do not end the search.
  std::optional<Json> receipt_for(const std::string& recovery_ref) const {
    for (const auto& entry : fs::recursive_directory_iterator(receipts())) {
      if (!entry.is_regular_file()) continue;
      auto value = common::json::parse(read_file(entry.path()));
      if (value.ok() && value.value().is_object() && value.value().value("recovery_ref", "") == recovery_ref) {
        return value.value();
      }
    }
    return std::nullopt;
  }
  // Looks by name at direct children only and accepts files and folders alike, because a single
  // file is staged as a file and a folder as a folder. Files staged without a name do not show up
  // here; `unnamed_files_in` counts those.
  std::vector<std::string> staging_entries(const fs::path& folder) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".quorvantis-copy-")) found.push_back(name);
    }
    return found;
  }
  // Writes the text as given, valid or not, and creates the folder first, so receipts can be
  // planted before the vault's first copy has run.
  void plant_receipt(const std::string& file_name, std::string_view text) const {
    fs::create_directories(receipts());
    write_file(receipts() / file_name, text);
  }
};

// The parts are pasted in without JSON escaping, which lets a test pass an escape sequence through
// to the parser. The default destination names a file no test creates, so a sweep finds no
// finished copy behind such a receipt.
std::string receipt_text(const std::string& state, const std::string& parent, const std::string& staging,
                         const std::string& destination = "Notes/never.txt") {
  return R"({"destination_parent": ")" + parent + R"(", "destination_path": ")" + destination +
         R"(", "recovery_ref": "copy:planted", "staging_name": ")" + staging + R"(", "state": ")" + state +
         R"("})";
}

// A staging name of the accepted form, with the prefix `staging_entries` looks for and the full
// suffix. The sweep tests use it both in receipts and as the name of a real folder, so a receipt
// can lead the sweep to something it could remove.
const char* const planted_staging = ".quorvantis-copy-00000000-0000-4000-8000-000000000000.staging";

// The roads a folder copy can take: one thread alone; helpers staging each file unnamed beside the
// snapshot; helpers on a file system that refuses unnamed files (everything staged by name after
// the receipt); and one that refuses to name them (each staged again by name).
struct Road {
  const char* name;
  bool helpers;
  // The first flag refuses to create unnamed files, the second refuses to give them a name later.
  // They act at different times: with the first nothing is staged before the receipt, with the
  // second the unnamed copies exist and then have to be made again by name.
  vault_capabilities::UnnamedRefusals refusals;
};
const Road roads[] = {
    {"alone", false, {}},
    {"with helpers", true, {}},
    {"with helpers, unnamed files refused", true, {true, false}},
    {"with helpers, naming refused", true, {false, true}},
};

// Descriptors of this process on unnamed files created in `folder`.
std::size_t unnamed_files_in(const fs::path& folder) {
  std::size_t found = 0;
  // Entries can disappear between being listed and being read, for example when another thread
  // closes a descriptor. Such a link gives an error code and is skipped.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(entry.path(), ec);
    // On Linux the link of a file created without a name reads like `<folder>/#1234 (deleted)`.
    // The parent is compared as text, so `folder` must be spelled as the kernel spells it; the
    // fixture's canonical root sees to that.
    if (!ec && target.parent_path() == folder && target.filename().string().starts_with("#") &&
        target.string().ends_with(" (deleted)")) {
      ++found;
    }
  }
  return found;
}

TEST(VaultCopyRecords, DecodeObjectsAndArraysOfExactlyTheRecord) {
  const char* const ok_object = R"({"source_path": "a.txt", "destination_parent": ".",
      "expected_source_revision": "e", "expected_destination_revision": "t", "conflict_policy": "fail",
      "vault_context": {"namespace": "master"}})";
  auto object = vault_capabilities::decode_copy_request(parse(ok_object));
  ASSERT_TRUE(object.ok()) << object.error();
  EXPECT_EQ(object.value().destination_parent, ".");
  EXPECT_EQ(object.value().vault_context.namespace_word, "master");
  // The array gives the same six values in the order of the object's keys. The context may itself
  // be an array, here of one word, or an object as above.
  auto array = vault_capabilities::decode_copy_request(
      parse(R"(["a.txt", "Notes", "e", "t", "create_unique", ["sanctum"]])"));
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(array.value().conflict_policy, "create_unique");
  EXPECT_EQ(array.value().vault_context.namespace_word, "sanctum");

  // Each text breaks one rule, and the reason is looked for as a part of the message. The length
  // cases show that exactly six values are needed, one fewer or one more being refused. The
  // repeated key shows that duplicates are noticed rather than the last one silently winning.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"source_path": "a", "destination_parent": ".", "expected_source_revision": "e",
          "expected_destination_revision": "t", "conflict_policy": "fail", "vault_context": {"namespace": "master"},
          "reference_policy": "leave_unchanged"})",
       "unknown field `reference_policy`"},
      {R"({"source_path": "a", "destination_parent": ".", "expected_source_revision": "e",
          "expected_destination_revision": "t", "conflict_policy": "fail"})",
       "missing field `vault_context`"},
      {R"({"source_path": "a", "source_path": "b", "destination_parent": ".", "expected_source_revision": "e",
          "expected_destination_revision": "t", "conflict_policy": "fail", "vault_context": ["master"]})",
       "duplicate field `source_path`"},
      {R"(["a", ".", "e", "t", "fail"])", "invalid length 5, expected an array of 6 values"},
      {R"(["a", ".", "e", "t", "fail", {"namespace": "master"}, 1])",
       "invalid length 7, expected an array of 6 values"},
      {R"(["a", 7, "e", "t", "fail", ["master"]])", "field `destination_parent`"},
      {R"(["a", ".", "e", "t", "fail", {"namespace": "master", "extra": 1}])",
       "field `vault_context`: unknown field `extra`"},
      {R"(["a", ".", "e", "t", "fail", {}])", "field `vault_context`: missing field `namespace`"},
      {R"("a.txt")", "expected a map"},
  };
  for (const auto& [text, reason] : refused) {
    SCOPED_TRACE(text);
    auto decoded = vault_capabilities::decode_copy_request(parse(text));
    ASSERT_FALSE(decoded.ok());
    EXPECT_NE(decoded.error().find(reason), std::string::npos) << decoded.error();
  }
}

TEST(VaultCopy, CopiesAFileAndRetiresItsFinishedReceipt) {
  CopyVault vault;
  write_file(vault.root / "Notes" / "a.txt", "alpha");
  auto copied = vault.copy(vault.request("Notes/a.txt", "Archive"));
  ASSERT_EQ(outcome_text(copied), "ok");
  const auto& response = copied.value();
  EXPECT_EQ(read_file(vault.root / "Archive" / "a.txt"), "alpha");
  EXPECT_EQ(response.destination_path, "Archive/a.txt");
  EXPECT_EQ(response.kind, "file");
  EXPECT_EQ(response.disposition, "copied");
  // The revision in the answer must be the one computed from the placed file on disk. A caller can
  // then use it as the expected source revision of a following request without reading the entry
  // again.
  EXPECT_EQ(response.destination_revision, vault.entry_revision("Archive/a.txt"));
  // Snapshot revisions can be compared between the two places. Entry revisions are computed with
  // the path as an input, so equality of source and copy is shown by the snapshots and not by
  // those.
  EXPECT_EQ(response.source_snapshot_revision, response.destination_snapshot_revision);
  EXPECT_EQ(response.entries_copied, 1u);
  EXPECT_EQ(response.bytes_copied, 5u);
  EXPECT_EQ(response.namespace_word, "master");
  EXPECT_EQ(response.egress_policy, "cloud_eligible");
  ASSERT_TRUE(response.reconciliation.recovery_ref.has_value());

  const Json encoded = vault_capabilities::encode_copy_response(response);
  std::vector<std::string> keys;
  for (auto it = encoded.begin(); it != encoded.end(); ++it) keys.push_back(it.key());
  // The keys are compared in the order they are written, so moving a field in the encoder fails
  // here even if no value changes.
  EXPECT_EQ(keys, (std::vector<std::string>{"source_path", "destination_path", "kind", "disposition",
                                            "source_revision", "destination_revision", "source_snapshot_revision",
                                            "destination_snapshot_revision", "entries_copied", "bytes_copied",
                                            "content_rewritten", "namespace", "egress_policy", "copied_at",
                                            "reconciliation"}));
  // The nested record is compared as text, which fixes its key order as well. The recovery
  // reference differs from copy to copy, so it is pasted in from the answer; the assertion above
  // makes sure there is one.
  EXPECT_EQ(
      encoded["reconciliation"].dump(),
      R"({"file_manifest":"deferred","full_text_index":"deferred","vector_index":"deferred","crystal_index":"deferred","recovery_ref":")" +
          *response.reconciliation.recovery_ref + R"("})");
  EXPECT_EQ(encoded["content_rewritten"], false);

  // The finished receipt left the counted folder, so ordinary use never nears the sweep's bound.
  EXPECT_TRUE(vault.counted_states().empty());
  auto receipt = vault.receipt_for(*response.reconciliation.recovery_ref);
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ((*receipt)["state"], "filesystem_copied_projections_pending");
  EXPECT_EQ((*receipt)["destination_parent"], "Archive");
  EXPECT_EQ((*receipt)["source_snapshot_revision"], response.source_snapshot_revision);
  EXPECT_TRUE(vault.staging_entries(vault.root / "Archive").empty());
}

TEST(VaultCopy, NamesCopiesByPolicyAndTheMarkdownAuthority) {
  CopyVault vault;
  write_file(vault.root / "Notes" / "a.txt", "a");
  write_file(vault.root / "Notes" / "Plan.md", "plan");
  write_file(vault.root / "Docs" / "one.txt", "1");
  write_file(vault.root / "Docs" / ".DS_Store", "hidden");
  // A note below a hidden folder does not make `Docs` a folder with Markdown documents, so `Docs`
  // can be copied whole. `Mixed` below is the opposite case: its note lies deeper and has an
  // upper-case extension, and it still counts.
  write_file(vault.root / "Docs" / ".trash" / "old.md", "hidden notes do not count as names");
  write_file(vault.root / "Mixed" / "x.txt", "x");
  write_file(vault.root / "Mixed" / "deep" / "note.MD", "m");

  EXPECT_EQ(outcome_text(vault.copy(vault.request("Notes/a.txt", "Notes"))),
            "InvalidRequest: Copying inside the same parent requires conflict_policy=create_unique.");
  // The source occupies `Notes/a.txt` itself, so the first free name gets the number 2 before the
  // extension.
  auto unique = vault.copy(vault.request("Notes/a.txt", "Notes", "create_unique"));
  ASSERT_EQ(outcome_text(unique), "ok");
  EXPECT_EQ(unique.value().destination_path, "Notes/a 2.txt");
  EXPECT_EQ(unique.value().disposition, "copied_unique");

  // The source itself holds its Markdown name, so "fail" can never succeed.
  EXPECT_EQ(outcome_text(vault.copy(vault.request("Notes/Plan.md", "Archive"))),
            "InvalidRequest: A Markdown document with this name already exists elsewhere in the Vault.");
  // `Archive` holds no `Plan.md`, yet the copy is numbered. Markdown names are unique across the
  // whole vault, so the name in `Notes` is enough to take it.
  auto plan = vault.copy(vault.request("Notes/Plan.md", "Archive", "create_unique"));
  ASSERT_EQ(outcome_text(plan), "ok");
  EXPECT_EQ(plan.value().destination_path, "Archive/Plan 2.md");

  EXPECT_EQ(
      outcome_text(vault.copy(vault.request("Mixed", "Archive"))),
      "InvalidRequest: A folder containing Markdown documents cannot be snapshot-copied without violating the "
      "Vault-global Wiki name invariant. Copy selected documents instead.");
  auto folder = vault.copy(vault.request("Docs", "Archive"));
  ASSERT_EQ(outcome_text(folder), "ok");
  EXPECT_EQ(folder.value().kind, "folder");
  // The five are `Docs` itself, `one.txt`, `.DS_Store`, `.trash` and `.trash/old.md`. Hidden
  // entries are copied and counted, and so is the copied folder.
  EXPECT_EQ(folder.value().entries_copied, 5u);
  EXPECT_EQ(read_file(vault.root / "Archive" / "Docs" / ".DS_Store"), "hidden");
  EXPECT_EQ(outcome_text(vault.copy(vault.request("Docs", "Archive"))),
            "InvalidRequest: Vault move destination already exists.");
}

TEST(VaultCopy, RefusesRequestsInRuleOrder) {
  CopyVault vault;
  write_file(vault.root / "Notes" / "a.txt", "a");
  write_file(vault.root / "Private" / "s.txt", "s");
  write_file(vault.root / "QUORVANTIS" / "x.txt", "x");
  write_file(vault.root / "a" / "sub" / "f.txt", "f");
  fs::create_directories(vault.root / "a b");
  // A request that would succeed. Each case changes only the fields it needs, so the refusal can
  // be traced to those fields; a case that breaks two rules shows which one is judged first.
  const VaultCopyRequest base = vault.request("Notes/a.txt", "Archive");
  struct Case {
    const char* name;
    VaultCopyRequest request;
    const char* expected;
  };
  // Works on its own copy of the base request, so no change reaches the next case.
  const auto with = [&](auto change) {
    VaultCopyRequest request = base;
    change(request);
    return request;
  };
  const Case cases[] = {
      {"policy", with([](auto& r) {
         // Both the policy and the namespace word are wrong, and the answer names the policy: it
         // is judged first.
         r.conflict_policy = "overwrite";
         r.vault_context.namespace_word = "x";
       }),
       "InvalidRequest: Vault copy conflict_policy must be fail or create_unique."},
      {"namespace word", with([](auto& r) { r.vault_context.namespace_word = "Master"; }),
       "InvalidRequest: Vault namespace expectation must be master or sanctum."},
      {"source revision", with([](auto& r) { r.expected_source_revision = "entry:ABC"; }),
       "InvalidRequest: Expected source revision must use entry:<64 lowercase hex>."},
      {"destination revision",
       with([](auto& r) { r.expected_destination_revision = "entry:" + std::string(64, 'a'); }),
       "InvalidRequest: Expected destination revision must use tree:<64 lowercase hex>."},
      {"root source", with([](auto& r) { r.source_path = "."; }),
       "InvalidRequest: Path contains an invalid component."},
      {"hidden destination", with([](auto& r) { r.destination_parent = "Notes/.cache"; }),
       "SovereignDataViolation: Hidden Vault paths are not available to copy."},
      {"managed destination", with([](auto& r) { r.destination_parent = "QUORVANTIS/crystals"; }),
       "SovereignDataViolation: System-managed Vault paths are not available to copy."},
      {"reserved source", with([](auto& r) { r.source_path = "Quorvantis"; }),
       "SovereignDataViolation: Generic copy cannot copy a reserved product root."},
      {"reserved destination", with([](auto& r) { r.destination_parent = "QUORVANTIS"; }),
       "SovereignDataViolation: Generic copy cannot place entries inside a reserved product root."},
      {"into itself", with([](auto& r) {
         // The revisions still belong to `Notes/a.txt` and `Archive`, so they are stale for these
         // paths as well. The answer is about nesting, which shows that the path rules come before
         // the comparison with the disk.
         r.source_path = "a";
         r.destination_parent = "a/sub";
       }),
       "InvalidRequest: A Vault folder cannot be copied into itself or one of its descendants."},
      {"claims reserved root", with([](auto& r) {
         // No such source exists. The name it would take directly under the vault root is already
         // enough for the refusal, before anything is looked up.
         r.source_path = "Notes/quorvantis_audio";
         r.destination_parent = ".";
       }),
       "SovereignDataViolation: Generic copy cannot claim a reserved product root."},
      {"expectation mismatch", with([](auto& r) { r.vault_context.namespace_word = "sanctum"; }),
       "SovereignDataViolation: Caller namespace expectation does not match the authoritative local "
       "classification."},
      {"private root", with([](auto& r) {
         // The word must be changed to `sanctum` as well, otherwise the mismatch rule above would
         // answer and the rule on private roots would not be reached.
         r.source_path = "Private";
         r.destination_parent = "Notes";
         r.vault_context.namespace_word = "sanctum";
       }),
       "SovereignDataViolation: Generic copy cannot copy a designated Sanctum root."},
      {"out of private", with([](auto& r) {
         // The word agrees with the source, so only the destination, still `Archive`, is on the
         // other side. The next case crosses the boundary the other way, with the word left at
         // `master`.
         r.source_path = "Private/s.txt";
         r.vault_context.namespace_word = "sanctum";
       }),
       "SovereignDataViolation: Generic copy cannot cross a Vault namespace boundary."},
      {"into private", with([](auto& r) { r.destination_parent = "Private"; }),
       "SovereignDataViolation: Generic copy cannot cross a Vault namespace boundary."},
      {"stale source", with([](auto& r) { r.expected_source_revision = "entry:" + std::string(64, '0'); }),
       "InvalidRequest: Vault copy source does not match expected_source_revision."},
      {"stale destination",
       with([](auto& r) { r.expected_destination_revision = "tree:" + std::string(64, '0'); }),
       "InvalidRequest: Vault copy destination does not match expected_destination_revision."},
      {"destination is a file", with([](auto& r) { r.destination_parent = "QUORVANTIS/x.txt"; }),
       "InvalidRequest: Vault copy destination parent must be an existing directory."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_text(vault.copy(c.request)), c.expected);
  }
  EXPECT_FALSE(fs::exists(vault.root / "Archive" / "a.txt"));
  // Component-wise: "a" is not an ancestor of "a b".
  EXPECT_EQ(outcome_text(vault.copy(vault.request("a", "a b"))), "ok");
  // The vault root is a valid destination parent.
  EXPECT_EQ(outcome_text(vault.copy(vault.request("Notes/a.txt", "."))), "ok");
  EXPECT_EQ(read_file(vault.root / "a.txt"), "a");
}

TEST(VaultCopy, CopiesInsideAPrivateFolderAsSanctum) {
  CopyVault vault;
  write_file(vault.root / "Private" / "in" / "s.txt", "s");
  // The word goes into the tree revision and into the context of the request, and both must agree
  // with where the folder lies. A copy that stays within the private folder is allowed, but its
  // answer carries the stricter egress policy.
  auto copied = vault.copy(vault.request("Private/in/s.txt", "Private", "fail", "sanctum"));
  ASSERT_EQ(outcome_text(copied), "ok");
  EXPECT_EQ(copied.value().namespace_word, "sanctum");
  EXPECT_EQ(copied.value().egress_policy, "sovereign_only");
}

TEST(VaultCopy, KeepsPermissionBitsWithoutSpecialBits) {
  CopyVault vault;
  // The tool starts as 04755, with the set-user-ID bit, and its copy must be 0755. The read-only
  // file shows that a mode without write permission does not keep the copy from being filled.
  const std::pair<const char*, mode_t> cases[] = {
      {"private.txt", 0600}, {"shared.txt", 0644}, {"tool.sh", 04755}, {"readonly.txt", 0444}};
  for (const auto& [name, mode] : cases) {
    SCOPED_TRACE(name);
    write_file(vault.root / "Notes" / name, "bits");
    // The mode is set before the request is built, because the source revision is computed from
    // the entry's metadata.
    ASSERT_EQ(::chmod((vault.root / "Notes" / name).c_str(), mode), 0);
    ASSERT_EQ(outcome_text(vault.copy(vault.request(std::string("Notes/") + name, "Archive"))), "ok");
    struct stat copied {};
    ASSERT_EQ(::stat((vault.root / "Archive" / name).c_str(), &copied), 0);
    // The left side keeps the special bits in the comparison, so a copy that took them over would
    // fail; the right side strips them from what is expected.
    EXPECT_EQ(copied.st_mode & 07777, mode & 0777);
  }
}

TEST(VaultCopy, RefusesALinkInsideTheSourceAndLeavesNoStaging) {
  CopyVault vault;
  write_file(vault.root / "Docs" / "a.txt", "a");
  // The link's target is an ordinary readable file, so following it would work. The copy must
  // refuse the whole folder because of the entry's type, neither following the link nor leaving it
  // out.
  fs::create_symlink("/etc/passwd", vault.root / "Docs" / "link");
  EXPECT_EQ(outcome_text(vault.copy(vault.request("Docs", "Archive"))),
            "InvalidRequest: Vault copy source contains an unsupported entry type.");
  EXPECT_TRUE(vault.staging_entries(vault.root / "Archive").empty());
}

TEST(VaultCopy, SourceEditedDuringTheCopyAbortsAndCleansUp) {
  CopyVault vault;
  write_file(vault.root / "Notes" / "a.txt", "same size");
  CopyTestHooks hooks;
  // Old and new text are both nine bytes long, so the size cannot give the edit away. It happens
  // after the bytes were staged, which makes the staged copy a faithful one of a source that no
  // longer exists.
  hooks.after_staging = [&] { write_file(vault.root / "Notes" / "a.txt", "SAME SIZE"); };
  EXPECT_EQ(outcome_text(vault.copy(vault.request("Notes/a.txt", "Archive"), hooks)),
            "InvalidRequest: Vault copy source or staged destination changed during verification.");
  EXPECT_FALSE(fs::exists(vault.root / "Archive" / "a.txt"));
  EXPECT_TRUE(vault.staging_entries(vault.root / "Archive").empty());
  EXPECT_TRUE(vault.counted_states().empty());  // "copy_aborted_staging_cleaned" is final: retired
}

// A stop at each point leaves what the next copy's sweep can finish; the next copy then proceeds.
TEST(VaultCopy, InterruptedCopiesAreFinishedByTheNextSweep) {
  // For each stopping point: the state the receipt is left in, whether the staging and the
  // finished copy are on disk, and the state the next sweep must write.
  struct Case {
    CopyCrash crash;
    const char* left_state;
    bool staging_left;
    bool copy_left;
    const char* swept_state;
  };
  // `staging_verified` occurs twice with different ends, so the receipt alone does not decide.
  // After the rename the state is not yet updated, but the staging is gone and the copy is there,
  // and the sweep records it as made. Before the rename the staging is still there and is removed.
  const Case cases[] = {
      {CopyCrash::after_prepared, "prepared", false, false, "copy_aborted_without_destination"},
      {CopyCrash::after_staging, "prepared", true, false, "staging_cleaned_after_interruption"},
      {CopyCrash::after_staging_verified, "staging_verified", true, false, "staging_cleaned_after_interruption"},
      {CopyCrash::after_rename, "staging_verified", false, true, "filesystem_copied_projections_pending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left_state + std::string(" / ") + c.swept_state);
    CopyVault vault;
    write_file(vault.root / "Notes" / "tree" / "a.txt", "a");
    write_file(vault.root / "Notes" / "tree" / "b.txt", "b");
    CopyTestHooks hooks;
    hooks.crash = c.crash;
    EXPECT_FALSE(vault.copy(vault.request("Notes/tree", "Archive"), hooks).ok());
    EXPECT_EQ(vault.counted_states(), std::vector<std::string>{c.left_state});
    EXPECT_EQ(vault.staging_entries(vault.root / "Archive").size(), c.staging_left ? 1u : 0u);
    EXPECT_EQ(fs::exists(vault.root / "Archive" / "tree"), c.copy_left);

    write_file(vault.root / "Notes" / "other.txt", "o");
    // The sweep runs as part of this copy, ahead of its own work. A fresh source with another name
    // keeps the two copies from touching each other.
    ASSERT_EQ(outcome_text(vault.copy(vault.request("Notes/other.txt", "Archive"))), "ok");
    EXPECT_TRUE(vault.counted_states().empty());
    EXPECT_TRUE(vault.staging_entries(vault.root / "Archive").empty());
    // The sweep does not carry an interrupted copy through to its end, nor does it take back one
    // that was already placed.
    EXPECT_EQ(fs::exists(vault.root / "Archive" / "tree"), c.copy_left);
    std::vector<std::string> retired;
    for (const auto& entry : fs::directory_iterator(vault.receipts() / "retired")) {
      retired.push_back(parse(read_file(entry.path()))["state"].get<std::string>());
    }
    std::sort(retired.begin(), retired.end());
    // Two receipts are expected: that of the copy just made and the swept one. After a stop past
    // the rename both hold the same state, so the list then contains it twice.
    std::vector<std::string> expected = {"filesystem_copied_projections_pending", c.swept_state};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(retired, expected);
  }
}

TEST(VaultCopy, FailedCommitStepsRecordWhatHappened) {
  // The fault chooses the commit step that fails; the flag makes the clean-up fail on top of it.
  // The remaining fields say what must be on disk and in the counted folder afterwards.
  struct Case {
    CopyFault fault;
    bool fail_staging_removal;
    const char* expected;
    std::vector<std::string> counted_after;  // receipts still waiting for a sweep
    bool copy_in_place;
    bool staging_left;
  };
  // An abort whose staging was removed is final, so its receipt is retired and none stays counted.
  // Two rows leave one for the next sweep: staging that could not be removed, and a copy that was
  // placed but whose folder could not be flushed.
  const Case cases[] = {
      // Nothing is published before the staged bytes are known to be durable.
      {CopyFault::staging_flush,
       false,
       "AdapterError: Vault copy staging file cannot be persisted.",
       {},
       false,
       false},
      {CopyFault::verified_receipt, false, "AdapterError: Vault recovery update failed.", {}, false, false},
      {CopyFault::rename, false, "AdapterError: Atomic no-overwrite Vault rename failed.", {}, false, false},
      {CopyFault::rename,
       true,
       "AdapterError: Vault copy failed and hidden staging cleanup was deferred.",
       {"staging_cleanup_deferred"},
       false,
       true},
      // The rename placed the copy: the receipt must not claim an abort.
      {CopyFault::destination_flush,
       false,
       "AdapterError: Vault directory durability sync failed.",
       {"staging_verified"},
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    CopyVault vault;
    write_file(vault.root / "Notes" / "a.txt", "alpha");
    CopyTestHooks hooks;
    hooks.fault = c.fault;
    hooks.fail_staging_removal = c.fail_staging_removal;
    EXPECT_EQ(outcome_text(vault.copy(vault.request("Notes/a.txt", "Archive"), hooks)), c.expected);
    EXPECT_EQ(vault.counted_states(), c.counted_after);
    EXPECT_EQ(fs::exists(vault.root / "Archive" / "a.txt"), c.copy_in_place);
    EXPECT_EQ(vault.staging_entries(vault.root / "Archive").size(), c.staging_left ? 1u : 0u);
    EXPECT_EQ(read_file(vault.root / "Notes" / "a.txt"), "alpha");

    // The next copy's sweep finishes whatever was left.
    write_file(vault.root / "Notes" / "b.txt", "b");
    // This copy has no faults set, so its sweep can remove the deferred staging and settle the
    // receipt of the copy already in place.
    ASSERT_EQ(outcome_text(vault.copy(vault.request("Notes/b.txt", "Archive"))), "ok");
    EXPECT_TRUE(vault.counted_states().empty());
    EXPECT_TRUE(vault.staging_entries(vault.root / "Archive").empty());
    if (c.copy_in_place) {
      EXPECT_EQ(read_file(vault.root / "Archive" / "a.txt"), "alpha");
    }
  }
}

// With helpers the flush of the staging runs beside the verification; its failure still ends the
// copy before anything is published, and the staging is removed only once the flush has ended.
TEST(VaultCopy, FailedStagingFlushBesideTheVerificationPublishesNothing) {
  common::Runtime runtime;
  CopyVault vault;
  // Forty files of different sizes in four folders, so that flush and verification have work to do
  // side by side.
  for (int file_idx = 0; file_idx < 40; ++file_idx) {
    write_file(
        vault.root / "Notes" / "tree" / ("d" + std::to_string(file_idx % 4)) / ("f" + std::to_string(file_idx)),
        std::string(1000 + file_idx, 'x'));
  }
  CopyTestHooks hooks;
  hooks.fault = CopyFault::staging_flush;
  // Called directly because `CopyVault::copy` passes no runtime, and without one there are no
  // helpers.
  EXPECT_EQ(outcome_text(vault_capabilities::copy_vault_entry(vault.request("Notes/tree", "Archive"),
                                                              vault.root.string(), vault.filter, hooks, &runtime)),
            "AdapterError: Vault copy staging file cannot be persisted.");
  EXPECT_FALSE(fs::exists(vault.root / "Archive" / "tree"));
  EXPECT_TRUE(vault.staging_entries(vault.root / "Archive").empty());
  // The failed flush ends like any other clean abort: the receipt reaches a final state and leaves
  // the counted folder.
  EXPECT_TRUE(vault.counted_states().empty());
}

// Between the rename and the check of the placed copy another program changes it: the copy stays
// where it is, the answer says it does not match, and the receipt waits at "staging_verified" for
// the next sweep, which records the copy as made.
TEST(VaultCopy, PlacedCopyChangedAfterTheRenameIsReported) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& placed)> change;
  };
  // The four changes differ in what gives them away. The first alters the size. The second keeps
  // name and bytes but is a new file moved into place. The third changes the kind of an entry. The
  // last leaves an equal tree that is no longer the folder the copy placed, so comparing contents
  // would not be enough.
  const std::vector<Case> cases = {
      {"a file grew", [](const fs::path& placed) { write_file(placed / "a.txt", "alpha and more"); }},
      {"a file replaced by another of the same bytes",
       [](const fs::path& placed) {
         write_file(placed / "twin.tmp", "alpha");
         fs::rename(placed / "twin.tmp", placed / "a.txt");
       }},
      {"a file replaced by a folder",
       [](const fs::path& placed) {
         fs::remove(placed / "sub" / "b.txt");
         fs::create_directories(placed / "sub" / "b.txt");
       }},
      {"the whole copy swapped for an equal one",
       [](const fs::path& placed) {
         // The twin is built beside the copy and then renamed over its place, so that the path
         // exists again when the check looks at it.
         fs::copy(placed, placed.parent_path() / "other", fs::copy_options::recursive);
         fs::remove_all(placed);
         fs::rename(placed.parent_path() / "other", placed);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyVault vault;
    write_file(vault.root / "Notes" / "tree" / "a.txt", "alpha");
    write_file(vault.root / "Notes" / "tree" / "sub" / "b.txt", "b");
    CopyTestHooks hooks;
    hooks.after_publish = [&] { c.change(vault.root / "Archive" / "tree"); };
    EXPECT_EQ(outcome_text(vault.copy(vault.request("Notes/tree", "Archive"), hooks)),
              "AdapterError: Committed Vault copy does not match the verified source snapshot.");
    EXPECT_TRUE(fs::exists(vault.root / "Archive" / "tree"));
    // The rename has happened, so the receipt must not say that the copy was aborted. It keeps the
    // state from before the rename and stays counted.
    EXPECT_EQ(vault.counted_states(), std::vector<std::string>{"staging_verified"});
    EXPECT_EQ(read_file(vault.root / "Notes" / "tree" / "a.txt"), "alpha");
  }
}

// Another program changes the placed copy in the very tick of the clock the verification read
// began in, so size and times stay exactly as that read saw them (the file system's view below
// keeps them so): the copy must read the entries changed in that tick again rather than trust
// their times. An unchanged copy under the same frozen clock still succeeds.
TEST(VaultCopy, PlacedCopyChangedInTheVerificationTickIsReported) {
  common::Runtime runtime;
  struct Change {
    const char* name;
    std::function<void(const fs::path& placed)> apply;  // null: no change
    const char* expected;
  };
  const char* const mismatch = "AdapterError: Committed Vault copy does not match the verified source snapshot.";
  // Bytes are replaced by as many others, and entries are added to a folder and to the root. With
  // the times put back, only reading the contents or the listing again can reveal any of these.
  // The row without a change guards against refusing everything once the times prove nothing.
  const std::vector<Change> changes = {
      {"no change", nullptr, "ok"},
      {"a file rewritten with as many bytes", [](const fs::path& p) { write_file(p / "a.txt", "ALPHA"); },
       mismatch},
      {"a deep file rewritten", [](const fs::path& p) { write_file(p / "sub" / "b.txt", "B"); }, mismatch},
      {"an entry added to a folder", [](const fs::path& p) { write_file(p / "sub" / "new.txt", ""); }, mismatch},
      {"an entry added to the root", [](const fs::path& p) { write_file(p / ".extra", "x"); }, mismatch},
  };
  for (const Road& road : roads) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(road.name) + ": " + change.name);
      CopyVault vault;
      write_file(vault.root / "Notes" / "tree" / "a.txt", "alpha");
      write_file(vault.root / "Notes" / "tree" / "sub" / "b.txt", "b");
      const fs::path placed = vault.root / "Archive" / "tree";
      // The verification read begins at the oldest entry's last change in the staging tree, so
      // every staged entry was last changed in the read's tick, however far apart a loaded
      // machine wrote them.
      std::optional<struct timespec> oldest_change;
      std::map<fs::path, struct stat> frozen;  // the placed entries' metadata before the change
      CopyTestHooks hooks;
      hooks.unnamed_refusals = road.refusals;
      hooks.after_staging = [&] {
        // Turns a time into a pair, seconds first, so that two times compare in the right order.
        const auto stamp = [](const struct timespec& time) { return std::make_pair(time.tv_sec, time.tv_nsec); };
        for (const auto& entry : fs::recursive_directory_iterator(vault.root / "Archive")) {
          struct stat metadata {};
          ASSERT_EQ(::lstat(entry.path().c_str(), &metadata), 0);
          // The later of the two times is the entry's last change, and the smallest of these over
          // the whole tree is kept. For entries last changed at 5, 7 and 6 the read is said to
          // begin at 5, so none of them was settled before it.
          const struct timespec last_change = stamp(metadata.st_mtim) > stamp(metadata.st_ctim) ? metadata.st_mtim
                                                                                                : metadata.st_ctim;
          if (!oldest_change || stamp(last_change) < stamp(*oldest_change)) oldest_change = last_change;
        }
      };
      // Stands in for the clock the verification reads. If the walk had found no entry it would
      // give the zero time, which also lies before every change.
      hooks.verification_clock = [&] { return oldest_change.value_or(timespec{}); };
      hooks.after_publish = [&] {
        // The order matters: the metadata is recorded while the copy is as placed, and only then
        // is the change applied. Recorded afterwards, the new times would be handed back and would
        // give the change away.
        for (const auto& entry : fs::recursive_directory_iterator(placed)) {
          ASSERT_EQ(::lstat(entry.path().c_str(), &frozen[entry.path()]), 0);
        }
        ASSERT_EQ(::lstat(placed.c_str(), &frozen[placed]), 0);
        if (change.apply) change.apply(placed);
      };
      // Puts back the two times only; size, identity and kind stay as they are on disk. An entry
      // added by the change was not recorded and keeps its own times, so it must be found through
      // its folder, whose times do look untouched.
      hooks.placed_metadata = [&](const fs::path& path, struct stat& metadata) {
        const auto before = frozen.find(path);
        if (before == frozen.end()) return;
        metadata.st_mtim = before->second.st_mtim;
        metadata.st_ctim = before->second.st_ctim;
      };
      auto copied = vault_capabilities::copy_vault_entry(vault.request("Notes/tree", "Archive"),
                                                         vault.root.string(), vault.filter, hooks,
                                                         road.helpers ? &runtime : nullptr);
      EXPECT_EQ(outcome_text(copied), change.expected);
      // With a change the copy is already in place, so the receipt waits for the sweep; without
      // one it has been retired.
      EXPECT_EQ(vault.counted_states(),
                change.apply ? std::vector<std::string>{"staging_verified"} : std::vector<std::string>{});
    }
  }
  // A single file takes the same care.
  CopyVault vault;
  write_file(vault.root / "Notes" / "one.txt", "alpha");
  CopyTestHooks hooks;
  hooks.verification_clock = [] { return timespec{}; };  // before every stamp: all in the read's tick
  struct stat frozen {};
  hooks.after_publish = [&] {
    ASSERT_EQ(::lstat((vault.root / "Archive" / "one.txt").c_str(), &frozen), 0);
    write_file(vault.root / "Archive" / "one.txt", "ALPHA");
  };
  // The path is ignored because there is just one placed entry. The two texts have the same
  // length, so the size does not show the rewrite either.
  hooks.placed_metadata = [&](const fs::path&, struct stat& metadata) {
    metadata.st_mtim = frozen.st_mtim;
    metadata.st_ctim = frozen.st_ctim;
  };
  EXPECT_EQ(outcome_text(vault.copy(vault.request("Notes/one.txt", "Archive"), hooks)), mismatch);
}

// A folder copied by this thread alone and with helpers on a runtime gives the same tree, the same
// answer and the same refusals: an edit to the source after staging is caught either way, whether
// it changes bytes, adds an entry or removes one.
TEST(VaultCopy, FolderCopyWithHelpersMatchesTheCopyWithout) {
  common::Runtime runtime;
  struct Edit {
    const char* name;
    std::function<void(const fs::path& source)> apply;  // null: no edit
    const char* expected;
  };
  const std::string changed =
      "InvalidRequest: Vault copy source or staged destination changed during verification.";
  // The edits touch bytes, add a name and remove a name, so comparing only the files known from
  // the first listing would miss the added one. All must give the same message, since callers
  // should not notice whether helpers were used.
  const std::vector<Edit> edits = {
      {"no edit", nullptr, "ok"},
      {"bytes of one file", [](const fs::path& s) { write_file(s / "d3" / "f7.txt", "EDITED 7"); },
       changed.c_str()},
      {"an entry added", [](const fs::path& s) { write_file(s / "d1" / "new.txt", "n"); }, changed.c_str()},
      {"an entry removed", [](const fs::path& s) { ASSERT_TRUE(fs::remove(s / "d1" / "f5.txt")); },
       changed.c_str()},
  };
  for (const Road& road : roads) {
    for (const Edit& edit : edits) {
      SCOPED_TRACE(std::string(road.name) + ": " + edit.name);
      common::Runtime* const helpers = road.helpers ? &runtime : nullptr;
      CopyVault vault;
      const fs::path source = vault.root / "Notes" / "tree";
      std::map<std::string, std::string> expected;
      for (int file_idx = 0; file_idx < 48; ++file_idx) {
        const std::string relative = "d" + std::to_string(file_idx % 4) + "/f" + std::to_string(file_idx) + ".txt";
        // Sizes across the kernel copy's and the comparison's chunk sizes.
        const std::string bytes = "edited " + std::to_string(file_idx) + std::string(file_idx * 37000, 'x');
        write_file(source / relative, bytes);
        expected[relative] = bytes;
      }
      write_file(source / ".hidden", "h");
      expected[".hidden"] = "h";
      // An empty folder holds no file that would cause it to be created, so it has to be copied
      // for its own sake; it is checked separately because the maps list files only.
      fs::create_directories(source / "d0" / "empty");
      CopyTestHooks hooks;
      hooks.unnamed_refusals = road.refusals;
      // The hook stays unset when there is no edit. The edit is applied once staging is done, so
      // it can only be caught by looking at the source again.
      if (edit.apply) hooks.after_staging = [&] { edit.apply(source); };
      auto copied = vault_capabilities::copy_vault_entry(vault.request("Notes/tree", "Archive"),
                                                         vault.root.string(), vault.filter, hooks, helpers);
      EXPECT_EQ(outcome_text(copied), edit.expected);
      EXPECT_TRUE(vault.staging_entries(vault.root / "Archive").empty());
      EXPECT_TRUE(vault.counted_states().empty());
      if (!copied.ok()) {
        // A refused copy must not have been published, and the remaining checks read the placed
        // tree, so the loop moves on.
        EXPECT_FALSE(fs::exists(vault.root / "Archive" / "tree"));
        continue;
      }
      std::map<std::string, std::string> placed;
      for (const auto& entry : fs::recursive_directory_iterator(vault.root / "Archive" / "tree")) {
        if (entry.is_regular_file()) {
          placed[fs::relative(entry.path(), vault.root / "Archive" / "tree").string()] = read_file(entry.path());
        }
      }
      EXPECT_EQ(placed, expected);
      EXPECT_TRUE(fs::is_directory(vault.root / "Archive" / "tree" / "d0" / "empty"));
      // 48 numbered files, `.hidden`, the folders `d0` to `d3`, the empty folder, and `tree`
      // itself: 55.
      EXPECT_EQ(copied.value().entries_copied, 48u + 1u + 4u + 1u + 1u);
      EXPECT_EQ(copied.value().destination_snapshot_revision, copied.value().source_snapshot_revision);
      // A new snapshot of the placed tree must give the revision in the answer, so the answer
      // describes what is on disk and not just what was meant to be there.
      EXPECT_EQ(copied.value().source_snapshot_revision,
                vault_capabilities::snapshot_copy_tree(vault.root / "Archive" / "tree").value().revision);
    }
  }
}

// An edit between the source snapshot and the staging copy is copied faithfully, so only the
// snapshot can show it: with helpers each staged file is checked against its place in that
// snapshot, and the answer is the one the copy without helpers gives. Where helpers stage files
// unnamed beside the snapshot, the edit lands right after the last file it touches is hashed,
// so the unnamed copy holds the bytes before or after the edit, whichever the helper read.
// Sources whose times are settled when both reads open them are not read back after the kernel
// copies them unnamed: there the edit must show in the source's times, and an edit of its
// permissions alone, which moves its times but not its bytes, must still copy.
TEST(VaultCopy, SourceEditedBeforeStagingIsCaughtWithAndWithoutHelpers) {
  common::Runtime runtime;
  struct Edit {
    const char* name;
    const char* last_touched;  // stored path below the source of the last file the edit touches
    std::function<void(const fs::path& source)> apply;
    const char* expected;
  };
  const char* const changed =
      "InvalidRequest: Vault copy source or staged destination changed during verification.";
  // Most edits keep the nine bytes of the small files, so sizes do not help. `big.bin` differs
  // only in its last byte, at offset 200000. The swap leaves the set of contents unchanged, so
  // each file must be checked against its own place. Growth has another message because it already
  // shows while the bytes are being staged.
  const std::vector<Edit> edits = {
      {"same size, first file", "d0/f0.txt",
       [](const fs::path& s) { write_file(s / "d0" / "f0.txt", "EDITED 00"); }, changed},
      {"same size, last file", "d3/f39.txt",
       [](const fs::path& s) { write_file(s / "d3" / "f39.txt", "EDITED 39"); }, changed},
      {"same size, a byte past the first read chunk", "d1/big.bin",
       [](const fs::path& s) { write_file(s / "d1" / "big.bin", std::string(200000, 'b') + "!"); }, changed},
      {"two files swap their bytes", "d2/f6.txt",
       [](const fs::path& s) {
         write_file(s / "d2" / "f2.txt", "edited 06");
         write_file(s / "d2" / "f6.txt", "edited 02");
       },
       changed},
      {"a file renamed", "d1/f5.txt",
       [](const fs::path& s) { fs::rename(s / "d1" / "f5.txt", s / "d1" / "f5-renamed.txt"); }, changed},
      {"a file grew", "d1/f9.txt",
       [](const fs::path& s) { write_file(s / "d1" / "f9.txt", "edited 09 and more"); },
       "InvalidRequest: Vault copy source changed while staging."},
      {"permissions only", "d2/f6.txt",
       [](const fs::path& s) {
         // Changing the mode alters the entry's change time but not its bytes. Treating moved
         // times as proof of an edit would refuse this copy wrongly; they may only lead to a
         // closer look.
         fs::permissions(s / "d2" / "f6.txt", fs::perms::owner_read | fs::perms::owner_write);
       },
       "ok"},
  };
  for (const Road& road : roads) {
    for (const bool settled : {false, true}) {
      for (const Edit& edit : edits) {
        SCOPED_TRACE(std::string(road.name) + (settled ? ", settled source: " : ": ") + edit.name);
        CopyVault vault;
        const fs::path source = vault.root / "Notes" / "tree";
        for (int file_idx = 0; file_idx < 40; ++file_idx) {
          // Two digits give every small file the same length, nine bytes for `edited 00` as for
          // `edited 39`, which the edits above depend on.
          const std::string digits = (file_idx < 10 ? "0" : "") + std::to_string(file_idx);
          write_file(source / ("d" + std::to_string(file_idx % 4)) / ("f" + std::to_string(file_idx) + ".txt"),
                     "edited " + digits);
        }
        write_file(source / "d1" / "big.bin", std::string(200000, 'b') + "?");
        // Past the file system's clock tick (10 ms at the most) the fixture's times vouch for it.
        if (settled) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        CopyTestHooks hooks;
        hooks.unnamed_refusals = road.refusals;
        bool edited = false;
        // Two hooks can lead here, and the edit must happen once: a second rename, for instance,
        // would find its source gone.
        const auto apply_once = [&] {
          if (!edited) edit.apply(source);
          edited = true;
        };
        // Applies the edit as soon as the snapshot has hashed the last file it touches. An earlier
        // edit would be part of the snapshot and there would be nothing to catch.
        hooks.after_file_hashed = [&](const fs::path& stored) {
          if (stored == edit.last_touched) apply_once();
        };
        // The fallback for a run in which the other hook did not apply the edit; if it did, the
        // flag makes this call do nothing.
        hooks.after_snapshot = apply_once;
        auto copied = vault_capabilities::copy_vault_entry(vault.request("Notes/tree", "Archive"),
                                                           vault.root.string(), vault.filter, hooks,
                                                           road.helpers ? &runtime : nullptr);
        EXPECT_TRUE(edited);
        EXPECT_EQ(outcome_text(copied), edit.expected);
        // A tree must be in place exactly when the copy reports success.
        EXPECT_EQ(fs::exists(vault.root / "Archive" / "tree"), copied.ok());
        if (copied.ok()) {
          EXPECT_EQ(copied.value().destination_snapshot_revision,
                    vault_capabilities::snapshot_copy_tree(vault.root / "Archive" / "tree").value().revision);
        }
        EXPECT_TRUE(vault.staging_entries(vault.root / "Archive").empty());
        EXPECT_TRUE(vault.counted_states().empty());
      }
    }
  }
}

// Helpers copy a folder's files unnamed from a listing taken before the snapshot reads anything,
// so a source edited after a helper copied it and before the snapshot hashed it leaves a copy of
// bytes the snapshot never saw. Such a copy must be dropped and the file staged by name: the copy
// then succeeds with the edited tree, whether the source's times are settled (judged by them) or
// not (judged by reading the copy back). An unnamed copy damaged after it was made is never
// published: read back it is dropped, and where settled times spare that read the comparison of
// the staged copy with its source refuses it.
TEST(VaultCopy, SourceEditedAfterItsUnnamedCopyIsStagedAgain) {
  common::Runtime runtime;
  struct Edit {
    const char* name;
    std::function<void(const fs::path& source)> apply;
  };
  // The edits alter bytes at equal size, lengthen, shorten, replace and remove a file. The removal
  // is different in kind: its unnamed copy belongs to no file of the snapshot and must not turn up
  // in the result.
  const std::vector<Edit> edits = {
      {"same size, other bytes", [](const fs::path& s) { write_file(s / "d0" / "f0.txt", "EDITED 00"); }},
      {"a file grew", [](const fs::path& s) { write_file(s / "d1" / "f9.txt", "edited 09 and more"); }},
      {"a file shrank past the first chunk",
       [](const fs::path& s) { write_file(s / "d1" / "big.bin", std::string(1000, 'b')); }},
      {"a file replaced by another",
       [](const fs::path& s) {
         write_file(s / "d2" / "new.tmp", "EDITED 06");
         fs::rename(s / "d2" / "new.tmp", s / "d2" / "f6.txt");
       }},
      {"a file removed", [](const fs::path& s) { ASSERT_TRUE(fs::remove(s / "d3" / "f3.txt")); }},
  };
  // Builds the same source for both parts of the test. The small files are nine bytes each, and
  // `big.bin` with 300000 bytes is there to be cut down to 1000.
  const auto make_source = [](const fs::path& source, bool settled) {
    for (int file_idx = 0; file_idx < 40; ++file_idx) {
      const std::string digits = (file_idx < 10 ? "0" : "") + std::to_string(file_idx);
      write_file(source / ("d" + std::to_string(file_idx % 4)) / ("f" + std::to_string(file_idx) + ".txt"),
                 "edited " + digits);
    }
    write_file(source / "d1" / "big.bin", std::string(300000, 'b'));
    // Past the file system's clock tick (10 ms at the most) the fixture's times vouch for it.
    if (settled) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  };
  // Maps each file's path below the root to its bytes, so two trees compare equal wherever they
  // lie. Folders are not listed, hence empty ones are not compared.
  const auto tree_of = [](const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = read_file(entry.path());
    }
    return files;
  };
  for (const Road& road : roads) {
    // A copy without helpers makes no unnamed copies in advance, so this situation cannot arise
    // there.
    if (!road.helpers) continue;
    for (const bool settled : {false, true}) {
      for (const Edit& edit : edits) {
        SCOPED_TRACE(std::string(road.name) + (settled ? ", settled source: " : ": ") + edit.name);
        CopyVault vault;
        const fs::path source = vault.root / "Notes" / "tree";
        make_source(source, settled);
        bool edited = false;
        CopyTestHooks hooks;
        hooks.unnamed_refusals = road.refusals;
        // Runs after the helpers' copies and before the snapshot reads the files. The flag shows
        // that this point is reached on every road tried here, even where unnamed files were
        // refused.
        hooks.after_unnamed_copies = [&] {
          edit.apply(source);
          edited = true;
        };
        auto copied = vault_capabilities::copy_vault_entry(vault.request("Notes/tree", "Archive"),
                                                           vault.root.string(), vault.filter, hooks, &runtime);
        EXPECT_TRUE(edited);
        ASSERT_EQ(outcome_text(copied), "ok");
        // The source is read after the edit, so the copy must equal the edited tree; bytes from an
        // outdated unnamed copy would show here.
        EXPECT_EQ(tree_of(vault.root / "Archive" / "tree"), tree_of(source));
        EXPECT_EQ(copied.value().source_snapshot_revision,
                  vault_capabilities::snapshot_copy_tree(vault.root / "Archive" / "tree").value().revision);
        EXPECT_TRUE(vault.staging_entries(vault.root / "Archive").empty());
        EXPECT_TRUE(vault.counted_states().empty());
      }
    }
  }
  for (const bool settled : {false, true}) {
    SCOPED_TRACE(settled ? "damaged copy, settled source" : "damaged copy");
    CopyVault vault;
    const fs::path source = vault.root / "Notes" / "tree";
    make_source(source, settled);
    std::size_t damaged = 0;
    CopyTestHooks hooks;
    hooks.after_unnamed_copies = [&] {
      // The file has no path of its own, so it is found among this process's descriptors, by the
      // same pattern as in `unnamed_files_in`.
      for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(entry.path(), ec);
        if (ec || target.parent_path() != vault.root / "Archive" || !target.filename().string().starts_with("#"))
          continue;
        // Opening the descriptor's link reaches the same file a second time, now for writing. One
        // byte is overwritten at the start, so the size stays right, and `!` differs from the
        // first byte of every file in the source.
        const int fd = ::open(entry.path().c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, "!", 1, 0), 1);
        ::close(fd);
        ++damaged;
        // One damaged file is enough, and the count checked below relies on stopping here.
        break;
      }
    };
    auto copied = vault_capabilities::copy_vault_entry(vault.request("Notes/tree", "Archive"), vault.root.string(),
                                                       vault.filter, hooks, &runtime);
    EXPECT_EQ(damaged, 1u);
    // Either end is accepted at this point: the damaged copy is dropped and the file staged again,
    // or the whole copy is refused. What must not happen is a success with a tree that differs
    // from the source.
    if (copied.ok()) {
      EXPECT_EQ(tree_of(vault.root / "Archive" / "tree"), tree_of(source));
    } else {
      EXPECT_EQ(outcome_text(copied),
                "InvalidRequest: Vault copy source or staged destination changed during verification.");
      EXPECT_FALSE(fs::exists(vault.root / "Archive" / "tree"));
    }
    // Settled times spare the read back, so there the comparison must refuse it.
    if (settled) {
      EXPECT_FALSE(copied.ok());
    }
    EXPECT_TRUE(vault.staging_entries(vault.root / "Archive").empty());
  }
}

// Where helpers stage a folder's files beside the snapshot, every file is already copied and
// checked, as an unnamed file in the destination folder, before the receipt exists, and nothing
// of it has a name there yet; a file system that refuses unnamed files stages nothing before the
// receipt. Either way the copy then completes with the same tree.
TEST(VaultCopy, FilesStagedBesideTheSnapshotHaveNoNameBeforeTheReceipt) {
  common::Runtime runtime;
  for (const Road& road : roads) {
    if (!road.helpers) continue;
    SCOPED_TRACE(road.name);
    CopyVault vault;
    for (int file_idx = 0; file_idx < 30; ++file_idx) {
      write_file(
          vault.root / "Notes" / "tree" / ("d" + std::to_string(file_idx % 3)) / ("f" + std::to_string(file_idx)),
          std::string(5000 + file_idx, 'x'));
    }
    const fs::path archive = vault.root / "Archive";
    // Counted at two moments, just before the receipt is written and once it exists, to show that
    // writing the receipt does not yet give the files a name.
    std::size_t unnamed_before_receipt = 0;
    std::size_t unnamed_at_staging = 0;
    CopyTestHooks hooks;
    hooks.unnamed_refusals = road.refusals;
    // The unnamed files are there, but a listing of the folder is empty. A stop at this point
    // would leave nothing to clean up, since the system frees such files when their descriptors
    // close. The receipts folder may be missing or hold no counted receipt.
    hooks.before_receipt = [&] {
      unnamed_before_receipt = unnamed_files_in(archive);
      EXPECT_TRUE(fs::is_empty(archive));
      EXPECT_FALSE(fs::exists(vault.receipts()) && !vault.counted_states().empty());
    };
    // From here on names may appear, and the `prepared` receipt already exists so that a later
    // sweep can find them.
    hooks.after_snapshot = [&] {
      unnamed_at_staging = unnamed_files_in(archive);
      EXPECT_EQ(vault.counted_states(), std::vector<std::string>{"prepared"});
      EXPECT_TRUE(vault.staging_entries(archive).empty());
    };
    auto copied = vault_capabilities::copy_vault_entry(vault.request("Notes/tree", "Archive"), vault.root.string(),
                                                       vault.filter, hooks, &runtime);
    ASSERT_EQ(outcome_text(copied), "ok");
    // All 30 files are expected unnamed unless creating such files is refused. The road that
    // refuses naming also has 30, because its refusal comes only later.
    EXPECT_EQ(unnamed_before_receipt, road.refusals.files ? 0u : 30u);
    EXPECT_EQ(unnamed_at_staging, unnamed_before_receipt);
    // Once the copy has ended no descriptor may be left on an unnamed file, whether the file was
    // named or staged again.
    EXPECT_EQ(unnamed_files_in(archive), 0u);
    EXPECT_EQ(copied.value().destination_snapshot_revision,
              vault_capabilities::snapshot_copy_tree(vault.root / "Notes" / "tree").value().revision);
    EXPECT_EQ(read_file(archive / "tree" / "d2" / "f29"), std::string(5029, 'x'));
  }
}

// Unnamed files hold descriptors until they are named, so a copy takes only what the descriptor
// limit leaves beside a reserve for the rest of the process; the files past that are staged by
// name after the receipt, and the copy is the same. Run in a child, whose limit can be lowered.
TEST(VaultCopy, UnnamedFilesStayWithinTheDescriptorLimit) {
  CopyVault vault;
  constexpr int file_count = 120;
  for (int file_idx = 0; file_idx < file_count; ++file_idx) {
    write_file(
        vault.root / "Notes" / "tree" / ("d" + std::to_string(file_idx % 3)) / ("f" + std::to_string(file_idx)),
        "bytes of " + std::to_string(file_idx));
  }
  // Built before the child starts, so the child spends its lowered limit on the copy alone.
  const auto request = vault.request("Notes/tree", "Archive");
  // Separate exit codes tell the parent what went wrong, since an expectation that fails in the
  // child would not be counted in the parent.
  constexpr int copy_failed = 90;
  constexpr int too_many_unnamed = 91;
  constexpr int none_unnamed = 92;
  const int status = test_support::run_in_child([&] {
    common::Runtime runtime;
    std::size_t open_now = 0;
    // The listing's own descriptor is counted too, so the number can be one higher than what stays
    // open.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++open_now;
    // Room for 40 unnamed files once the reserve of 256 is kept.
    const rlim_t limit = open_now + 256 + 40;
    const struct rlimit lowered { limit, limit };
    // The child leaves through `_exit` here and below, so the destructors do not run there and the
    // vault's folder is still in place for the parent to read.
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) ::_exit(copy_failed);
    std::size_t unnamed = 0;
    CopyTestHooks hooks;
    hooks.before_receipt = [&] { unnamed = unnamed_files_in(vault.root / "Archive"); };
    auto copied =
        vault_capabilities::copy_vault_entry(request, vault.root.string(), vault.filter, hooks, &runtime);
    if (!copied.ok()) ::_exit(copy_failed);
    if (unnamed > 40) ::_exit(too_many_unnamed);
    // Without this check a copy that gave up on unnamed files entirely would pass, as it also
    // stays under the bound.
    if (unnamed == 0) ::_exit(none_unnamed);
    ::_exit(0);
  });
  EXPECT_EQ(status, 0);
  for (int file_idx = 0; file_idx < file_count; ++file_idx) {
    EXPECT_EQ(read_file(vault.root / "Archive" / "tree" / ("d" + std::to_string(file_idx % 3)) /
                        ("f" + std::to_string(file_idx))),
              "bytes of " + std::to_string(file_idx));
  }
  // Compares the complete snapshots, not just the revisions as elsewhere.
  EXPECT_EQ(vault_capabilities::snapshot_copy_tree(vault.root / "Archive" / "tree").value(),
            vault_capabilities::snapshot_copy_tree(vault.root / "Notes" / "tree").value());
}

TEST(VaultCopy, PoisonedWriteLockRefusesBeforeTouchingAnything) {
  CopyVault vault;
  write_file(vault.root / "Notes" / "a.txt", "a");
  // The lock is shared by the whole process, so the poisoning would reach later tests as well.
  // That is why it is taken in the recovering way after the refused copy.
  vault_capabilities::ai_vault_write_lock().poison_for_test();
  EXPECT_EQ(outcome_text(vault.copy(vault.request("Notes/a.txt", "Archive"))),
            "AdapterError: Vault write lock is unavailable.");
  (void)vault_capabilities::ai_vault_write_lock().lock_recovering("VaultCopyTest");
  // Even the folder for receipts must be missing: the lock is asked for before any preparation on
  // disk.
  EXPECT_FALSE(fs::exists(vault.root / ".quorvantis_sys"));
}

TEST(CopySweep, UntrustedReceiptFolderStopsEveryCopy) {
  CopyVault vault;
  write_file(vault.root / "Notes" / "a.txt", "a");
  fs::create_directories(vault.dir / "elsewhere");
  // The link leads to a real folder outside the vault, so receipts could be written through it.
  // The copy must refuse instead, since without a place for receipts within the vault it could not
  // record what it does.
  fs::create_symlink(vault.dir / "elsewhere", vault.root / ".quorvantis_sys");
  EXPECT_EQ(outcome_text(vault.copy(vault.request("Notes/a.txt", "Archive"))),
            "SovereignDataViolation: Vault recovery path is not a trusted directory.");
  EXPECT_FALSE(fs::exists(vault.root / "Archive" / "a.txt"));
}

TEST(CopySweep, SetsAsideDamagedReceiptsAndCarriesOn) {
  CopyVault vault;
  write_file(vault.root / "Notes" / "a.txt", "a");
  // Each receipt fails for its own reason: text that is not JSON, a missing field, a staging name
  // that climbs out, is cut short or holds a NUL, a parent that is gone or lies outside, and a
  // repeated key. The double backslash leaves an escape for the JSON parser, which turns it into
  // the NUL.
  const std::pair<const char*, std::string> damaged[] = {
      {"not-json.json", "{broken"},
      {"no-parent.json", R"({"state": "prepared", "staging_name": ")" + std::string(planted_staging) + R"("})"},
      {"no-staging.json", R"({"state": "prepared", "destination_parent": "Archive"})"},
      {"climbing.json", receipt_text("prepared", "Archive", "../x")},
      {"short.json", receipt_text("staging_verified", "Archive", ".quorvantis-copy-.stagin")},
      {"nul.json", receipt_text("prepared", "Archive", ".quorvantis-copy-a\\u0000.staging")},
      {"gone-parent.json", receipt_text("prepared", "Gone", planted_staging)},
      {"escaping-parent.json", receipt_text("prepared", "../outside", planted_staging)},
      {"repeated.json",
       R"({"state": "done", "state": "prepared", "destination_parent": "Archive", "staging_name": ")" +
           std::string(planted_staging) + R"("})"},
  };
  for (const auto& [name, text] : damaged) vault.plant_receipt(name, text);
  // Well formed in every field except for a state the sweep does not know. It is neither finished
  // nor treated as damage, so it must still be found in the counted folder.
  vault.plant_receipt("unknown-state.json", receipt_text("someday", "Archive", planted_staging));
  vault.plant_receipt("notes.txt", "not a receipt");
  // Has a receipt's name but is a link to a note. The link itself is to be set aside; reading or
  // rewriting through it would reach the user's file.
  fs::create_symlink(vault.root / "Notes" / "a.txt", vault.receipts() / "link.json");

  // None of the damaged receipts may stop the copy, otherwise a single bad file would block
  // copying for good.
  ASSERT_EQ(outcome_text(vault.copy(vault.request("Notes/a.txt", "Archive"))), "ok");
  std::vector<std::string> set_aside;
  for (const auto& entry : fs::directory_iterator(vault.receipts() / "damaged")) {
    set_aside.push_back(entry.path().filename().string());
  }
  std::sort(set_aside.begin(), set_aside.end());
  std::vector<std::string> expected = {"link.json"};
  for (const auto& [name, text] : damaged) expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(set_aside, expected);
  // Unknown states and other files stay where they are; nothing was followed through the link.
  EXPECT_EQ(vault.counted_states(), std::vector<std::string>{"someday"});
  EXPECT_TRUE(fs::exists(vault.receipts() / "notes.txt"));
  EXPECT_EQ(read_file(vault.root / "Notes" / "a.txt"), "a");
}

TEST(CopySweep, NeverCleansHiddenManagedOrPrivateFolders) {
  CopyVault vault;
  write_file(vault.root / "Notes" / "a.txt", "a");
  // One private folder, one hidden folder below a visible one, one managed folder, and one hidden
  // folder at the top.
  const char* const parents[] = {"Private", "Notes/.hidden", "QUORVANTIS/crystals", ".quorvantis"};
  int idx = 0;
  for (const char* parent : parents) {
    // Each folder really contains a staging folder with the matching name, and its receipt is well
    // formed. Where it lies is the only thing that can keep the sweep from removing it.
    write_file(vault.root / parent / planted_staging / "keep.txt", "kept");
    vault.plant_receipt("r" + std::to_string(idx++) + ".json", receipt_text("prepared", parent, planted_staging));
  }
  // A visible shared folder is cleaned as usual.
  write_file(vault.root / "Archive" / planted_staging / "partial.txt", "partial");
  vault.plant_receipt("shared.json", receipt_text("prepared", "Archive", planted_staging));

  ASSERT_EQ(outcome_text(vault.copy(vault.request("Notes/a.txt", "Notes", "create_unique"))), "ok");
  for (const char* parent : parents) {
    SCOPED_TRACE(parent);
    EXPECT_EQ(read_file(vault.root / parent / planted_staging / "keep.txt"), "kept");
  }
  EXPECT_FALSE(fs::exists(vault.root / "Archive" / planted_staging));
  std::size_t damaged = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(vault.receipts() / "damaged")) ++damaged;
  // The four receipts that point into such folders are set aside as damaged. The fifth, for
  // `Archive`, is retired, so the counted folder ends up empty.
  EXPECT_EQ(damaged, 4u);
  EXPECT_TRUE(vault.counted_states().empty());
  EXPECT_TRUE(fs::exists(vault.receipts() / "retired" / "shared.json"));
  EXPECT_EQ(parse(read_file(vault.receipts() / "retired" / "shared.json"))["state"],
            "staging_cleaned_after_interruption");
}

TEST(CopySweep, BoundCountsOnlyReceiptsPresentInTheCountedFolder) {
  CopyVault vault;
  write_file(vault.root / "Notes" / "a.txt", "a");
  // Unknown states are never finished, so they stay counted.
  for (int idx = 0; idx < 1000; ++idx) {
    // 1000 is the largest number that still passes: the copies below succeed with it, and one more
    // receipt stops them.
    vault.plant_receipt("r" + std::to_string(idx) + ".json", receipt_text("someday", "Archive", planted_staging));
  }
  // Retired and damaged receipts live in subfolders and are not counted.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Each round writes a receipt of its own and retires it. If these stayed counted, the second
    // round would already find 1001 and fail.
    ASSERT_EQ(outcome_text(vault.copy(vault.request("Notes/a.txt", "Notes", "create_unique"))), "ok");
  }
  EXPECT_EQ(vault.counted_states().size(), 1000u);
  vault.plant_receipt("one-more.json", receipt_text("someday", "Archive", planted_staging));
  EXPECT_EQ(outcome_text(vault.copy(vault.request("Notes/a.txt", "Notes", "create_unique"))),
            "AdapterError: Vault copy recovery backlog exceeds the bounded limit.");
}

TEST(CopyStaging, RemovalNeverFollowsLinksAndAbsenceCountsAsRemoved) {
  TempDir dir;
  write_file(dir / "outside" / "precious.txt", "keep");
  write_file(dir / "staging" / "sub" / "f.txt", "f");
  // The link sits one level down, so the rule must hold for the whole descent and not just for the
  // staging folder's own entries. The link is removed and its target stays.
  fs::create_symlink(dir / "outside", dir / "staging" / "sub" / "link");
  ASSERT_EQ(outcome_text(vault_capabilities::remove_copy_staging(dir / "staging")), "ok");
  EXPECT_FALSE(fs::exists(dir / "staging"));
  EXPECT_EQ(read_file(dir / "outside" / "precious.txt"), "keep");
  // Removing what is already gone succeeds, so a clean-up can be repeated after a stop that came
  // between the removal and the update of the receipt.
  EXPECT_EQ(outcome_text(vault_capabilities::remove_copy_staging(dir / "staging")), "ok");

  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  // Staging must create its target new. A name already taken, here by a folder, is an error, and
  // what stands there is not reused.
  fs::create_directories(dir / "taken");
  write_file(dir / "src.txt", "s");
  EXPECT_EQ(
      outcome_text(vault_capabilities::copy_entry_to_staging(dir / "src.txt", dir / "taken", entries, bytes)),
      "AdapterError: Vault copy staging file cannot be created.");
}

TEST(VaultCopyCommand, RunsThroughTheDispatcherWithTheRecordsOnTheWire) {
  test_support::TestApp app;
  const fs::path vault = app.paths.home / "Vault";
  write_file(vault / "Notes" / "a.txt", "a");
  fs::create_directories(vault / "Archive");
  const std::string vault_json = common::json::dump(Json(vault.string())).value();
  struct stat metadata {};
  ::lstat((vault / "Notes" / "a.txt").c_str(), &metadata);
  const std::string source_revision = vault_capabilities::entry_revision("Notes/a.txt", "file", metadata);
  // The filter goes into the tree revision, so it must describe the same roots as those registered
  // with the application below, in this case none. With a different filter the request could be
  // refused as stale.
  const sanctum::SanctumPathFilter filter{vault.string(), {}};
  const std::string tree_revision =
      vault_capabilities::parent_tree_revision(vault / "Archive", {"Archive"}, "master", filter).value();
  const auto args = [&](const std::string& policy) {
    // The request is an array and its context an object, so both forms travel through the
    // dispatcher in one call. The revisions are a prefix and hex digits and need no escaping; the
    // vault path was dumped as JSON because it may need it.
    return R"({"request":["Notes/a.txt","Archive",")" + source_revision + R"(",")" + tree_revision + R"(",")" +
           policy + R"(",{"namespace":"master"}],"vaultPath":)" + vault_json + "}";
  };

  // Exactly these arguments succeed at the end of the test, so the registry that is not yet loaded
  // is the only reason for this refusal.
  auto refused = app.call("vault_copy_for_ai", args("fail"));
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(
      app.value_of(refused).dump(),
      R"({"error_code":"SovereignDataViolation","message":"Private-folder registry is not ready for the active Vault."})");

  app.application->handle().services().cfp_sanctum().replace(vault.string(), {});
  // The policy is decoded as an ordinary string, so an unknown word is no argument error. The
  // copy's own rule refuses it, and the answer is a record.
  auto bad_policy = app.call("vault_copy_for_ai", args("replace"));
  ASSERT_FALSE(bad_policy.ok);
  EXPECT_EQ(
      app.value_of(bad_policy).dump(),
      R"({"error_code":"InvalidRequest","message":"Vault copy conflict_policy must be fail or create_unique."})");
  // The revisions were computed before the two refused calls. That they still match shows that
  // neither call changed the source or the destination folder.
  auto copied = app.call("vault_copy_for_ai", args("fail"));
  ASSERT_TRUE(copied.ok) << copied.json;
  EXPECT_EQ(app.value_of(copied)["destination_path"], "Archive/a.txt");
  EXPECT_EQ(read_file(vault / "Archive" / "a.txt"), "a");
}

}  // namespace
