// No-follow, size-capped reads of control files.
//
// The size is checked twice: once from fstat, to refuse a huge file without reading it, and again
// while reading up to one byte past the cap, because a file can grow between the two.
#include "common/control_file.hpp"
#include "common/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

namespace common::control_file {
namespace {

constexpr std::size_t read_block_bytes = 64 * 1024;

ReadError make_error(ReadErrorKind kind, int sys_errno, const std::filesystem::path& path,
                     const std::string& reason) {
  return ReadError{kind, sys_errno, path.string() + ": " + reason};
}

}  // namespace

Result<std::string, ReadError> read(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever. O_NOCTTY: a planted
  // terminal device must not become the process's controlling terminal just by being opened.
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    const int e = errno;
    switch (e) {
      case ENOENT:
      case ENOTDIR: return err(make_error(ReadErrorKind::not_found, e, path, std::strerror(e)));
      case ELOOP: return err(make_error(ReadErrorKind::not_regular, e, path, "is a symbolic link"));
      case ENXIO:  // a socket, or a device without its driver: neither is a file
        return err(make_error(ReadErrorKind::not_regular, e, path, "not a regular file"));
      default: return err(make_error(ReadErrorKind::io, e, path, std::strerror(e)));
    }
  }

  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    const int e = errno;
    return err(make_error(ReadErrorKind::io, e, path, std::strerror(e)));
  }
  if (!S_ISREG(st.st_mode)) {
    return err(make_error(ReadErrorKind::not_regular, 0, path, "not a regular file"));
  }
  const std::string too_large = "larger than " + std::to_string(max_bytes) + " bytes";
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return err(make_error(ReadErrorKind::too_large, 0, path, too_large));
  }

  const std::size_t limit = max_bytes == std::numeric_limits<std::size_t>::max() ? max_bytes : max_bytes + 1;
  std::string bytes;
  bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, limit));
  while (bytes.size() < limit) {
    const std::size_t want = std::min(read_block_bytes, limit - bytes.size());
    const std::size_t old_size = bytes.size();
    bytes.resize(old_size + want);
    const ssize_t got = ::read(fd.get(), bytes.data() + old_size, want);
    if (got < 0) {
      bytes.resize(old_size);
      if (errno == EINTR) continue;
      const int e = errno;
      return err(make_error(ReadErrorKind::io, e, path, std::strerror(e)));
    }
    bytes.resize(old_size + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  if (bytes.size() > max_bytes) {
    return err(make_error(ReadErrorKind::too_large, 0, path, too_large));
  }
  return bytes;
}

}  // namespace common::control_file
