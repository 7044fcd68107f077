/*
 * Compares notes on disk with a SQLite table of what was last seen of them. The seed and scan
 * commands take the service lock, fetch the installed store and run their whole list of paths
 * through it; each path is statted, hashed where needed and written back as a row, and a seal goes
 * into the meta table after the last one. Opening must come first, since it installs the store the
 * other two commands look up. Store methods take the connection lock one database operation at a
 * time, while the JSON functions turn the plain result structs into what the page receives.
 */
#include "indexes/isotope_index.hpp"

#include "command/app_handle.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"
#include "common/sha256.hpp"
#include "indexes/path_key_internal.hpp"
#include "indexes/store_open_internal.hpp"
#include "vault/vault_storage.hpp"

namespace isotope_index {

namespace fs = std::filesystem;
using common::json::Value;
using common::sqlite::Database;
using common::sqlite::StepResult;

namespace {

// IF NOT EXISTS lets the same text run at every opening, on a new or an existing database. The
// meta table has to be there before open_inner_at reads the key stamp from it.
constexpr std::string_view schema =
    "CREATE TABLE IF NOT EXISTS isotope_seen ("
    " file_path TEXT PRIMARY KEY NOT NULL,"
    " file_size INTEGER NOT NULL,"
    " file_mtime_ms INTEGER NOT NULL,"
    " content_hash TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);";

// A success passes through unchanged; only an error is rebuilt, with the prefix in front of its
// text.
common::Result<void, std::string> with_prefix(common::Result<void, std::string> result, std::string_view prefix) {
  if (result.ok()) return result;
  return common::err(std::string(prefix) + result.error());
}

}  // namespace

Value scan_result_json(const IsotopeScanResult& result) {
  Value out = Value::object();
  // Starts as an array and not as a default value, so that a scan without changes is written as []
  // and not as null.
  Value changed = Value::array();
  for (const auto& path : result.changed) changed.push_back(path);
  out["changed"] = std::move(changed);
  out["stat_skipped"] = result.stat_skipped;
  out["hash_skipped"] = result.hash_skipped;
  out["missing"] = result.missing;
  return out;
}

Value seed_result_json(const IsotopeSeedResult& result) {
  Value out = Value::object();
  out["seeded"] = result.seeded;
  out["skipped"] = result.skipped;
  out["total"] = result.total;
  return out;
}

Value health_json(const IsotopeIndexHealth& health) {
  Value out = Value::object();
  out["bootstrapped"] = health.bootstrapped;
  out["db_path"] = health.db_path;
  out["count"] = health.count;
  // A missing seal is written as an explicit null, so the key is present either way and the page
  // can tell an unseeded baseline.
  out["integrity_seal"] = health.integrity_seal ? Value(*health.integrity_seal) : Value(nullptr);
  return out;
}

// The reason for a failure is dropped here: scan counts such a path as missing and seed counts it
// as skipped, and neither stops for it.
std::optional<std::string> hash_file_raw(const fs::path& path) {
  auto digest = common::sha256::file(path);
  if (!digest.ok()) return std::nullopt;
  return std::move(digest.value().hex);
}

IsotopeIndexStore::IsotopeIndexStore(fs::path db_path, std::string vault_root, Database db)
    : db_path_(std::move(db_path)), vault_root_(std::move(vault_root)), db_(std::move(db)) {}

common::Result<std::unique_ptr<IsotopeIndexStore>, std::string> IsotopeIndexStore::open_inner_at(
    const std::string& vault_root, const fs::path& index_dir) {
  auto opened = index_db::open_connection(index_dir);
  if (!opened.ok()) return common::err(std::move(opened).error());
  Database db = std::move(opened).value();
  if (auto created = db.exec(schema); !created.ok()) {
    return common::err("Failed to create schema: " + created.error());
  }
  // Creating the schema leaves an existing table untouched and so proves little about its
  // contents. Counting the rows makes SQLite read through them, so damage shows up at opening,
  // where open_or_create_at can recover, and not in the middle of a later scan.
  if (auto probe = db.exec("SELECT COUNT(*) FROM isotope_seen"); !probe.ok()) {
    return common::err("integrity probe failed: " + probe.error());
  }
  auto stamp = index_db::read_meta(db, key_schema_key);
  if (!stamp.ok()) return common::err("read key_schema failed: " + stamp.error());
  // An empty optional differs from the expected stamp too, so a database without one also takes
  // this branch: it has its rows and seal cleared and then gets its first stamp.
  if (stamp.value() != std::optional<std::string>(std::string(key_schema))) {
    // Rows keyed by another rule cannot be matched any more: the baseline starts over, without
    // a seal, so the UI seeds it instead of reporting every note as new.
    if (auto r = with_prefix(db.exec("DELETE FROM isotope_seen"), "key-schema migration wipe failed: "); !r.ok()) {
      return common::err(r.error());
    }
    if (auto r =
            with_prefix(index_db::delete_meta(db, integrity_seal_key), "key-schema migration seal wipe failed: ");
        !r.ok()) {
      return common::err(r.error());
    }
    // The stamp is written last because no transaction is begun around these steps. If a wipe
    // fails, the old stamp stays and the next opening repeats the work; stamped first, rows under
    // the old key rule would pass as current.
    if (auto r = with_prefix(index_db::write_meta(db, key_schema_key, key_schema),
                             "key-schema migration stamp failed: ");
        !r.ok()) {
      return common::err(r.error());
    }
  }
  // Plain new, because the constructor is private and std::make_unique could not call it.
  return std::unique_ptr<IsotopeIndexStore>(
      new IsotopeIndexStore(index_dir / index_db::database_file_name, vault_root, std::move(db)));
}

// The attempt is handed over as a callable so that it can run again from the start, schema and
// stamp included, after a corrupt database is discarded. The lambda captures both parameters by
// reference and must not outlive this call.
common::Result<std::unique_ptr<IsotopeIndexStore>, std::string> IsotopeIndexStore::open_or_create_at(
    const std::string& vault_root, const fs::path& index_dir) {
  return index_db::open_with_recovery(index_dir / index_db::database_file_name,
                                      "[IsotopeIndex] corrupted db discarded, rebuilding baseline (free): ", [&] {
                                        return open_inner_at(vault_root, index_dir);
                                      });
}

// The caller must keep the guard in scope for as long as it uses db_ or a statement prepared from
// it. Unlike the service lock, a poisoned connection lock is an error here and is not recovered.
common::Result<IsotopeIndexStore::Guard, std::string> IsotopeIndexStore::lock_connection() {
  auto guard = mutex_.lock();
  if (!guard.ok()) {
    return common::err(std::string("Mutex poisoned: poisoned lock: another task failed inside"));
  }
  return std::move(guard).value();
}

// With the root "/v", both "/v/a/b.md" and "/v/./a//b.md" give "a/b.md". A path outside the root,
// such as "/w/b.md", is kept as given, so it still gets a row.
std::string IsotopeIndexStore::key_of(std::string_view path) const {
  return indexes_internal::relative_key(vault_root_, path).value_or(std::string(path));
}

// Takes the note's path and derives the key itself, whereas get_row expects a finished key. A row
// already under that key is replaced as a whole.
common::Result<void, std::string> IsotopeIndexStore::record(std::string_view path, std::uint64_t size,
                                                            std::int64_t mtime_ms, std::string_view content_hash) {
  const std::string key = key_of(path);
  auto guard = lock_connection();
  if (!guard.ok()) return common::err(std::move(guard).error());
  auto stmt = db_.prepare(
      "INSERT OR REPLACE INTO isotope_seen (file_path, file_size, file_mtime_ms, content_hash) "
      "VALUES (?1, ?2, ?3, ?4)");
  if (!stmt.ok()) return common::err("record failed: " + stmt.error());
  common::sqlite::Statement& insert = stmt.value();
  // All four binds run while the list is built, before the first is checked; the error reported is
  // the first in parameter order. SQLite integers are signed 64-bit, hence the cast of the size,
  // which scan repeats when it compares.
  for (auto bound : {insert.bind_text(1, key), insert.bind_int64(2, static_cast<std::int64_t>(size)),
                     insert.bind_int64(3, mtime_ms), insert.bind_text(4, content_hash)}) {
    if (!bound.ok()) return common::err("record failed: " + bound.error());
  }
  auto step = insert.step();
  if (!step.ok()) return common::err("record failed: " + step.error());
  return {};
}

common::Result<std::optional<IsotopeIndexStore::Row>, std::string> IsotopeIndexStore::get_row(
    std::string_view key) {
  auto guard = lock_connection();
  if (!guard.ok()) return common::err(std::move(guard).error());
  auto stmt = db_.prepare("SELECT file_size, file_mtime_ms, content_hash FROM isotope_seen WHERE file_path = ?1");
  if (!stmt.ok()) return common::err("get_row failed: " + stmt.error());
  if (auto bound = stmt.value().bind_text(1, key); !bound.ok()) {
    return common::err("get_row failed: " + bound.error());
  }
  auto step = stmt.value().step();
  if (!step.ok()) return common::err("get_row failed: " + step.error());
  // No row is a success with an empty optional, which scan reads as a note never seen. The key is
  // the primary key, so a single step is enough.
  if (step.value() == StepResult::done) return std::optional<Row>();
  return std::optional<Row>(
      Row{stmt.value().column_int64(0), stmt.value().column_int64(1), stmt.value().column_text(2)});
}

// On success each path lands in exactly one of changed, stat_skipped, hash_skipped or missing.
// Take a row with size 120, time 1000 and hash H: a note now at 120 and 2000 with hash H is
// rehashed, its row moves to 2000 and it counts as hash_skipped; the next scan finds 120 and 2000
// and counts it as stat_skipped.
common::Result<IsotopeScanResult, std::string> IsotopeIndexStore::scan(const std::vector<std::string>& paths) {
  IsotopeScanResult result;
  for (const std::string& path : paths) {
    const auto stat = index_db::file_size_mtime_ms(fs::path(path));
    if (!stat) {
      // The row of a missing note is left in place, so a note that comes back unchanged is not
      // reported as new.
      ++result.missing;
      continue;
    }
    auto row = get_row(key_of(path));
    if (!row.ok()) return common::err(std::move(row).error());
    const std::optional<Row>& seen = row.value();
    if (seen && seen->size == static_cast<std::int64_t>(stat->first) && seen->mtime_ms == stat->second) {
      ++result.stat_skipped;
      continue;
    }
    // Hashing comes after the stat on purpose. If the note is written in between, the row pairs
    // the older stat with the newer hash, and the next scan sees a moved stat and looks again; the
    // other order could hide that write.
    const auto hash = hash_file_raw(fs::path(path));
    if (!hash) {
      ++result.missing;
      continue;
    }
    // Recording before comparing is fine because seen is a copy of the old row. A path listed
    // twice finds this fresh row the second time, so an untouched note is reported once.
    if (auto recorded = record(path, stat->first, stat->second, *hash); !recorded.ok()) {
      return common::err(recorded.error());
    }
    if (!seen || seen->content_hash != *hash) {
      result.changed.push_back(path);
    } else {
      ++result.hash_skipped;
    }
  }
  // Reached for an empty list of paths as well, which therefore still writes a seal.
  if (auto sealed = write_integrity_seal(index_db::rfc3339_utc_now()); !sealed.ok()) {
    return common::err(sealed.error());
  }
  return result;
}

// Never consults existing rows: every readable path is hashed and its row overwritten, so its
// current content counts as known and a later scan reports only what changes afterwards. On
// success total equals seeded plus skipped; five paths of which one is a folder give 5, 4 and 1. A
// path listed twice is counted twice but keeps one row.
common::Result<IsotopeSeedResult, std::string> IsotopeIndexStore::seed(const std::vector<std::string>& paths) {
  IsotopeSeedResult result;
  result.total = paths.size();
  for (const std::string& path : paths) {
    const auto stat = index_db::file_size_mtime_ms(fs::path(path));
    const auto hash = hash_file_raw(fs::path(path));
    if (!stat || !hash) {
      ++result.skipped;
      continue;
    }
    if (auto recorded = record(path, stat->first, stat->second, *hash); !recorded.ok()) {
      return common::err(recorded.error());
    }
    ++result.seeded;
  }
  if (auto sealed = write_integrity_seal(index_db::rfc3339_utc_now()); !sealed.ok()) {
    return common::err(sealed.error());
  }
  return result;
}

common::Result<std::optional<std::string>, std::string> IsotopeIndexStore::read_integrity_seal() {
  auto guard = lock_connection();
  if (!guard.ok()) return common::err(std::move(guard).error());
  auto seal = index_db::read_meta(db_, integrity_seal_key);
  if (!seal.ok()) return common::err("read_integrity_seal failed: " + seal.error());
  return std::move(seal).value();
}

common::Result<void, std::string> IsotopeIndexStore::write_integrity_seal(std::string_view value) {
  auto guard = lock_connection();
  if (!guard.ok()) return common::err(std::move(guard).error());
  return with_prefix(index_db::write_meta(db_, integrity_seal_key, value), "write_integrity_seal failed: ");
}

common::Result<IsotopeIndexHealth, std::string> IsotopeIndexStore::health() {
  IsotopeIndexHealth health;
  health.db_path = index_db::lossy_path_text(db_path_);
  {
    // The block ends the statement and releases the guard before read_integrity_seal takes the
    // same lock itself.
    auto guard = lock_connection();
    if (!guard.ok()) return common::err(std::move(guard).error());
    auto stmt = db_.prepare("SELECT COUNT(*) FROM isotope_seen");
    if (!stmt.ok()) return common::err("count failed: " + stmt.error());
    auto step = stmt.value().step();
    if (!step.ok()) return common::err("count failed: " + step.error());
    // COUNT(*) yields one row even for an empty table, so column 0 can be read without testing for
    // done.
    health.count = static_cast<std::uint64_t>(stmt.value().column_int64(0));
  }
  auto seal = read_integrity_seal();
  if (!seal.ok()) return common::err(std::move(seal).error());
  health.integrity_seal = std::move(seal).value();
  return health;
}

IsotopeIndexState::Guard IsotopeIndexState::lock() { return mutex_.lock_ignoring_poison(); }

IsotopeIndexState::Guard IsotopeIndexState::lock_recovering() {
  return mutex_.lock_recovering("IsotopeIndexStore");
}

// The guard is not used; asking for it makes the caller show that it holds the service lock. The
// pointer is null until a store is installed and must not be kept beyond the guard.
IsotopeIndexStore* IsotopeIndexState::store_locked(const Guard&) { return store_.get(); }

// Destroys the store installed before, so pointers obtained earlier from store_locked end here.
void IsotopeIndexState::install_locked(const Guard&, std::unique_ptr<IsotopeIndexStore> store) {
  store_ = std::move(store);
}

common::Result<IsotopeIndexHealth, std::string> isotope_index_open_vault(const command::AppHandle& app,
                                                                         IsotopeIndexState& state,
                                                                         const std::string& vault_path) {
  return indexes_internal::open_and_install<IsotopeIndexStore, IsotopeIndexHealth>(
      app, state, vault_path, vault_storage::LocalIndexKind::isotope_index);
}

common::Result<IsotopeSeedResult, std::string> isotope_index_seed(IsotopeIndexState& state,
                                                                  const std::vector<std::string>& file_paths) {
  // Held until the return, through all the hashing, so an opening cannot replace the store while
  // it is in use; seeds and scans of one state also run one after the other.
  const auto guard = state.lock();
  IsotopeIndexStore* store = state.store_locked(guard);
  if (store == nullptr) return common::err(std::string(seed_not_opened));
  return store->seed(file_paths);
}

common::Result<IsotopeScanResult, std::string> isotope_index_scan(IsotopeIndexState& state,
                                                                  const std::vector<std::string>& file_paths) {
  const auto guard = state.lock();
  IsotopeIndexStore* store = state.store_locked(guard);
  if (store == nullptr) return common::err(std::string(scan_not_opened));
  return store->scan(file_paths);
}

}  // namespace isotope_index
