// Opening the embedding store: directory, one-time legacy import, schema, migrations,
// re-anchoring, integrity probe; plus the health report and the service that holds the store.
//
// Every open runs the same sequence, so a database made by any earlier version (or on another
// device) is brought to the current form before anything reads it. Each migration is one
// transaction: when the open fails, the connection closes and the uncommitted work is gone, so a
// migration takes effect whole or not at all. A database that fails the probe is reported and
// left exactly as found.
#include "embeddings/embedding_local.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/ids.hpp"
#include "common/runtime.hpp"
#include "common/sha256.hpp"
#include "embeddings/embedding_local_internal.hpp"
#include "embeddings/embedding_matrix.hpp"

namespace embedding_local {
namespace {

namespace fs = std::filesystem;
using common::err;
using common::sqlite::Database;
using common::sqlite::OpenMode;
using common::sqlite::StepResult;

// One column list for the table as created and as rebuilt by the v2 migration.
constexpr std::string_view vector_records_columns =
    "file_path TEXT NOT NULL,"
    " chunk_seq INTEGER NOT NULL DEFAULT 0,"
    " content_hash TEXT NOT NULL,"
    " vector_blob BLOB NOT NULL,"
    " vector_dim INTEGER NOT NULL,"
    " model_id TEXT NOT NULL,"
    " vault_namespace TEXT NOT NULL DEFAULT 'master',"
    " embedded_at TEXT NOT NULL,"
    " token_count INTEGER NOT NULL DEFAULT 0,"
    " media_type TEXT NOT NULL DEFAULT 'text',"
    " mime_type TEXT,"
    " chunk_start_ms INTEGER,"
    " chunk_end_ms INTEGER,"
    " chunk_page INTEGER,"
    " chunk_frame INTEGER,"
    " PRIMARY KEY (file_path, chunk_seq)";

constexpr std::string_view vector_indexes =
    "CREATE INDEX IF NOT EXISTS idx_vector_model_id ON vector_records(model_id);"
    "CREATE INDEX IF NOT EXISTS idx_vector_namespace ON vector_records(vault_namespace);";

std::string schema_batch() {
  return "CREATE TABLE IF NOT EXISTS vector_records (" + std::string(vector_records_columns) + ");" +
         std::string(vector_indexes) +
         "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);"
         "CREATE TABLE IF NOT EXISTS file_index_stat (file_path TEXT PRIMARY KEY NOT NULL,"
         " file_size INTEGER NOT NULL, file_mtime_ms INTEGER NOT NULL,"
         " content_hash TEXT NOT NULL);";
}

constexpr std::string_view poisoned_connection_error = "Mutex poisoned: poisoned lock: another task failed inside";
constexpr std::string_view legacy_relative_path = ".quorvantis/embeddings/index.db";
constexpr int backup_pages_per_step = 128;
constexpr std::chrono::milliseconds backup_pause{25};

// "Examined" means its metadata can be read (following links); any failure counts as absent.
bool can_examine(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

common::Result<void, std::string> make_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err("Failed to mkdir " + dir.string() + ": " + ec.message());
  return {};
}

std::string backup_error_text(sqlite3* dest, int rc) {
  const char* message = sqlite3_errmsg(dest);
  // The destination carries the message only when its own side failed; a source page that
  // cannot be read is known by its code alone.
  if (message == nullptr || sqlite3_errcode(dest) == SQLITE_OK) return sqlite3_errstr(rc);
  return message;
}

// Steps 2 to 8 of the legacy import; the caller removes the staging file on failure.
common::Result<void, std::string> copy_legacy_into(const fs::path& legacy, const fs::path& staging,
                                                   const fs::path& final_db) {
  auto source = Database::open(legacy, OpenMode::read_only, busy_timeout_ms);
  if (!source.ok()) {
    return err("Failed to open legacy embedding DB read-only at " + legacy.string() + ": " + source.error());
  }
  {
    auto dest = Database::open(staging, OpenMode::read_write_create, busy_timeout_ms);
    if (!dest.ok()) {
      return err("Failed to create embedding import staging " + staging.string() + ": " + dest.error());
    }
    sqlite3* dest_db = dest.value().handle();
    sqlite3_backup* backup = sqlite3_backup_init(dest_db, "main", source.value().handle(), "main");
    if (backup == nullptr) {
      return err("Failed to start legacy embedding backup: " + std::string(sqlite3_errmsg(dest_db)));
    }
    int step_rc = SQLITE_OK;
    for (;;) {
      step_rc = sqlite3_backup_step(backup, backup_pages_per_step);
      if (step_rc == SQLITE_DONE) break;
      if (step_rc != SQLITE_OK && step_rc != SQLITE_BUSY && step_rc != SQLITE_LOCKED) break;
      // The pause lets other readers of the legacy file in between steps.
      std::this_thread::sleep_for(backup_pause);
    }
    int finish_rc = sqlite3_backup_finish(backup);
    if (step_rc != SQLITE_DONE) {
      return err("Failed to copy legacy embedding DB without mutation: " + backup_error_text(dest_db, step_rc));
    }
    if (finish_rc != SQLITE_OK) {
      return err("Failed to copy legacy embedding DB without mutation: " + backup_error_text(dest_db, finish_rc));
    }
    auto checked = EmbeddingStore::assert_integrity(dest.value(), "legacy embedding import");
    if (!checked.ok()) return err(checked.error());
  }  // the staging connection closes before the rename
  std::error_code ec;
  fs::rename(staging, final_db, ec);
  if (ec) {
    return err("Failed to publish imported embedding DB " + staging.string() + " -> " + final_db.string() + ": " +
               ec.message());
  }
  return {};
}

common::Result<void, std::string> import_legacy(const fs::path& legacy, const fs::path& dir,
                                                const fs::path& final_db) {
  const fs::path staging = dir / (".legacy-import-" + common::ids::uuid_v4() + ".db");
  auto copied = copy_legacy_into(legacy, staging, final_db);
  if (copied.ok()) return {};
  std::error_code ignored;
  fs::remove(staging, ignored);
  return err("LEGACY_EMBEDDING_IMPORT_FAILED: " + copied.error() + ". Original paid vectors remain untouched at " +
             legacy.string());
}

// Runs `batch` in one transaction; on any failure rolls back and answers SQLite's message.
common::Result<void, std::string> run_in_transaction(Database& db, const std::string& batch) {
  auto begun = db.exec("BEGIN");
  if (!begun.ok()) return err(begun.error());
  auto ran = db.exec(batch);
  if (!ran.ok()) {
    internal::rollback_quietly(db);
    return err(ran.error());
  }
  auto committed = db.exec("COMMIT");
  if (!committed.ok()) {
    internal::rollback_quietly(db);
    return err(committed.error());
  }
  return {};
}

// Gives chunk rows to a database made before chunking: the newest row of each file becomes its
// chunk 0.
common::Result<void, std::string> migrate_v2(Database& db) {
  auto info = db.prepare("PRAGMA table_info(vector_records)");
  if (!info.ok()) return err("PRAGMA table_info failed: " + info.error());
  for (;;) {
    auto step = info.value().step();
    if (!step.ok()) return err("table_info query failed: " + step.error());
    if (step.value() == StepResult::done) break;
    if (info.value().column_text(1) == "chunk_seq") return {};
  }
  // The indexes move with the renamed table and are dropped with it, so they are made again
  // after the drop.
  const std::string batch =
      "ALTER TABLE vector_records RENAME TO vector_records_v1;"
      "CREATE TABLE vector_records (" +
      std::string(vector_records_columns) +
      ");"
      "INSERT OR IGNORE INTO vector_records (file_path, chunk_seq, content_hash, vector_blob,"
      " vector_dim, model_id, vault_namespace, embedded_at, token_count, media_type, mime_type,"
      " chunk_start_ms, chunk_end_ms, chunk_page, chunk_frame)"
      " SELECT file_path, 0, content_hash, vector_blob, vector_dim, model_id, vault_namespace,"
      " embedded_at, token_count, media_type, mime_type, NULL, NULL, NULL, NULL"
      " FROM vector_records_v1"
      " WHERE rowid IN (SELECT MAX(rowid) FROM vector_records_v1 GROUP BY file_path);"
      "DROP TABLE vector_records_v1;" +
      std::string(vector_indexes) + "INSERT OR REPLACE INTO meta (key, value) VALUES ('schema_version', '2');";
  auto migrated = run_in_transaction(db, batch);
  if (!migrated.ok()) return err("v1→v2 migration failed (rolled back): " + migrated.error());
  return {};
}

common::Result<std::uint64_t, std::string> count_of(Database& db, std::string_view sql, std::string_view failure);

// The stamp that tells a copy of the vectors kept beside the store (embedding_matrix.hpp) whether
// it still shows the table: a random id for this database and a count that triggers raise in the
// same transaction as every insert, update and delete of a vector row, from any connection. Made
// after the v2 migration, whose rename takes a table's triggers with it. When a trigger or a key
// is missing, writes may have gone uncounted, so the store gets a new id: no copy made before
// then matches it.
constexpr std::string_view stamp_trigger_names[] = {"vector_records_stamp_insert", "vector_records_stamp_update",
                                                    "vector_records_stamp_delete"};

common::Result<void, std::string> ensure_vector_stamp(Database& db) {
  auto present = count_of(db,
                          "SELECT (SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"
                          " AND tbl_name = 'vector_records' AND name IN ('vector_records_stamp_insert',"
                          " 'vector_records_stamp_update', 'vector_records_stamp_delete'))"
                          " + (SELECT COUNT(*) FROM meta WHERE key IN ('" +
                              std::string(internal::stamp_store_key) + "', '" +
                              std::string(internal::stamp_generation_key) + "'))",
                          "Failed to create the vector stamp: ");
  if (!present.ok()) return err(present.error());
  if (present.value() == 5) return {};
  std::string batch = "INSERT OR REPLACE INTO meta (key, value) VALUES ('" +
                      std::string(internal::stamp_store_key) + "', '" + common::ids::uuid_v4() + "'), ('" +
                      std::string(internal::stamp_generation_key) + "', '0');";
  const char* events[] = {"INSERT", "UPDATE", "DELETE"};
  for (std::size_t idx = 0; idx < 3; ++idx) {
    const std::string name(stamp_trigger_names[idx]);
    batch += "DROP TRIGGER IF EXISTS " + name + "; CREATE TRIGGER " + name + " AFTER " + events[idx] +
             " ON vector_records BEGIN UPDATE meta SET value = CAST(value AS INTEGER) + 1 WHERE key = '" +
             std::string(internal::stamp_generation_key) + "'; END;";
  }
  auto made = run_in_transaction(db, batch);
  if (!made.ok()) return err("Failed to create the vector stamp: " + made.error());
  return {};
}

// Whole-document PDF vectors give way to paged ones: dropping their stat rows makes the next
// embedding pass treat those PDFs as changed.
common::Result<void, std::string> migrate_pdf_paged(Database& db) {
  auto flag = db.prepare("SELECT value FROM meta WHERE key = 'pdf_paged_migration_v1'");
  if (!flag.ok()) return err("pdf paged migration flag read failed: " + flag.error());
  auto step = flag.value().step();
  if (!step.ok()) return err("pdf paged migration flag read failed: " + step.error());
  if (step.value() == StepResult::row && flag.value().column_text(0) == "1") return {};
  const std::string batch =
      "DELETE FROM file_index_stat WHERE file_path IN (SELECT file_path FROM vector_records"
      " WHERE media_type = 'pdf' AND chunk_page IS NULL);"
      "DELETE FROM vector_records WHERE media_type = 'pdf' AND chunk_page IS NULL;"
      "INSERT OR REPLACE INTO meta (key, value) VALUES ('pdf_paged_migration_v1', '1');";
  auto migrated = run_in_transaction(db, batch);
  if (!migrated.ok()) return err("pdf→paged migration failed (rolled back): " + migrated.error());
  return {};
}

// Components of a path text that name something: no root, no empty, "." or ".." parts.
std::vector<std::string> ordinary_components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != "." && part != "..") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// The vault folder's own name: its last component, empty when it has none (the root, or a path
// ending in "..").
std::string vault_name(std::string_view trimmed_vault) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= trimmed_vault.size()) {
    std::size_t end = trimmed_vault.find('/', start);
    if (end == std::string_view::npos) end = trimmed_vault.size();
    std::string_view part = trimmed_vault.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty() || parts.back() == "..") return std::string();
  return std::string(parts.back());
}

bool is_regular_file_following_links(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The one candidate inside the vault whose content has the stored hash, or none (no candidate,
// or two: ambiguous).
std::optional<std::string> find_by_content(const fs::path& vault, std::string_view old_path,
                                           std::string_view hash) {
  const std::vector<std::string> parts = ordinary_components(old_path);
  std::optional<std::string> found;
  for (std::size_t start_idx = 0; start_idx < parts.size(); ++start_idx) {
    fs::path candidate = vault;
    for (std::size_t part_idx = start_idx; part_idx < parts.size(); ++part_idx) {
      candidate /= parts[part_idx];
    }
    if (!is_regular_file_following_links(candidate)) continue;
    auto digest = common::sha256::file(candidate);
    if (!digest.ok() || digest.value().hex != hash) continue;
    if (found) return std::nullopt;
    found = candidate.string();
  }
  return found;
}

// Moves rows recorded under another location's absolute paths onto this vault without
// re-embedding. Runs at every open; rows it cannot place stay for the next open.
common::Result<void, std::string> reanchor(Database& db, const fs::path& vault) {
  const std::string_view trimmed = internal::trim_trailing_slashes(vault.native());
  // Built from the trimmed path so a vault passed as "/v/a/" rewrites to "/v/a/x.md", never to
  // "/v/a//x.md".
  const std::string prefix = std::string(trimmed) + "/";
  const std::string name = vault_name(trimmed);
  const std::string needle = "/" + name + "/";
  const std::string pattern = internal::like_prefix_pattern(prefix);

  std::vector<std::pair<std::string, std::string>> foreign;  // (old path, its one hash)
  {
    auto query = db.prepare(
        "SELECT file_path, MIN(content_hash) FROM vector_records"
        " WHERE file_path NOT LIKE ?1 ESCAPE '\\'"
        " GROUP BY file_path HAVING COUNT(DISTINCT content_hash) = 1");
    if (!query.ok()) return err("prepare foreign vector paths failed: " + query.error());
    auto bound = query.value().bind_text(1, pattern);
    if (!bound.ok()) return err("query foreign vector paths failed: " + bound.error());
    for (;;) {
      auto step = query.value().step();
      if (!step.ok()) return err("collect foreign vector paths failed: " + step.error());
      if (step.value() == StepResult::done) break;
      foreign.emplace_back(query.value().column_text(0), query.value().column_text(1));
    }
  }

  std::map<std::string, std::string> new_paths;
  for (const auto& [old_path, hash] : foreign) {
    std::size_t at = name.empty() ? std::string::npos : old_path.find(needle);
    if (at != std::string::npos) {
      new_paths[old_path] = prefix + old_path.substr(at + needle.size());
      continue;
    }
    if (auto moved = find_by_content(vault, old_path, hash)) new_paths[old_path] = *moved;
  }
  if (new_paths.empty()) return {};

  auto begun = db.exec("BEGIN");
  if (!begun.ok()) return err("tx begin failed: " + begun.error());
  std::uint64_t updated = 0;
  auto rekey_table = [&](std::string_view table) -> common::Result<void, std::string> {
    const std::string table_name(table);
    std::vector<std::pair<std::int64_t, std::string>> rows;
    {
      auto query =
          db.prepare("SELECT rowid, file_path FROM " + table_name + " WHERE file_path NOT LIKE ?1 ESCAPE '\\'");
      if (!query.ok()) return err("prepare " + table_name + " failed: " + query.error());
      auto bound = query.value().bind_text(1, pattern);
      if (!bound.ok()) return err("query " + table_name + " failed: " + bound.error());
      for (;;) {
        auto step = query.value().step();
        if (!step.ok()) return err("collect " + table_name + " failed: " + step.error());
        if (step.value() == StepResult::done) break;
        rows.emplace_back(query.value().column_int64(0), query.value().column_text(1));
      }
    }
    auto update = db.prepare("UPDATE OR REPLACE " + table_name + " SET file_path = ?1 WHERE rowid = ?2");
    if (!update.ok()) return err("rekey " + table_name + " failed: " + update.error());
    for (const auto& [rowid, path] : rows) {
      auto target = new_paths.find(path);
      if (target == new_paths.end()) continue;
      auto& stmt = update.value();
      auto bound = stmt.bind_text(1, target->second);
      if (bound.ok()) bound = stmt.bind_int64(2, rowid);
      if (!bound.ok()) return err("rekey " + table_name + " failed: " + bound.error());
      auto step = stmt.step();
      if (!step.ok()) return err("rekey " + table_name + " failed: " + step.error());
      // A row an earlier update replaced is gone and changes nothing.
      if (db.changes() > 0) ++updated;
      auto reset = stmt.reset();
      if (!reset.ok()) return err("rekey " + table_name + " failed: " + reset.error());
    }
    return {};
  };
  for (std::string_view table : {"vector_records", "file_index_stat"}) {
    auto rekeyed = rekey_table(table);
    if (!rekeyed.ok()) {
      internal::rollback_quietly(db);
      return rekeyed;
    }
  }
  auto committed = db.exec("COMMIT");
  if (!committed.ok()) {
    internal::rollback_quietly(db);
    return err("tx commit failed: " + committed.error());
  }
  if (updated > 0) {
    const std::string line =
        "[EmbeddingStore] re-anchored " + std::to_string(updated) + " rows to this device (no re-embedding)\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }
  return {};
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t idx = 0; idx < a.size(); ++idx) {
    char x = a[idx] >= 'A' && a[idx] <= 'Z' ? static_cast<char>(a[idx] - 'A' + 'a') : a[idx];
    char y = b[idx] >= 'A' && b[idx] <= 'Z' ? static_cast<char>(b[idx] - 'A' + 'a') : b[idx];
    if (x != y) return false;
  }
  return true;
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

common::Result<std::uint64_t, std::string> count_of(Database& db, std::string_view sql, std::string_view failure) {
  auto query = db.prepare(sql);
  if (!query.ok()) return err(std::string(failure) + query.error());
  auto step = query.value().step();
  if (!step.ok()) return err(std::string(failure) + step.error());
  if (step.value() != StepResult::row) return err(std::string(failure) + "no result row");
  return static_cast<std::uint64_t>(query.value().column_int64(0));
}

}  // namespace

// ---- internal helpers ----

namespace internal {

std::string like_prefix_pattern(std::string_view prefix) {
  std::string pattern;
  pattern.reserve(prefix.size() + 1);
  for (char c : prefix) {
    if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return pattern;
}

namespace {}  // namespace

void rollback_quietly(Database& db) { (void)db.exec("ROLLBACK"); }

std::string_view trim_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace internal

// ---- EmbeddingStore ----

EmbeddingStore::EmbeddingStore(fs::path vault_path, fs::path db_path, Database db)
    : db_(std::move(db)), vault_path_(std::move(vault_path)), db_path_(std::move(db_path)) {}

EmbeddingStore::~EmbeddingStore() { closing_->store(true); }

common::Result<std::unique_ptr<EmbeddingStore>, std::string> EmbeddingStore::open_or_create_local(
    const fs::path& vault_path, const fs::path& dir) {
  auto made = make_dir(dir);
  if (!made.ok()) return err(made.error());
  const fs::path final_db = dir / "index.db";
  // No marker of its own: the import is due whenever the device-local file is absent and the
  // legacy one present, so a failed import is retried at the next open.
  if (!can_examine(final_db)) {
    const fs::path legacy = vault_path / legacy_relative_path;
    if (can_examine(legacy)) {
      auto imported = import_legacy(legacy, dir, final_db);
      if (!imported.ok()) return err(imported.error());
    }
  }
  return open_at(vault_path, dir);
}

common::Result<std::unique_ptr<EmbeddingStore>, std::string> EmbeddingStore::open_at(const fs::path& vault_path,
                                                                                     const fs::path& dir) {
  auto made = make_dir(dir);
  if (!made.ok()) return err(made.error());
  const fs::path db_path = dir / "index.db";
  // The busy time-out is set as part of opening, so it has no failure of its own.
  auto opened = Database::open(db_path, OpenMode::read_write_create, busy_timeout_ms);
  if (!opened.ok()) {
    return err("Failed to open SQLite at " + db_path.string() + ": " + opened.error());
  }
  Database db = std::move(opened).value();
  if (auto wal = db.exec("PRAGMA journal_mode=WAL"); !wal.ok()) {
    return err("Failed to configure embedding journal mode: " + wal.error());
  }
  if (auto sync = db.exec("PRAGMA synchronous=FULL"); !sync.ok()) {
    return err("Failed to set synchronous mode: " + sync.error());
  }
  if (auto schema = db.exec(schema_batch()); !schema.ok()) {
    return err("Failed to create schema: " + schema.error());
  }
  if (auto v2 = migrate_v2(db); !v2.ok()) return err(v2.error());
  if (auto stamp = ensure_vector_stamp(db); !stamp.ok()) return err(stamp.error());
  if (auto pdf = migrate_pdf_paged(db); !pdf.ok()) return err(pdf.error());
  if (auto moved = reanchor(db, vault_path); !moved.ok()) return err(moved.error());
  auto checked = assert_integrity(db, "embedding index");
  if (!checked.ok()) {
    const std::string line =
        "[EmbeddingStore] 🔴 vector db appears corrupted: " + checked.error() + " — NOT auto-deleting\n";
    std::fputs(line.c_str(), stderr);
    return err("embedding integrity probe failed: " + checked.error());
  }
  return std::unique_ptr<EmbeddingStore>(new EmbeddingStore(vault_path, db_path, std::move(db)));
}

common::Result<void, std::string> EmbeddingStore::assert_integrity(Database& db, std::string_view label) {
  const std::string name(label);
  auto query = db.prepare("PRAGMA quick_check");
  if (!query.ok()) return err(name + " quick_check prepare failed: " + query.error());
  std::vector<std::string> rows;
  for (;;) {
    auto step = query.value().step();
    if (!step.ok()) {
      return err(name + (rows.empty() ? " quick_check failed: " : " quick_check collect failed: ") + step.error());
    }
    if (step.value() == StepResult::done) break;
    rows.push_back(query.value().column_text(0));
  }
  if (rows.size() == 1 && iequals_ascii(rows[0], "ok")) return {};
  std::string joined;
  for (const auto& row : rows) {
    if (!joined.empty()) joined += " | ";
    joined += row;
  }
  return err(name + " is malformed: " + joined);
}

common::Result<EmbeddingStore::Connection, std::string> EmbeddingStore::lock_connection() {
  auto guard = connection_mutex_.lock();
  if (!guard.ok()) return err(std::string(poisoned_connection_error));
  return Connection(std::move(guard).value(), &db_, &matrix_, &warmup_);
}

void EmbeddingStore::start_matrix_warmup(common::Runtime& runtime, MatrixCopy copy) {
  auto conn = lock_connection();
  if (!conn.ok() || matrix_ || warmup_) return;
  auto started = VectorMatrix::marks_of(db_);
  if (!started.ok()) return;
  auto reader = Database::open(db_path_, common::sqlite::OpenMode::read_only, busy_timeout_ms);
  if (!reader.ok()) return;
  // The snapshot begins here, while the connection lock keeps this store's writes out: the
  // matrix the load reads is the table as `started` saw it, plus other connections' commits,
  // which the data version then shows. The stamp is read in the same snapshot, so a copy that
  // matches it holds exactly the rows the load would read.
  if (!reader.value().exec("BEGIN").ok()) return;
  std::optional<VectorMatrix::Stamp> stamp;
  if (copy == MatrixCopy::use) {
    auto read = VectorMatrix::stamp_of(reader.value());
    if (read.ok()) stamp = std::move(read).value();
  }
  if (!stamp && !reader.value().exec("SELECT COUNT(*) FROM vector_records").ok()) return;
  auto warmup = std::make_shared<MatrixWarmup>();
  warmup->started = started.value();
  const fs::path copy_path = db_path_.parent_path() / matrix_copy_name;
  if (stamp) {
    warmup->copy_file = VectorMatrix::open_copy(copy_path, *stamp);
    if (warmup->copy_file) warmup->copy = MatrixWarmup::Copy::pending;
  }
  warmup_ = warmup;
  auto shared_reader = std::make_shared<Database>(std::move(reader).value());
  VectorMatrix::CopyStop stop = [closing = closing_, at = &runtime] { return closing->load() || at->stopping(); };
  (void)runtime.spawn_blocking([warmup, shared_reader, stamp, copy_path, stop] {
    (void)warmup->read_copy_if_pending();
    {
      // A search may be reading the copy: its outcome decides whether the table is read.
      std::unique_lock<std::mutex> lock(warmup->mutex);
      warmup->settled.wait(lock, [&] { return warmup->copy != MatrixWarmup::Copy::reading; });
      if (warmup->done) {
        lock.unlock();
        (void)shared_reader->exec("COMMIT");
        return;
      }
    }
    // A store closing, or an app quitting, before the load began does not wait for it: a search
    // of a store still open loads the matrix itself, as it always could.
    if (stop()) {
      (void)shared_reader->exec("COMMIT");
      {
        std::lock_guard<std::mutex> lock(warmup->mutex);
        warmup->done = true;
      }
      warmup->settled.notify_all();
      return;
    }
    auto loaded = VectorMatrix::load(*shared_reader);
    // Staged before the matrix is handed over, since a search may change it from then on; the
    // slow step, the flush, comes after.
    std::optional<fs::path> staged;
    if (loaded.ok() && stamp) {
      auto written = loaded.value()->stage_copy(copy_path, *stamp, stop);
      if (written.ok()) staged = std::move(written).value();
    }
    (void)shared_reader->exec("COMMIT");
    {
      std::lock_guard<std::mutex> lock(warmup->mutex);
      warmup->done = true;
      if (loaded.ok()) warmup->ready = std::move(loaded).value();
    }
    warmup->settled.notify_all();
    if (!staged) return;
    if (const auto& hook = VectorMatrix::staged_hook_for_test()) hook();
    (void)VectorMatrix::publish_copy(*staged, copy_path, stop);
  });
}

void EmbeddingStore::refresh_matrix_copy_if_quiet(common::Runtime& runtime) {
  auto conn = lock_connection();
  if (!conn.ok() || !matrix_ || warmup_ || copy_publishing_->load()) return;
  const auto now = clock_();
  // The stamp and the marks in one read transaction: the matrix is current in it exactly when it
  // holds the rows that stamp counts.
  if (!db_.exec("BEGIN").ok()) return;
  struct EndRead {
    Database& db;
    ~EndRead() { (void)db.exec("COMMIT"); }
  } end_read{db_};
  auto seen = VectorMatrix::stamp_of(db_, false);
  if (!seen.ok()) return;
  if (seen_generation_ != seen.value().generation) {
    seen_generation_ = seen.value().generation;
    seen_at_ = now;
    return;
  }
  if (now - seen_at_ < copy_quiet_period || (copy_written_at_ && now - *copy_written_at_ < copy_quiet_period))
    return;
  auto marks = VectorMatrix::marks_of(db_);
  if (!marks.ok() || !matrix_->is_current(marks.value())) return;
  auto stamp = VectorMatrix::stamp_of(db_);
  if (!stamp.ok()) return;
  const fs::path copy_path = db_path_.parent_path() / matrix_copy_name;
  if (VectorMatrix::open_copy(copy_path, stamp.value())) return;
  matrix_->compact_for_copy();
  VectorMatrix::CopyStop stop = [closing = closing_, at = &runtime] { return closing->load() || at->stopping(); };
  auto staged = matrix_->stage_copy(copy_path, stamp.value(), stop);
  if (!staged.ok()) return;
  copy_written_at_ = now;
  copy_publishing_->store(true);
  // Owned by the job: a job the runtime drops (it is shutting down) removes the staged file too.
  struct Staged {
    fs::path path;
    std::shared_ptr<std::atomic<bool>> publishing;
    ~Staged() {
      if (!path.empty()) ::unlink(path.c_str());
      publishing->store(false);
    }
  };
  auto held = std::make_shared<Staged>(std::move(staged).value(), copy_publishing_);
  (void)runtime.spawn_blocking([held, copy_path, stop] {
    if (const auto& hook = VectorMatrix::staged_hook_for_test()) hook();
    (void)VectorMatrix::publish_copy(held->path, copy_path, stop);
    held->path.clear();  // renamed, or removed by the failure
  });
}

// ---- health ----

common::Result<void, std::string> write_integrity_seal_inner(Database& db) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  if (seconds < 0) seconds = 0;
  auto stmt = db.prepare("INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)");
  if (!stmt.ok()) return err("Write integrity_seal failed: " + stmt.error());
  auto bound = stmt.value().bind_text(1, seal_key);
  if (bound.ok()) bound = stmt.value().bind_text(2, "epoch:" + std::to_string(seconds));
  if (!bound.ok()) return err("Write integrity_seal failed: " + bound.error());
  auto step = stmt.value().step();
  if (!step.ok()) return err("Write integrity_seal failed: " + step.error());
  return {};
}

common::Result<HealthReport, std::string> health(EmbeddingStore& store) {
  auto conn = store.lock_connection();
  if (!conn.ok()) return err(conn.error());
  Database& db = conn.value().db();
  HealthReport report;
  report.vault_path = internal::lossy_utf8(store.vault_path().native());
  report.db_path = internal::lossy_utf8(store.db_path().native());
  auto records = count_of(db, "SELECT COUNT(DISTINCT file_path) FROM vector_records", "Count failed: ");
  if (!records.ok()) return err(records.error());
  report.record_count = records.value();
  auto rows = count_of(db, "SELECT COUNT(*) FROM vector_records", "Row count failed: ");
  if (!rows.ok()) return err(rows.error());
  report.chunk_row_count = rows.value();
  {
    auto models = db.prepare("SELECT DISTINCT model_id, typeof(model_id) FROM vector_records");
    if (!models.ok()) return err("Prepare model_ids failed: " + models.error());
    for (;;) {
      auto step = models.value().step();
      if (!step.ok()) return err("Query model_ids failed: " + step.error());
      if (step.value() == StepResult::done) break;
      std::string model = models.value().column_text(0);
      // A value that is not text is left out, as is text the page could not decode.
      if (models.value().column_text(1) != "text" || !internal::is_valid_utf8(model)) continue;
      report.model_ids.push_back(std::move(model));
    }
  }
  auto seal = db.prepare("SELECT value FROM meta WHERE key = ?1");
  if (!seal.ok()) return err("Read integrity_seal failed: " + seal.error());
  auto bound = seal.value().bind_text(1, seal_key);
  if (!bound.ok()) return err("Read integrity_seal failed: " + bound.error());
  auto step = seal.value().step();
  if (!step.ok()) return err("Read integrity_seal failed: " + step.error());
  if (step.value() == StepResult::row) {
    report.integrity_seal = internal::lossy_utf8(seal.value().column_text(0));
  }
  return report;
}

// ---- EmbeddingState ----

// Carrying on with what the store holds is the rule for this service; only the open command,
// which replaces the store, reports the recovery.
EmbeddingState::Guard EmbeddingState::lock() { return mutex_.lock_ignoring_poison(); }

EmbeddingState::Guard EmbeddingState::lock_recovering() { return mutex_.lock_recovering(log_tag); }

std::string EmbeddingState::settings_redacted_status() {
  auto guard = mutex_.lock();
  if (!guard.ok()) return "unavailable";
  if (!store_) return "not-open";
  auto report = health(*store_);
  if (report.ok()) return "ready";
  const std::string message = lower_ascii(report.error());
  if (message.find("permission") != std::string::npos) return "permission-denied";
  if (message.find("missing") != std::string::npos) return "missing";
  return "corrupt";
}

}  // namespace embedding_local
