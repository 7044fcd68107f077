// Exclusive flock(2) locks held for the lifetime of a FileLock.
//
// LockWait::block waits in the kernel for the holder to release; LockWait::try_once answers busy.
// Both are per open file description, so two FileLock objects in one process exclude each other.
#include "common/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace common {
namespace {

// Written once here: the busy text is what callers show when a second instance is running.
constexpr const char* busy_reason = "held by another holder";

LockError make_error(LockErrorKind kind, int sys_errno, const char* action, const std::filesystem::path& path) {
  const char* reason = kind == LockErrorKind::busy ? busy_reason : std::strerror(sys_errno);
  return LockError{kind, sys_errno, std::string(action) + " " + path.string() + ": " + reason};
}

}  // namespace

Result<FileLock, LockError> FileLock::acquire(const std::filesystem::path& path, LockWait wait) {
  // Read-write so a holder can record itself in the file through fd().
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int e = errno;
    return err(make_error(LockErrorKind::open_failed, e, "open", path));
  }
  FileLock lock(fd);
  const int operation = LOCK_EX | (wait == LockWait::try_once ? LOCK_NB : 0);
  while (::flock(fd, operation) != 0) {
    const int e = errno;
    if (e == EINTR) continue;
    if (e == EWOULDBLOCK) return err(make_error(LockErrorKind::busy, e, "lock", path));
    return err(make_error(LockErrorKind::lock_failed, e, "lock", path));
  }
  return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    FileLock released(std::move(*this));
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ < 0) return;
  // Unlock explicitly: a forked child sharing the descriptor would otherwise keep the lock alive
  // after this object is gone.
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

}  // namespace common
