/*
 * Groundwork under a store's `index.db`: opening the connection, removing the files, handling
 * `meta` rows, and the time, path and quoting text used around them. Each database step returns at
 * its first failure, with SQLite's message kept inside the error string, because the corruption
 * test later searches that text for its phrases. The `meta` functions work on a connection the
 * caller owns and need the table to exist already, since `open_connection` does not create it.
 */
#include "indexes/index_db.hpp"

#include "indexes/utf8_internal.hpp"

#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <system_error>

namespace isotope_index {

bool is_sqlite_corruption(std::string_view message) {
  std::string lowered(message);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The text was lower-cased above, so a phrase added here must be all lower case or it can never
  // match.
  for (std::string_view phrase : {"database disk image is malformed", "file is not a database",
                                  "database corruption", "malformed database schema"}) {
    if (lowered.find(phrase) != std::string::npos) return true;
  }
  return false;
}

}  // namespace isotope_index

namespace index_db {

namespace fs = std::filesystem;

std::optional<std::pair<std::uint64_t, std::int64_t>> file_size_mtime_ms(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Negative seconds mean a time before 1970. Such a file gets no stat, just like one that cannot
  // be read.
  if (info.st_mtim.tv_sec < 0) return std::nullopt;
  // 12 s and 345678901 ns give 12000 + 345 = 12345. Two writes within the same millisecond
  // therefore get the same time.
  const std::int64_t ms = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 +
                          static_cast<std::int64_t>(info.st_mtim.tv_nsec) / 1000000;
  return std::make_pair(static_cast<std::uint64_t>(info.st_size), ms);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  using std::chrono::nanoseconds;
  const std::int64_t total_ns = std::chrono::duration_cast<nanoseconds>(when.time_since_epoch()).count();
  std::int64_t seconds = total_ns / 1000000000;
  std::int64_t fraction = total_ns % 1000000000;
  // Division rounds toward zero, so a time before the epoch leaves a negative remainder. One
  // nanosecond before 1970 gives 0 s and -1 ns, which becomes -1 s and 999999999 ns, printed as
  // 23:59:59.999999999.
  if (fraction < 0) {
    fraction += 1000000000;
    seconds -= 1;
  }
  const std::time_t as_time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&as_time, &parts);
  char base[64];
  std::snprintf(base, sizeof base, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  std::string text(base);
  if (fraction != 0) {
    char digits[16];
    // The coarsest unit is tried first: 500000000 ns prints ".500", while 1500000 ns is no whole
    // millisecond and prints ".001500". Zero padding keeps the place value.
    if (fraction % 1000000 == 0) {
      std::snprintf(digits, sizeof digits, ".%03lld", static_cast<long long>(fraction / 1000000));
    } else if (fraction % 1000 == 0) {
      std::snprintf(digits, sizeof digits, ".%06lld", static_cast<long long>(fraction / 1000));
    } else {
      std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(fraction));
    }
    text += digits;
  }
  return text + "+00:00";
}

std::string rfc3339_utc_now() { return rfc3339_utc(std::chrono::system_clock::now()); }

common::Result<common::sqlite::Database, std::string> open_connection(const fs::path& index_dir) {
  std::error_code ec;
  // A directory that already exists sets no error, so reopening a store passes through here.
  fs::create_directories(index_dir, ec);
  if (ec) {
    return common::err("Failed to mkdir " + lossy_path_text(index_dir) + ": " + ec.message());
  }
  const fs::path db_path = index_dir / database_file_name;
  auto opened =
      common::sqlite::Database::open(db_path, common::sqlite::OpenMode::read_write_create, busy_timeout_ms);
  if (!opened.ok()) {
    return common::err("Failed to open SQLite at " + lossy_path_text(db_path) + ": " + opened.error());
  }
  common::sqlite::Database db = std::move(opened).value();
  // SQLite reads the file lazily, so a damaged one may open cleanly and fail only here. That is
  // why the error text is passed on.
  if (auto wal = db.exec("PRAGMA journal_mode=WAL;"); !wal.ok()) {
    return common::err("Failed to set WAL mode: " + wal.error());
  }
  // WAL mode persists in the file, but this setting belongs to the connection and must be made at
  // each open.
  if (auto sync = db.exec("PRAGMA synchronous=NORMAL;"); !sync.ok()) {
    return common::err("Failed to set synchronous mode: " + sync.error());
  }
  return db;
}

// No connection to the database may still be open when this runs.
void discard_database_files(const fs::path& db_path) {
  std::error_code ec;
  fs::remove(db_path, ec);
  // The suffix is appended to the native string because `/` would add a path component. A leftover
  // log must not sit beside a newly created database.
  fs::remove(fs::path(db_path.native() + "-wal"), ec);
  fs::remove(fs::path(db_path.native() + "-shm"), ec);
}

common::Result<std::optional<std::string>, std::string> read_meta(common::sqlite::Database& db,
                                                                  std::string_view key) {
  auto stmt = db.prepare("SELECT value FROM meta WHERE key = ?1");
  if (!stmt.ok()) return common::err(stmt.error());
  if (auto bound = stmt.value().bind_text(1, key); !bound.ok()) return common::err(bound.error());
  auto step = stmt.value().step();
  if (!step.ok()) return common::err(step.error());
  // No row gives an empty optional, whereas a stored empty string gives an optional holding "".
  if (step.value() == common::sqlite::StepResult::done) return std::optional<std::string>();
  return std::optional<std::string>(stmt.value().column_text(0));
}

common::Result<void, std::string> write_meta(common::sqlite::Database& db, std::string_view key,
                                             std::string_view value) {
  // Replacing depends on `key` being unique in the table.
  auto stmt = db.prepare("INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)");
  if (!stmt.ok()) return common::err(stmt.error());
  if (auto bound = stmt.value().bind_text(1, key); !bound.ok()) return common::err(bound.error());
  if (auto bound = stmt.value().bind_text(2, value); !bound.ok()) return common::err(bound.error());
  auto step = stmt.value().step();
  if (!step.ok()) return common::err(step.error());
  return {};
}

common::Result<void, std::string> delete_meta(common::sqlite::Database& db, std::string_view key) {
  auto stmt = db.prepare("DELETE FROM meta WHERE key = ?1");
  if (!stmt.ok()) return common::err(stmt.error());
  if (auto bound = stmt.value().bind_text(1, key); !bound.ok()) return common::err(bound.error());
  auto step = stmt.value().step();
  if (!step.ok()) return common::err(step.error());
  return {};
}

std::string lossy_path_text(const fs::path& path) { return indexes_internal::lossy_utf8(path.native()); }

std::string quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // The call moves `pos` past what it read, even for invalid bytes, and the loop relies on that
    // to end.
    auto cp = indexes_internal::next_code_point(text, pos);
    if (!cp) {
      char hex[8];
      for (std::size_t byte_idx = start; byte_idx < pos; ++byte_idx) {
        // An invalid byte stays visible: 0xFF becomes \xFF.
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[byte_idx]));
        out += hex;
      }
      continue;
    }
    switch (*cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (*cp < 0x20 || (*cp >= 0x7F && *cp < 0xA0)) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(*cp));
          out += hex;
        } else {
          out.append(text.substr(start, pos - start));
        }
    }
  }
  return out + "\"";
}

// The caller supplies the line feed; none is added here.
void print_stdout_line(const std::string& line) {
  // One write per line so concurrent stores cannot interleave inside a line.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace index_db
