/*
 * Checks that a FileLock shuts out a second holder even within one process, and that it is
 * released when its owner is destroyed or assigned over. Tests take a lock on a file in a
 * temporary folder and then probe the same path with try_once through is_busy. One test adds a
 * waiting thread, and the last covers the permissions of a new lock file and the refusal of
 * symlinks.
 */
#include "common/file_lock.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <latch>
#include <optional>
#include <thread>
#include <utility>

namespace {

namespace fs = std::filesystem;
using common::FileLock;
using common::LockErrorKind;
using common::LockWait;
using TempFolder = test_support::TempDir;
constexpr auto write_text = &test_support::write_file;

// Only a busy answer counts; any other error yields false. A successful attempt holds the lock
// just until this function returns, so probing a free path leaves it free.
bool is_busy(const fs::path& path) {
  auto attempt = FileLock::acquire(path, LockWait::try_once);
  return !attempt.ok() && attempt.error().kind == LockErrorKind::busy;
}

TEST(FileLock, SecondHolderInTheSameProcessIsBusyUntilTheFirstIsGone) {
  TempFolder dir;
  const fs::path path = dir / "vault.lock";
  {
    auto first = FileLock::acquire(path, LockWait::block);
    ASSERT_TRUE(first.ok()) << first.error().message;

    auto second = FileLock::acquire(path, LockWait::try_once);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().kind, LockErrorKind::busy);
    EXPECT_NE(second.error().message.find(path.string()), std::string::npos);
  }
  auto after_release = FileLock::acquire(path, LockWait::try_once);
  EXPECT_TRUE(after_release.ok()) << after_release.error().message;
  // Removing a lock file would race a waiter that already opened it.
  EXPECT_TRUE(fs::exists(path));
}

// The fault of fcntl locks: closing any descriptor of the file drops the process's lock.
TEST(FileLock, ClosingAnotherDescriptorOfTheFileKeepsTheLock) {
  TempFolder dir;
  const fs::path path = dir / "vault.lock";
  auto held = FileLock::acquire(path, LockWait::try_once);
  ASSERT_TRUE(held.ok()) << held.error().message;

  // The descriptor is opened and closed separately from the lock's own, which is what would drop a
  // lock owned by the process.
  const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ::close(other);

  EXPECT_TRUE(is_busy(path));
}

TEST(FileLock, BlockingAcquireWaitsForTheHolder) {
  TempFolder dir;
  const fs::path path = dir / "vault.lock";
  std::optional<FileLock> holder;
  {
    auto held = FileLock::acquire(path, LockWait::block);
    ASSERT_TRUE(held.ok()) << held.error().message;
    holder.emplace(std::move(held).value());
  }
  std::atomic<bool> main_holds{true};
  std::latch waiter_saw_busy(1);
  // Both flags start at the failing value, so a waiter that returns early fails the expectations
  // at the end.
  bool acquired = false;
  bool acquired_while_held = true;

  std::thread waiter([&] {
    const bool busy = is_busy(path);
    // Counting down before the early return keeps the main thread from waiting forever.
    waiter_saw_busy.count_down();
    if (!busy) return;
    auto waited = FileLock::acquire(path, LockWait::block);
    acquired = waited.ok();
    acquired_while_held = main_holds.load();
  });
  waiter_saw_busy.wait();
  // The flag must drop before the lock does. In the other order the waiter could acquire at once,
  // still read true, and fail a correct lock.
  main_holds.store(false);
  holder.reset();
  waiter.join();

  EXPECT_TRUE(acquired);
  EXPECT_FALSE(acquired_while_held);
}

TEST(FileLock, MoveCarriesTheLockAndAssignmentReleasesTheOldOne) {
  TempFolder dir;
  auto a = FileLock::acquire(dir / "a.lock", LockWait::try_once);
  auto b = FileLock::acquire(dir / "b.lock", LockWait::try_once);
  ASSERT_TRUE(a.ok() && b.ok());
  FileLock kept = std::move(a).value();
  {
    // The b lock passes through two objects that are destroyed at the closing brace; neither may
    // release it, since both have given it away.
    FileLock moved_from = std::move(b).value();
    FileLock taken(std::move(moved_from));
    kept = std::move(taken);  // drops a.lock, takes b.lock
  }
  EXPECT_FALSE(is_busy(dir / "a.lock"));
  EXPECT_TRUE(is_busy(dir / "b.lock"));
}

TEST(FileLock, CreatesAPrivateFileAndRefusesASymlink) {
  TempFolder dir;
  const mode_t previous = ::umask(022);
  {
    auto created = FileLock::acquire(dir / "fresh.lock", LockWait::try_once);
    ASSERT_TRUE(created.ok()) << created.error().message;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "fresh.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  ::umask(previous);

  write_text(dir / "target", "");
  fs::create_symlink(dir / "target", dir / "link.lock");
  fs::create_symlink(dir / "absent", dir / "dangling.lock");
  for (const char* name : {"link.lock", "dangling.lock"}) {
    SCOPED_TRACE(name);
    auto refused = FileLock::acquire(dir / name, LockWait::block);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, LockErrorKind::open_failed);
    // ELOOP is how an open that refuses to follow links answers for a symlink, whether or not its
    // target exists.
    EXPECT_EQ(refused.error().sys_errno, ELOOP);
  }
  EXPECT_FALSE(fs::exists(dir / "absent"));
}

}  // namespace
