// The device-local index database pattern shared by the crystal index, the change baseline and
// the embedding store: one SQLite file `index.db` per store and vault, a `meta` key-value table
// with the store's integrity seal, the stat rule of the stat-first change test, and the shared
// corruption test.
//
// Invariants:
//   1. A store's database lives in the directory that vault storage assigns to its kind; nothing
//      of it is ever written into the vault.
//   2. Only the crystal index and the change baseline discard a corrupt database (and rebuild it
//      from the vault); the embedding store uses the corruption test but never deletes.
//   3. Stat values are read following symbolic links; a file without a readable modification time
//      at or after the epoch has no stat and counts as missing.
//
// The first two declarations below are the stable interface other stores include: keep them as
// they are.
#pragma once

#include "common/result.hpp"
#include "common/sqlite.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace isotope_index {

// True when the message names SQLite corruption: after lower-casing ASCII A-Z it contains
// "database disk image is malformed", "file is not a database", "database corruption" or
// "malformed database schema". Runs on the whole error text, so a phrase raised by any opening
// step matches.
bool is_sqlite_corruption(std::string_view message);

}  // namespace isotope_index

namespace index_db {

// (size in bytes, modification time in whole milliseconds since the Unix epoch, truncated), read
// following symbolic links; none when the metadata cannot be read or the time lies before 1970.
std::optional<std::pair<std::uint64_t, std::int64_t>> file_size_mtime_ms(const std::filesystem::path& path);

// RFC 3339 UTC text written "YYYY-MM-DDTHH:MM:SS", a fraction only when the time has one (3, 6
// or 9 digits, the fewest that hold it exactly), then "+00:00" (never "Z").
std::string rfc3339_utc(std::chrono::system_clock::time_point when);
std::string rfc3339_utc_now();

inline constexpr std::string_view database_file_name = "index.db";
inline constexpr int busy_timeout_ms = 5000;

// Opening steps 1 to 4 of the crystal index and the change baseline: create the directory with
// its parents ("Failed to mkdir {}: {}"), open `index.db` read-write-create ("Failed to open
// SQLite at {}: {}"), WAL ("Failed to set WAL mode: {}") and synchronous NORMAL ("Failed to set
// synchronous mode: {}").
[[nodiscard]] common::Result<common::sqlite::Database, std::string> open_connection(
    const std::filesystem::path& index_dir);

// Removes `index.db`, then "index.db-wal", then "index.db-shm"; failures are ignored.
void discard_database_files(const std::filesystem::path& db_path);

// The `meta` value of a key, none when the row is absent. Error: SQLite's message.
[[nodiscard]] common::Result<std::optional<std::string>, std::string> read_meta(common::sqlite::Database& db,
                                                                                std::string_view key);
// Inserts or replaces a `meta` row. Error: SQLite's message.
[[nodiscard]] common::Result<void, std::string> write_meta(common::sqlite::Database& db, std::string_view key,
                                                           std::string_view value);

// Deletes a `meta` row (none there is fine). Error: SQLite's message.
[[nodiscard]] common::Result<void, std::string> delete_meta(common::sqlite::Database& db, std::string_view key);

// Runs `open_once` and, when its error is corruption, discards the database files, prints
// `discard_line_prefix` followed by the first error and a line feed to standard output, and
// runs it once more. Any other error is returned unchanged; the second result is final.
template <typename OpenOnce>
auto open_with_recovery(const std::filesystem::path& db_path, std::string_view discard_line_prefix,
                        OpenOnce&& open_once) -> decltype(open_once());

// Path text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_path_text(const std::filesystem::path& path);

// Text in double quotes with backslash escapes for quotes, backslashes and control characters,
// the form the store messages and log lines use for paths.
std::string quoted(std::string_view text);

void print_stdout_line(const std::string& line);

}  // namespace index_db

namespace index_db {

template <typename OpenOnce>
auto open_with_recovery(const std::filesystem::path& db_path, std::string_view discard_line_prefix,
                        OpenOnce&& open_once) -> decltype(open_once()) {
  auto first = open_once();
  if (first.ok()) return first;
  if (!isotope_index::is_sqlite_corruption(first.error())) return first;
  discard_database_files(db_path);
  print_stdout_line(std::string(discard_line_prefix) + first.error() + "\n");
  return open_once();
}

}  // namespace index_db
