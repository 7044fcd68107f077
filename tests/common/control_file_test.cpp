/*
 * Checks a reader that returns the bytes of a regular file up to a cap, or an error carrying a
 * kind, an errno and a message. A table drives most of it: each row builds a fixture, answers a
 * path, and is compared with expected bytes or an error kind. Separate tests pin down the exact
 * report for a missing file and the meaning of a cap of zero.
 */
#include "common/control_file.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using common::control_file::ReadErrorKind;
using TempFolder = test_support::TempDir;
constexpr auto write_text = &test_support::write_file;

constexpr std::size_t cap = 64;

// Binds a Unix socket at `path`; the socket file stays after the descriptor is closed.
void make_socket_file(const fs::path& path) {
  // ASSERT macros return from the enclosing function, so this helper must return void. A failure
  // ends only the helper, and the calling row still goes on to its read.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less leaves room for the terminating null that strcpy writes.
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

struct Case {
  const char* name;
  // Makes the fixture and answers the path to read.
  std::function<fs::path(const TempFolder&)> make;
  // An empty string is still a value here: it expects a successful read of zero bytes.
  std::optional<std::string> expected_bytes;  // none: an error of expected_kind
  ReadErrorKind expected_kind = ReadErrorKind::io;
};

TEST(ControlFile, ReadCases) {
  const Case cases[] = {
      {"small file",
       [](const TempFolder& dir) {
         write_text(dir / "f", "vault-id\n");
         return dir / "f";
       },
       "vault-id\n"},
      {"empty file",
       [](const TempFolder& dir) {
         write_text(dir / "f", "");
         return dir / "f";
       },
       ""},
      {"exactly the cap",
       [](const TempFolder& dir) {
         write_text(dir / "f", std::string(cap, 'a'));
         return dir / "f";
       },
       std::string(cap, 'a')},
      {"one byte past the cap",
       [](const TempFolder& dir) {
         // With a cap of 64 this writes 65 bytes, the smallest size refused; the row above shows
         // that 64 itself is accepted.
         write_text(dir / "f", std::string(cap + 1, 'a'));
         return dir / "f";
       },
       std::nullopt, ReadErrorKind::too_large},
      {"far past the cap",
       [](const TempFolder& dir) {
         write_text(dir / "f", std::string(1 << 20, 'a'));
         return dir / "f";
       },
       std::nullopt, ReadErrorKind::too_large},
      // procfs reports size 0, so only the read past the cap can see the file is too large.
      {"larger than its reported size", [](const TempFolder&) { return fs::path("/proc/self/status"); },
       std::nullopt, ReadErrorKind::too_large},
      {"symlink to a regular file",
       [](const TempFolder& dir) {
         // The target is a readable file of 10 bytes, well under the cap, so the error can come
         // only from refusing the link itself.
         write_text(dir / "real", "redirected");
         fs::create_symlink(dir / "real", dir / "link");
         return dir / "link";
       },
       std::nullopt, ReadErrorKind::not_regular},
      {"dangling symlink",
       [](const TempFolder& dir) {
         // The link exists even though its target does not, so the answer is not_regular rather
         // than not_found.
         fs::create_symlink(dir / "absent", dir / "link");
         return dir / "link";
       },
       std::nullopt, ReadErrorKind::not_regular},
      // Opening a FIFO with no writer blocks unless the reader asks not to: this case hangs the
      // test on that fault.
      {"FIFO with no writer",
       [](const TempFolder& dir) {
         // EXPECT rather than ASSERT, since ASSERT's bare return does not compile in a lambda that
         // returns a path.
         EXPECT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
         return dir / "fifo";
       },
       std::nullopt, ReadErrorKind::not_regular},
      {"folder",
       [](const TempFolder& dir) {
         fs::create_directory(dir / "sub");
         return dir / "sub";
       },
       std::nullopt, ReadErrorKind::not_regular},
      {"socket",
       [](const TempFolder& dir) {
         make_socket_file(dir / "sock");
         return dir / "sock";
       },
       std::nullopt, ReadErrorKind::not_regular},
      {"device", [](const TempFolder&) { return fs::path("/dev/null"); }, std::nullopt,
       ReadErrorKind::not_regular},
      {"missing", [](const TempFolder& dir) { return dir / "absent"; }, std::nullopt, ReadErrorKind::not_found},
      {"below a regular file",
       [](const TempFolder& dir) {
         // Using a regular file as a folder fails with ENOTDIR, not ENOENT; the reader must report
         // both as not_found.
         write_text(dir / "f", "x");
         return dir / "f" / "child";
       },
       std::nullopt, ReadErrorKind::not_found},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row lets rows reuse names such as "f" and "link"; create_symlink would
    // throw if the link were already there.
    TempFolder dir;
    const fs::path path = c.make(dir);

    auto bytes = common::control_file::read(path, cap);

    if (c.expected_bytes) {
      ASSERT_TRUE(bytes.ok()) << bytes.error().message;
      EXPECT_EQ(bytes.value(), *c.expected_bytes);
      continue;
    }
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error().kind, c.expected_kind);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the text after the path is left open.
    EXPECT_EQ(bytes.error().message.rfind(path.string() + ": ", 0), 0u) << bytes.error().message;
  }
}

TEST(ControlFile, MissingReportsErrno) {
  TempFolder dir;

  auto bytes = common::control_file::read(dir / "absent", cap);

  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().sys_errno, ENOENT);
  EXPECT_EQ(bytes.error().message, (dir / "absent").string() + ": " + std::strerror(ENOENT));
}

TEST(ControlFile, ZeroCapAcceptsOnlyAnEmptyFile) {
  TempFolder dir;
  write_text(dir / "empty", "");
  write_text(dir / "one", "1");

  auto empty = common::control_file::read(dir / "empty", 0);
  ASSERT_TRUE(empty.ok()) << empty.error().message;
  EXPECT_EQ(empty.value(), "");
  // Zero is a real limit and does not mean unlimited: a single byte is already past it.
  auto one = common::control_file::read(dir / "one", 0);
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(one.error().kind, ReadErrorKind::too_large);
}

}  // namespace
