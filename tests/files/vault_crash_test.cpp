// What a vault operation leaves when its process dies part way: a forked child runs the real
// operation and leaves with `_exit` at a chosen point, so no destructor, cleanup or receipt
// rewrite runs after it, and the parent checks the disk as a restarted process would find it:
// the old or the new bytes, never a mixture, nothing visible that was not asked for, and receipts
// in the states the next copy's sweep settles. Whatever is left (receipts short of their final
// state or not yet retired, receipt temporaries, staging entries) is settled by the next operation
// of any kind once it is older than the staleness bound, and left alone while it is younger.
#include "files/vault_copying.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/durable_write.hpp"
#include "common/runtime.hpp"
#include "common/json.hpp"
#include "files/tree_fixture.hpp"
#include "files/vault_capabilities.hpp"
#include "files/vault_moving.hpp"
#include "files/vault_renaming.hpp"
#include "files/vault_structure.hpp"
#include "files/vault_writing.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::killed_status;
using test_support::read_file;
using test_support::run_in_child;
using test_support::write_file;
using vault_capabilities::CopyCrash;
using vault_capabilities::CopyFault;
using vault_capabilities::CopyTestHooks;
using vault_capabilities::PathMutationTestHooks;

struct CrashVault : tree_fixture::ArchiveVault {
  // Paths the assistant's listing shows, to depth 5: whatever a crash left must not be among them.
  std::vector<std::string> visible(const std::string& directory) const {
    vault_capabilities::VaultListRequest request;
    request.directory = directory;
    request.depth = 5;
    request.limit = 200;
    auto listed = vault_capabilities::list_vault(request, root.string(), filter);
    EXPECT_TRUE(listed.ok());
    std::vector<std::string> paths;
    if (!listed.ok()) return paths;
    for (const auto& entry : listed.value().entries) paths.push_back(entry.path);
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  std::vector<std::string> names_in(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> receipt_states(const fs::path& folder) const {
    std::vector<std::string> states;
    if (!fs::exists(folder)) return states;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() != ".json") continue;
      states.push_back(common::json::parse(read_file(entry.path())).value()["state"].get<std::string>());
    }
    std::sort(states.begin(), states.end());
    return states;
  }
  vault_capabilities::VaultCopyRequest copy_request(const std::string& source, const std::string& parent) const {
    return {source, parent, entry_revision(source), tree_revision(parent), "fail", {"master"}};
  }
  vault_capabilities::VaultMoveRequest move_request(const std::string& source, const std::string& parent) const {
    return {source,
            parent,
            entry_revision(source),
            tree_revision(parent),
            "fail",
            "fail_if_referenced",
            {"master", true, 0, false}};
  }
  vault_capabilities::VaultRenameRequest rename_request(const std::string& path, const std::string& name) const {
    return {path, name, entry_revision(path), "fail_if_referenced", {"master", true, 0, false}};
  }
  // The states of the receipts in `folder` and in its "retired" subfolder, and whether any
  // temporary of ours is left in `folder`.
  struct ReceiptFolder {
    std::vector<std::string> open;
    std::vector<std::string> retired;
    bool temporaries = false;
  };
  ReceiptFolder receipt_folder(const char* kind) const {
    return {receipt_states(receipts(kind)), receipt_states(receipts(kind) / "retired"),
            fs::exists(receipts(kind)) && !own_temporaries(receipts(kind)).empty()};
  }
  // Ages every file and folder below the receipt folders and the vault's visible folders, as if the
  // vault had not been used for longer than the staleness bound.
  void age_everything() const;
  // Names in `folder` of the form our writers give their temporaries.
  std::vector<std::string> own_temporaries(const fs::path& folder) const {
    std::vector<std::string> found;
    for (const std::string& name : names_in(folder)) {
      if (vault_capabilities::is_own_temporary_name(name)) found.push_back(name);
    }
    return found;
  }
  // Every entry below `top` (not following links) with a file's bytes or "<folder>".
  std::map<std::string, std::string> tree_at(const fs::path& top) const {
    std::map<std::string, std::string> found;
    if (!fs::exists(fs::symlink_status(top))) return found;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      const std::string relative = fs::relative(entry.path(), top).string();
      found[relative] = entry.is_directory() ? std::string("<folder>") : read_file(entry.path());
    }
    return found;
  }
};

// ---- Whole-file replacement ----

// A replacement killed on either side of its rename: the target holds exactly the old or exactly
// the new bytes, and a temporary file left behind is hidden from the listing.
TEST(VaultCrash, ReplacementKilledAroundPublicationLeavesOldOrNew) {
  const std::string old_bytes(256 * 1024, 'o');
  const std::string new_bytes(512 * 1024, 'n');
  struct Case {
    const char* name;
    bool after_publish;
    const std::string& expected;
  };
  const Case cases[] = {
      {"killed before publication", false, old_bytes},
      {"killed after publication", true, new_bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrashVault vault;
    const fs::path target = vault.root / "Notes" / "a.md";
    write_file(target, old_bytes);
    const int status = run_in_child([&] {
      if (c.after_publish) {
        // The vault's own publication: the folder flush follows the rename, and failing it hands
        // control back with the new file in place and nothing else done; the child dies there.
        vault_capabilities::PublishOptions options;
        options.inject_failure_at = common::durable::Step::flush_folder;
        const std::string revision = vault_capabilities::file_revision(target).value();
        (void)vault_capabilities::publish_replace(target, new_bytes, revision, options);
      } else {
        // The vault's publication offers no stop before its rename, so the durable writer it is
        // built on dies in its last step before the rename, the staged file complete and flushed.
        common::durable::WriteOptions options;
        options.publish = common::durable::Publish::replace;
        options.before_publish = [](const common::durable::StagedFile&) -> common::Result<void, int> {
          ::_exit(killed_status);
        };
        (void)common::durable::write_file(target, new_bytes, options);
      }
      ::_exit(killed_status);
    });
    ASSERT_EQ(status, killed_status);
    EXPECT_TRUE(read_file(target) == c.expected) << "torn or wrong bytes, size " << read_file(target).size();
    EXPECT_EQ(vault.visible("Notes"), std::vector<std::string>{"Notes/a.md"});
    for (const std::string& name : vault.names_in(vault.root / "Notes")) {
      EXPECT_TRUE(name == "a.md" || name.starts_with(".")) << name;
    }
  }
}

// ---- Temporaries left by killed writers ----

// Sets the modification time of `path` (not following a link) back past the staleness bound.
void make_stale(const fs::path& path) {
  const std::time_t then = std::time(nullptr) - vault_capabilities::stale_temporary_seconds - 60;
  const struct timespec times[2] = {{then, 0}, {then, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void CrashVault::age_everything() const {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_symlink()) make_stale(entry.path());
  }
}

// The next operations a leftover must not survive: one of each mutating kind, each on its own
// files so it succeeds whatever the leftover was.
enum class NextOperation { write, create_folder, rename, move, copy };
const NextOperation next_operations[] = {NextOperation::write, NextOperation::create_folder, NextOperation::rename,
                                         NextOperation::move, NextOperation::copy};

const char* name_of(NextOperation next) {
  switch (next) {
    case NextOperation::write: return "a write";
    case NextOperation::create_folder: return "a folder creation";
    case NextOperation::rename: return "a rename";
    case NextOperation::move: return "a move";
    case NextOperation::copy: break;
  }
  return "a copy";
}

// Runs `next` in `folder` (vault-relative): a write, a folder creation or a rename there, or a copy
// or a move into it from the folder "Source".
void run_next(CrashVault& vault, NextOperation next, const std::string& folder, const std::string& tag) {
  const fs::path source = vault.root / "Source";
  switch (next) {
    case NextOperation::write: {
      vault_capabilities::VaultWriteRequest request{
          folder + "/w" + tag + ".txt", "w", "create_new", std::nullopt, {"master"}};
      auto written = vault_capabilities::write_vault_text(request, vault.root.string(), vault.filter);
      ASSERT_TRUE(written.ok()) << written.error().message;
      return;
    }
    case NextOperation::create_folder: {
      vault_capabilities::VaultCreateFolderRequest request{folder, "made" + tag, "fail", {"master"}};
      auto made = vault_capabilities::create_vault_folder(request, vault.root.string(), vault.filter);
      ASSERT_TRUE(made.ok()) << made.error().message;
      return;
    }
    case NextOperation::rename: {
      write_file(vault.root / folder / ("r" + tag + ".txt"), "r");
      auto renamed = vault_capabilities::rename_vault_entry(
          vault.rename_request(folder + "/r" + tag + ".txt", "r" + tag + "-renamed.txt"), vault.root.string(),
          vault.filter);
      ASSERT_TRUE(renamed.ok()) << renamed.error().message;
      return;
    }
    case NextOperation::move: {
      write_file(source / ("m" + tag + ".txt"), "m");
      auto moved = vault_capabilities::move_vault_entry(vault.move_request("Source/m" + tag + ".txt", folder),
                                                        vault.root.string(), vault.filter);
      ASSERT_TRUE(moved.ok()) << moved.error().message;
      return;
    }
    case NextOperation::copy: {
      write_file(source / ("c" + tag + ".txt"), "c");
      auto request = vault.copy_request("Source/c" + tag + ".txt", folder);
      request.conflict_policy = "create_unique";
      auto copied = vault_capabilities::copy_vault_entry(request, vault.root.string(), vault.filter);
      ASSERT_TRUE(copied.ok()) << copied.error().message;
      return;
    }
  }
}

TEST(VaultCrash, OwnTemporaryNamesAreRecognisedExactly) {
  const std::string uuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  struct Case {
    std::string name;
    bool own;
  };
  const Case cases[] = {
      {".a.md.quorvantis-" + uuid + ".tmp", true},
      {".x.quorvantis-" + uuid + ".tmp", true},
      {".recovery-journal-" + uuid + ".tmp", true},
      {"a.md.quorvantis-" + uuid + ".tmp", false},  // not hidden
      {"..quorvantis-" + uuid + ".tmp", false},     // no file name
      {".quorvantis-" + uuid + ".tmp", false},
      {".a.md.quorvantis-67E55044-10B1-426F-9247-BB680E5FE0C8.tmp", false},  // upper case
      {".a.md.quorvantis-67e55044-10b1-126f-9247-bb680e5fe0c8.tmp", false},  // version 1
      {".a.md.quorvantis-67e55044-10b1-426f-c247-bb680e5fe0c8.tmp", false},  // wrong variant
      {".a.md.quorvantis-67e5504410b1426f9247bb680e5fe0c8.tmp", false},      // not hyphenated
      {".a.md.quorvantis-" + uuid + ".tmp.bak", false},
      {".a.md.quorvantis-" + uuid + ".TMP", false},
      {".a.md.quorvantis-x" + uuid + ".tmp", false},
      {".recovery-journal-" + uuid + "x.tmp", false},
      {".recovery-journal-a" + uuid + ".tmp", false},
      {"recovery-journal-" + uuid + ".tmp", false},
      {".quorvantis-copy-" + uuid + ".staging", false},  // the copy's staging entry has its own sweep
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vault_capabilities::is_own_temporary_name(c.name), c.own) << c.name;
  }
}

// A replacement killed between staging and publication leaves its temporary beside the note. The
// next operation in that folder, of whatever kind, keeps it while it is fresh (it could belong to
// another process's live write) and removes it once stale; other names are never touched, even old.
TEST(VaultCrash, KilledWriteTemporaryIsRemovedByTheNextOperationInItsFolder) {
  const std::string uuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const std::vector<std::string> decoys = {
      "a.md.quorvantis-" + uuid + ".tmp", ".a.md.quorvantis-67E55044-10B1-426F-9247-BB680E5FE0C8.tmp",
      ".a.md.quorvantis-" + uuid + ".tmp.bak", ".quorvantis-" + uuid + ".tmp"};
  for (const NextOperation next : next_operations) {
    SCOPED_TRACE(name_of(next));
    CrashVault vault;
    const fs::path notes = vault.root / "Notes";
    const fs::path target = notes / "a.md";
    write_file(target, "old");
    write_file(notes / "b.txt", "b");
    write_file(vault.root / "Archive" / "c.txt", "c");
    for (const std::string& decoy : decoys) write_file(notes / decoy, "not ours");
    // Our exact name, but a folder and a link: neither is a temporary file of ours.
    const std::string folder_twin = ".f.quorvantis-" + uuid + ".tmp";
    fs::create_directories(notes / folder_twin);
    write_file(vault.root / "Archive" / "kept.txt", "kept");
    const std::string link_twin = ".l.quorvantis-8f0b7c3e-2a1d-4e5f-a6b7-c8d9e0f1a2b3.tmp";
    fs::create_symlink(vault.root / "Archive" / "kept.txt", notes / link_twin);
    // Below the folder, not in it: another folder's business.
    const std::string nested = ".n.quorvantis-" + uuid + ".tmp";
    write_file(notes / "sub" / nested, "nested");

    const std::string revision = vault_capabilities::file_revision(target).value();
    const int status = run_in_child([&] {
      vault_capabilities::PublishOptions options;
      options.staged = [] { ::_exit(killed_status); };
      (void)vault_capabilities::publish_replace(target, "new", revision, options);
    });
    ASSERT_EQ(status, killed_status);
    EXPECT_EQ(read_file(target), "old");
    const std::vector<std::string> left = vault.own_temporaries(notes);
    ASSERT_EQ(left.size(), 3u) << "the killed write's temporary beside the two look-alikes";
    const auto killed = std::find_if(
        left.begin(), left.end(), [](const std::string& name) { return name.starts_with(".a.md.quorvantis-"); });
    ASSERT_NE(killed, left.end());
    const fs::path temporary = notes / *killed;
    EXPECT_EQ(read_file(temporary), "new");

    run_next(vault, next, "Notes", "0");
    EXPECT_TRUE(fs::exists(temporary)) << "a fresh temporary may be another process's live write";
    make_stale(temporary);
    for (const std::string& decoy : decoys) make_stale(notes / decoy);
    make_stale(notes / folder_twin);
    make_stale(notes / link_twin);
    make_stale(notes / "sub" / nested);
    run_next(vault, next, "Notes", "1");

    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
    for (const std::string& decoy : decoys) EXPECT_EQ(read_file(notes / decoy), "not ours") << decoy;
    EXPECT_TRUE(fs::is_directory(notes / folder_twin));
    EXPECT_TRUE(fs::is_symlink(notes / link_twin));
    EXPECT_EQ(read_file(vault.root / "Archive" / "kept.txt"), "kept");
    EXPECT_EQ(read_file(notes / "sub" / nested), "nested");
    EXPECT_EQ(read_file(target), "old");
  }
}

// A move or rename killed while rewriting its receipt after the entry moved leaves the receipt
// "prepared" and the rewrite's temporary beside it. The next operation of the same kind removes the
// temporary once it is stale and leaves the receipt, still fresh, where it is.
TEST(VaultCrash, KilledReceiptRewriteTemporaryIsRemovedByTheNextOperationOfItsKind) {
  for (const bool moving : {true, false}) {
    SCOPED_TRACE(moving ? "move" : "rename");
    CrashVault vault;
    write_file(vault.root / "Notes" / "a.txt", "a");
    write_file(vault.root / "Notes" / "b.txt", "b");
    const char* kind = moving ? "move" : "rename";
    const auto move = vault.move_request("Notes/a.txt", "Archive");
    const auto rename = vault.rename_request("Notes/a.txt", "renamed.txt");
    const int status = run_in_child([&] {
      PathMutationTestHooks hooks;
      hooks.final_receipt_staged = [] { ::_exit(killed_status); };
      if (moving) {
        (void)vault_capabilities::move_vault_entry(move, vault.root.string(), vault.filter, hooks);
      } else {
        (void)vault_capabilities::rename_vault_entry(rename, vault.root.string(), vault.filter, hooks);
      }
    });
    ASSERT_EQ(status, killed_status);
    EXPECT_EQ(read_file(vault.root / (moving ? "Archive/a.txt" : "Notes/renamed.txt")), "a");
    EXPECT_EQ(vault.receipt_states(vault.receipts(kind)), std::vector<std::string>{"prepared"});
    const std::vector<std::string> left = vault.own_temporaries(vault.receipts(kind));
    ASSERT_EQ(left.size(), 1u);
    ASSERT_TRUE(left.front().starts_with(".recovery-journal-")) << left.front();

    const auto run_next = [&](const std::string& name) {
      if (moving) {
        write_file(vault.root / "Notes" / name, "n");
        auto moved = vault_capabilities::move_vault_entry(vault.move_request("Notes/" + name, "Archive"),
                                                          vault.root.string(), vault.filter);
        ASSERT_TRUE(moved.ok()) << moved.error().message;
      } else {
        auto renamed = vault_capabilities::rename_vault_entry(vault.rename_request("Notes/b.txt", name),
                                                              vault.root.string(), vault.filter);
        ASSERT_TRUE(renamed.ok()) << renamed.error().message;
        fs::rename(vault.root / "Notes" / name, vault.root / "Notes" / "b.txt");
      }
    };
    run_next("n1.txt");
    EXPECT_EQ(vault.own_temporaries(vault.receipts(kind)), left);
    make_stale(vault.receipts(kind) / left.front());
    run_next("n2.txt");
    EXPECT_TRUE(vault.own_temporaries(vault.receipts(kind)).empty());
    EXPECT_EQ(vault.receipt_states(vault.receipts(kind)), std::vector<std::string>{"prepared"});
  }
}

// ---- Copy ----

// A copy killed at each point: the source untouched, the destination either without the copy or
// with a whole one, no visible staging, the receipt in the state the sweep expects; the next copy
// settles it (staging removed, receipt final and retired) and succeeds.
TEST(VaultCrash, CopyKilledPartWaySettledByTheNextSweep) {
  struct Case {
    const char* name;
    CopyCrash crash;
    bool die_inside_after_staging;  // dies in the hook between staging and verification
    const char* left_state;
    bool staging_left;
    bool copy_left;
    const char* swept_state;
  };
  const Case cases[] = {
      {"before staging completes", CopyCrash::after_prepared, false, "prepared", false, false,
       "copy_aborted_without_destination"},
      {"staging written, not verified", CopyCrash::none, true, "prepared", true, false,
       "staging_cleaned_after_interruption"},
      {"after staging verified", CopyCrash::after_staging_verified, false, "staging_verified", true, false,
       "staging_cleaned_after_interruption"},
      {"after the rename", CopyCrash::after_rename, false, "staging_verified", false, true,
       "filesystem_copied_projections_pending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrashVault vault;
    write_file(vault.root / "Notes" / "tree" / "a.txt", std::string(64 * 1024, 'a'));
    write_file(vault.root / "Notes" / "tree" / "sub" / "b.txt", "b");
    const auto request = vault.copy_request("Notes/tree", "Archive");
    const int status = run_in_child([&] {
      CopyTestHooks hooks;
      hooks.crash = c.crash;
      if (c.die_inside_after_staging) hooks.after_staging = [] { ::_exit(killed_status); };
      // A stop point answers at once and runs nothing after it; dying here is dying there.
      (void)vault_capabilities::copy_vault_entry(request, vault.root.string(), vault.filter, hooks);
      ::_exit(killed_status);
    });
    ASSERT_EQ(status, killed_status);

    EXPECT_EQ(read_file(vault.root / "Notes" / "tree" / "a.txt"), std::string(64 * 1024, 'a'));
    EXPECT_EQ(vault.receipt_states(vault.receipts()), std::vector<std::string>{c.left_state});
    std::vector<std::string> staging;
    for (const std::string& name : vault.names_in(vault.root / "Archive")) {
      if (name.starts_with(".quorvantis-copy-")) staging.push_back(name);
    }
    EXPECT_EQ(staging.size(), c.staging_left ? 1u : 0u);
    const std::vector<std::string> placed = {"Archive/tree", "Archive/tree/a.txt", "Archive/tree/sub",
                                             "Archive/tree/sub/b.txt"};
    EXPECT_EQ(vault.visible("Archive"), c.copy_left ? placed : std::vector<std::string>{});
    if (c.copy_left) {
      EXPECT_EQ(read_file(vault.root / "Archive" / "tree" / "a.txt"), std::string(64 * 1024, 'a'));
      EXPECT_EQ(read_file(vault.root / "Archive" / "tree" / "sub" / "b.txt"), "b");
    }

    write_file(vault.root / "Notes" / "other.txt", "o");
    ASSERT_TRUE(vault_capabilities::copy_vault_entry(vault.copy_request("Notes/other.txt", "Archive"),
                                                     vault.root.string(), vault.filter)
                    .ok());
    EXPECT_TRUE(vault.receipt_states(vault.receipts()).empty());
    std::vector<std::string> expected_retired = {"filesystem_copied_projections_pending", c.swept_state};
    std::sort(expected_retired.begin(), expected_retired.end());
    EXPECT_EQ(vault.receipt_states(vault.receipts() / "retired"), expected_retired);
    for (const std::string& name : vault.names_in(vault.root / "Archive")) {
      EXPECT_FALSE(name.starts_with(".quorvantis-copy-")) << name;
    }
    EXPECT_EQ(fs::exists(vault.root / "Archive" / "tree"), c.copy_left);
    EXPECT_EQ(read_file(vault.root / "Archive" / "other.txt"), "o");
  }
}

// A folder copy with helpers stages its files as unnamed files in the destination folder while the
// source snapshot runs, before any receipt exists. Killed at that point (every file staged and
// checked), it leaves nothing: no name in the destination folder, hidden or not, no receipt, and
// the next copy has nothing to settle.
TEST(VaultCrash, CopyKilledBeforeItsReceiptLeavesNoFile) {
  CrashVault vault;
  for (int file_idx = 0; file_idx < 40; ++file_idx) {
    write_file(
        vault.root / "Notes" / "tree" / ("d" + std::to_string(file_idx % 4)) / ("f" + std::to_string(file_idx)),
        std::string(20000 + file_idx, 'a'));
  }
  const auto request = vault.copy_request("Notes/tree", "Archive");
  constexpr int nothing_staged_status = 87;
  const int status = run_in_child([&] {
    common::Runtime runtime;
    CopyTestHooks hooks;
    hooks.before_receipt = [&] {
      // Proof that the bytes were staged before the receipt: this process holds unnamed files in
      // the destination folder.
      int unnamed = 0;
      for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        if (!ec && target.starts_with((vault.root / "Archive" / "#").string()) && target.ends_with(" (deleted)"))
          ++unnamed;
      }
      ::_exit(unnamed == 40 ? killed_status : nothing_staged_status);
    };
    (void)vault_capabilities::copy_vault_entry(request, vault.root.string(), vault.filter, hooks, &runtime);
    ::_exit(0);
  });
  ASSERT_EQ(status, killed_status);
  EXPECT_TRUE(vault.names_in(vault.root / "Archive").empty());
  EXPECT_TRUE(vault.receipt_states(vault.receipts()).empty());
  EXPECT_TRUE(vault.visible("Archive").empty());

  ASSERT_TRUE(vault_capabilities::copy_vault_entry(vault.copy_request("Notes/tree", "Archive"),
                                                   vault.root.string(), vault.filter)
                  .ok());
  EXPECT_TRUE(vault.receipt_states(vault.receipts()).empty());
  EXPECT_EQ(vault.receipt_states(vault.receipts() / "retired"),
            std::vector<std::string>{"filesystem_copied_projections_pending"});
  EXPECT_EQ(vault.names_in(vault.root / "Archive"), std::vector<std::string>{"tree"});
}

// ---- Move and rename ----

// Moves Notes/tree into Archive (or renames it to "renamed") in a child that dies at the stop
// point `stop` sets among the hooks; answers the child's status.
using StopPoint = std::function<void()> PathMutationTestHooks::*;
int kill_move_or_rename(const CrashVault& vault, bool moving, StopPoint stop) {
  const auto move = vault.move_request("Notes/tree", "Archive");
  const auto rename = vault.rename_request("Notes/tree", "renamed");
  return run_in_child([&] {
    PathMutationTestHooks hooks;
    hooks.*stop = [] { ::_exit(killed_status); };
    if (moving) {
      (void)vault_capabilities::move_vault_entry(move, vault.root.string(), vault.filter, hooks);
    } else {
      (void)vault_capabilities::rename_vault_entry(rename, vault.root.string(), vault.filter, hooks);
    }
  });
}

// A move or rename is one rename of the entry. Killed once its receipt is written, the entry is
// untouched at its old place; killed right after the rename, it is whole at its new place. Either
// way the receipt says "prepared", nothing else appears, and the next operation on the same tree
// goes ahead while that receipt stays where it is.
TEST(VaultCrash, MoveOrRenameKilledPartWayLeavesTheEntryWholeAtOneOfItsPlaces) {
  enum class Operation { move, rename };
  struct Case {
    const char* name;
    Operation operation;
    bool after_rename;
  };
  const Case cases[] = {
      {"move killed after its receipt", Operation::move, false},
      {"move killed after its rename", Operation::move, true},
      {"rename killed after its receipt", Operation::rename, false},
      {"rename killed after its rename", Operation::rename, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrashVault vault;
    write_file(vault.root / "Notes" / "tree" / "a.txt", std::string(64 * 1024, 'a'));
    write_file(vault.root / "Notes" / "tree" / "sub" / "b.txt", "b");
    const auto original = vault.tree_at(vault.root / "Notes" / "tree");
    const bool moving = c.operation == Operation::move;
    const char* kind = moving ? "move" : "rename";
    const std::string old_relative = "Notes/tree";
    const std::string new_relative = moving ? "Archive/tree" : "Notes/renamed";
    const int status = kill_move_or_rename(
        vault, moving,
        c.after_rename ? &PathMutationTestHooks::after_rename : &PathMutationTestHooks::after_receipt);
    ASSERT_EQ(status, killed_status) << "the operation ended before its stop point";

    const std::string& now_at = c.after_rename ? new_relative : old_relative;
    const std::string& gone_from = c.after_rename ? old_relative : new_relative;
    EXPECT_EQ(vault.tree_at(vault.root / now_at), original);
    EXPECT_FALSE(fs::exists(fs::symlink_status(vault.root / gone_from)));
    EXPECT_EQ(vault.receipt_states(vault.receipts(kind)), std::vector<std::string>{"prepared"});
    std::vector<std::string> expected_visible = {now_at, now_at + "/a.txt", now_at + "/sub",
                                                 now_at + "/sub/b.txt"};
    std::sort(expected_visible.begin(), expected_visible.end());
    std::vector<std::string> visible = vault.visible("Notes");
    for (const std::string& path : vault.visible("Archive")) visible.push_back(path);
    std::sort(visible.begin(), visible.end());
    EXPECT_EQ(visible, expected_visible);

    // The same kind of operation on the entry where it now is: done, its own receipt retired, the
    // interrupted one still "prepared".
    const std::string next_relative = moving ? "Notes/" + fs::path(now_at).filename().string() : "Notes/again";
    if (moving) {
      const std::string parent = c.after_rename ? "Notes" : "Archive";
      auto moved = vault_capabilities::move_vault_entry(vault.move_request(now_at, parent), vault.root.string(),
                                                        vault.filter);
      ASSERT_TRUE(moved.ok()) << moved.error().message;
      EXPECT_EQ(vault.tree_at(vault.root / moved.value().new_path), original);
    } else {
      auto renamed = vault_capabilities::rename_vault_entry(vault.rename_request(now_at, "again"),
                                                            vault.root.string(), vault.filter);
      ASSERT_TRUE(renamed.ok()) << renamed.error().message;
      EXPECT_EQ(vault.tree_at(vault.root / next_relative), original);
    }
    EXPECT_EQ(vault.receipt_states(vault.receipts(kind)), std::vector<std::string>{"prepared"});
    EXPECT_EQ(vault.receipt_states(vault.receipts(kind) / "retired"),
              std::vector<std::string>{moving ? "filesystem_moved_projections_pending"
                                              : "filesystem_renamed_projections_pending"});
  }
}

// ---- Leftovers settled by whatever comes next ----

// A move or rename killed at each of its steps. Whatever it left (a receipt short of its final
// state or not retired, the temporary of its last rewrite) stays while it is fresh, since another
// process's live operation looks the same, and is settled by the next operation of any kind once
// stale: the receipt gets the state its entry shows and is retired, the temporary is removed.
TEST(VaultCrash, MoveOrRenameLeftoversAreSettledByAnyLaterOperation) {
  struct Case {
    const char* name;
    StopPoint stop;
    bool moved;              // the entry is at its new place afterwards
    const char* left_state;  // the receipt's state in the counted folder after the kill
    bool temporary_left;
    const char* settled_move;  // the state it is retired with (move; rename alike)
    const char* settled_rename;
  };
  const Case cases[] = {
      {"killed after its receipt", &PathMutationTestHooks::after_receipt, false, "prepared", false,
       "move_aborted_before_rename", "rename_aborted_before_rename"},
      {"killed after its rename", &PathMutationTestHooks::after_rename, true, "prepared", false,
       "filesystem_moved_projections_pending", "filesystem_renamed_projections_pending"},
      {"killed while rewriting its receipt", &PathMutationTestHooks::final_receipt_staged, true, "prepared", true,
       "filesystem_moved_projections_pending", "filesystem_renamed_projections_pending"},
      {"killed before retiring its receipt", &PathMutationTestHooks::final_receipt_written, true, nullptr, false,
       "filesystem_moved_projections_pending", "filesystem_renamed_projections_pending"},
  };
  // Each case is followed by the next kind of operation in turn, so every kind settles some.
  int round = 0;
  for (const bool moving : {true, false}) {
    const char* kind = moving ? "move" : "rename";
    for (const Case& c : cases) {
      const NextOperation next = next_operations[round % std::size(next_operations)];
      SCOPED_TRACE(std::string(kind) + " " + c.name + ", then " + name_of(next));
      CrashVault vault;
      write_file(vault.root / "Notes" / "tree" / "a.txt", "a");
      const std::string old_relative = "Notes/tree";
      const std::string new_relative = moving ? "Archive/tree" : "Notes/renamed";
      const int status = kill_move_or_rename(vault, moving, c.stop);
      ASSERT_EQ(status, killed_status);
      EXPECT_EQ(read_file(vault.root / (c.moved ? new_relative : old_relative) / "a.txt"), "a");
      const std::string left = c.left_state ? c.left_state : (moving ? c.settled_move : c.settled_rename);
      const auto after_kill = vault.receipt_folder(kind);
      EXPECT_EQ(after_kill.open, std::vector<std::string>{left});
      EXPECT_EQ(after_kill.temporaries, c.temporary_left);

      const std::string tag = std::to_string(round++);
      run_next(vault, next, "Archive", tag + "a");
      const auto while_fresh = vault.receipt_folder(kind);
      EXPECT_EQ(while_fresh.open, std::vector<std::string>{left}) << "a fresh receipt may be a live operation's";
      EXPECT_EQ(while_fresh.temporaries, c.temporary_left);

      vault.age_everything();
      run_next(vault, next, "Archive", tag + "b");
      const auto settled = vault.receipt_folder(kind);
      EXPECT_TRUE(settled.open.empty());
      EXPECT_FALSE(settled.temporaries);
      const std::string want = moving ? c.settled_move : c.settled_rename;
      // The interrupted receipt, and the two next operations' own when they are of its kind.
      const bool own_kind = moving ? next == NextOperation::move : next == NextOperation::rename;
      const bool finished_state = want.starts_with("filesystem_");
      EXPECT_EQ(std::count(settled.retired.begin(), settled.retired.end(), want),
                own_kind && finished_state ? 3 : 1);
      EXPECT_EQ(read_file(vault.root / (c.moved ? new_relative : old_relative) / "a.txt"), "a");
    }
  }
}

// A copy killed at each receipt write (and between them). The receipt, its temporary and the
// staging entry stay while fresh; once stale, the next operation of any kind settles them as the
// copy's own sweep would: staging removed, receipt final and retired, nothing visible changed.
TEST(VaultCrash, CopyLeftoversAreSettledByAnyLaterOperation) {
  struct Case {
    const char* name;
    const char* die_when_staged;   // the receipt rewrite of this state is staged, not renamed
    const char* die_when_written;  // the receipt holds this state, not retired
    CopyCrash crash;
    bool die_after_staging;
    CopyFault fault;
    bool fail_staging_removal;
    bool copy_left;
    const char* settled_state;
  };
  const char* const cleaned = "staging_cleaned_after_interruption";
  const char* const placed = "filesystem_copied_projections_pending";
  const Case cases[] = {
      {"prepared written", nullptr, "prepared", CopyCrash::none, false, CopyFault::none, false, false,
       "copy_aborted_without_destination"},
      {"staging written", nullptr, nullptr, CopyCrash::none, true, CopyFault::none, false, false, cleaned},
      {"verified rewrite staged", "staging_verified", nullptr, CopyCrash::none, false, CopyFault::none, false,
       false, cleaned},
      {"verified written", nullptr, "staging_verified", CopyCrash::none, false, CopyFault::none, false, false,
       cleaned},
      {"renamed", nullptr, nullptr, CopyCrash::after_rename, false, CopyFault::none, false, true, placed},
      {"copied rewrite staged", placed, nullptr, CopyCrash::none, false, CopyFault::none, false, true, placed},
      {"copied written", nullptr, placed, CopyCrash::none, false, CopyFault::none, false, true, placed},
      {"abort written", nullptr, "copy_aborted_staging_cleaned", CopyCrash::none, false, CopyFault::rename, false,
       false, "copy_aborted_staging_cleaned"},
      {"deferred cleanup written", nullptr, "staging_cleanup_deferred", CopyCrash::none, false, CopyFault::rename,
       true, false, cleaned},
  };
  // Each case is followed by the next kind of operation in turn, so every kind settles some.
  int round = 0;
  for (const Case& c : cases) {
    const NextOperation next = next_operations[round % std::size(next_operations)];
    SCOPED_TRACE(std::string(c.name) + ", then " + name_of(next));
    CrashVault vault;
    write_file(vault.root / "Notes" / "tree" / "a.txt", std::string(64 * 1024, 'a'));
    write_file(vault.root / "Notes" / "tree" / "sub" / "b.txt", "b");
    fs::create_directories(vault.root / "Target");
    const auto request = vault.copy_request("Notes/tree", "Target");
    const int status = run_in_child([&] {
      CopyTestHooks hooks;
      hooks.crash = c.crash;
      hooks.fault = c.fault;
      hooks.fail_staging_removal = c.fail_staging_removal;
      if (c.die_after_staging) hooks.after_staging = [] { ::_exit(killed_status); };
      hooks.receipt_staged = [&](std::string_view state) {
        if (c.die_when_staged && state == c.die_when_staged) ::_exit(killed_status);
      };
      hooks.receipt_written = [&](std::string_view state) {
        if (c.die_when_written && state == c.die_when_written) ::_exit(killed_status);
      };
      (void)vault_capabilities::copy_vault_entry(request, vault.root.string(), vault.filter, hooks);
      ::_exit(c.crash == CopyCrash::none ? 0 : killed_status);
    });
    ASSERT_EQ(status, killed_status) << "the copy ended before its stop point";
    const auto after_kill = vault.receipt_folder("copy");
    ASSERT_EQ(after_kill.open.size(), 1u);

    const std::string tag = std::to_string(round++);
    if (next != NextOperation::copy) {
      // A copy's own sweep settles at once, as it always has; every other operation waits for
      // the bound.
      run_next(vault, next, "Archive", tag + "a");
      EXPECT_EQ(vault.receipt_folder("copy").open, after_kill.open);
    }
    vault.age_everything();
    run_next(vault, next, "Archive", tag + "b");
    const auto settled = vault.receipt_folder("copy");
    EXPECT_TRUE(settled.open.empty());
    EXPECT_FALSE(settled.temporaries);
    EXPECT_GE(std::count(settled.retired.begin(), settled.retired.end(), std::string(c.settled_state)), 1);
    std::vector<std::string> target = vault.names_in(vault.root / "Target");
    EXPECT_EQ(target, c.copy_left ? std::vector<std::string>{"tree"} : std::vector<std::string>{})
        << "no staging entry is left, and a placed copy stays";
    EXPECT_EQ(read_file(vault.root / "Notes" / "tree" / "a.txt"), std::string(64 * 1024, 'a'));
  }
}

}  // namespace
