/*
 * Tests the crystal index from end to end: turning the front matter of Markdown notes into
 * entries, storing those entries in SQLite, refreshing them from a vault folder, querying them,
 * and hiding private folders from the answers. The store tests put a vault and an index folder
 * under one temporary directory, then act through the store and check either its answers or the
 * database rows read over a second connection. Query tests insert entries directly and need no
 * note files, while the build and scan tests write real files and change their contents or times.
 * The last group installs a store into a shared state object under its lock and calls the command
 * functions, which need both an open store and private roots that belong to the same vault.
 */
#include "common/json.hpp"
#include "common/sqlite.hpp"
#include "indexes/crystal_index.hpp"
#include "support/temp_dir.hpp"
#include "vault/sanctum.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using crystal_index::CrystalIndexEntry;
using crystal_index::CrystalIndexStore;
using crystal_index::CrystalQuery;
using test_support::write_file;

// The extra text lands between the type line and the closing delimiter, so it must end with a
// newline. Without one, the closing `---` would join the last field and the front matter would
// never end.
std::string crystal_note(std::string_view extra = "") {
  return "---\ntype: crystal\n" + std::string(extra) + "---\nbody\n";
}

// Keeps order and repeats, so comparing the result with a list checks the sort order as well as
// the membership.
std::vector<std::string> paths_of(const std::vector<CrystalIndexEntry>& entries) {
  std::vector<std::string> paths;
  for (const auto& entry : entries) paths.push_back(entry.file_path);
  return paths;
}

// Sets access and modification time to a whole second with zero nanoseconds, so files given the
// same value carry identical times. A failed ASSERT returns from this helper only; the calling
// test goes on.
void set_mtime(const fs::path& path, std::int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// ---- Extraction ----

std::optional<CrystalIndexEntry> extract(const test_support::TempDir& dir, const std::string& name,
                                         const std::string& text) {
  // Each call overwrites the named file, which lets a loop reuse one name for many cases.
  write_file(dir / name, text);
  return crystal_index::extract_entry_from_file(dir / name);
}

TEST(ExtractEntryFromFile, NotACrystal) {
  test_support::TempDir dir;
  // Near misses. The type must be text and match exactly, so a capital letter, a leading space or
  // a number disqualifies the note. A byte-order mark before the opening delimiter, or one byte
  // that is not valid UTF-8 anywhere in the text, does so too, even where the type itself is
  // right.
  const std::pair<const char*, std::string> cases[] = {
      {"capital type", "---\ntype: Crystal\n---\n"},
      {"leading blank", "---\ntype: ' crystal'\n---\n"},
      {"numeric type", "---\ntype: 3\n---\n"},
      {"no type", "---\ntitle: x\n---\n"},
      {"list front matter", "---\n- type\n---\n"},
      {"byte-order mark", "\xEF\xBB\xBF---\ntype: crystal\n---\n"},
      {"not utf-8", "---\ntype: crystal\ntitle: caf\xE9\n---\n"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(extract(dir, "n.md", text).has_value());
  }
  // A file that cannot be found gives the same empty result as a note of another type, so a caller
  // cannot tell the two apart from the return value.
  EXPECT_FALSE(crystal_index::extract_entry_from_file(dir / "missing.md").has_value());
}

TEST(ExtractEntryFromFile, DefaultsAndTheFileNameDate) {
  test_support::TempDir dir;
  // With no date in the front matter, the digits in the file name supply one: 20240115103000
  // becomes 2024-01-15T10:30:00Z.
  auto entry = extract(dir, "Crystal_20240115103000.md", "---\ntype: crystal\n---\n");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->file_path, (dir / "Crystal_20240115103000.md").string());
  EXPECT_EQ(entry->status, "active");
  EXPECT_EQ(entry->confidence, 0.5f);
  EXPECT_TRUE(entry->domain.empty());
  EXPECT_TRUE(entry->connections.empty());
  EXPECT_EQ(entry->quor_id, "");
  EXPECT_EQ(entry->created_at, "2024-01-15T10:30:00Z");
  // The marker is the 7 characters of `sha256:` followed by 16 hex digits, 23 in all.
  EXPECT_EQ(entry->revision_marker.size(), 23u);
  EXPECT_EQ(entry->revision_marker.rfind("sha256:", 0), 0u);

  // A `created_at` that is present but empty still wins over the date in the file name, so the
  // fallback applies only when the key is absent.
  auto empty_created = extract(dir, "Crystal_20240115103000.md", "---\ntype: crystal\ncreated_at: ''\n---\n");
  EXPECT_EQ(empty_created->created_at, "");
  // The type here is `log`, yet the note is accepted: `crystallized_at` also qualifies a note, and
  // its value becomes the creation date.
  auto crystallized = extract(dir, "c.md", "---\ntype: log\ncrystallized_at: 2025-02-02\n---\n");
  EXPECT_EQ(crystallized->created_at, "2025-02-02");
}

// One front matter fragment and the check to run on the entry read from it. The fragment is passed
// through `crystal_note`, so it must end with a newline.
struct FieldCase {
  const char* name;
  std::string front_matter;
  std::function<void(const CrystalIndexEntry&)> check;
};

TEST(ExtractEntryFromFile, FieldRules) {
  test_support::TempDir dir;
  // Wrong value kinds fall back to the default instead of rejecting the note: confidence accepts
  // only YAML numbers, so `1` reads as 1.0 while `'0.9'` and `true` both give 0.5. 0.85 is
  // compared as a float because the field is narrowed to one. An origin loses its brackets only
  // when both pairs are there, so `[[x` stays as written and `[[]]` becomes empty.
  const FieldCase cases[] = {
      {"whole confidence", "confidence: 1\n", [](const auto& e) { EXPECT_EQ(e.confidence, 1.0f); }},
      {"quoted confidence", "confidence: '0.9'\n", [](const auto& e) { EXPECT_EQ(e.confidence, 0.5f); }},
      {"boolean confidence", "confidence: true\n", [](const auto& e) { EXPECT_EQ(e.confidence, 0.5f); }},
      {"narrowed confidence", "confidence: 0.85\n", [](const auto& e) { EXPECT_EQ(e.confidence, 0.85f); }},
      {"single domain text", "domain: ai\n", [](const auto& e) { EXPECT_TRUE(e.domain.empty()); }},
      {"domain keeps empties and repeats", "domain: [ai, '', ai, 3]\n",
       [](const auto& e) {
         // Only the number 3 is dropped, because it is not text. The empty string and the repeated
         // `ai` survive, unlike in connections, where both are removed.
         EXPECT_EQ(e.domain, (std::vector<std::string>{"ai", "", "ai"}));
       }},
      {"connections then parents, each once",
       "quor:connections: ['[[A]]', '', A]\nlineage:\n  parent_ids: [p1, A, p1]\n  source: s\n",
       [](const auto& e) {
         // Connections give `[[A]]` and `A`, with the empty one dropped. The parents then add
         // `p1`, while `A` and the second `p1` are already there. Brackets are kept and count in
         // the comparison, so `[[A]]` and `A` are two different connections.
         EXPECT_EQ(e.connections, (std::vector<std::string>{"[[A]]", "A", "p1"}));
         // Parents are also kept as a list of their own, without repeats and in the order written,
         // even when a parent is already named as a connection.
         EXPECT_EQ(e.lineage_parents, (std::vector<std::string>{"p1", "A"}));
         EXPECT_EQ(e.lineage_source, "s");
       }},
      {"lineage not a mapping", "lineage: [p1]\n", [](const auto& e) { EXPECT_TRUE(e.lineage_parents.empty()); }},
      {"status then qmc_status", "qmc_status: raw\n", [](const auto& e) { EXPECT_EQ(e.status, "raw"); }},
      {"numeric id is absent", "id: 7\n", [](const auto& e) { EXPECT_EQ(e.quor_id, ""); }},
      {"origin wikilink", "quor:origin_source: '[[Source note]]'\n",
       [](const auto& e) { EXPECT_EQ(e.origin_source, "Source note"); }},
      {"empty wikilink", "quor:origin_source: '[[]]'\n", [](const auto& e) { EXPECT_EQ(e.origin_source, ""); }},
      {"open wikilink stays", "quor:origin_source: '[[x'\n",
       [](const auto& e) { EXPECT_EQ(e.origin_source, "[[x"); }},
      {"asset as written", "quor:original_file: ./media/a.png\n",
       [](const auto& e) { EXPECT_EQ(e.original_file, "./media/a.png"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entry = extract(dir, "n.md", crystal_note(c.front_matter));
    // Must stop the test here, since the check below dereferences the entry.
    ASSERT_TRUE(entry.has_value());
    c.check(*entry);
  }
}

TEST(CreatedAtFromStem, Cases) {
  // The prefix is case-sensitive and must be followed by a run of exactly 14 digits. More text may
  // follow after an underscore, but a fifteenth digit fails the match instead of being cut off.
  // Month and day are checked for range, so a run of the right length can still be refused.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Crystal_20240115103000", "2024-01-15T10:30:00Z"},
      {"Crystal_20240115103000_extra", "2024-01-15T10:30:00Z"},
      {"Crystal_20241315103000", std::nullopt},   // month 13
      {"Crystal_20240100103000", std::nullopt},   // day 0
      {"Crystal_2024011510300", std::nullopt},    // 13 digits
      {"Crystal_202401151030001", std::nullopt},  // 15 digits
      {"crystal_20240115103000", std::nullopt},
      {"Crystal_", std::nullopt},
  };
  for (const auto& [stem, expected] : cases) {
    SCOPED_TRACE(stem);
    EXPECT_EQ(crystal_index::created_at_from_stem(stem), expected);
  }
}

TEST(ComputeRevisionMarker, EmptyFileAndMissingFile) {
  test_support::TempDir dir;
  write_file(dir / "empty.md", "");
  // These are the first 16 hex digits of the SHA-256 of empty input. An empty file therefore has
  // an ordinary marker and is not treated as a failure.
  EXPECT_EQ(crystal_index::compute_revision_marker(dir / "empty.md").value(), "sha256:e3b0c44298fc1c14");
  auto missing = crystal_index::compute_revision_marker(dir / "gone.md");
  ASSERT_FALSE(missing.ok());
  // Unlike entry extraction, which returns an empty result for a missing file, this call reports
  // the quoted path and the system's own error text.
  EXPECT_EQ(missing.error(), "read \"" + (dir / "gone.md").string() + "\": No such file or directory");
}

TEST(EntryJson, ShortestConfidenceDigitsAndKeyOrder) {
  CrystalIndexEntry entry;
  // 0.85 has no exact float form. Widened to double it would print as 0.8500000238418579, so the
  // writer has to choose the shortest digits that still identify the float. Comparing the whole
  // text also fixes the order of the keys.
  entry.confidence = 0.85f;
  EXPECT_EQ(common::json::dump(crystal_index::entry_json(entry)).value(),
            "{\"file_path\":\"\",\"revision_marker\":\"\",\"crystal_type\":\"\",\"status\":\"active\","
            "\"confidence\":0.85,\"domain\":[],\"connections\":[],\"quor_id\":\"\","
            "\"lineage_parents\":[],\"title\":\"\",\"created_at\":\"\",\"updated_at\":\"\","
            "\"lineage_source\":\"\",\"original_file\":\"\",\"origin_source\":\"\"}");
  entry.confidence = 1.0f;
  // A whole number keeps its fraction in the output, so a reader still sees a floating-point value
  // and not the integer 1.
  EXPECT_EQ(crystal_index::entry_json(entry)["confidence"].dump(), "1.0");
  // JSON has no way to write infinity, so the value comes out as null.
  entry.confidence = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(crystal_index::entry_json(entry)["confidence"].is_null());
}

// ---- Store ----

struct Fixture {
  // The vault and the index folder are siblings below this directory, so the database files never
  // lie inside the tree that `build_index` walks.
  test_support::TempDir root;
  std::string vault() const { return (root / "vault").string(); }
  fs::path index_dir() const { return root / "data/crystal-index"; }
  fs::path note(std::string_view rel) const { return root / "vault" / rel; }
  // May be called again on the same folder once the earlier store is gone, which is how the tests
  // check what survives a reopen. The check is an EXPECT because ASSERT needs a function that
  // returns void.
  std::unique_ptr<CrystalIndexStore> open() const {
    auto store = CrystalIndexStore::open_or_create_at(vault(), index_dir());
    EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error());
    return std::move(store).value();
  }
};

// The marker is fixed text in the right shape and is not computed from any file, so entries made
// here need no note on disk.
CrystalIndexEntry entry_at(const std::string& path) {
  CrystalIndexEntry entry;
  entry.file_path = path;
  entry.revision_marker = "sha256:0000000000000000";
  entry.crystal_type = "crystal";
  return entry;
}

// Reads through a separate read-only connection, so the count shows what has reached the database
// and not merely what the store reports. The statement must yield a row whose first column is an
// integer, as COUNT(*) does even on an empty table.
std::int64_t count_rows(const fs::path& db_path, const char* sql) {
  auto db = common::sqlite::Database::open(db_path, common::sqlite::OpenMode::read_only, 1000);
  auto stmt = db.value().prepare(sql);
  EXPECT_TRUE(stmt.ok());
  EXPECT_TRUE(stmt.value().step().ok());
  return stmt.value().column_int64(0);
}

// Creating the database does not record the logic version or a seal. A new index therefore reports
// itself as stale until a build, or an explicit write of the version, has run.
TEST(CrystalIndexStore, FreshStoreReportsStaleAndNoSeal) {
  Fixture f;
  auto store = f.open();
  auto health = store->health();
  ASSERT_TRUE(health.ok());
  EXPECT_TRUE(health.value().bootstrapped);
  EXPECT_EQ(health.value().db_path, (f.index_dir() / "index.db").string());
  EXPECT_EQ(health.value().count, 0u);
  EXPECT_FALSE(health.value().integrity_seal.has_value());
  EXPECT_TRUE(health.value().logic_version_stale);
}

TEST(CrystalIndexStore, KeysAreVaultRelative) {
  Fixture f;
  auto store = f.open();
  const std::string v = f.vault();
  // Paths are tidied before the vault prefix is removed, so doubled slashes and `.` parts lead to
  // the same key, and backslashes turn into slashes. The vault folder itself maps to the empty
  // key. A path outside the vault stays absolute, and one that is already relative passes through
  // unchanged.
  const std::pair<std::string, std::string> keys[] = {
      {v + "/notes/a.md", "notes/a.md"},
      {v + "//notes/./a.md", "notes/a.md"},
      {v, ""},
      {"/elsewhere/x.md", "/elsewhere/x.md"},
      {v + "/back\\slash.md", "back/slash.md"},
      {"notes/a.md", "notes/a.md"},
  };
  for (const auto& [path, key] : keys) {
    SCOPED_TRACE(path);
    EXPECT_EQ(store->key_of(path), key);
  }
  // The reverse mapping joins relative keys to the vault and leaves absolute ones alone. The empty
  // key stays empty, so the vault folder itself does not survive the round trip.
  EXPECT_EQ(store->abs_of("notes/a.md"), v + "/notes/a.md");
  EXPECT_EQ(store->abs_of("/elsewhere/x.md"), "/elsewhere/x.md");
  EXPECT_EQ(store->abs_of(""), "");
}

TEST(CrystalIndexStore, UpsertWritesDomainsAndEdgesAndReplacesThem) {
  Fixture f;
  auto store = f.open();
  CrystalIndexEntry entry = entry_at(f.vault() + "/notes/a.md");
  entry.domain = {"ai", "ai", "ml"};
  entry.connections = {"B", "C"};
  entry.confidence = 0.85f;
  ASSERT_TRUE(store->upsert(entry).ok());
  const fs::path db = f.index_dir() / "index.db";
  // Three domains were given but `ai` occurs twice, so the domain table holds two rows. The JSON
  // column checked next keeps all three in order, and that is what lets `get` return the list
  // unchanged.
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM crystal_domain"), 2);
  EXPECT_EQ(count_rows(db,
                       "SELECT COUNT(*) FROM crystal_index WHERE file_path = 'notes/a.md' AND "
                       "domain_json = '[\"ai\",\"ai\",\"ml\"]' AND basename = 'a'"),
            1);

  // Writing the same path again must replace its edges, not add to them. B and C disappear and D
  // remains, so the total is 1 where leftovers would make it 3.
  entry.connections = {"D"};
  ASSERT_TRUE(store->upsert(entry).ok());
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM crystal_edge"), 1);
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM crystal_edge WHERE dst_token = 'D'"), 1);

  auto got = store->get(entry.file_path);
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(got.value().has_value());
  // The row is keyed `notes/a.md`, but the entry comes back with the absolute path it was written
  // under.
  EXPECT_EQ(got.value()->file_path, entry.file_path);
  EXPECT_EQ(got.value()->domain, entry.domain);
  EXPECT_EQ(got.value()->confidence, 0.85f);

  // Removing an entry must also clear its rows in the edge and domain tables, or later lookups
  // could still find a note that is no longer indexed.
  ASSERT_TRUE(store->remove(entry.file_path).ok());
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM crystal_edge"), 0);
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM crystal_domain"), 0);
  EXPECT_FALSE(store->get(entry.file_path).value().has_value());
  // Removing a path that was never indexed succeeds, so a caller need not look it up first.
  EXPECT_TRUE(store->remove(f.vault() + "/never.md").ok());
}

TEST(CrystalIndexStore, ANanConfidenceFailsTheSingleUpsertAndChangesNothing) {
  Fixture f;
  auto store = f.open();
  CrystalIndexEntry entry = entry_at(f.vault() + "/n.md");
  // SQLite stores a NaN as NULL, which is why the error below speaks of the NOT NULL constraint
  // and not of a bad number.
  entry.confidence = std::numeric_limits<float>::quiet_NaN();
  auto written = store->upsert(entry);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "upsert failed: NOT NULL constraint failed: crystal_index.confidence");
  EXPECT_EQ(store->count().value(), 0u);
}

TEST(CrystalIndexStore, AnotherLogicVersionEmptiesTheRowsButKeepsTheSeal) {
  // Each inner block closes its store or connection before the next one opens, so every step
  // starts from what is on disk.
  Fixture f;
  {
    auto store = f.open();
    ASSERT_TRUE(store->upsert(entry_at(f.vault() + "/a.md")).ok());
    write_file(f.note("a.md"), "x");
    ASSERT_TRUE(store->record_stat(f.vault() + "/a.md", "sha256:0").ok());
    ASSERT_TRUE(store->write_integrity_seal("2026-01-01T00:00:00+00:00").ok());
    ASSERT_TRUE(store->write_logic_version().ok());
  }
  {
    auto store = f.open();
    EXPECT_EQ(store->count().value(), 1u);  // the current version keeps everything
    EXPECT_FALSE(store->logic_version_stale().value());
  }
  {
    auto db =
        common::sqlite::Database::open(f.index_dir() / "index.db", common::sqlite::OpenMode::read_write, 1000);
    // Writing another version by hand makes the next open see an index built under different
    // rules.
    ASSERT_TRUE(db.value()
                    .exec("UPDATE meta SET value = 'v7_absolute_keys' WHERE key = "
                          "'crystal_index.logic_version'")
                    .ok());
  }
  auto store = f.open();
  auto health = store->health().value();
  // The rows are dropped, yet the index still counts as stale, because emptying it does not record
  // the current version. Only the seal of the earlier build is kept.
  EXPECT_EQ(health.count, 0u);
  EXPECT_EQ(health.integrity_seal, "2026-01-01T00:00:00+00:00");
  EXPECT_TRUE(health.logic_version_stale);
  // The remembered file times must go together with the rows. If they stayed, a later scan could
  // take an unchanged file as up to date although its entry is gone.
  EXPECT_EQ(count_rows(f.index_dir() / "index.db", "SELECT COUNT(*) FROM file_index_stat"), 0);
}

TEST(CrystalIndexStore, ACorruptDatabaseIsDiscardedAndRebuilt) {
  Fixture f;
  write_file(f.index_dir() / "index.db", "this is text, not a database");
  // Standard output is captured around the open alone, because the printed notice is part of the
  // checked behaviour. The open itself still succeeds and leaves an empty, working index.
  testing::internal::CaptureStdout();
  auto store = CrystalIndexStore::open_or_create_at(f.vault(), f.index_dir());
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(store.ok()) << store.error();
  EXPECT_EQ(out,
            "[CrystalIndex] corrupted db discarded, rebuilding (free): Failed to set WAL mode: file "
            "is not a database\n");
  EXPECT_EQ(store.value()->count().value(), 0u);
}

TEST(CrystalIndexStore, APoisonedConnectionFailsEveryOperation) {
  Fixture f;
  auto store = f.open();
  // From here on the shared connection counts as broken by an earlier failure, and each operation
  // below must pass on that same message instead of touching the data.
  store->poison_connection_for_test();
  const std::string poisoned = "Mutex poisoned: poisoned lock: another task failed inside";
  EXPECT_EQ(store->count().error(), poisoned);
  EXPECT_EQ(store->upsert(entry_at(f.vault() + "/a.md")).error(), poisoned);
  EXPECT_EQ(store->query_by_filters(CrystalQuery{}).error(), poisoned);
  EXPECT_EQ(store->health().error(), poisoned);
  // This call has no overall error. It returns one result for each path asked, so the failure
  // appears inside the single element.
  const auto each = store->get_each({f.vault() + "/a.md"});
  ASSERT_EQ(each.size(), 1u);
  EXPECT_EQ(each[0].error(), poisoned);
  // The empty-input shortcut answers before the lock is taken.
  EXPECT_TRUE(store->query_by_terms({""}, 10).ok());
}

// ---- Refresh ----

TEST(CrystalBuild, IndexesCrystalsAndSkipsTheRest) {
  Fixture f;
  write_file(f.note("QUORVANTIS/crystals/a.md"), crystal_note("title: A\ndomain: [ai]\n"));
  write_file(f.note("notes/plain.md"), "# not a crystal\n");
  write_file(f.note("notes/nan.md"), crystal_note("confidence: .nan\n"));
  write_file(f.note("notes/inf.md"), crystal_note("confidence: .inf\n"));
  write_file(f.note("notes/b.md"), crystal_note("confidence: 0.9\n"));
  write_file(f.note(".hidden/c.md"), crystal_note());
  write_file(f.note("notes/.d.md"), crystal_note());
  write_file(f.note("notes/e.txt"), crystal_note());
  auto store = f.open();
  auto report = store->build_index();
  ASSERT_TRUE(report.ok()) << report.error();
  // A confidence that is not finite no longer fails the whole build: the note is skipped.
  EXPECT_EQ(report.value().indexed, 2u);
  // Five files count: `a`, `plain`, `nan`, `inf` and `b`. `a` and `b` are indexed, and the other
  // three are skipped. The note in the hidden folder, the dot file and the `.txt` file are not
  // counted at all, not even as skipped.
  EXPECT_EQ(report.value().skipped, 3u);
  EXPECT_EQ(report.value().total_files, 5u);
  auto health = store->health().value();
  EXPECT_EQ(health.count, 2u);
  ASSERT_TRUE(health.integrity_seal.has_value());
  // The seal is a timestamp that ends in a numeric UTC offset, six characters long, and not in
  // `Z`.
  EXPECT_EQ(health.integrity_seal->substr(health.integrity_seal->size() - 6), "+00:00");
  EXPECT_FALSE(health.logic_version_stale);

  // The single-note refresh keeps its stated error for the same note.
  auto nan = store->upsert_path(f.note("notes/nan.md").string());
  ASSERT_FALSE(nan.ok());
  EXPECT_EQ(nan.error(), "upsert failed: NOT NULL constraint failed: crystal_index.confidence");
}

TEST(CrystalBuild, AnEmptyVaultStillSealsTheIndex) {
  Fixture f;
  auto store = f.open();
  auto report = store->build_index();
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report.value().indexed + report.value().skipped + report.value().total_files, 0u);
  // Finding no files is still a completed build, so the seal and the logic version are written and
  // the index does not stay stale.
  EXPECT_TRUE(store->read_integrity_seal().value().has_value());
  EXPECT_FALSE(store->logic_version_stale().value());
}

TEST(CrystalBuild, WalksLinkedFoldersOnceAndNeverIntoPrivateTargets) {
  Fixture f;
  write_file(f.note("real/a.md"), crystal_note());
  write_file(f.note("Private/s.md"), crystal_note());
  // The marker file is what makes this folder private here; no list of roots is configured in this
  // test.
  write_file(f.note("Private/.sanctum"), "{}");
  fs::create_directory_symlink(f.note("Private"), f.note("public_link"));
  // Points back at the vault itself, so a walk that did not remember visited folders would never
  // end.
  fs::create_directory_symlink(f.note(""), f.note("real/loop"));
  auto store = f.open();
  auto report = store->build_index();
  ASSERT_TRUE(report.ok());
  // The two entries are `real/a.md` and `Private/s.md`, each under its own path. Neither the loop
  // nor the second way into the private folder adds another copy.
  EXPECT_EQ(report.value().indexed, 2u);
  EXPECT_FALSE(store->get(f.note("public_link/s.md").string()).value().has_value());
}

// The returned flag tells whether an entry was written, not whether the index changed at all.
TEST(UpsertPath, WritesOnlyRealChanges) {
  Fixture f;
  const std::string a = f.note("a.md").string();
  write_file(a, crystal_note("title: one\n"));
  auto store = f.open();
  EXPECT_TRUE(store->upsert_path(a).value());
  EXPECT_FALSE(store->upsert_path(a).value());  // unchanged: only the stat row catches up
  write_file(a, crystal_note("title: two\n"));
  EXPECT_TRUE(store->upsert_path(a).value());
  EXPECT_EQ(store->get(a).value()->title, "two");
  // The note has lost its type, so its entry is removed, yet the call answers false. A caller that
  // needs to notice removals cannot rely on the flag alone.
  write_file(a, "---\ntitle: no type any more\n---\n");
  EXPECT_FALSE(store->upsert_path(a).value());
  EXPECT_FALSE(store->get(a).value().has_value());
  EXPECT_EQ(count_rows(f.index_dir() / "index.db", "SELECT COUNT(*) FROM file_index_stat"), 0);
}

TEST(PlanScan, StatFirstWithOptionalContentCheck) {
  Fixture f;
  const std::string same = f.note("same.md").string();
  const std::string touched = f.note("touched.md").string();
  const std::string sneaky = f.note("sneaky.md").string();
  const std::string gone = f.note("gone.md").string();
  const std::string gone_unasked = f.note("gone_unasked.md").string();
  const std::string plain = f.note("plain.md").string();
  // All five start with the same contents and the same time, so any difference in the plans comes
  // from the edits made after the build.
  for (const auto& path : {same, touched, sneaky, gone, gone_unasked}) {
    write_file(path, crystal_note("title: v1\n"));
    set_mtime(path, 1'700'000'000);
  }
  // The build skips this note, and both plans below still list it as work: no record is kept that
  // would let a later scan pass over a file that is not a crystal.
  write_file(plain, "no front matter");
  auto store = f.open();
  ASSERT_TRUE(store->build_index().ok());

  set_mtime(touched, 1'700'000'100);
  // `v1` and `v2` have the same length, and the time is put back on the next line. Size and time
  // therefore match the recorded ones, and only reading the contents can show the change.
  write_file(sneaky, crystal_note("title: v2\n"));  // same length, same time below
  set_mtime(sneaky, 1'700'000'000);
  fs::remove(gone);
  fs::remove(gone_unasked);

  const std::vector<std::string> request = {plain, touched, same, sneaky, gone};
  auto plain_plan = store->plan_changed_with_content_verify(request, false);
  ASSERT_TRUE(plain_plan.ok()) << plain_plan.error();
  // `plain` has no record and `touched` has a new time, so both need work, in the order requested.
  // `same` and `sneaky` match their recorded stat and make up the two skipped; `gone` is the one
  // missing.
  EXPECT_EQ(plain_plan.value().needs_work, (std::vector<std::string>{plain, touched}));
  // Stale paths come from the indexed entries, not from the request, so `gone_unasked` is listed
  // although nobody asked about it.
  EXPECT_EQ(plain_plan.value().stale_paths, (std::vector<std::string>{gone, gone_unasked}));
  EXPECT_EQ(plain_plan.value().stat_skipped, 2u);
  EXPECT_EQ(plain_plan.value().missing, 1u);

  auto verified = store->plan_changed_with_content_verify(request, true);
  ASSERT_TRUE(verified.ok());
  // With the content check, `sneaky` moves from skipped to needing work, and the skipped count
  // falls from 2 to 1. The cost is that files with a matching stat have to be read.
  EXPECT_EQ(verified.value().needs_work, (std::vector<std::string>{plain, touched, sneaky}));
  EXPECT_EQ(verified.value().stat_skipped, 1u);

  // An empty request still finds the deleted files, so it can serve as a pure search for stale
  // entries.
  auto empty = store->plan_changed_with_content_verify({}, false);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().needs_work.empty());
  EXPECT_EQ(empty.value().stale_paths, (std::vector<std::string>{gone, gone_unasked}));
  EXPECT_EQ(empty.value().stat_skipped + empty.value().missing, 0u);
}

// ---- Queries ----

struct QueryFixture : Fixture {
  // The base part is built first, so the temporary directory exists before this initializer runs.
  // On destruction the order is reversed and the store closes before its folder goes away.
  std::unique_ptr<CrystalIndexStore> store = open();
  // Applies the optional edit on top of the defaults of `entry_at` and returns the absolute path,
  // the form in which queries report entries.
  std::string add(const std::string& rel, std::function<void(CrystalIndexEntry&)> edit = {}) {
    CrystalIndexEntry entry = entry_at(vault() + "/" + rel);
    if (edit) edit(entry);
    EXPECT_TRUE(store->upsert(entry).ok());
    return entry.file_path;
  }
};

TEST(QueryByFilters, FiltersSortsAndPages) {
  QueryFixture f;
  const auto a = f.add("a.md", [](auto& e) {
    e.created_at = "2024-03-01";
    e.confidence = 0.9f;
    e.status = "raw";
    e.title = "beta";
  });
  const auto b = f.add("b.md", [](auto& e) {
    e.created_at = "2024-05-01";
    e.confidence = 0.5f;
    e.domain = {"ai"};
    e.title = "Alpha";
  });
  const auto c = f.add("c.md", [](auto& e) {
    e.created_at = "";
    e.confidence = 0.9f;
    e.crystal_type = "log";
    e.title = "gamma";
  });
  const auto d = f.add("d.md", [](auto& e) {
    e.created_at = "2024-05-01";
    e.confidence = 0.2f;
    e.domain = {"ml"};
  });

  const auto run = [&](CrystalQuery q) {
    auto rows = f.store->query_by_filters(q);
    EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : rows.error());
    return paths_of(rows.value());
  };
  // With no sort given, the newest come first. `b` and `d` share a date and come out in that
  // order, and `c`, which has no date, is last.
  EXPECT_EQ(run({}), (std::vector<std::string>{b, d, a, c}));
  CrystalQuery empty_status;
  // A list that is set but empty means no restriction. It must not be read as a filter that
  // nothing can match.
  empty_status.status = std::vector<std::string>{};
  EXPECT_EQ(run(empty_status), run({}));
  CrystalQuery by_conf;
  by_conf.sort = "conf_desc";
  // `a` and `c` tie at 0.9, and the dated `a` precedes the undated `c`.
  EXPECT_EQ(run(by_conf), (std::vector<std::string>{a, c, b, d}));
  CrystalQuery by_title;
  by_title.sort = "title_asc";
  // `d` has no title, and the empty string sorts before the others.
  EXPECT_EQ(run(by_title), (std::vector<std::string>{d, b, a, c}));
  CrystalQuery filtered;
  filtered.domain = std::vector<std::string>{"ai", "ml"};
  filtered.confidence_min = 0.5f;
  // The listed domains are alternatives, so both `b` and `d` match them. The minimum of 0.5 then
  // drops `d` at 0.2 and keeps `b`, which lies exactly on it.
  EXPECT_EQ(run(filtered), (std::vector<std::string>{b}));
  CrystalQuery inclusive;
  inclusive.confidence_min = 0.2f;
  inclusive.confidence_max = 0.5f;
  // Both ends of the range are included: `d` sits on the lower bound and `b` on the upper.
  EXPECT_EQ(run(inclusive), (std::vector<std::string>{b, d}));
  CrystalQuery after;
  // Dates are compared as text, so a bare year and month works as a bound: `2024-05-01` sorts
  // after `2024-04`, and `2024-03-01` before it.
  after.created_after = "2024-04";
  EXPECT_EQ(run(after), (std::vector<std::string>{b, d}));
  CrystalQuery before;
  before.created_before = "2024-04";
  // `c` has no date, and the empty string sorts before any bound, so undated notes pass this
  // filter although they fail the one above.
  EXPECT_EQ(run(before), (std::vector<std::string>{a, c}));
  CrystalQuery typed;
  typed.crystal_type = std::vector<std::string>{"log"};
  typed.status = std::vector<std::string>{"active"};
  // Different filters must all hold. `c` is the only `log` entry, and it still has the default
  // status `active`.
  EXPECT_EQ(run(typed), (std::vector<std::string>{c}));
  CrystalQuery page;
  page.limit = 2;
  page.offset = 1;
  // The full order is `b`, `d`, `a`, `c`. Skipping one and taking two leaves `d` and `a`.
  EXPECT_EQ(run(page), (std::vector<std::string>{d, a}));
  // A limit of zero returns nothing; it does not mean unlimited.
  page.limit = 0;
  EXPECT_TRUE(run(page).empty());
  page.limit = 9000;
  page.offset = 10;
  EXPECT_TRUE(run(page).empty());

  // Sort names are matched exactly. An empty name is refused as well, unlike a sort that was never
  // set, which takes the default order.
  CrystalQuery upper;
  upper.sort = "CONF_DESC";
  EXPECT_EQ(f.store->query_by_filters(upper).error(), "unsupported crystal query sort: CONF_DESC");
  upper.sort = "";
  EXPECT_EQ(f.store->query_by_filters(upper).error(), "unsupported crystal query sort: ");
}

TEST(QueryByTerms, LiteralPatternsAndTitleMatchesFirst) {
  QueryFixture f;
  const auto percent = f.add("p.md", [](auto& e) { e.title = "Up 50% today"; });
  f.add("q.md", [](auto& e) { e.title = "Up 500 today"; });
  f.add("r.md", [](auto& e) { e.title = "axb"; });
  const auto by_domain = f.add("0-first-key.md", [](auto& e) { e.domain = {"Research"}; });
  const auto by_title = f.add("z.md", [](auto& e) { e.title = "research log"; });
  const auto by_name = f.add("Research-notes.md");

  // `%` and `_` are wildcards in SQL LIKE, so search terms have to be escaped. Otherwise `50%`
  // would also find `Up 500 today`, and `a_b` would find `axb`.
  EXPECT_EQ(paths_of(f.store->query_by_terms({"50%"}, 10).value()), (std::vector<std::string>{percent}));
  EXPECT_TRUE(f.store->query_by_terms({"a_b"}, 10).value().empty());
  // Case is ignored. A match in the file name or title ranks before one in a domain, so
  // `0-first-key.md` comes last although its key sorts first.
  EXPECT_EQ(paths_of(f.store->query_by_terms({"RESEARCH"}, 10).value()),
            (std::vector<std::string>{by_name, by_title, by_domain}));
  EXPECT_TRUE(f.store->query_by_terms({"research"}, 0).value().empty());
  // Empty terms are discarded. With none left the answer is empty, where an empty pattern would
  // have matched every entry.
  EXPECT_TRUE(f.store->query_by_terms({"", ""}, 10).value().empty());
}

TEST(QueryByTerms, CapsAtOneHundred) {
  QueryFixture f;
  // 120 rows exceed the cap and the request asks for 250, so the 100 returned can only come from
  // the cap.
  for (int row = 0; row < 120; ++row) f.add("n" + std::to_string(row) + ".md", [](auto& e) { e.title = "same"; });
  EXPECT_EQ(f.store->query_by_terms({"same"}, 250).value().size(), 100u);
}

TEST(QueryAdjacency, ForwardAndReverseNeighbours) {
  QueryFixture f;
  const auto hub = f.add("hub.md", [](auto& e) { e.connections = {"A", "A", "missing", "hub", "[[A]]"}; });
  // The bare token `A` finds this note by its file name without the extension, whatever folder it
  // lies in.
  const auto a = f.add("notes/A.md", [](auto& e) { e.title = "The A"; });
  const auto fan = f.add("fan.md", [](auto& e) {
    e.connections = {"hub"};
    e.title = "Fan";
  });

  auto adjacency = f.store->query_adjacency(hub);
  ASSERT_TRUE(adjacency.ok()) << adjacency.error();
  EXPECT_EQ(adjacency.value().basename, "hub");
  // A twice (not deduplicated), then unresolved tokens: "hub" names only the note itself, which
  // is never listed, and a bracketed name does not resolve.
  ASSERT_EQ(adjacency.value().forward.size(), 5u);
  EXPECT_EQ(adjacency.value().forward[0].file_path, a);
  EXPECT_EQ(adjacency.value().forward[1].file_path, a);
  EXPECT_EQ(adjacency.value().forward[1].title, "The A");
  EXPECT_FALSE(adjacency.value().forward[2].file_path.has_value());
  EXPECT_EQ(adjacency.value().forward[3].token, "hub");
  EXPECT_FALSE(adjacency.value().forward[3].file_path.has_value());
  EXPECT_EQ(adjacency.value().forward[4].token, "[[A]]");
  EXPECT_FALSE(adjacency.value().forward[4].file_path.has_value());
  // The hub also lists `hub` among its own connections, but a note is not its own neighbour, so
  // only `fan` points here.
  ASSERT_EQ(adjacency.value().reverse.size(), 1u);
  EXPECT_EQ(adjacency.value().reverse[0].file_path, fan);
  EXPECT_EQ(adjacency.value().reverse[0].token, "hub");
  // An unresolved neighbour is written with explicit nulls and is not left out, so readers can
  // still show the token.
  EXPECT_EQ(common::json::dump(crystal_index::adjacency_json(adjacency.value()))
                    .value()
                    .find("{\"token\":\"missing\",\"file_path\":null,\"title\":null}") != std::string::npos,
            true);

  // A note that is not indexed still shows who points at its stem (here both notes do).
  auto unindexed = f.store->query_adjacency(f.vault() + "/elsewhere/hub.md");
  ASSERT_TRUE(unindexed.ok());
  EXPECT_TRUE(unindexed.value().forward.empty());
  ASSERT_EQ(unindexed.value().reverse.size(), 2u);
  // The path asked for shares the stem `hub` but is another note. The indexed hub's own `hub`
  // token is therefore no longer a self-reference, and it appears beside `fan`.
  EXPECT_EQ(unindexed.value().reverse[0].file_path, fan);
  EXPECT_EQ(unindexed.value().reverse[1].file_path, hub);
}

TEST(CrystalLookups, OriginAssetGetAndDamagedJson) {
  QueryFixture f;
  const auto d1 = f.add("d1.md", [](auto& e) {
    e.origin_source = "notes/source";
    e.original_file = "media/a.png";
  });
  const auto d2 = f.add("d0.md", [](auto& e) { e.origin_source = "notes/source"; });
  // `d0.md` was added second but is listed first, so the result follows the key and not the order
  // of insertion.
  EXPECT_EQ(paths_of(f.store->query_by_origin("notes/source").value()), (std::vector<std::string>{d2, d1}));
  EXPECT_TRUE(f.store->query_by_origin("").value().empty());
  EXPECT_EQ(paths_of(f.store->query_by_original_file("media/a.png").value()), (std::vector<std::string>{d1}));
  EXPECT_FALSE(f.store->get(f.vault() + "/nope.md").value().has_value());

  auto db = common::sqlite::Database::open(f.index_dir() / "index.db", common::sqlite::OpenMode::read_write, 1000);
  ASSERT_TRUE(db.value()
                  .exec("UPDATE crystal_index SET domain_json = 'not json', "
                        "lineage_parents_json = '[1,2]' WHERE file_path = 'd1.md'")
                  .ok());
  // Unreadable JSON, or a list whose items are not text, becomes an empty list, and the rest of
  // the entry stays usable. A column of the wrong storage type, tested below, makes the read fail
  // instead.
  auto damaged = f.store->get(d1).value();
  ASSERT_TRUE(damaged.has_value());
  EXPECT_TRUE(damaged->domain.empty());
  EXPECT_TRUE(damaged->lineage_parents.empty());
  // NOT NULL keeps NULLs out; a blob is what a damaged database can still hold.
  ASSERT_TRUE(db.value().exec("UPDATE crystal_index SET title = x'00' WHERE file_path = 'd1.md'").ok());
  auto broken = f.store->get(d1);
  ASSERT_FALSE(broken.ok());
  // The message names both the position and the name of the column, so a change in the order of
  // the selected columns shows up here.
  EXPECT_EQ(broken.error(), "get failed: Invalid column type Blob at index: 7, name: title");

  // Many paths at once answer what `get` answers for each; a row that fails leaves the paths
  // after it readable.
  const std::vector<std::string> asked = {d2, f.vault() + "/nope.md", d1, d2};
  const auto each = f.store->get_each(asked);
  ASSERT_EQ(each.size(), asked.size());
  for (std::size_t path_idx = 0; path_idx < asked.size(); ++path_idx) {
    const auto one = f.store->get(asked[path_idx]);
    // Must be fatal, because the lines below read the error or the value according to this
    // outcome.
    ASSERT_EQ(each[path_idx].ok(), one.ok()) << asked[path_idx];
    if (!one.ok()) {
      EXPECT_EQ(each[path_idx].error(), one.error());
      continue;
    }
    ASSERT_EQ(each[path_idx].value().has_value(), one.value().has_value()) << asked[path_idx];
    if (one.value()) {
      // Comparing the JSON text covers all serialized fields at once.
      EXPECT_EQ(crystal_index::entry_json(*each[path_idx].value()).dump(),
                crystal_index::entry_json(*one.value()).dump());
    }
  }
  // The loop only shows that both calls agree. These checks make sure that it really met an entry
  // that was found and one that failed.
  EXPECT_TRUE(each[0].ok() && each[0].value().has_value());
  EXPECT_FALSE(each[2].ok());
}

// ---- Summaries and the private-folder filter ----

sanctum::SanctumPathFilter filter_for(const std::string& vault, std::vector<std::string> roots) {
  // The state object is local and ends with this call, so the returned filter has to work without
  // it.
  sanctum::CfpSanctumState state;
  state.replace(vault, roots);
  return state.filter_for_vault(vault).value();
}

TEST(Summaries, CountVisibleRowsOnly) {
  QueryFixture f;
  f.add("a.md", [](auto& e) {
    e.created_at = "2026-03-04T23:59:00";
    e.domain = {"zeta", "Alpha"};
  });
  f.add("b.md", [](auto& e) {
    e.created_at = "2026-03-05T00:00:00";
    e.domain = {"Alpha", "beta", "design"};
  });
  f.add("c.md", [](auto& e) { e.domain = {"Alpha", "beta", "Design"}; });
  f.add("Private/s.md", [](auto& e) {
    e.created_at = "2026-03-04";
    e.domain = {"secret", "Alpha"};
  });
  const auto filter = filter_for(f.vault(), {f.vault() + "/Private"});

  auto stats = f.store->stats_filtered("2026-03-04", filter);
  ASSERT_TRUE(stats.ok());
  // Four entries are stored, but the one below `Private` is left out of each figure that follows.
  EXPECT_EQ(stats.value().total, 3u);
  // The day is taken from the start of the date text. 23:59 on the fourth counts, midnight on the
  // fifth does not, `c` has no date, and the entry dated the fourth in `Private` is hidden.
  EXPECT_EQ(stats.value().today, 1u);
  // Names are told apart by case: `zeta`, `Alpha`, `beta`, `design` and `Design` make five.
  // `secret` occurs only in the private entry and is not counted.
  EXPECT_EQ(stats.value().domains, 5u);
  // An empty day matches every visible entry, including the one without a date.
  EXPECT_EQ(f.store->stats_filtered("", filter).value().today, 3u);

  auto summary = f.store->domain_summary_filtered(filter);
  ASSERT_TRUE(summary.ok());
  // Sorted by count, highest first, then by name, with `Design` and `design` kept apart. `Alpha`
  // reaches 3 and not 4, because the private entry also carries it.
  EXPECT_EQ(summary.value(),
            (crystal_index::DomainSummary{{"Alpha", 3}, {"beta", 2}, {"Design", 1}, {"design", 1}, {"zeta", 1}}));
  EXPECT_EQ(common::json::dump(crystal_index::domain_summary_json({{"Alpha", 3}})).value(), "[[\"Alpha\",3]]");

  auto empty = Fixture().open();
  EXPECT_EQ(empty->stats_filtered("", filter).value().total, 0u);
  EXPECT_TRUE(empty->domain_summary_filtered(filter).value().empty());
}

TEST(QueryByFiltersPublic, PrivateRowsDoNotCountTowardsThePage) {
  QueryFixture f;
  std::vector<std::string> public_rows;
  for (int row = 0; row < 6; ++row) {
    // Newest first: rows 0..5 get descending dates, every other one private.
    const std::string rel = (row % 2 == 0 ? "Private/p" : "pub") + std::to_string(row) + ".md";
    // Row 0 gets 2024-01-09 and row 5 gets 2024-01-04, so private and public entries alternate in
    // date order and the public ones are rows 1, 3 and 5.
    const auto path = f.add(rel, [&](auto& e) { e.created_at = "2024-01-0" + std::to_string(9 - row); });
    if (row % 2 == 1) public_rows.push_back(path);
  }
  const auto filter = filter_for(f.vault(), {f.vault() + "/Private"});
  CrystalQuery page;
  page.limit = 2;
  auto first = f.store->query_by_filters_public(page, filter);
  ASSERT_TRUE(first.ok());
  // The page holds rows 1 and 3. If the limit were applied before the filter, it would take rows 0
  // and 1 and return only one entry.
  EXPECT_EQ(paths_of(first.value()), (std::vector<std::string>{public_rows[0], public_rows[1]}));
  // The offset counts public entries as well: skipping two passes over rows 1 and 3 and leaves row
  // 5.
  page.offset = 2;
  EXPECT_EQ(paths_of(f.store->query_by_filters_public(page, filter).value()),
            (std::vector<std::string>{public_rows[2]}));
  page.offset = 3;
  EXPECT_TRUE(f.store->query_by_filters_public(page, filter).value().empty());
}

// ---- Service and module functions ----

TEST(CrystalIndexState, StatusWords) {
  crystal_index::CrystalIndexState state;
  EXPECT_EQ(state.settings_redacted_status(), "not-open");
  Fixture f;
  {
    // Installing and reaching the store both need the guard as proof that the lock is held. Each
    // guard lives in its own block, so it is released before the status is asked for.
    const auto guard = state.lock();
    state.install_locked(guard, f.open());
  }
  EXPECT_EQ(state.settings_redacted_status(), "ready");
  {
    const auto guard = state.lock();
    state.store_locked(guard)->poison_connection_for_test();
  }
  // `corrupt` means that a store is installed but its connection is poisoned. Poisoning the state
  // object itself gives `unavailable` instead.
  EXPECT_EQ(state.settings_redacted_status(), "corrupt");
  state.poison_for_test();
  EXPECT_EQ(state.settings_redacted_status(), "unavailable");
}

TEST(CrystalQueryCommands, RefuseWithoutStoreOrRootsAndHidePrivateRows) {
  crystal_index::CrystalIndexState state;
  sanctum::CfpSanctumState sanctum;
  // Neither the store nor the roots are set up yet, and the missing store is reported first.
  EXPECT_EQ(crystal_index::crystal_index_query(state, sanctum, {}).error(), "Crystal index not opened");
  // An empty origin does not get round the store check, although it gives an empty list once a
  // store is open.
  EXPECT_EQ(crystal_index::crystal_index_by_origin(state, sanctum, "").error(), "Crystal index not opened");
  EXPECT_EQ(crystal_index::crystal_index_by_origins(state, sanctum, {"src"}).error(), "Crystal index not opened");
  EXPECT_EQ(crystal_index::crystal_index_build(state).error(),
            "Crystal index not opened \xE2\x80\x94 call crystal_index_open_vault first");
  EXPECT_EQ(crystal_index::crystal_index_plan_scan(state, {}, std::nullopt).error(), "Crystal index not opened");

  QueryFixture f;
  const auto pub = f.add("pub.md", [](auto& e) {
    e.connections = {"secret", "nowhere"};
    e.origin_source = "src";
  });
  f.add("Private/secret.md", [](auto& e) {
    e.origin_source = "src";
    e.connections = {"pub"};
  });
  {
    const auto guard = state.lock();
    // Ownership moves into the state and `f.store` is null from here on, so later steps go through
    // the command functions. `f` must stay alive, because its directory holds the database.
    state.install_locked(guard, std::move(f.store));
  }
  // Without known roots the command refuses to answer, since it could not tell which entries are
  // private.
  EXPECT_EQ(crystal_index::crystal_index_stats(state, sanctum, "").error(),
            "ZIR Odirodo roots are not initialized; refusing recall");
  // Roots set for another vault are refused even though the list is empty. Accepting them would
  // mean treating this vault as having no private folders.
  sanctum.replace("/other/vault", {});
  EXPECT_EQ(crystal_index::crystal_index_domain_summary(state, sanctum).error(),
            "ZIR Odirodo roots belong to /other/vault, not " + f.vault() + "; refusing cross-vault recall");
  sanctum.replace(f.vault(), {f.vault() + "/Private"});

  EXPECT_EQ(paths_of(crystal_index::crystal_index_query(state, sanctum, {}).value()),
            (std::vector<std::string>{pub}));
  EXPECT_EQ(paths_of(crystal_index::crystal_index_by_origin(state, sanctum, "src").value()),
            (std::vector<std::string>{pub}));
  EXPECT_TRUE(crystal_index::crystal_index_by_origin(state, sanctum, "").value().empty());
  const auto batch = crystal_index::crystal_index_by_origins(state, sanctum, {"src", "", "src"}).value();
  // There is one result list for each origin asked, in the same order, with empty and repeated
  // ones included. Callers can match answers to questions by position.
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(paths_of(batch[0]), (std::vector<std::string>{pub}));
  EXPECT_TRUE(batch[1].empty());
  EXPECT_EQ(paths_of(batch[2]), (std::vector<std::string>{pub}));
  // One origin above the limit fails the whole call; the list is not cut down to the allowed size.
  EXPECT_EQ(crystal_index::crystal_index_by_origins(
                state, sanctum, std::vector<std::string>(crystal_index::max_origin_batch + 1, "src"))
                .error(),
            "at most 4096 origins per lookup");
  auto adjacency = crystal_index::crystal_index_adjacency(state, sanctum, pub).value();
  ASSERT_EQ(adjacency.forward.size(), 1u);  // the private neighbour is gone, the unresolved stays
  EXPECT_EQ(adjacency.forward[0].token, "nowhere");
  // The private note does point at `pub`, so an empty list shows that the filter covers incoming
  // links as well as outgoing ones.
  EXPECT_TRUE(adjacency.reverse.empty());
  EXPECT_EQ(crystal_index::crystal_index_stats(state, sanctum, "").value().total, 1u);
}

TEST(DecodeCrystalQuery, Cases) {
  // The messages are compared in full. In the last case the repeated `x` passes because unknown
  // fields are ignored, while the repeated `sort` is an error. For that, the parsed JSON has to
  // keep repeated keys and not merge them.
  const std::pair<const char*, std::string> errors[] = {
      {"\"text\"", "invalid type: string \"text\", expected struct CrystalQuery"},
      {"null", "invalid type: null, expected struct CrystalQuery"},
      {"{\"limit\": -1}", "invalid value: integer `-1`, expected u32"},
      {"{\"limit\": \"5\"}", "invalid type: string \"5\", expected u32"},
      {"{\"status\": \"raw\"}", "invalid type: string \"raw\", expected a sequence"},
      {"{\"x\": 1, \"x\": 2, \"sort\": \"a\", \"sort\": \"b\"}", "duplicate field `sort`"},
  };
  for (const auto& [json, error] : errors) {
    SCOPED_TRACE(json);
    auto decoded = crystal_index::decode_crystal_query(common::json::parse(json).value());
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), error);
  }
  auto decoded = crystal_index::decode_crystal_query(
      common::json::parse("{\"status\": null, \"confidence_min\": 1, \"other\": 3, \"offset\": 7}").value());
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  // An explicit null counts as not set. The same input shows that an integer is accepted for a
  // float field and that the unknown `other` is ignored.
  EXPECT_FALSE(decoded.value().status.has_value());
  EXPECT_EQ(decoded.value().confidence_min, 1.0f);
  EXPECT_EQ(decoded.value().offset, 7u);
}

}  // namespace
