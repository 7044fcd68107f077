// Streaming SHA-256 over OpenSSL EVP.
//
// Files are hashed in fixed chunks (1 MiB unless a caller's format says otherwise) so memory stays
// flat for any size. The cancellable form checks its flag at the points a caller names (before
// opening, before every read, at the end), so a cancel is seen within one chunk.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace common::sha256 {

// Incremental hasher.
class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  void update(std::string_view bytes);
  void update(const std::uint8_t* data, std::size_t size);
  // 64 lower-case hex digits; the hasher cannot be used afterwards.
  std::string finish_hex();
  // A second hasher in this one's state; the two go on independently, so the digest of a prefix
  // can be taken, or one stream continued two ways.
  Hasher copy() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string hex_of(std::string_view bytes);

struct FileOptions {
  std::size_t chunk_bytes = 1 << 20;
  bool follow_final_link = true;              // false: O_NOFOLLOW
  const std::atomic<bool>* cancel = nullptr;  // null: not cancellable
  bool check_before_open = true;              // only with cancel
  bool check_after_open = false;              // only with cancel
  bool check_before_each_read = true;         // only with cancel
  bool check_at_end = true;                   // only with cancel
};

struct FileDigest {
  std::string hex;          // 64 lower-case digits
  std::uint64_t bytes = 0;  // bytes hashed
};

enum class HashErrorKind { cancelled, open_failed, read_failed };
struct HashError {
  HashErrorKind kind = HashErrorKind::read_failed;
  int sys_errno = 0;
  std::string message;
};

[[nodiscard]] Result<FileDigest, HashError> file(const std::filesystem::path& path,
                                                 const FileOptions& options = {});

}  // namespace common::sha256
