/*
 * Exercises the embedding store and the service around it against real SQLite files in a temporary
 * folder. StoreTest opens stores there, and its helpers use a second connection to plant rows,
 * damage data or read back what was written; SearchTest adds a store that is open from the start.
 * Tests that reopen a database first let the previous store go out of scope, because migration and
 * re-anchoring happen during an open. The last tests go through EmbeddingState, whose lock must be
 * released before a command is called, since commands take it themselves.
 */
#include "embeddings/embedding_local.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/ids.hpp"
#include "common/sha256.hpp"
#include "embeddings/embedding_cosine.hpp"
#include "embeddings/embedding_records.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace embedding_local;
using common::sqlite::Database;
using common::sqlite::OpenMode;
using test_support::read_file;
using test_support::write_file;

using embedding_test::record_of;

// The token count of 42 is there to be recognised: the chunk test checks that it is repeated on
// the row of each chunk.
ChunkedUpsertBase base_of(std::string path, std::string hash) {
  ChunkedUpsertBase base;
  base.file_path = std::move(path);
  base.content_hash = std::move(hash);
  base.model_id = "model-a";
  base.vault_namespace = "master";
  base.embedded_at = "t";
  base.token_count = 42;
  base.media_type = "pdf";
  return base;
}

// Without a page the chunk carries no position, so its chunk_page is stored as NULL.
ChunkVector chunk_of(std::vector<float> vector, std::optional<std::uint32_t> page = std::nullopt) {
  ChunkVector chunk;
  chunk.vector = std::move(vector);
  chunk.chunk_page = page;
  return chunk;
}

// A connection of its own beside the store's. The create mode matters to tests that plant a
// database before the first open; it also means that asking about a missing file makes an empty
// one.
Database raw(const fs::path& db) { return Database::open(db, OpenMode::read_write_create, 5000).value(); }

// Accepts several statements in one string and closes its connection on return. The ASSERT leaves
// only this helper, so a calling test goes on after a failure.
void exec(const fs::path& db, const std::string& sql) {
  auto conn = raw(db);
  auto ran = conn.exec(sql);
  ASSERT_TRUE(ran.ok()) << ran.error();
}

// Every row of a query, its `columns` columns joined by "|", NULL written "NULL".
std::vector<std::string> rows(const fs::path& db, const std::string& sql, int columns) {
  // `columns` must match the select list. Numbers come back as SQLite's text form, so expectations
  // can be written as "0|1|42".
  auto conn = raw(db);
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << (stmt.ok() ? "" : stmt.error());
  std::vector<std::string> out;
  if (!stmt.ok()) return out;
  while (stmt.value().step().value() == common::sqlite::StepResult::row) {
    std::string line;
    for (int col = 0; col < columns; ++col) {
      if (col > 0) line += "|";
      line += stmt.value().is_null(col) ? "NULL" : stmt.value().column_text(col);
    }
    out.push_back(line);
  }
  return out;
}

// Keeps order and duplicates, so that a comparison checks the ranking and repeated groups too.
std::vector<std::string> paths_of(const std::vector<VectorHit>& hits) {
  std::vector<std::string> out;
  for (const auto& hit : hits) out.push_back(hit.file_path);
  return out;
}

std::string sha256_of(std::string_view text) {
  common::sha256::Hasher hasher;
  hasher.update(text);
  return hasher.finish_hex();
}

// Each test has its own temporary root. The store's folder is not created here, so the first open
// must make it.
class StoreTest : public testing::Test {
 protected:
  fs::path dir() const { return root_ / "data/vaults/id/embeddings"; }
  fs::path db() const { return dir() / "index.db"; }

  // Returns null after a reported failure. The store stays open as long as the caller holds the
  // pointer; a bare `open();` opens and closes it at once.
  std::unique_ptr<EmbeddingStore> open(const std::string& vault = "/v") {
    auto store = EmbeddingStore::open_or_create_local(vault, dir());
    EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error());
    return store.ok() ? std::move(store).value() : nullptr;
  }
  // If the open succeeds against expectation, the word "opened" makes the failed comparison
  // readable, and the store is closed again on return.
  std::string open_error(const std::string& vault = "/v") {
    auto store = EmbeddingStore::open_or_create_local(vault, dir());
    return store.ok() ? "opened" : store.error();
  }
  // Writes through the normal upsert, so rows of the same path are replaced, and a record whose
  // hash is already stored changes nothing.
  void put(EmbeddingStore& store, const VectorRecord& record) {
    auto written = upsert(store, record, false);
    ASSERT_TRUE(written.ok()) << written.error();
  }

  test_support::TempDir root_;
};

// ---- opening ----

TEST_F(StoreTest, NewVaultGetsAnEmptyDatabase) {
  // A null store would crash the lines below, hence the ASSERT that follows an open wherever the
  // pointer is needed.
  auto store = open();
  ASSERT_NE(store, nullptr);
  auto report = health(*store);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report.value().vault_path, "/v");
  EXPECT_EQ(report.value().db_path, db().string());
  EXPECT_EQ(report.value().record_count, 0u);
  EXPECT_EQ(report.value().chunk_row_count, 0u);
  EXPECT_TRUE(report.value().model_ids.empty());
  EXPECT_FALSE(report.value().integrity_seal.has_value());
  EXPECT_EQ(rows(db(), "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", 1),
            (std::vector<std::string>{"file_index_stat", "meta", "vector_records"}));
  // The store id differs per database, so it is left out here and checked for its form below. The
  // paging flag is set from the start: a new database has no old PDF rows to clear.
  EXPECT_EQ(rows(db(), "SELECT key, value FROM meta WHERE key <> 'vector_store_id' ORDER BY key", 2),
            (std::vector<std::string>{"pdf_paged_migration_v1|1", "vector_generation|0"}));
  const auto store_id = rows(db(), "SELECT value FROM meta WHERE key = 'vector_store_id'", 1);
  ASSERT_EQ(store_id.size(), 1u);
  EXPECT_TRUE(common::ids::parse_uuid(store_id[0]).has_value()) << store_id[0];
  EXPECT_EQ(rows(db(), "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name", 1),
            (std::vector<std::string>{"vector_records_stamp_delete", "vector_records_stamp_insert",
                                      "vector_records_stamp_update"}));
  // The WAL mode is recorded in the database file, so a separate connection sees it too.
  EXPECT_EQ(rows(db(), "PRAGMA journal_mode", 1), (std::vector<std::string>{"wal"}));
}

TEST_F(StoreTest, DatabaseFromBeforeChunkingKeepsEachFilesNewestRow) {
  fs::create_directories(dir());
  // The old table has no chunk columns and no key, so a.md can stand in it twice. Both rows have
  // the same embedded_at, so the time cannot tell which is newer; the row inserted last is the one
  // kept.
  exec(db(),
       "CREATE TABLE vector_records (file_path TEXT NOT NULL, content_hash TEXT NOT NULL,"
       " vector_blob BLOB NOT NULL, vector_dim INTEGER NOT NULL, model_id TEXT NOT NULL,"
       " vault_namespace TEXT NOT NULL DEFAULT 'master', embedded_at TEXT NOT NULL,"
       " token_count INTEGER NOT NULL DEFAULT 0, media_type TEXT NOT NULL DEFAULT 'text',"
       " mime_type TEXT);"
       "INSERT INTO vector_records VALUES ('/v/a.md','old',x'0000803f',1,'m','master','t',1,'text',NULL);"
       "INSERT INTO vector_records VALUES ('/v/b.md','only',x'0000803f',1,'m','master','t',1,'text',NULL);"
       "INSERT INTO vector_records VALUES ('/v/a.md','new',x'00000040',1,'m','master','t',2,'text',NULL);");
  auto store = open();
  ASSERT_NE(store, nullptr);
  // A surviving row becomes chunk 0 without a page. For a.md that is the row with hash "new" and
  // token count 2.
  EXPECT_EQ(rows(db(),
                 "SELECT file_path, chunk_seq, content_hash, token_count, chunk_page"
                 " FROM vector_records ORDER BY file_path",
                 5),
            (std::vector<std::string>{"/v/a.md|0|new|2|NULL", "/v/b.md|0|only|1|NULL"}));
  // The migration records the version; the meta rows of a newly created database above contain no
  // such key.
  EXPECT_EQ(rows(db(), "SELECT value FROM meta WHERE key='schema_version'", 1), (std::vector<std::string>{"2"}));
  EXPECT_EQ(rows(db(),
                 "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%'"
                 " ORDER BY name",
                 1),
            (std::vector<std::string>{"idx_vector_model_id", "idx_vector_namespace"}));
}

TEST_F(StoreTest, WholeDocumentPdfVectorsGiveWayToPagesOnce) {
  {
    // The inner scope closes this store, so the next open runs the migration again on the finished
    // file.
    auto store = open();
    put(*store, record_of("/v/whole.pdf", "h1", {1}, "pdf"));
    // A page number is what tells a paged PDF row from a whole-document one.
    VectorRecord paged = record_of("/v/paged.pdf", "h2", {1}, "pdf");
    paged.chunk_page = 1;
    put(*store, paged);
    ASSERT_TRUE(record_stat(*store, "/v/whole.pdf", 1, 1, "h1").ok());
    ASSERT_TRUE(record_stat(*store, "/v/paged.pdf", 1, 1, "h2").ok());
  }
  // Without the flag the database looks as if the step had never run.
  exec(db(), "DELETE FROM meta WHERE key='pdf_paged_migration_v1'");
  open();
  // The whole-document row goes together with its stat row. If the stat row stayed, a plan would
  // skip the unchanged file and its pages would not be embedded.
  EXPECT_EQ(rows(db(), "SELECT file_path FROM vector_records", 1), (std::vector<std::string>{"/v/paged.pdf"}));
  EXPECT_EQ(rows(db(), "SELECT file_path FROM file_index_stat", 1), (std::vector<std::string>{"/v/paged.pdf"}));
  // With the flag set, a whole-document PDF written later stays.
  {
    auto store = open();
    put(*store, record_of("/v/later.pdf", "h3", {1}, "pdf"));
  }
  open();
  // paged.pdf and later.pdf: the second open found the flag and removed nothing.
  EXPECT_EQ(rows(db(), "SELECT COUNT(*) FROM vector_records", 1), (std::vector<std::string>{"2"}));
}

// One scenario: rows stored under some vault path, files present in the vault now, and the paths
// after an open.
struct ReanchorCase {
  const char* name;
  std::string vault;                                       // relative to the temporary root, may end in "/"
  std::vector<std::pair<std::string, std::string>> rows;   // (path, hash); "@" = temporary root
  std::vector<std::pair<std::string, std::string>> files;  // (path under the vault, content)
  std::vector<std::string> expected;                       // paths afterwards, sorted
};

// The content hash of a file holding "hello", so that a row with it can be recognised by reading
// candidate files.
std::string hash_hello = sha256_of("hello");

// An open moves rows whose path lies outside the vault. If the old path contains the vault's
// folder name, the part behind it is kept: /Users/a/Notes/x/y.md becomes Notes/x/y.md in this
// vault. Otherwise tails of the old path are tried as files in the vault and compared by hash, and
// the row moves only if exactly one fits.
TEST_F(StoreTest, ReanchoringMovesForeignRowsOntoThisVault) {
  // In the wildcard case "_" would match the X of aXb in an unescaped LIKE, and the row would
  // wrongly count as the vault's own and stay. The case-only row does count as its own, so it
  // stays although x.md would match by content.
  const ReanchorCase cases[] = {
      {"by name, no file read", "b/Notes", {{"/Users/a/Notes/x/y.md", "h"}}, {}, {"@/b/Notes/x/y.md"}},
      {"vault passed with a trailing slash",
       "b/Notes/",
       {{"/Users/a/Notes/x/y.md", "h"}},
       {},
       {"@/b/Notes/x/y.md"}},
      {"by content, the one candidate that exists",
       "q/New",
       {{"/p/Old/x.md", hash_hello}},
       {{"Old/x.md", "hello"}},
       {"@/q/New/Old/x.md"}},
      {"by content, no candidate matches",
       "q/New",
       {{"/p/Old/x.md", hash_hello}},
       {{"Old/x.md", "other"}},
       {"/p/Old/x.md"}},
      {"by content, two candidates match",
       "q/New",
       {{"/p/Old/x.md", hash_hello}},
       {{"Old/x.md", "hello"}, {"x.md", "hello"}},
       {"/p/Old/x.md"}},
      {"rows that disagree on the hash stay",
       "b/Notes",
       {{"/Users/a/Notes/x.md", "h1"}, {"/Users/a/Notes/x.md", "h2"}},
       {},
       {"/Users/a/Notes/x.md", "/Users/a/Notes/x.md"}},
      {"wildcards in the vault path match only themselves",
       "v/a_b",
       {{"@/v/aXb/x.md", hash_hello}},
       {{"x.md", "hello"}},
       {"@/v/a_b/x.md"}},
      {"a case-only difference counts as this vault's own",
       "v/a_b",
       {{"@/v/A_B/x.md", hash_hello}},
       {{"x.md", "hello"}},
       {"@/v/A_B/x.md"}},
  };
  const std::string base = root_.path().string();
  // The temporary root is known only at run time, so a leading "@" in the table stands for it.
  const auto expand = [&](std::string text) {
    if (!text.empty() && text[0] == '@') text = base + text.substr(1);
    return text;
  };
  for (const ReanchorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a database, so rows of the case before cannot move along.
    fs::remove_all(dir());
    // Joined as text and not as a path, so that a trailing slash in the table reaches the store
    // unchanged.
    const std::string vault = base + "/" + c.vault;
    // Removes the vault's top folder, "q" for "q/New". Otherwise a file left by an earlier case
    // could appear as a second candidate.
    fs::remove_all(base + "/" + c.vault.substr(0, c.vault.find('/')));
    fs::create_directories(vault);
    for (const auto& [rel, content] : c.files) write_file(fs::path(vault) / rel, content);
    {
      // The rows are planted after this open, so its own re-anchoring does not see them; the open
      // of the real vault below does.
      auto store = open("/elsewhere");
      ASSERT_NE(store, nullptr);
      // Holds the store's connection lock until the scope ends, after which the store is closed as
      // well.
      auto conn = store->lock_connection();
      // Two rows of one case may share a path, so each gets its own chunk number.
      std::int64_t seq = 0;
      for (const auto& [path, hash] : c.rows) {
        auto stmt = conn.value().db().prepare(
            "INSERT INTO vector_records (file_path, chunk_seq, content_hash, vector_blob,"
            " vector_dim, model_id, embedded_at) VALUES (?1, ?2, ?3, x'0000803f', 1, 'm', 't')");
        ASSERT_TRUE(stmt.value().bind_text(1, expand(path)).ok());
        ASSERT_TRUE(stmt.value().bind_int64(2, seq++).ok());
        ASSERT_TRUE(stmt.value().bind_text(3, hash).ok());
        ASSERT_TRUE(stmt.value().step().ok());
      }
    }
    ASSERT_NE(open(vault), nullptr);
    std::vector<std::string> expected;
    for (const auto& path : c.expected) expected.push_back(expand(path));
    // Reading with duplicates shows both rows of the case whose hashes disagree.
    EXPECT_EQ(rows(db(), "SELECT file_path FROM vector_records ORDER BY file_path", 1), expected);
  }
}

// Both old paths end in Notes/x.md, so they arrive at the same new key. The folder /mnt/Notes
// supplies only its name here.
TEST_F(StoreTest, ReanchoringMovesStatRowsAndLetsTheLaterCollisionWin) {
  {
    auto store = open("/elsewhere");
    put(*store, record_of("/Users/a/Notes/x.md", "h-first", {1}));
    put(*store, record_of("/Users/b/Notes/x.md", "h-second", {2}));
    // Only the first path has a stat row; it moves even though that path's vector loses to the
    // second.
    ASSERT_TRUE(record_stat(*store, "/Users/a/Notes/x.md", 5, 6, "h-first").ok());
  }
  testing::internal::CaptureStdout();
  auto store = open("/mnt/Notes");
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(rows(db(), "SELECT file_path, content_hash FROM vector_records", 2),
            (std::vector<std::string>{"/mnt/Notes/x.md|h-second"}));
  EXPECT_EQ(rows(db(), "SELECT file_path, file_size FROM file_index_stat", 2),
            (std::vector<std::string>{"/mnt/Notes/x.md|5"}));
  // Two vector rows and one stat row make 3: the row replaced in the collision is counted too.
  EXPECT_EQ(printed, "[EmbeddingStore] re-anchored 3 rows to this device (no re-embedding)\n");
}

// ---- a database that is not sound is reported and left exactly as found ----

TEST_F(StoreTest, DatabaseFailingTheProbeIsReportedAndNeverTouched) {
  { open(); }
  // 300 blobs of 1000 random bytes need many pages, so the table's root page leads to others. The
  // checkpoint brings everything from the log into the main file; damage done there would
  // otherwise be hidden by newer pages in the log.
  exec(db(),
       "CREATE TABLE junk (x BLOB);"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
       " INSERT INTO junk SELECT randomblob(1000) FROM n;"
       "PRAGMA wal_checkpoint(TRUNCATE);");
  // SQLite stores the number of a table's root page in its schema table, which shows where to do
  // the damage.
  const std::string root_page = rows(db(), "SELECT rootpage FROM sqlite_master WHERE name='junk'", 1)[0];
  {
    std::string bytes = read_file(db());
    // Pages count from 1 and are 4096 bytes by default: root page 10 would start at 4096 * 9 =
    // 36864. Only the junk table is hit, so the file header stays valid and the open gets as far
    // as the probe.
    const std::size_t page = 4096 * (std::stoul(root_page) - 1);
    std::fill(bytes.begin() + static_cast<long>(page), bytes.begin() + static_cast<long>(page) + 4096, '\xff');
    write_file(db(), bytes);
  }
  // Taken after the damage, since the open must leave exactly these bytes.
  const std::string before = read_file(db());
  testing::internal::CaptureStderr();
  const std::string error = open_error();
  const std::string printed = testing::internal::GetCapturedStderr();
  // The text after the prefix comes from SQLite's own check, so only the beginning is compared.
  EXPECT_EQ(error.rfind("embedding integrity probe failed: embedding index ", 0), 0u) << error;
  EXPECT_EQ(printed.rfind("[EmbeddingStore] 🔴 vector db appears corrupted: embedding index ", 0), 0u) << printed;
  EXPECT_NE(printed.find(" — NOT auto-deleting\n"), std::string::npos);
  EXPECT_EQ(read_file(db()), before);
  EXPECT_EQ(open_error(), error);  // every later open fails the same way
}

TEST_F(StoreTest, IndexFileThatIsNoDatabaseStays) {
  write_file(db(), "just text, not a database");
  EXPECT_EQ(open_error(), "Failed to configure embedding journal mode: file is not a database");
  EXPECT_EQ(read_file(db()), "just text, not a database");
}

TEST_F(StoreTest, DirectoryThatCannotBeMadeIsNamed) {
  // A regular file named "data" stands where the parent folder is needed, so no directory can be
  // made below it.
  write_file(root_ / "data", "a file where a folder belongs");
  EXPECT_EQ(open_error().rfind("Failed to mkdir " + dir().string() + ": ", 0), 0u);
}

// ---- the one-time import of the older in-vault store ----

TEST_F(StoreTest, LegacyStoreIsCopiedOnceAndNeverChanged) {
  const fs::path vault = root_ / "vault";
  const fs::path legacy = vault / ".quorvantis/embeddings/index.db";
  {
    // Builds a valid legacy database by opening a store in a scratch folder. The scope closes it
    // before the copy, so that the single file holds the row without its write-ahead log.
    auto scratch = EmbeddingStore::open_or_create_local(vault, root_ / "scratch");
    ASSERT_TRUE(scratch.ok());
    put(*scratch.value(), record_of((vault / "a.md").string(), "h", {1, 2}));
  }
  fs::create_directories(legacy.parent_path());
  fs::copy_file(root_ / "scratch/index.db", legacy);
  // The bytes are kept so the test can prove that the import only reads the old store.
  const std::string legacy_bytes = read_file(legacy);

  auto store = open(vault.string());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(health(*store).value().record_count, 1u);
  EXPECT_EQ(read_file(legacy), legacy_bytes);
  // The copy is made under a temporary name that starts with ".legacy-import-"; none may remain
  // after a successful open.
  for (const auto& entry : fs::directory_iterator(dir())) {
    EXPECT_EQ(entry.path().filename().string().rfind(".legacy-import-", 0), std::string::npos) << entry.path();
  }
  // Once index.db exists the legacy store is not read again, whatever it holds now.
  store.reset();
  // This text would make an import fail, so a successful open shows that the old store was not
  // consulted.
  write_file(legacy, "replaced");
  EXPECT_NE(open(vault.string()), nullptr);
}

TEST_F(StoreTest, FailedLegacyImportLeavesNothingAndIsRetried) {
  const fs::path vault = root_ / "vault";
  const fs::path legacy = vault / ".quorvantis/embeddings/index.db";
  write_file(legacy, "not a database either");
  // The message names the old file and says it was left alone; the next line checks the bytes.
  EXPECT_EQ(open_error(vault.string()),
            "LEGACY_EMBEDDING_IMPORT_FAILED: Failed to copy legacy embedding DB without mutation: "
            "file is not a database. Original paid vectors remain untouched at " +
                legacy.string());
  EXPECT_EQ(read_file(legacy), "not a database either");
  // The folder has been made, but neither a partial index.db nor a temporary copy may stay. A
  // leftover index.db would stop the next open from trying the import again.
  EXPECT_TRUE(fs::is_empty(dir()));
  fs::remove(legacy);
  EXPECT_NE(open(vault.string()), nullptr);  // no marker: the next open tries again
}

// ---- writes ----

TEST_F(StoreTest, UpsertStoresSkipsOnAnUnchangedHashAndReplacesOnAChangedOne) {
  auto store = open();
  auto first = upsert(*store, record_of("/v/a.md", "abc", {1, 0}), false);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value().outcome, UpsertOutcome::embedded);

  // Same hash, other vector: the hash alone decides, so the old vector stays.
  auto same = upsert(*store, record_of("/v/a.md", "abc", {0, 1}), false);
  EXPECT_EQ(same.value().outcome, UpsertOutcome::skipped);
  EXPECT_EQ(store->get_vector("/v/a.md").value(), (std::vector<float>{1, 0}));

  // Hashes are compared letter by letter; "ABC" is a change from "abc" and replaces the row.
  auto other_case = upsert(*store, record_of("/v/a.md", "ABC", {0, 1}), false);
  EXPECT_EQ(other_case.value().outcome, UpsertOutcome::embedded);
  EXPECT_EQ(store->get_vector("/v/a.md").value(), (std::vector<float>{0, 1}));

  VectorRecord fifth = record_of("/v/a.md", "def", {3});
  // A single record may carry any chunk number. Its write replaces the file's rows as a whole, so
  // chunk 0 does not survive beside chunk 5.
  fifth.chunk_seq = 5;
  put(*store, fifth);
  EXPECT_EQ(rows(db(), "SELECT chunk_seq, content_hash FROM vector_records", 2),
            (std::vector<std::string>{"5|def"}));
  // The hash is found although the only row is chunk 5, so the lookup does not depend on a chunk
  // 0. An unknown path gives no value, not an error.
  EXPECT_EQ(store->get_content_hash("/v/a.md").value(), std::optional<std::string>("def"));
  EXPECT_EQ(store->get_content_hash("/v/none.md").value(), std::nullopt);
}

TEST_F(StoreTest, DeleteFormNeedsNoRowsAndEchoesTheRecord) {
  auto store = open();
  // The delete form ignores the empty vector and reports "deleted" even though there was nothing
  // to remove.
  auto removed = upsert(*store, record_of("/v/never.md", "h", {}, "text", "sanctum"), true);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed.value().outcome, UpsertOutcome::deleted);
  EXPECT_EQ(removed.value().file_path, "/v/never.md");
  EXPECT_EQ(removed.value().vault_namespace, "sanctum");
  put(*store, record_of("/v/a.md", "h", {1}));
  ASSERT_TRUE(record_stat(*store, "/v/a.md", 1, 2, "h").ok());
  ASSERT_TRUE(delete_file(*store, "/v/a.md").ok());
  EXPECT_EQ(store->get_vector("/v/a.md").value(), std::nullopt);
  // The stat row stays, so an unchanged file that reappears is still skipped by a plan.
  EXPECT_EQ(rows(db(), "SELECT file_path FROM file_index_stat", 1), (std::vector<std::string>{"/v/a.md"}));
}

TEST_F(StoreTest, ChunkedUpsertWritesOneRowPerChunkInListOrder) {
  auto store = open();
  EXPECT_EQ(upsert_chunked(*store, base_of("/v/d.pdf", "h"), {}).error(),
            "upsert_chunked: chunks must be non-empty");
  // Chunk numbers come from the position in the list, 0 to 2, and are independent of the pages 1
  // to 3. The base's hash and token count are repeated on each row.
  auto written =
      upsert_chunked(*store, base_of("/v/d.pdf", "h"), {chunk_of({1}, 1), chunk_of({2}, 2), chunk_of({3}, 3)});
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value().outcome, UpsertOutcome::embedded);
  EXPECT_EQ(rows(db(),
                 "SELECT chunk_seq, chunk_page, token_count FROM vector_records"
                 " ORDER BY chunk_seq",
                 3),
            (std::vector<std::string>{"0|1|42", "1|2|42", "2|3|42"}));
  // A single record with the hash of the stored chunks is skipped, so the three rows stay; with a
  // new hash it replaces them all by one.
  EXPECT_EQ(upsert(*store, record_of("/v/d.pdf", "h", {9}), false).value().outcome, UpsertOutcome::skipped);
  EXPECT_EQ(rows(db(), "SELECT COUNT(*) FROM vector_records", 1), (std::vector<std::string>{"3"}));
  put(*store, record_of("/v/d.pdf", "h-new", {9}));
  EXPECT_EQ(rows(db(), "SELECT COUNT(*) FROM vector_records", 1), (std::vector<std::string>{"1"}));
}

TEST_F(StoreTest, VectorIsStoredAsLittleEndianFloatsWithoutHeader) {
  auto store = open();
  // 1024 floats of 4 bytes make a blob of 4096, which leaves no room for a header. The first
  // element, 1.0, reads 0000803F with its lowest byte first.
  std::vector<float> vector(1024, 0.5f);
  vector[0] = 1.0f;
  put(*store, record_of("/v/a.md", "h", vector));
  EXPECT_EQ(rows(db(),
                 "SELECT length(vector_blob), vector_dim, hex(substr(vector_blob, 1, 4))"
                 " FROM vector_records",
                 3),
            (std::vector<std::string>{"4096|1024|0000803F"}));
  EXPECT_EQ(store->get_vector("/v/a.md").value(), vector);
}

TEST_F(StoreTest, ReadsPickTheLowestChunkAndRefuseATornBlob) {
  auto store = open();
  ASSERT_TRUE(
      upsert_chunked(*store, base_of("/v/d.pdf", "h"), {chunk_of({1}), chunk_of({2}), chunk_of({3})}).ok());
  // Leaves chunks 0 and 2, so the numbers have a gap; the read takes the lowest one left.
  exec(db(), "DELETE FROM vector_records WHERE chunk_seq = 1");
  EXPECT_EQ(store->get_vector("/v/d.pdf").value(), (std::vector<float>{1}));
  // An empty vector is a legal row and reads back as an empty list, which differs from the missing
  // value of an unknown path.
  put(*store, record_of("/v/empty.md", "h", {}));
  EXPECT_EQ(store->get_vector("/v/empty.md").value(), std::vector<float>());
  // Five bytes cannot be split into 4-byte floats. The read returns an error and does not cut off
  // the odd byte.
  exec(db(), "UPDATE vector_records SET vector_blob = x'0102030405' WHERE file_path = '/v/empty.md'");
  EXPECT_EQ(store->get_vector("/v/empty.md").error(), "Invalid BLOB length 5: must be multiple of 4 (f32 size)");
}

TEST_F(StoreTest, FailedInsertRollsBackToTheOldRows) {
  auto store = open();
  ASSERT_TRUE(upsert_chunked(*store, base_of("/v/d.pdf", "old"), {chunk_of({1}), chunk_of({2})}).ok());
  // Refuses only chunk 1. In the chunked write, chunk 0 is therefore already in and the old rows
  // already deleted when the error comes, which makes the rollback visible.
  exec(db(),
       "CREATE TRIGGER refuse BEFORE INSERT ON vector_records WHEN NEW.chunk_seq = 1"
       " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_EQ(upsert_chunked(*store, base_of("/v/d.pdf", "new"), {chunk_of({3}), chunk_of({4})}).error(),
            "Chunk 1 insert failed: refused");
  // The same for the single write: chunk number 1 meets the trigger after the old rows have been
  // removed.
  VectorRecord one = record_of("/v/d.pdf", "new", {5});
  one.chunk_seq = 1;
  EXPECT_EQ(upsert(*store, one, false).error(), "Insert failed: refused");
  // Both failed writes must leave the two old chunks, not a mixture with the new ones.
  EXPECT_EQ(rows(db(), "SELECT chunk_seq, content_hash FROM vector_records ORDER BY chunk_seq", 2),
            (std::vector<std::string>{"0|old", "1|old"}));
}

TEST_F(StoreTest, SealIsRewrittenByVectorWritesOnly) {
  auto store = open();
  // Stat rows change no vectors, so neither writing nor clearing them creates a seal.
  ASSERT_TRUE(record_stat(*store, "/v/a.md", 1, 1, "h").ok());
  ASSERT_TRUE(clear_stat(*store).ok());
  EXPECT_FALSE(health(*store).value().integrity_seal.has_value());
  put(*store, record_of("/v/a.md", "h", {1}));
  const auto seal = health(*store).value().integrity_seal;
  ASSERT_TRUE(seal.has_value());
  EXPECT_EQ(seal->rfind("epoch:", 0), 0u);
  // Skips the six characters of "epoch:"; what follows must parse as a number, or stoll throws.
  EXPECT_GT(std::stoll(seal->substr(6)), 1700000000);
}

TEST_F(StoreTest, PoisonedConnectionFailsEveryOperation) {
  auto store = open();
  // Once the connection lock is marked as poisoned, the store's operations report it and do not
  // carry on. Even the plan for an empty list fails, so the lock is taken before the list is
  // looked at.
  store->poison_connection_for_test();
  const std::string poisoned = "Mutex poisoned: poisoned lock: another task failed inside";
  EXPECT_EQ(health(*store).error(), poisoned);
  EXPECT_EQ(upsert(*store, record_of("/v/a.md", "h", {1}), false).error(), poisoned);
  EXPECT_EQ(search(*store, std::vector<float>{1}, 1, std::nullopt, std::nullopt).error(), poisoned);
  EXPECT_EQ(plan_scan(*store, {}).error(), poisoned);
  EXPECT_EQ(store->get_content_hash("/v/a.md").error(), poisoned);
}

// Paths are compared part by part: /v/ab is not inside /v/a although the text begins alike.
// Doubled slashes, "." parts and a trailing slash make no difference. The vault counts as inside
// itself; its parent and a relative path do not.
TEST(StaleWriteCheck, ComponentWise) {
  struct Case {
    const char* vault;
    const char* path;
    bool inside;
  };
  const Case cases[] = {
      {"/v/a", "/v/a", true},        {"/v/a", "/v/a/x.md", true},
      {"/v/a", "/v/ab/x.md", false}, {"/vault", "/vault-old/x.md", false},
      {"/v/a/", "/v/a/x.md", true},  {"/v/a", "/v//a/./x.md", true},
      {"/v/a", "v/a/x.md", false},   {"/v/a", "/v", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.vault) + " " + c.path);
    EXPECT_EQ(is_path_within(c.path, c.vault), c.inside);
  }
}

// A key with a "." or ".." component is refused by every write that takes a path as its key,
// through the store and through the commands, and nothing is stored; names that merely contain
// dots are ordinary keys.
TEST_F(StoreTest, KeysWithDotComponentsAreRefusedAndNothingIsStored) {
  EmbeddingState state;
  {
    // The guard lives only in this block. The commands called later lock the state themselves, so
    // holding it longer would block them.
    auto guard = state.lock();
    state.store_locked(guard) = open("/v/a");
  }
  // Fetches the store under the lock and releases the lock again. The reference stays valid
  // because the state keeps owning this store and nothing replaces it during the test.
  auto& store = *[&] {
    auto guard = state.lock();
    return state.store_locked(guard).get();
  }();
  const auto refusal = [](const std::string& path) {
    return "EMBEDDING_PATH_REJECTED: " + path + " has a \".\" or \"..\" component";
  };
  using Write = std::function<common::Result<void, std::string>(const std::string&)>;
  // The writes return different value types; keeping only success or the error text lets them
  // share one table.
  const auto drop = [](auto result) -> common::Result<void, std::string> {
    if (!result.ok()) return common::err(std::string(result.error()));
    return {};
  };
  // The store's functions and the service's commands must give the same refusal. The entry with an
  // empty chunk list shows that the path is checked before the list, since the list would be
  // refused with another message.
  const std::pair<const char*, Write> writes[] = {
      {"upsert", [&](const std::string& p) { return drop(upsert(store, record_of(p, "h", {1}), false)); }},
      {"upsert deleted", [&](const std::string& p) { return drop(upsert(store, record_of(p, "h", {1}), true)); }},
      {"upsert_chunked",
       [&](const std::string& p) { return drop(upsert_chunked(store, base_of(p, "h"), {chunk_of({1})})); }},
      {"upsert_chunked empty",
       [&](const std::string& p) { return drop(upsert_chunked(store, base_of(p, "h"), {})); }},
      {"delete_file", [&](const std::string& p) { return delete_file(store, p); }},
      {"record_stat", [&](const std::string& p) { return record_stat(store, p, 1, 1, "h"); }},
      {"record_stat_native", [&](const std::string& p) { return record_stat_native(store, p, "h"); }},
      {"embedding_upsert",
       [&](const std::string& p) { return drop(embedding_upsert(state, record_of(p, "h", {1}), false)); }},
      {"embedding_upsert_chunked",
       [&](const std::string& p) {
         return drop(embedding_upsert_chunked(state, base_of(p, "h"), {chunk_of({1})}));
       }},
      {"embedding_delete", [&](const std::string& p) { return embedding_delete(state, p); }},
      {"embedding_record_stat", [&](const std::string& p) { return embedding_record_stat(state, p, 1, 1, "h"); }},
      {"embedding_record_stat_native",
       [&](const std::string& p) { return embedding_record_stat_native(state, p, "h"); }},
  };
  // Keys are not normalised first: /v/a/./x.md is refused although it points into the vault.
  // /v/a/../x.md points outside, yet the commands also give this refusal, so the component check
  // comes before the vault check.
  const char* refused[] = {"/v/a/../x.md", "/v/a/b/../../x.md", "/v/a/./x.md", "/v/a/.",
                           "/v/a/..",      "/v/a/x/..",         "/v/a/b/./",   "/v/a//../a/x.md"};
  for (const auto& [name, write] : writes) {
    for (const char* path : refused) {
      SCOPED_TRACE(std::string(name) + " " + path);
      auto written = write(path);
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error(), refusal(path));
    }
  }
  // No vector row, no stat row and no seal. Even the delete forms stopped before their write, as a
  // completed one would have left a seal.
  EXPECT_EQ(rows(db(), "SELECT COUNT(*) FROM vector_records", 1), (std::vector<std::string>{"0"}));
  EXPECT_EQ(rows(db(), "SELECT COUNT(*) FROM file_index_stat", 1), (std::vector<std::string>{"0"}));
  EXPECT_EQ(rows(db(), "SELECT COUNT(*) FROM meta WHERE key = 'embedding.integrity_seal_v1'", 1),
            (std::vector<std::string>{"0"}));

  // Dots inside a name are no components of their own.
  for (const char* path : {"/v/a/..x.md", "/v/a/.hidden/x.md", "/v/a/x.md.", "/v/a/...", "/v/a/b..c/x"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(embedding_upsert(state, record_of(path, "h", {1}), false).ok());
  }
  // One row for each of the five names above; names such as "..." and "..x.md" are kept as they
  // are.
  EXPECT_EQ(rows(db(), "SELECT COUNT(*) FROM vector_records", 1), (std::vector<std::string>{"5"}));
  // Outside the vault stays the stale-write refusal.
  EXPECT_EQ(embedding_upsert(state, record_of("/v/b/x.md", "h", {1}), false).error(),
            "STALE_EMBEDDING_WRITE_REJECTED: /v/b/x.md is outside the open vault /v/a");
}

// ---- search ----

class SearchTest : public StoreTest {
 protected:
  void SetUp() override { store_ = open(); }
  // An error is reported as a test failure here, so an empty result in a test means an empty
  // answer and not a hidden error.
  std::vector<VectorHit> run(std::vector<float> query, std::uint64_t top_k,
                             std::optional<std::vector<ModalityQuota>> quotas = std::nullopt,
                             std::optional<std::string> space = std::nullopt) {
    auto hits = search(*store_, query, top_k, space, quotas);
    EXPECT_TRUE(hits.ok()) << (hits.ok() ? "" : hits.error());
    return hits.ok() ? hits.value() : std::vector<VectorHit>();
  }
  // Members of the derived class are destroyed before those of its base, so the database is closed
  // before the temporary folder is removed.
  std::unique_ptr<EmbeddingStore> store_;
};

TEST_F(SearchTest, BestChunkPerFileBestFirst) {
  // Against (1, 0) this scores 1 / sqrt(1.01), about 0.995: just below the exact match on page 2
  // of the PDF.
  put(*store_, record_of("/v/near.md", "h", {1, 0.1f}));
  put(*store_, record_of("/v/far.md", "h", {0, 1}));
  put(*store_, record_of("/v/short.md", "h", {1}));  // another length: score 0, still a hit
  // Three chunks scoring 0, 1 and about 0.707. The file appears once, with the score and page of
  // its best chunk.
  ASSERT_TRUE(upsert_chunked(*store_, base_of("/v/d.pdf", "h"),
                             {chunk_of({0, 1}, 1), chunk_of({1, 0}, 2), chunk_of({1, 1}, 3)})
                  .ok());
  auto hits = run({1, 0}, 10);
  // far.md and short.md both score 0 and keep the order in which they were written.
  EXPECT_EQ(paths_of(hits), (std::vector<std::string>{"/v/d.pdf", "/v/near.md", "/v/far.md", "/v/short.md"}));
  EXPECT_EQ(hits[0].score, 1.0f);
  EXPECT_EQ(hits[0].chunk_page, 2u);
  EXPECT_EQ(hits[0].media_type, "pdf");
  EXPECT_EQ(hits[3].score, 0.0f);
  EXPECT_EQ(paths_of(run({1, 0}, 2)), (std::vector<std::string>{"/v/d.pdf", "/v/near.md"}));
  // A limit of 0 and an empty query both give an empty answer without an error.
  EXPECT_TRUE(run({1, 0}, 0).empty());
  EXPECT_TRUE(run({}, 10).empty());
}

TEST_F(SearchTest, QuotasMakeGroupsInQuotaOrder) {
  // The scores against (1, 0) fall from about 0.894 through 0.857 to 0.819, so a text quota of 2
  // drops t3.
  put(*store_, record_of("/v/t1.md", "h", {1, 0.5f}));
  put(*store_, record_of("/v/t2.md", "h", {1, 0.6f}));
  put(*store_, record_of("/v/t3.md", "h", {1, 0.7f}));
  put(*store_, record_of("/v/i.png", "h", {1, 0}, "image"));
  const std::vector<ModalityQuota> text_then_image = {{"text", 2}, {"image", 1}};
  // With quotas the overall limit is not applied: it is 0 here and hits still come. The image
  // scores 1.0 but stands last, because its quota is last.
  EXPECT_EQ(paths_of(run({1, 0}, 0, text_then_image)),
            (std::vector<std::string>{"/v/t1.md", "/v/t2.md", "/v/i.png"}));
  // A type named twice yields its group twice; a file is reduced to one hit only within a group.
  const std::vector<ModalityQuota> twice = {{"image", 5}, {"image", 5}};
  EXPECT_EQ(paths_of(run({1, 0}, 0, twice)), (std::vector<std::string>{"/v/i.png", "/v/i.png"}));
  // An empty quota list is not the same as none: it asks for no group, so even a limit of 18 finds
  // nothing.
  EXPECT_TRUE(run({1, 0}, 18, std::vector<ModalityQuota>{}).empty());
}

TEST_F(SearchTest, OnlyTheAskedNamespaceMasterByDefault) {
  put(*store_, record_of("/v/shared.md", "h", {1}));
  put(*store_, record_of("/v/private.md", "h", {1}, "text", "sanctum"));
  EXPECT_EQ(paths_of(run({1}, 10)), (std::vector<std::string>{"/v/shared.md"}));
  EXPECT_EQ(paths_of(run({1}, 10, std::nullopt, "sanctum")), (std::vector<std::string>{"/v/private.md"}));
}

TEST_F(SearchTest, EqualScoresKeepRowOrder) {
  // Written as c, a, b, so that the expected order cannot come from sorting by path.
  for (const char* name : {"/v/c.md", "/v/a.md", "/v/b.md"}) put(*store_, record_of(name, "h", {2, 2}));
  EXPECT_EQ(paths_of(run({1, 1}, 10)), (std::vector<std::string>{"/v/c.md", "/v/a.md", "/v/b.md"}));
}

// The streaming, block-scoring search against a plain reference: score every row with the
// one-row function in table order, stable-sort, keep each file's first hit.
TEST_F(SearchTest, MatchesAPlainReference) {
  // A fixed seed keeps the table the same from run to run, so a failure can be repeated.
  std::mt19937 rng(11);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  struct Row {
    std::string path;
    std::vector<float> vector;
  };
  std::vector<Row> table;
  for (int file_idx = 0; file_idx < 40; ++file_idx) {
    const std::string path = "/v/f" + std::to_string(file_idx) + ".md";
    std::vector<ChunkVector> chunks;
    // File n gets n % 3 + 1 chunks, so the 40 files give 14 + 26 + 39 = 79 rows.
    for (int chunk_idx = 0; chunk_idx <= file_idx % 3; ++chunk_idx) {
      // The length depends on the file and not on the chunk: files 0, 7, 14 and so on have 8
      // elements against the query's 16 and score 0.
      std::vector<float> vector(file_idx % 7 == 0 ? 8 : 16);        // some of another length
      for (float& x : vector) x = std::round(normal(rng) * 2) / 2;  // coarse: many ties
      chunks.push_back(chunk_of(vector));
      // The reference table grows in the order in which the rows are written, which the tie rule
      // depends on.
      table.push_back({path, vector});
    }
    ASSERT_TRUE(upsert_chunked(*store_, base_of(path, "h"), chunks).ok());
  }
  std::vector<float> query(16);
  for (float& x : query) x = normal(rng);
  std::vector<std::size_t> order(table.size());
  for (std::size_t idx = 0; idx < order.size(); ++idx) order[idx] = idx;
  std::vector<float> scores;
  for (const Row& row : table) scores.push_back(cosine_score(query, row.vector));
  // A stable sort leaves equal scores in table order, the same rule the search must follow.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
  std::vector<std::string> expected;
  for (std::size_t idx : order) {
    // The rows are visited best first, so a file's first appearance is its best chunk and later
    // ones are dropped.
    if (std::find(expected.begin(), expected.end(), table[idx].path) == expected.end()) {
      expected.push_back(table[idx].path);
    }
  }
  // 25 of 40 files, so the cut is compared as well as the order.
  expected.resize(25);
  auto hits = search(*store_, query, 25, std::nullopt, std::nullopt);
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(paths_of(hits.value()), expected);
}

TEST_F(SearchTest, BadRowFailsTheWholeSearch) {
  put(*store_, record_of("/v/a.md", "h", {1}));
  put(*store_, record_of("/v/b.md", "h", {1}));
  // Three bytes are no whole float. b.md is still readable, but the search fails as a whole and
  // does not leave out the bad row.
  exec(db(), "UPDATE vector_records SET vector_blob = x'010203' WHERE file_path = '/v/a.md'");
  EXPECT_EQ(search(*store_, std::vector<float>{1}, 5, std::nullopt, std::nullopt).error(),
            "Invalid BLOB length 3: must be multiple of 4 (f32 size)");
  // A row that cannot be read at all is reported before a torn blob, wherever it stands.
  exec(db(), "UPDATE vector_records SET chunk_page = -1 WHERE file_path = '/v/b.md'");
  // A page of -1 does not fit an unsigned number. b.md stands after a.md in the table, yet its
  // error replaces the one about the blob.
  EXPECT_EQ(search(*store_, std::vector<float>{1}, 5, std::nullopt, std::nullopt).error(),
            "Row decode failed: invalid column type or value at index 7, name chunk_page");
}

// One scan serves every quota, yet the answer is the one a query per quota would give: the
// first quota (in quota order) whose rows fail decides, and types no quota names are not read.
TEST_F(SearchTest, FirstFailingQuotaAnswers) {
  put(*store_, record_of("/v/t.md", "h", {1}));
  put(*store_, record_of("/v/i.png", "h", {1}, "image"));
  put(*store_, record_of("/v/a.mp3", "h", {1}, "audio"));
  // Text has a torn blob and image a column of the wrong type; audio stays readable.
  exec(db(),
       "UPDATE vector_records SET vector_blob = x'01' WHERE file_path = '/v/t.md';"
       "UPDATE vector_records SET chunk_frame = 'x' WHERE file_path = '/v/i.png'");
  // Puts an error into a one-element list, so hits and errors can be compared in the same form.
  const auto answer = [&](std::vector<ModalityQuota> quotas) {
    auto hits = search(*store_, std::vector<float>{1}, 0, std::nullopt, quotas);
    return hits.ok() ? paths_of(hits.value()) : std::vector<std::string>{hits.error()};
  };
  const std::string torn = "Invalid BLOB length 1: must be multiple of 4 (f32 size)";
  const std::string unreadable = "Row decode failed: invalid column type or value at index 8, name chunk_frame";
  // Within one group an unreadable row would be reported before a torn blob, but between groups
  // the quota order decides: text first gives the blob error, image first the decode error.
  EXPECT_EQ(answer({{"text", 1}, {"image", 1}}), std::vector<std::string>{torn});
  EXPECT_EQ(answer({{"image", 1}, {"text", 1}}), std::vector<std::string>{unreadable});
  // Neither bad type is named, so their rows do no harm. Video has no rows, and audio answers
  // twice.
  EXPECT_EQ(answer({{"audio", 1}, {"video", 2}, {"audio", 1}}),
            (std::vector<std::string>{"/v/a.mp3", "/v/a.mp3"}));
}

// ---- pairwise ----

TEST_F(SearchTest, PairwiseTopPairsFirstChunks) {
  put(*store_, record_of("/v/y.md", "h", {1, 0}));
  put(*store_, record_of("/v/x.md", "h", {2, 0}));
  put(*store_, record_of("/v/z.md", "h", {1, 1}));
  put(*store_, record_of("/v/short.md", "h", {1}));
  // Writes a pair as "a b score". to_string gives six decimals, and five characters of it keep
  // three, as in 1.000.
  const auto pairs = [&](std::vector<std::string> paths, std::uint64_t k, float min) {
    auto got = pairwise_top(*store_, paths, k, min);
    EXPECT_TRUE(got.ok());
    std::vector<std::string> out;
    for (const auto& pair : got.value()) {
      out.push_back(pair.a + " " + pair.b + " " + std::to_string(pair.score).substr(0, 5));
    }
    return out;
  };
  // y.md was asked for first and written first, yet x.md is `a`: the two ends are ordered by path.
  // The path without a vector is ignored.
  EXPECT_EQ(pairs({"/v/y.md", "/v/x.md", "/v/missing.md"}, 6, 0.72f),
            (std::vector<std::string>{"/v/x.md /v/y.md 1.000"}));
  // cos 45° is 0.7071...: kept at exactly that minimum, dropped just above it.
  const float diagonal = cosine_score(std::vector<float>{1, 1}, std::vector<float>{1, 0});
  EXPECT_EQ(pairs({"/v/y.md", "/v/z.md"}, 6, diagonal).size(), 1u);
  EXPECT_TRUE(pairs({"/v/y.md", "/v/z.md"}, 6, std::nextafter(diagonal, 2.0f)).empty());
  // A path listed twice is treated as two items, and so pairs with itself.
  EXPECT_EQ(pairs({"/v/y.md", "/v/y.md"}, 6, 0.9f), (std::vector<std::string>{"/v/y.md /v/y.md 1.000"}));
  EXPECT_TRUE(pairs({"/v/y.md", "/v/x.md"}, 0, 0.0f).empty());
  // Vectors of different length score 0: below a minimum of 0.1, but kept when the minimum is 0.
  EXPECT_TRUE(pairs({"/v/y.md", "/v/short.md"}, 6, 0.1f).empty());
  EXPECT_EQ(pairs({"/v/y.md", "/v/short.md"}, 6, 0.0f), (std::vector<std::string>{"/v/short.md /v/y.md 0.000"}));
  // With one partner per item, x and y choose each other, and z chooses x, which ties with y at
  // 0.707. A pair stays if either end chose it, so x-z is in and y-z is not.
  EXPECT_EQ(pairs({"/v/x.md", "/v/y.md", "/v/z.md"}, 1, 0.0f),
            (std::vector<std::string>{"/v/x.md /v/y.md 1.000", "/v/x.md /v/z.md 0.707"}));
}

// ---- change planning and stat rows ----

TEST_F(StoreTest, PlanIsStatFirst) {
  const fs::path vault = root_ / "vault";
  const std::string kept = (vault / "kept.md").string();
  const std::string grown = (vault / "grown.md").string();
  const std::string gone = (vault / "gone.md").string();
  const std::string failed = (vault / "failed.pdf").string();
  const std::string fresh = (vault / "fresh.md").string();
  for (const auto& path : {kept, grown, gone, failed, fresh}) write_file(path, "one");
  auto store = open(vault.string());
  ASSERT_TRUE(record_stat_native(*store, kept, "h").ok());
  ASSERT_TRUE(record_stat_native(*store, grown, "h").ok());
  ASSERT_TRUE(record_stat_native(*store, gone, "h").ok());
  // Stands for a file that was tried without result. Its hash is no real one, but the plan
  // compares only size and time, so the unchanged file is skipped and not tried again.
  ASSERT_TRUE(record_stat_native(*store, failed, "__attempted_unindexed__").ok());
  // The file does not exist. The call succeeds and stores nothing, as the count of 4 rows below
  // shows.
  ASSERT_TRUE(record_stat_native(*store, (vault / "never.md").string(), "h").ok());
  // From 3 to 8 bytes, so the change is seen whatever the resolution of the file time.
  write_file(grown, "one more");
  fs::remove(gone);
  auto plan = plan_scan(*store, {kept, grown, gone, failed, fresh});
  ASSERT_TRUE(plan.ok());
  // grown.md no longer fits its stat row and fresh.md never had one. The list keeps the order of
  // the request.
  EXPECT_EQ(plan.value().needs_work, (std::vector<std::string>{grown, fresh}));
  // kept.md and failed.pdf.
  EXPECT_EQ(plan.value().stat_skipped, 2u);
  EXPECT_EQ(plan.value().missing, 1u);
  // kept, grown, gone and failed: planning only reads, so the row of the missing file is still
  // there.
  EXPECT_EQ(rows(db(), "SELECT COUNT(*) FROM file_index_stat", 1), (std::vector<std::string>{"4"}));

  ASSERT_TRUE(clear_stat(*store).ok());
  // With the stat rows gone, unchanged files need work again, including the one that had been
  // tried without result.
  EXPECT_EQ(plan_scan(*store, {kept, failed}).value().needs_work, (std::vector<std::string>{kept, failed}));
  auto empty = plan_scan(*store, {});
  EXPECT_TRUE(empty.value().needs_work.empty());
  EXPECT_EQ(empty.value().stat_skipped + empty.value().missing, 0u);
}

TEST_F(StoreTest, StatOfAFileTruncatesToMilliseconds) {
  const fs::path file = root_ / "f.md";
  write_file(file, "12345");
  // Access and modification time are both 1.9999 seconds, that is 1999.9 ms. Truncating gives
  // 1999, where rounding would give 2000.
  const struct timespec times[2] = {{1, 999900000}, {1, 999900000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  auto stat = file_size_mtime_ms(file);
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(stat->size, 5);
  EXPECT_EQ(stat->mtime_ms, 1999);
  EXPECT_FALSE(file_size_mtime_ms(root_ / "absent.md").has_value());
}

TEST_F(StoreTest, SkipChecksReadTheirOwnTable) {
  auto store = open();
  ASSERT_TRUE(record_stat(*store, "/v/stat-only.md", 3, 4, "h").ok());
  // A stat row with the right hash does not satisfy the hash check, which looks for stored
  // vectors.
  EXPECT_FALSE(check_skip(*store, "/v/stat-only.md", "h").value());
  EXPECT_TRUE(check_skip_stat(*store, "/v/stat-only.md", 3, 4).value());
  // Size and time must both match; here the time differs by one.
  EXPECT_FALSE(check_skip_stat(*store, "/v/stat-only.md", 3, 5).value());
  put(*store, record_of("/v/vector-only.md", "h", {1}));
  EXPECT_TRUE(check_skip(*store, "/v/vector-only.md", "h").value());
  // As with upsert, the hash comparison is case-sensitive.
  EXPECT_FALSE(check_skip(*store, "/v/vector-only.md", "H").value());
}

// ---- purge of a private folder ----

TEST_F(StoreTest, PurgeRemovesTheFolderAndNothingBeside) {
  struct Case {
    const char* folder;
    std::vector<std::string> left;
  };
  const std::vector<std::string> all = {
      "/v/100%/x.md",    "/v/100x/y.md",        "/v/PRIVATE/a.md",   "/v/Private",  "/v/Private notes/a.md",
      "/v/Private/a.md", "/v/Private/sub/b.md", "/v/Privately/a.md", "/v/a_b/x.md", "/v/aXb/x.md"};
  const Case cases[] = {
      {"/v/Private",
       {"/v/100%/x.md", "/v/100x/y.md", "/v/Private notes/a.md", "/v/Privately/a.md", "/v/a_b/x.md",
        "/v/aXb/x.md"}},
      {"/v/Private//",
       {"/v/100%/x.md", "/v/100x/y.md", "/v/Private notes/a.md", "/v/Privately/a.md", "/v/a_b/x.md",
        "/v/aXb/x.md"}},
      {"/v/a_b",
       {"/v/100%/x.md", "/v/100x/y.md", "/v/PRIVATE/a.md", "/v/Private", "/v/Private notes/a.md",
        "/v/Private/a.md", "/v/Private/sub/b.md", "/v/Privately/a.md", "/v/aXb/x.md"}},
      {"/v/100%",
       {"/v/100x/y.md", "/v/PRIVATE/a.md", "/v/Private", "/v/Private notes/a.md", "/v/Private/a.md",
        "/v/Private/sub/b.md", "/v/Privately/a.md", "/v/a_b/x.md", "/v/aXb/x.md"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // Each folder is purged from a full set of rows, so the database is built anew for each case.
    fs::remove_all(dir());
    auto store = open();
    for (const auto& path : all) {
      put(*store, record_of(path, "h", {1}));
      ASSERT_TRUE(record_stat(*store, path, 1, 1, "h").ok());
    }
    auto purged = purge_prefix(*store, c.folder);
    ASSERT_TRUE(purged.ok()) << purged.error();
    // Counts vector rows only: purging Private gives 10 - 6 = 4, although four stat rows go as
    // well.
    EXPECT_EQ(purged.value(), all.size() - c.left.size());
    std::vector<std::string> left = c.left;
    std::sort(left.begin(), left.end());  // the order of SQLite's binary collation
    EXPECT_EQ(rows(db(), "SELECT file_path FROM vector_records ORDER BY file_path", 1), left);
    EXPECT_EQ(rows(db(), "SELECT file_path FROM file_index_stat ORDER BY file_path", 1), left);
  }
}

TEST_F(StoreTest, PurgeCountsChunksAndSealsEvenWhenNothingGoes) {
  auto store = open();
  std::vector<ChunkVector> pages;
  // Twelve pages of a single file: the purge below reports 12, so it counts rows and not files.
  for (std::uint32_t page = 1; page <= 12; ++page) pages.push_back(chunk_of({1}, page));
  ASSERT_TRUE(upsert_chunked(*store, base_of("/v/P/d.pdf", "h"), pages).ok());
  EXPECT_EQ(purge_prefix(*store, "/v/P").value(), 12u);
  // Removing the seal by hand makes it visible that a purge which deletes nothing still writes
  // one.
  exec(db(), "DELETE FROM meta WHERE key = 'embedding.integrity_seal_v1'");
  EXPECT_EQ(purge_prefix(*store, "/v/P").value(), 0u);
  EXPECT_TRUE(health(*store).value().integrity_seal.has_value());
}

TEST_F(StoreTest, PurgeRefusesFoldersThatReachBeyondOnePrivateFolder) {
  auto store = open("/v/a");
  put(*store, record_of("/v/a/x.md", "h", {1}));
  put(*store, record_of("/v/a/b/y.md", "h", {1}));
  struct Case {
    const char* folder;
    const char* error;
  };
  // The folder must lie strictly below the vault, so the vault itself and its parent are refused.
  // Paths with "." or ".." are refused as written, even /v/a/./b, which would lead to an inner
  // folder. Only the empty path has a message of its own.
  const Case cases[] = {
      {"", "Purge refused: empty folder path"},
      {"/", "Purge refused: / is not a folder inside the open vault /v/a"},
      {"///", "Purge refused: /// is not a folder inside the open vault /v/a"},
      {"/v/a", "Purge refused: /v/a is not a folder inside the open vault /v/a"},
      {"/v/a/", "Purge refused: /v/a/ is not a folder inside the open vault /v/a"},
      {"/v", "Purge refused: /v is not a folder inside the open vault /v/a"},
      {"/v/ab", "Purge refused: /v/ab is not a folder inside the open vault /v/a"},
      {"/v/a/b/../..", "Purge refused: /v/a/b/../.. is not a folder inside the open vault /v/a"},
      {"/v/a/b/..", "Purge refused: /v/a/b/.. is not a folder inside the open vault /v/a"},
      {"/v/a/./b", "Purge refused: /v/a/./b is not a folder inside the open vault /v/a"},
      {"b", "Purge refused: b is not a folder inside the open vault /v/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(purge_prefix(*store, c.folder).error(), c.error);
  }
  // Both rows outlived the refused purges.
  EXPECT_EQ(rows(db(), "SELECT COUNT(*) FROM vector_records", 1), (std::vector<std::string>{"2"}));
}

// ---- the service ----

TEST_F(StoreTest, RedactedStatusWords) {
  EmbeddingState state;
  EXPECT_EQ(state.settings_redacted_status(), "not-open");
  {
    // Released at the end of the block, because the status call needs the same lock.
    auto guard = state.lock();
    state.store_locked(guard) = open();
  }
  EXPECT_EQ(state.settings_redacted_status(), "ready");
  // The store is still open, but its rows can no longer be read, which the status reports as
  // "corrupt".
  exec(db(), "DROP TABLE vector_records");
  EXPECT_EQ(state.settings_redacted_status(), "corrupt");
  state.poison_for_test();
  // The poisoned lock outranks the damaged store: "unavailable" now hides "corrupt".
  EXPECT_EQ(state.settings_redacted_status(), "unavailable");
  // A poisoned service lock never disables the service: commands carry on with the store they
  // find, without a word, and the status keeps saying so until an open replaces the store.
  testing::internal::CaptureStderr();
  auto health = embedding_index_health(state);
  ASSERT_FALSE(health.ok());
  // The error is the store's own, about the dropped table. It shows that the command got past the
  // poisoned lock to the store behind it.
  EXPECT_NE(health.error(), "Embedding store not opened yet");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(state.settings_redacted_status(), "unavailable");
}

TEST_F(StoreTest, CommandBodiesNeedAnOpenStoreAndRefuseStaleWrites) {
  EmbeddingState state;
  EXPECT_EQ(embedding_index_health(state).error(), "Embedding store not opened yet");
  // The three commands word the missing store differently, so each text is checked by itself.
  EXPECT_EQ(embedding_upsert(state, record_of("/v/a.md", "h", {1}), false).error(),
            "Embedding store not opened yet — call embedding_open_vault first");
  EXPECT_EQ(sanctum_purge_vectors(state, "/v/P").error(),
            "Embedding store not opened — call embedding_open_vault first");
  {
    auto guard = state.lock();
    state.store_locked(guard) = open("/vault");
  }
  // /vault-old begins with the text /vault, so a plain prefix test would let this path through.
  const std::string stale = "STALE_EMBEDDING_WRITE_REJECTED: /vault-old/x.md is outside the open vault /vault";
  EXPECT_EQ(embedding_upsert(state, record_of("/vault-old/x.md", "h", {1}), false).error(), stale);
  // The path is tested before the chunk list.
  EXPECT_EQ(embedding_upsert_chunked(state, base_of("/vault-old/x.md", "h"), {}).error(), stale);
  EXPECT_EQ(embedding_upsert_chunked(state, base_of("/vault/x.md", "h"), {}).error(),
            "upsert_chunked: chunks must be non-empty");
  EXPECT_EQ(embedding_delete(state, "/vault-old/x.md").error(), stale);
  EXPECT_EQ(embedding_record_stat(state, "/vault-old/x.md", 1, 1, "h").error(), stale);
  EXPECT_EQ(embedding_record_stat_native(state, "/vault-old/x.md", "h").error(), stale);
  // A check writes nothing, so a path outside the vault is answered with false and not refused.
  EXPECT_FALSE(embedding_check_skip_stat(state, "/vault-old/x.md", 1, 1).value());
  // The vault's own path is accepted as a key, in line with the component-wise check above.
  EXPECT_TRUE(embedding_upsert(state, record_of("/vault", "h", {1}), false).ok());
}

}  // namespace
