// Reading small control files (identity files, claims, registries, receipts).
//
// A control file is opened without following a final symbolic link (O_NOFOLLOW), must be a
// regular file and is read up to a size cap, so a planted link, a FIFO or a huge file can neither
// redirect nor stall the reader.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace common::control_file {

enum class ReadErrorKind {
  not_found,    // ENOENT or ENOTDIR on the path
  not_regular,  // a symbolic link (ELOOP under O_NOFOLLOW), folder, FIFO, socket or device
  too_large,    // more than max_bytes bytes
  io,           // any other failure; see sys_errno
};

struct ReadError {
  ReadErrorKind kind = ReadErrorKind::io;
  int sys_errno = 0;
  std::string message;  // "<path>: <reason>"
};

// Reads the whole file when it holds at most max_bytes bytes.
[[nodiscard]] Result<std::string, ReadError> read(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace common::control_file
