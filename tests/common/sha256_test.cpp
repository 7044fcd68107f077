#include "common/sha256.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using common::sha256::FileOptions;
using common::sha256::HashErrorKind;
using TempFolder = test_support::TempDir;
constexpr auto write_text = &test_support::write_file;

// FIPS 180-2 examples.
struct Vector {
  const char* name;
  std::string_view message;
  const char* hex;
};
const Vector vectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};
const char* million_a_hex = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

TEST(Sha256, KnownVectorsOneShotAndSplit) {
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(common::sha256::hex_of(v.message), v.hex);
    // Every split point, so a hasher that drops or repeats a partial block shows up.
    for (std::size_t split = 0; split <= v.message.size(); ++split) {
      common::sha256::Hasher hasher;
      hasher.update(v.message.substr(0, split));
      hasher.update(reinterpret_cast<const std::uint8_t*>(v.message.data()) + split, v.message.size() - split);
      EXPECT_EQ(hasher.finish_hex(), v.hex) << "split at " << split;
    }
  }
}

TEST(Sha256, FileInChunksMatchesTheKnownDigest) {
  TempFolder dir;
  const std::string million_a(1'000'000, 'a');
  write_text(dir / "a.bin", million_a);
  write_text(dir / "empty.bin", "");

  // A chunk that divides the size, one that does not, one larger than the file, and the default.
  for (std::size_t chunk :
       {std::size_t{1000}, std::size_t{999}, std::size_t{1'000'001}, FileOptions{}.chunk_bytes}) {
    SCOPED_TRACE(chunk);
    FileOptions options;
    options.chunk_bytes = chunk;
    auto digest = common::sha256::file(dir / "a.bin", options);
    ASSERT_TRUE(digest.ok()) << digest.error().message;
    EXPECT_EQ(digest.value().hex, million_a_hex);
    EXPECT_EQ(digest.value().bytes, million_a.size());

    auto empty = common::sha256::file(dir / "empty.bin", options);
    ASSERT_TRUE(empty.ok()) << empty.error().message;
    EXPECT_EQ(empty.value().hex, vectors[0].hex);
    EXPECT_EQ(empty.value().bytes, 0u);
  }
}

TEST(Sha256, FinalLinkIsFollowedOnlyWhenAsked) {
  TempFolder dir;
  write_text(dir / "real", "abc");
  fs::create_symlink(dir / "real", dir / "link");

  auto followed = common::sha256::file(dir / "link");
  ASSERT_TRUE(followed.ok()) << followed.error().message;
  EXPECT_EQ(followed.value().hex, vectors[1].hex);

  FileOptions no_follow;
  no_follow.follow_final_link = false;
  auto refused = common::sha256::file(dir / "link", no_follow);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, HashErrorKind::open_failed);
  EXPECT_EQ(refused.error().sys_errno, ELOOP);
}

TEST(Sha256, OpenAndReadFailuresCarryErrno) {
  TempFolder dir;
  fs::create_directory(dir / "sub");

  auto missing = common::sha256::file(dir / "absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, HashErrorKind::open_failed);
  EXPECT_EQ(missing.error().sys_errno, ENOENT);
  EXPECT_NE(missing.error().message.find((dir / "absent").string()), std::string::npos);

  auto folder = common::sha256::file(dir / "sub");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().kind, HashErrorKind::read_failed);
  EXPECT_EQ(folder.error().sys_errno, EISDIR);
}

// Which checks run, and where: a missing file tells a check before the open from one after it.
TEST(Sha256, CancelIsSeenExactlyAtTheNamedPoints) {
  struct Case {
    const char* name;
    bool flag;
    bool before_open, after_open, before_each_read, at_end;
    bool missing_file;
    bool expect_cancelled;
    HashErrorKind otherwise = HashErrorKind::open_failed;  // when not cancelled and missing
  };
  const Case cases[] = {
      {"before open, ahead of a failing open", true, true, false, false, false, true, true},
      {"after open comes after the open", true, false, true, false, false, true, false},
      {"after open", true, false, true, false, false, false, true},
      {"before a read", true, false, false, true, false, false, true},
      {"at the end", true, false, false, false, true, false, true},
      {"no point named", true, false, false, false, false, false, false},
      {"flag not set", false, true, true, true, true, false, false},
  };
  TempFolder dir;
  write_text(dir / "data", "abc");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> cancel{c.flag};
    FileOptions options;
    options.cancel = &cancel;
    options.check_before_open = c.before_open;
    options.check_after_open = c.after_open;
    options.check_before_each_read = c.before_each_read;
    options.check_at_end = c.at_end;

    auto digest = common::sha256::file(dir / (c.missing_file ? "absent" : "data"), options);

    if (c.expect_cancelled) {
      ASSERT_FALSE(digest.ok());
      EXPECT_EQ(digest.error().kind, HashErrorKind::cancelled);
    } else if (c.missing_file) {
      ASSERT_FALSE(digest.ok());
      EXPECT_EQ(digest.error().kind, c.otherwise);
    } else {
      ASSERT_TRUE(digest.ok()) << digest.error().message;
      EXPECT_EQ(digest.value().hex, vectors[1].hex);
    }
  }
}

// A cancel raised while the file is being read stops the hash before the next read. The bytes
// come through a FIFO, so the writer decides what the reader can have read around the cancel.
TEST(Sha256, CancelDuringTheReadStopsBeforeTheNextRead) {
  TempFolder dir;
  const fs::path fifo = dir / "stream";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  std::atomic<bool> cancel{false};
  std::thread writer([&] {
    // The reader may stop as soon as it sees the cancel; the last write then fails with EPIPE,
    // and SIGPIPE, sent to this thread alone, must not end the test.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the reader
    if (fd < 0) return;
    // Fill the pipe and one byte more: that write returns only once the reader has emptied the
    // pipe, so the reader's first check certainly comes before the cancel.
    const int capacity = ::fcntl(fd, F_SETPIPE_SZ, 4096) > 0 ? ::fcntl(fd, F_GETPIPE_SZ) : -1;
    EXPECT_GT(capacity, 0);
    const std::string fill(static_cast<std::size_t>(std::max(capacity, 0)) + 1, 'x');
    std::size_t sent = 0;
    while (sent < fill.size()) {
      const ssize_t wrote = ::write(fd, fill.data() + sent, fill.size() - sent);
      if (wrote <= 0) break;
      sent += static_cast<std::size_t>(wrote);
    }
    cancel.store(true);
    // Bytes that exist only after the cancel: the read returning them ends after it, so the
    // check before the following read must see it.
    (void)::write(fd, "late", 4);
    ::close(fd);
  });
  FileOptions options;
  options.chunk_bytes = 4096;
  options.cancel = &cancel;
  options.check_before_open = false;
  options.check_at_end = false;  // only the check before each read may answer

  auto digest = common::sha256::file(fifo, options);

  writer.join();
  ASSERT_FALSE(digest.ok());
  EXPECT_EQ(digest.error().kind, HashErrorKind::cancelled);
}

}  // namespace
