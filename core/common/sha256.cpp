// SHA-256 over OpenSSL EVP, one-shot and streaming over files.
//
// The EVP context is created once per Hasher and freed with it. OpenSSL failing to set up or run
// SHA-256 means the library itself is broken (no provider, no memory), which no caller can handle
// better than the dispatcher's last catch, so those cases throw instead of widening every result.
#include "common/sha256.hpp"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace common::sha256 {

struct Hasher::Impl {
  EVP_MD_CTX* ctx = nullptr;
  bool finished = false;
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (impl_->ctx == nullptr) throw std::bad_alloc();
  if (EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("OpenSSL refused to start SHA-256");
  }
}

Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(std::string_view bytes) {
  update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void Hasher::update(const std::uint8_t* data, std::size_t size) {
  QV_ASSERT(impl_ && !impl_->finished, "update on a finished or moved-from Hasher");
  if (size == 0) return;
  if (EVP_DigestUpdate(impl_->ctx, data, size) != 1) {
    throw std::runtime_error("OpenSSL failed to update SHA-256");
  }
}

Hasher Hasher::copy() const {
  QV_ASSERT(impl_ && !impl_->finished, "copy of a finished or moved-from Hasher");
  Hasher other;
  if (EVP_MD_CTX_copy_ex(other.impl_->ctx, impl_->ctx) != 1)
    throw std::runtime_error("OpenSSL failed to copy SHA-256");
  return other;
}

std::string Hasher::finish_hex() {
  QV_ASSERT(impl_ && !impl_->finished, "finish_hex on a finished or moved-from Hasher");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, digest, &length) != 1) {
    throw std::runtime_error("OpenSSL failed to finish SHA-256");
  }
  impl_->finished = true;
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int byte_idx = 0; byte_idx < length; ++byte_idx) {
    hex.push_back(digits[digest[byte_idx] >> 4]);
    hex.push_back(digits[digest[byte_idx] & 0x0f]);
  }
  return hex;
}

std::string hex_of(std::string_view bytes) {
  Hasher hasher;
  hasher.update(bytes);
  return hasher.finish_hex();
}

namespace {

HashError make_error(HashErrorKind kind, int sys_errno, const char* action, const std::filesystem::path& path) {
  const char* reason = kind == HashErrorKind::cancelled ? "cancelled" : std::strerror(sys_errno);
  return HashError{kind, sys_errno, std::string(action) + " " + path.string() + ": " + reason};
}

}  // namespace

Result<FileDigest, HashError> file(const std::filesystem::path& path, const FileOptions& options) {
  const std::atomic<bool>* cancel = options.cancel;
  auto cancelled_at = [&](bool check) { return cancel != nullptr && check && cancel->load(); };
  auto cancelled = [&] { return err(make_error(HashErrorKind::cancelled, 0, "hash", path)); };

  QV_ASSERT(options.chunk_bytes > 0, "a zero chunk would read nothing and hash an empty file");
  const std::size_t chunk_bytes = options.chunk_bytes > 0 ? options.chunk_bytes : 1 << 20;

  if (cancelled_at(options.check_before_open)) return cancelled();
  const int flags = O_RDONLY | O_CLOEXEC | (options.follow_final_link ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    const int e = errno;
    return err(make_error(HashErrorKind::open_failed, e, "open", path));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  if (cancelled_at(options.check_after_open)) return cancelled();

  // A file smaller than a chunk gets a buffer of its size: a fresh, zeroed 1 MiB per file is
  // most of the cost of hashing thousands of small files (a project member lookup does). The
  // reads still go on to the end of the file, so one that grows while read is hashed whole.
  std::size_t buffer_bytes = chunk_bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size >= 0 && static_cast<std::uint64_t>(st.st_size) < chunk_bytes) {
    buffer_bytes = std::min(chunk_bytes, std::max<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 4096));
  }
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(buffer_bytes);

  Hasher hasher;
  std::uint64_t total = 0;
  while (true) {
    if (cancelled_at(options.check_before_each_read)) return cancelled();
    const ssize_t got = ::read(fd, buffer.get(), buffer_bytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      return err(make_error(HashErrorKind::read_failed, e, "read", path));
    }
    if (got == 0) break;
    hasher.update(buffer.get(), static_cast<std::size_t>(got));
    total += static_cast<std::uint64_t>(got);
  }

  if (cancelled_at(options.check_at_end)) return cancelled();
  return FileDigest{hasher.finish_hex(), total};
}

}  // namespace common::sha256
