// Advisory whole-file locks across processes, with flock(2).
//
// flock, not fcntl: an fcntl lock belongs to the process and is silently released when any other
// descriptor of the same file is closed in that process, which would let two stores of one
// process believe they both hold it. A flock lock belongs to its open file description.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace common {

enum class LockWait {
  block,     // wait until the lock is free
  try_once,  // answer LockErrorKind::busy at once when another holder has it
};

enum class LockErrorKind { busy, open_failed, lock_failed };
struct LockError {
  LockErrorKind kind = LockErrorKind::lock_failed;
  int sys_errno = 0;
  std::string message;
};

// An exclusive lock on a lock file, held while the object lives. The file is opened (created
// with mode 0600 when missing) with O_NOFOLLOW|O_CLOEXEC; it is never removed, since removing a
// lock file races with a waiter that already opened it.
class FileLock {
 public:
  [[nodiscard]] static Result<FileLock, LockError> acquire(const std::filesystem::path& path, LockWait wait);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  int fd() const { return fd_; }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace common
