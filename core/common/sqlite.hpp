// A thin RAII layer over SQLite's C API for the device-local stores.
//
// It adds ownership and error texts, nothing else: statements are prepared when run, parameters
// are bound by number, and every failure answers SQLite's own message so each store can wrap it
// in its fixed words ("Failed to open SQLite at {}: {}") and the shared corruption test can read
// it. Connections are opened without SQLite's internal mutex: each store serialises all use of
// its connection under a lock of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace common::sqlite {

enum class OpenMode { read_write_create, read_write, read_only };

class Statement;

class Database {
 public:
  // Opens with URI names allowed, SQLITE_OPEN_NOMUTEX, extended result codes on and the given
  // busy time-out. Error: SQLite's message (or why the path could not be handed over).
  [[nodiscard]] static Result<Database, std::string> open(const std::filesystem::path& file, OpenMode mode,
                                                          int busy_timeout_ms);
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs one or more statements without results. Error: SQLite's message.
  [[nodiscard]] Result<void, std::string> exec(std::string_view sql);
  [[nodiscard]] Result<Statement, std::string> prepare(std::string_view sql);
  std::int64_t last_insert_rowid() const;
  int changes() const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

enum class StepResult { row, done };

// The storage class of a result column (SQLite's fundamental datatypes).
enum class ColumnType { integer, real, text, blob, null };

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1. Text and blobs are copied by SQLite.
  [[nodiscard]] Result<void, std::string> bind_text(int index, std::string_view text);
  [[nodiscard]] Result<void, std::string> bind_blob(int index, const void* data, std::size_t size);
  [[nodiscard]] Result<void, std::string> bind_int64(int index, std::int64_t value);
  [[nodiscard]] Result<void, std::string> bind_double(int index, double value);
  [[nodiscard]] Result<void, std::string> bind_null(int index);

  [[nodiscard]] Result<StepResult, std::string> step();
  [[nodiscard]] Result<void, std::string> reset();

  // Columns count from 0; valid after step() answered row.
  bool is_null(int column) const;
  ColumnType column_type(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  std::vector<std::uint8_t> column_blob(int column) const;

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace common::sqlite
