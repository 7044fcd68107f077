/*
 * Checks the helpers that a file-backed SQLite index leans on: telling corruption from other
 * errors by message text, writing timestamps, reading a file's size and modification time, opening
 * a database with one discard and retry, and quoting paths for messages. The pure functions run
 * over case tables or literals, with the row name added to failure output where a table is used.
 * The file-based tests work on real files inside their own temporary directory and set
 * modification times by hand, so no result depends on when the test runs.
 */
#include "indexes/index_db.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <time.h>

namespace {

namespace fs = std::filesystem;

struct CorruptionCase {
  const char* name;
  std::string message;
  bool corrupt;
};

// The corruption phrase may stand anywhere in the message and in any letter case. Lock and
// permission errors must stay false, because a true result is what lets a database be deleted. The
// last row differs from a real phrase only by the space in "data base".
const CorruptionCase corruption_cases[] = {
    {"malformed image", "Failed to set WAL mode: database disk image is malformed", true},
    {"not a database", "integrity probe failed: file is not a database", true},
    {"corruption word", "read failed: database corruption at line 123", true},
    {"bad schema", "malformed database schema (crystal_index) - near x", true},
    {"upper case", "FILE IS NOT A DATABASE", true},
    {"mixed case", "Database Disk Image Is Malformed", true},
    {"busy", "database is locked", false},
    {"mkdir", "Failed to mkdir /x: Permission denied", false},
    {"empty", "", false},
    {"near miss", "file is not a data base", false},
};

TEST(IsSqliteCorruption, Cases) {
  for (const auto& c : corruption_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isotope_index::is_sqlite_corruption(c.message), c.corrupt);
  }
}

// Lower-casing is ASCII only: a non-ASCII capital does not turn into the phrase's letter.
TEST(IsSqliteCorruption, FoldsOnlyAsciiLetters) {
  // The literal is split because a hex escape takes every hex digit that follows it: joined up,
  // the "da" of "database" would be read as part of \xB0.
  EXPECT_FALSE(
      isotope_index::is_sqlite_corruption("file is not a \xC4\xB0"
                                          "database"));
}

struct TimeCase {
  const char* name;
  std::int64_t unix_ns;
  const char* text;
};

// The fraction grows in groups of three digits: 120 ms gives ".120" rather than ".12", 1000 ns
// gives ".000001", and a whole second has no fraction at all.
const TimeCase time_cases[] = {
    {"whole second", 1'700'000'000'000'000'000, "2023-11-14T22:13:20+00:00"},
    {"millis", 1'700'000'000'120'000'000, "2023-11-14T22:13:20.120+00:00"},
    {"micros", 1'700'000'000'000'001'000, "2023-11-14T22:13:20.000001+00:00"},
    {"nanos", 1'700'000'000'000'000'001, "2023-11-14T22:13:20.000000001+00:00"},
    {"epoch", 0, "1970-01-01T00:00:00+00:00"},
};

TEST(Rfc3339Utc, WritesTheFewestExactFractionDigitsAndAnOffset) {
  for (const auto& c : time_cases) {
    SCOPED_TRACE(c.name);
    // The clock's tick length depends on the platform and nanoseconds do not convert implicitly to
    // a coarser one, hence the cast. The "nanos" row needs a clock that ticks in nanoseconds.
    const std::chrono::system_clock::time_point when{
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(c.unix_ns))};
    EXPECT_EQ(index_db::rfc3339_utc(when), c.text);
  }
}

// Sets access and modification time alike. A failed ASSERT here returns from this helper only; the
// calling test carries on.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanos) {
  struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(FileSizeMtimeMs, TruncatesToMillisecondsAndFollowsLinks) {
  test_support::TempDir dir;
  const fs::path file = dir / "a.md";
  test_support::write_file(file, "hello");
  // 987,654,321 ns is 987.65 ms, so the expected ending 987 tells truncation from rounding, which
  // would give 988.
  set_mtime(file, 1'700'000'000, 987'654'321);
  const auto stat = index_db::file_size_mtime_ms(file);
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(stat->first, 5u);
  EXPECT_EQ(stat->second, 1'700'000'000'987);

  fs::create_symlink(file, dir / "link.md");
  // The link itself was created just now and has a size of its own, so an equal pair can only come
  // from its target.
  EXPECT_EQ(index_db::file_size_mtime_ms(dir / "link.md"), stat);
}

TEST(FileSizeMtimeMs, NoStatForMissingFilesAndTimesBefore1970) {
  test_support::TempDir dir;
  EXPECT_FALSE(index_db::file_size_mtime_ms(dir / "missing.md").has_value());
  // The link exists but its target does not; following it fails, which must read as no stat.
  fs::create_symlink(dir / "missing.md", dir / "dangling.md");
  EXPECT_FALSE(index_db::file_size_mtime_ms(dir / "dangling.md").has_value());
  const fs::path old = dir / "old.md";
  test_support::write_file(old, "x");
  // Ten seconds before the epoch gives no value instead of a negative millisecond count.
  set_mtime(old, -10, 0);
  EXPECT_FALSE(index_db::file_size_mtime_ms(old).has_value());
}

TEST(OpenWithRecovery, DiscardsACorruptDatabaseOnceAndRetriesOnce) {
  test_support::TempDir dir;
  const fs::path db_path = dir / "index.db";
  test_support::write_file(db_path, "not sqlite");
  // SQLite keeps its write-ahead log beside the database under this suffix, so discarding the
  // database has to take the log along.
  test_support::write_file(fs::path(db_path.native() + "-wal"), "x");
  int attempts = 0;
  testing::internal::CaptureStdout();
  // The callback fails both times and never creates a file. Two attempts therefore show the single
  // retry, and the missing files below show that the recovery itself removed them.
  auto opened = index_db::open_with_recovery(db_path, "[T] discarded: ", [&] {
    ++attempts;
    common::Result<int, std::string> result =
        attempts == 1 ? common::Result<int, std::string>(common::err(std::string("file is not a database")))
                      : common::Result<int, std::string>(common::err(std::string("still broken")));
    return result;
  });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(attempts, 2);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "still broken");
  // Only the first error is logged, after the caller's prefix; the second is handed back as the
  // result.
  EXPECT_EQ(out, "[T] discarded: file is not a database\n");
  EXPECT_FALSE(fs::exists(db_path));
  EXPECT_FALSE(fs::exists(db_path.native() + "-wal"));
}

TEST(OpenWithRecovery, LeavesFilesAloneForOtherErrors) {
  test_support::TempDir dir;
  const fs::path db_path = dir / "index.db";
  test_support::write_file(db_path, "keep");
  int attempts = 0;
  // This message holds no corruption phrase, so the callback runs once and its error comes back
  // unchanged.
  auto opened = index_db::open_with_recovery(db_path, "[T] ", [&] {
    ++attempts;
    return common::Result<int, std::string>(common::err(std::string("Failed to mkdir x: denied")));
  });
  EXPECT_EQ(attempts, 1);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "Failed to mkdir x: denied");
  EXPECT_EQ(test_support::read_file(db_path), "keep");
}

TEST(Quoted, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(index_db::quoted("/a \"b\"\\c\n\x01"), "\"/a \\\"b\\\"\\\\c\\n\\u{1}\"");
  // The three bytes E4 B8 AD form a valid UTF-8 character and pass through; FF can never occur in
  // UTF-8 and is escaped as a byte.
  EXPECT_EQ(index_db::quoted("/\xE4\xB8\xAD\xFF"), "\"/\xE4\xB8\xAD\\xFF\"");
}

}  // namespace
