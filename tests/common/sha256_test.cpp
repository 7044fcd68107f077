#include "common/sha256.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using common::sha256::FileOptions;
using common::sha256::HashErrorKind;
using common::testing_support::TempFolder;
using common::testing_support::write_text;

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
      hasher.update(reinterpret_cast<const std::uint8_t*>(v.message.data()) + split,
                    v.message.size() - split);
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
  for (std::size_t chunk : {std::size_t{1000}, std::size_t{999}, std::size_t{1'000'001},
                            FileOptions{}.chunk_bytes}) {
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

// A cancel raised while the file is being read stops the hash before the next chunk. The bytes
// come through a FIFO so the test decides what the reader can have read when the flag is raised.
TEST(Sha256, CancelDuringTheReadStopsBeforeTheNextChunk) {
  TempFolder dir;
  const fs::path fifo = dir / "stream";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader closes early by design; the writer must see EPIPE, not die of SIGPIPE.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);

  std::atomic<bool> cancel{false};
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the reader
    if (fd < 0) return;
    EXPECT_EQ(::write(fd, "abcd", 4), 4);
    cancel.store(true);
    // Written only after the cancel, so any read after the first can follow the cancel only.
    for (int chunk_idx = 0; chunk_idx < 4; ++chunk_idx) {
      if (::write(fd, "efgh", 4) != 4) break;
    }
    ::close(fd);
  });
  FileOptions options;
  options.chunk_bytes = 4;
  options.cancel = &cancel;
  options.check_before_open = false;
  options.check_at_end = false;  // only the check before each read may answer

  auto digest = common::sha256::file(fifo, options);

  writer.join();
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_FALSE(digest.ok());
  EXPECT_EQ(digest.error().kind, HashErrorKind::cancelled);
}

}  // namespace
