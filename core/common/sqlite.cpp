/*
 * Wraps SQLite connections and prepared statements in move-only owners and turns return codes into
 * Result values that carry a message. Database::open yields a connection, prepare compiles a
 * Statement on it, and the caller binds, steps, reads columns after each row, and resets before
 * binding again. A Statement borrows the connection pointer for its messages and owns just its
 * sqlite3_stmt. A moved-from object holds null, which its destructor skips.
 */
#include "common/sqlite.hpp"

#include <sqlite3.h>

#include <utility>

namespace common::sqlite {
namespace {

// The connection's text describes its latest failed call, so it must be read before another call
// on that connection replaces it.
std::string message_of(sqlite3* db, int rc) {
  if (db != nullptr) return sqlite3_errmsg(db);
  return sqlite3_errstr(rc);
}

// Fits calls that answer SQLITE_OK on success; step() reports success with other codes and sorts
// them itself.
Result<void, std::string> check(sqlite3* db, int rc) {
  if (rc == SQLITE_OK) return {};
  return err(message_of(db, rc));
}

}  // namespace

Result<Database, std::string> Database::open(const std::filesystem::path& file, OpenMode mode,
                                             int busy_timeout_ms) {
  const std::string& name = file.native();
  // c_str() would end at the first NUL, so "a\0b" would open "a" instead.
  if (name.find('\0') != std::string::npos) return err(std::string("path contains a NUL byte"));
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case OpenMode::read_write_create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case OpenMode::read_write: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::read_only: flags |= SQLITE_OPEN_READONLY; break;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. The message lives in that
    // handle, so it is copied before the close.
    std::string message = message_of(db, rc);
    sqlite3_close_v2(db);
    return err(std::move(message));
  }
  sqlite3_extended_result_codes(db, 1);
  // Zero or less turns waiting off, and a locked database then fails at once.
  sqlite3_busy_timeout(db, busy_timeout_ms);
  return Database(db);
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Database::~Database() {
  // With statements still unfinalized, close_v2 keeps the connection alive until the last one is
  // finalized.
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Result<void, std::string> Database::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  std::string text(sql);
  char* error = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
  if (rc == SQLITE_OK) return {};
  std::string message = error != nullptr ? error : sqlite3_errstr(rc);
  // SQLite allocated this text, so it is freed here once copied; freeing null does nothing.
  sqlite3_free(error);
  return err(std::move(message));
}

Result<Statement, std::string> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return err(message_of(db_, rc));
  }
  return Statement(db_, stmt);
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Database::changes() const { return sqlite3_changes(db_); }

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    // Copied rather than exchanged, since the connection is not owned here; stmt_ alone decides
    // who finalizes.
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Result<void, std::string> Statement::bind_text(int index, std::string_view text) {
  return check(db_, sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Result<void, std::string> Statement::bind_blob(int index, const void* data, std::size_t size) {
  return check(db_, sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT));
}
Result<void, std::string> Statement::bind_int64(int index, std::int64_t value) {
  return check(db_, sqlite3_bind_int64(stmt_, index, value));
}
Result<void, std::string> Statement::bind_double(int index, double value) {
  return check(db_, sqlite3_bind_double(stmt_, index, value));
}
Result<void, std::string> Statement::bind_null(int index) { return check(db_, sqlite3_bind_null(stmt_, index)); }

Result<StepResult, std::string> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return StepResult::row;
  if (rc == SQLITE_DONE) return StepResult::done;
  return err(message_of(db_, rc));
}

Result<void, std::string> Statement::reset() {
  sqlite3_clear_bindings(stmt_);
  // sqlite3_reset repeats the error of a failed last step, so an error here can be that old one;
  // the statement is reset all the same.
  return check(db_, sqlite3_reset(stmt_));
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
// Ask before a column getter converts the value, as SQLite leaves the type undefined after a
// conversion.
ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return ColumnType::integer;
    case SQLITE_FLOAT: return ColumnType::real;
    case SQLITE_TEXT: return ColumnType::text;
    case SQLITE_BLOB: return ColumnType::blob;
    default: return ColumnType::null;
  }
}
std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  // Read after the text call, which may convert the value and so change its byte count: the
  // integer 42 becomes 2 bytes.
  int size = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::vector<std::uint8_t> Statement::column_blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  // SQLite gives a null pointer for a zero-length blob too, so NULL and an empty blob both come
  // back empty; is_null tells them apart.
  if (data == nullptr || size <= 0) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

}  // namespace common::sqlite
