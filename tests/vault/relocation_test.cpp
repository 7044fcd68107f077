// Finding a vault again from its stored path: the bookmark layer, the claim search and the
// cloud-drive container.
#include <gtest/gtest.h>

#include "vault/vault_bookmark.hpp"
#include "vault/vault_storage.hpp"
#include "support/test_app.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TestApp;
using test_support::write_file;

// A vault resolved once at `<home>/Vaults/<name>`, so this device holds its claim.
struct KnownVault {
  // The path at the time of the first resolution. Tests move the folder away afterwards, so it
  // need not exist any longer.
  fs::path stored;
  std::string id;
};

// Resolving the identity once leaves a claim under the app's data root and an identity that
// travels with the folder, which is what lets a moved or copied vault be recognised.
KnownVault known_vault(TestApp& app, const std::string& name) {
  KnownVault known;
  known.stored = app.paths.home / "Vaults" / name;
  fs::create_directories(known.stored);
  auto identity = vault_storage::resolve_claimed_vault_identity(known.stored, app.paths.data_root);
  // EXPECT instead of ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one. After a failure the id stays empty and the test is already marked
  // as failed.
  EXPECT_TRUE(identity.ok());
  known.id = identity.ok() ? identity.value().vault_id : "";
  return known;
}

common::Result<std::optional<std::string>, std::string> resolve(TestApp& app, const fs::path& path) {
  return vault_storage::resolve_vault_bookmark(app.application->handle(), path.string());
}

bool in_scope(TestApp& app, const fs::path& path) { return app.fs_scope.is_allowed(path); }

TEST(ResolveVaultBookmark, AnExistingFolderAnswersItselfAndKeepsItsBookmark) {
  TestApp app;
  KnownVault vault = known_vault(app, "Notes");
  auto answer = resolve(app, vault.stored);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value(), std::optional<std::string>(vault.stored.string()));
  // The note does not exist; permission covers the whole tree below the vault, whatever is created
  // there later.
  EXPECT_TRUE(in_scope(app, vault.stored / "deep" / "note.md"));
  // The key ends in the stored path, so each vault path has a bookmark of its own.
  const std::string key = "quorvantis_macos_vault_bookmark_" + vault.stored.string();
  EXPECT_EQ(app.user_defaults->get_string(key), std::optional<std::string>(vault.stored.string()));
  vault_bookmark::forget(*app.user_defaults, vault.stored.string());
  EXPECT_EQ(app.user_defaults->get_string(key), std::nullopt);
}

TEST(ResolveVaultBookmark, AVaultMovedUnderDocumentsIsFoundByItsClaim) {
  TestApp app;
  KnownVault vault = known_vault(app, "Notes");
  const fs::path moved = app.paths.documents / "Archive" / "Renamed";
  // Only the parent is made, so that the rename puts the vault itself at the new name. The folder
  // name changes too, which leaves the identity as the only thing to find it by.
  fs::create_directories(moved.parent_path());
  fs::rename(vault.stored, moved);

  auto answer = resolve(app, vault.stored);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), std::optional<std::string>(fs::canonical(moved).string()));
  EXPECT_TRUE(in_scope(app, moved / "note.md"));
  // Nothing of the vault's own is written; the next identity resolution there moves the claim.
  EXPECT_EQ(
      test_support::read_file(vault_storage::claim_file_path(app.paths.data_root, vault.id)).find(moved.string()),
      std::string::npos);
  auto identity = vault_storage::resolve_claimed_vault_identity(moved, app.paths.data_root);
  ASSERT_TRUE(identity.ok());
  EXPECT_EQ(identity.value().vault_id, vault.id);
}

TEST(ResolveVaultBookmark, TwoFoldersWithTheIdentityAreAmbiguous) {
  TestApp app;
  KnownVault vault = known_vault(app, "Notes");
  fs::create_directories(app.paths.downloads);
  // Copied before the rename, while the source is still in place. The copy carries the same
  // identity, so both folders match the one claim.
  fs::copy(vault.stored, app.paths.downloads / "Notes copy", fs::copy_options::recursive);
  fs::create_directories(app.paths.documents);
  fs::rename(vault.stored, app.paths.documents / "Notes");
  auto answer = resolve(app, vault.stored);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "VAULT_RELOCATION_AMBIGUOUS");
  // An ambiguous search must not open either candidate; the scope stays closed to the original
  // that moved.
  EXPECT_FALSE(in_scope(app, app.paths.documents / "Notes"));
}

TEST(ResolveVaultBookmark, TheSearchStaysWithinItsBounds) {
  struct Case {
    const char* name;
    std::string under_documents;  // where the vault is moved to
    bool found;
  };
  // The depth counts the vault folder itself: seven numbered folders and "Notes" make eight
  // levels, and one more is out of reach. Skipped names are compared whole, so "node_modules2" is
  // searched.
  const Case cases[] = {
      {"eight levels down", "1/2/3/4/5/6/7/Notes", true},
      {"nine levels down", "1/2/3/4/5/6/7/8/Notes", false},
      {"inside node_modules", "node_modules/Notes", false},
      {"inside target", "target/Notes", false},
      {"inside a hidden folder", ".backup/Notes", false},
      {"inside a folder named like one", "node_modules2/Notes", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own app and home, otherwise a vault left by an earlier case could be
    // found instead.
    TestApp app;
    KnownVault vault = known_vault(app, "Notes");
    const fs::path moved = app.paths.documents / c.under_documents;
    fs::create_directories(moved.parent_path());
    fs::rename(vault.stored, moved);
    auto answer = resolve(app, vault.stored);
    // Finding nothing is a success without a value, not an error.
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value().has_value(), c.found);
  }
}

TEST(ResolveVaultBookmark, LinksBelowASearchRootAreNotFollowed) {
  TestApp app;
  KnownVault vault = known_vault(app, "Notes");
  const fs::path outside = app.root / "outside" / "Notes";
  fs::create_directories(outside.parent_path());
  fs::rename(vault.stored, outside);
  fs::create_directories(app.paths.documents);
  // The link sits in a search root and the vault is just one level below its target, well within
  // the depth limit, so only the refusal to follow links keeps it from being found.
  fs::create_directory_symlink(outside.parent_path(), app.paths.documents / "link");
  auto answer = resolve(app, vault.stored);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value(), std::nullopt);
}

TEST(ResolveVaultBookmark, APathThisDeviceNeverResolvedIsNotSearchedFor) {
  TestApp app;
  KnownVault vault = known_vault(app, "Notes");
  fs::create_directories(app.paths.documents);
  fs::rename(vault.stored, app.paths.documents / "Notes");
  // The vault lies where a search would find it, but none of these paths has a claim: one was
  // never resolved, one is a relative spelling of the claimed path and one is empty.
  for (const fs::path& path : {app.paths.home / "Vaults" / "Other", fs::path("Vaults/Notes"), fs::path()}) {
    SCOPED_TRACE(path.string());
    auto answer = resolve(app, path);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value(), std::nullopt);
  }
  EXPECT_TRUE(app.fs_scope.allowed().empty());
}

// The static scope keeps hidden folders out, and resolving must not open a way into them.
TEST(ResolveVaultBookmark, AFolderUnderAHiddenComponentIsAnsweredButNotAddedToTheScope) {
  TestApp app;
  const fs::path hidden = app.paths.home / ".private" / "Vault";
  fs::create_directories(hidden);
  auto answer = resolve(app, hidden);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value(), std::optional<std::string>(hidden.string()));
  EXPECT_TRUE(app.fs_scope.allowed().empty());
  // The folder meant is an ordinary one, but its spelling contains `..`. Such a path is resolved
  // without an error and still not added to the scope.
  const fs::path dotted = app.paths.home / "Vaults" / ".." / "Vaults";
  fs::create_directories(dotted);
  ASSERT_TRUE(resolve(app, dotted).ok());
  EXPECT_TRUE(app.fs_scope.allowed().empty());
}

TEST(RelocationSearchRoots, ParentAndUserFoldersSortedWithoutDuplicates) {
  command::AppPaths paths;
  paths.desktop = "/home/u/Desktop";
  paths.documents = "/home/u/Documents/";
  paths.downloads = "";
  // The doubled and trailing slashes vanish, so the vault's parent and the documents folder both
  // become "/home/u/Documents" and are listed once. The empty downloads path is dropped.
  auto roots = vault_storage::relocation_search_roots("/home/u/Documents//Vault/", paths);
  EXPECT_EQ(roots, (std::vector<fs::path>{"/home/u/Desktop", "/home/u/Documents"}));
  // The file system root has no parent folder to search, and with no user folders set the list is
  // empty.
  EXPECT_EQ(vault_storage::relocation_search_roots("/", command::AppPaths{}), std::vector<fs::path>{});
}

TEST(CollectMatchingVaultRoots, EveryListedEntryCostsOneFromTheSharedBudget) {
  TestApp app;
  KnownVault vault = known_vault(app, "Notes");
  const fs::path root = app.root / "search";
  fs::create_directories(root / "z");
  fs::rename(vault.stored, root / "z" / "Notes");
  // Listing "z" costs one, listing "Notes" inside it another, and the vault folder itself is
  // examined only while some budget is left.
  for (const auto& [budget_at_start, found_it] : {std::pair<std::size_t, bool>{2, false}, {3, true}}) {
    SCOPED_TRACE(budget_at_start);
    std::vector<fs::path> found;
    std::size_t budget = budget_at_start;
    // The budget goes in by reference and comes back reduced. Starting at 2, the two listings
    // leave 0 and the vault is passed over; starting at 3, 1 remains, and examining the vault
    // costs nothing further.
    vault_storage::collect_matching_vault_roots(root, vault.id, 8, budget, found);
    EXPECT_EQ(found.size(), found_it ? 1u : 0u);
    EXPECT_EQ(budget, 0u + (found_it ? 1u : 0u));
  }
}

TEST(GetIcloudContainer, AnswersOnlyWhereTheCloudDriveExists) {
  TestApp app;
  const fs::path drive = app.paths.home / "Library" / "Mobile Documents";
  const fs::path documents = drive / "iCloud~com~quorvantis~desktop" / "Documents";
  EXPECT_EQ(vault_storage::get_icloud_container(app.application->handle()), std::nullopt);
  // Asking must not create the container on a device without the cloud drive.
  EXPECT_FALSE(fs::exists(documents));

  fs::create_directories(drive);
  EXPECT_EQ(vault_storage::get_icloud_container(app.application->handle()),
            std::optional<std::string>(documents.string()));
  // Only the drive folder was made above, so the call itself created the container, and it opened
  // it in the scope as well.
  EXPECT_TRUE(fs::is_directory(documents));
  EXPECT_TRUE(in_scope(app, documents / "Vault"));

  fs::remove_all(documents);
  // With a regular file in that place the folder cannot be made, and the answer is again no
  // container.
  write_file(documents, "a file in the way");
  EXPECT_EQ(vault_storage::get_icloud_container(app.application->handle()), std::nullopt);
}

}  // namespace
