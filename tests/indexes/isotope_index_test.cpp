/*
 * Exercises a store that keeps a baseline of note files in an on-disk database and reports which
 * notes changed since. Seeding records the baseline; a scan compares size and time first, falls
 * back to a content hash when they differ, and refreshes the rows as it goes. The tests share no
 * state with each other, but within a test each reopening sees what earlier stores left in the
 * index directory. Several tests rely on this to check key handling, schema changes and recovery
 * from a corrupt file.
 */
#include "common/sqlite.hpp"
#include "indexes/isotope_index.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using isotope_index::IsotopeIndexStore;
using test_support::write_file;

// Exact times matter because a scan trusts an unchanged size and modification time without reading
// the file.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanos = 0) {
  struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The vault and the index directory are siblings under one root, so a test can rename the vault
// while the database stays where it is.
struct Fixture {
  test_support::TempDir root;
  std::string vault() const { return (root / "vault").string(); }
  fs::path index_dir() const { return root / "data/isotope-index"; }
  // Each note gets the same fixed time, so writing the same text again leaves size and time as
  // they were. Returns the full path, the form that seeding and scanning take.
  std::string note(std::string_view rel, std::string_view text) const {
    const fs::path path = root / "vault" / rel;
    write_file(path, text);
    set_mtime(path, 1'700'000'000);
    return path.string();
  }
  // Uses EXPECT because ASSERT needs a function returning void. Each call makes a new store over
  // the same index directory; when used as a temporary, that store is destroyed at the end of the
  // statement.
  std::unique_ptr<IsotopeIndexStore> open(const std::string& vault_root) const {
    auto store = IsotopeIndexStore::open_or_create_at(vault_root, index_dir());
    EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error());
    return std::move(store).value();
  }
  std::unique_ptr<IsotopeIndexStore> open() const { return open(vault()); }
};

TEST(IsotopeIndex, AFreshBaselineIsEmptyAndUnsealed) {
  Fixture f;
  auto health = f.open()->health();
  ASSERT_TRUE(health.ok());
  EXPECT_EQ(health.value().count, 0u);
  // Opening alone writes no seal; it takes a seed or a scan.
  EXPECT_FALSE(health.value().integrity_seal.has_value());
  EXPECT_EQ(health.value().db_path, (f.index_dir() / "index.db").string());
}

TEST(IsotopeIndex, ScanReportsExactlyTheNotesWhoseContentChanged) {
  Fixture f;
  const auto same = f.note("same.md", "unchanged");
  const auto edited = f.note("edited.md", "before");
  const auto touched = f.note("touched.md", "touched");
  const auto sneaky = f.note("sneaky.md", "aaaa");
  const auto removed = f.note("removed.md", "bye");
  const auto folder = (f.root / "vault/folder").string();
  fs::create_directories(folder);
  auto store = f.open();
  auto seeded = store->seed({same, edited, touched, sneaky, removed, folder});
  ASSERT_TRUE(seeded.ok());
  EXPECT_EQ(seeded.value().seeded, 5u);
  EXPECT_EQ(seeded.value().skipped, 1u);  // a folder has a stat but no hash
  EXPECT_EQ(seeded.value().total, 6u);

  // The new text has another length, so the stat differs and the hash confirms the change.
  write_file(f.root / "vault/edited.md", "after, longer");
  // Only the time moves, by 500 seconds: the stat differs but the hash still matches, so this note
  // must not be reported.
  set_mtime(f.root / "vault/touched.md", 1'700'000'500);
  write_file(f.root / "vault/sneaky.md", "bbbb");  // same size and time: not seen
  set_mtime(f.root / "vault/sneaky.md", 1'700'000'000);
  fs::remove(removed);
  const auto fresh = f.note("fresh.md", "new");

  // Eight paths go in and each lands in one tally: 2 changed, 3 skipped by stat, 1 skipped by
  // hash, 2 missing. A path without a row, like the fresh note, counts as changed, and the changed
  // list follows the order of the input.
  auto scan = store->scan({fresh, same, edited, touched, sneaky, removed, folder, edited});
  ASSERT_TRUE(scan.ok()) << scan.error();
  EXPECT_EQ(scan.value().changed, (std::vector<std::string>{fresh, edited}));
  // same, sneaky, and the second "edited" (its row was just refreshed).
  EXPECT_EQ(scan.value().stat_skipped, 3u);
  EXPECT_EQ(scan.value().hash_skipped, 1u);  // touched
  EXPECT_EQ(scan.value().missing, 2u);       // removed, folder

  auto again = store->scan({touched, removed});
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.value().changed.empty());
  // The first scan stored the new time of the touched note even though its hash matched, so now
  // the stat alone settles it.
  EXPECT_EQ(again.value().stat_skipped, 1u);
  // Five seeded notes plus the fresh one; the folder never got a row.
  EXPECT_EQ(store->health().value().count, 6u);  // the removed note's row stays
}

TEST(IsotopeIndex, EveryScanAndSeedWritesTheSeal) {
  Fixture f;
  auto store = f.open();
  // Even a scan of no paths must write the seal.
  auto empty = store->scan({});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().changed.empty());
  const auto seal = store->read_integrity_seal().value();
  ASSERT_TRUE(seal.has_value());
  EXPECT_EQ(seal->substr(seal->size() - 6), "+00:00");
}

TEST(IsotopeIndex, KeysAreVaultRelativeSoAMovedVaultKeepsItsBaseline) {
  Fixture f;
  const auto a = f.note("notes/a.md", "alpha");
  ASSERT_TRUE(f.open()->seed({a}).ok());
  // A trailing slash on the vault root must not alter the key or leave a slash at its front.
  EXPECT_EQ(f.open(f.vault() + "/")->key_of(a), "notes/a.md");
  // A path outside the vault has no relative form and is kept whole as its key.
  EXPECT_EQ(f.open()->key_of("/elsewhere/x.md"), "/elsewhere/x.md");

  // Renaming the directory leaves the modification times of the files inside untouched, so with
  // the key still "notes/a.md" the old row matches by stat alone.
  fs::rename(f.root / "vault", f.root / "moved");
  auto moved = f.open((f.root / "moved").string());
  auto scan = moved->scan({(f.root / "moved/notes/a.md").string()});
  ASSERT_TRUE(scan.ok());
  EXPECT_TRUE(scan.value().changed.empty());
  EXPECT_EQ(scan.value().stat_skipped, 1u);
}

TEST(IsotopeIndex, AnotherKeySchemaEmptiesTheBaselineAndItsSeal) {
  Fixture f;
  ASSERT_TRUE(f.open()->seed({f.note("a.md", "x")}).ok());
  {
    // The inner scope closes this direct connection before the store opens the database again.
    auto db =
        common::sqlite::Database::open(f.index_dir() / "index.db", common::sqlite::OpenMode::read_write, 1000);
    // Stands for a baseline whose keys were built under another scheme. Such keys could not be
    // matched with today's, so the next opening drops the rows and the seal together.
    ASSERT_TRUE(db.value().exec("UPDATE meta SET value = 'abs_v1' WHERE key = 'isotope_index.key_schema'").ok());
  }
  auto health = f.open()->health().value();
  EXPECT_EQ(health.count, 0u);
  EXPECT_FALSE(health.integrity_seal.has_value());
  // Stamped at once: the next opening keeps what is seeded now.
  ASSERT_TRUE(f.open()->seed({f.note("a.md", "x")}).ok());
  EXPECT_EQ(f.open()->health().value().count, 1u);
}

TEST(IsotopeIndex, ACorruptDatabaseIsDiscardedWithItsLogLine) {
  Fixture f;
  write_file(f.index_dir() / "index.db", "garbage that is not sqlite at all, long enough");
  testing::internal::CaptureStdout();
  auto store = IsotopeIndexStore::open_or_create_at(f.vault(), f.index_dir());
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(store.ok()) << store.error();
  // A position of 0 from rfind means "starts with"; the rest of the line carries the database
  // error, of which only the known phrase is checked.
  EXPECT_EQ(out.rfind("[IsotopeIndex] corrupted db discarded, rebuilding baseline (free): ", 0), 0u);
  EXPECT_NE(out.find("file is not a database"), std::string::npos);
  EXPECT_EQ(store.value()->health().value().count, 0u);
}

TEST(IsotopeIndex, OtherOpeningErrorsAreReturnedAndNothingIsRemoved) {
  Fixture f;
  // A regular file named "data" blocks creation of the index directory below it. That is no
  // corruption, so the file must survive with its text intact.
  write_file(f.root / "data", "a file where the folder should be");
  auto store = IsotopeIndexStore::open_or_create_at(f.vault(), f.index_dir());
  ASSERT_FALSE(store.ok());
  // The text after the path comes from the system, so only the beginning is compared.
  EXPECT_EQ(store.error().rfind("Failed to mkdir " + f.index_dir().string() + ": ", 0), 0u);
  EXPECT_EQ(test_support::read_file(f.root / "data"), "a file where the folder should be");
}

TEST(IsotopeIndex, APoisonedConnectionFailsScans) {
  Fixture f;
  auto store = f.open();
  // The note is real and readable, so the failure can only come from the poisoned connection.
  const auto a = f.note("a.md", "x");
  store->poison_connection_for_test();
  auto scan = store->scan({a});
  ASSERT_FALSE(scan.ok());
  EXPECT_EQ(scan.error(), "Mutex poisoned: poisoned lock: another task failed inside");
}

TEST(IsotopeIndexState, RefusesBeforeOpen) {
  isotope_index::IsotopeIndexState state;
  // A default-constructed state holds no store; scanning and seeding each refuse with a message of
  // their own.
  EXPECT_EQ(isotope_index::isotope_index_scan(state, {}).error(), "Isotope index not opened");
  EXPECT_EQ(isotope_index::isotope_index_seed(state, {}).error(),
            "Isotope index not opened \xE2\x80\x94 call isotope_index_open_vault first");
}

}  // namespace
