// Durable whole-file publication: temporary file, file flush, one-step publish, folder flush.
//
// Every system call after the folder is opened is made relative to one descriptor of the target's
// folder, so the temporary file, the published name and the flushed folder are the same folder
// even when its path is renamed while the write runs.
//
// Invariants kept on return:
//   1. A temporary file this call created is gone, whatever the outcome.
//   2. A file this call did not create is never removed (a name planted at a fixed temporary name
//      belongs to someone else, perhaps another writer's in-progress temporary file).
//   3. On failure the target holds its old bytes, except after a failed folder flush, when it
//      already holds the new ones and `published` says so.
//   4. `before_publish` sees the temporary file exactly as it will be published: written,
//      flushed and closed, and no system call of this write runs between its answer and the
//      publishing rename or link.
#include "common/durable_write.hpp"
#include "common/unique_fd.hpp"

#include <openssl/rand.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdint>
#include <cstdio>  // RENAME_NOREPLACE
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace common::durable {
namespace {

// Random temporary names collide only if a name is planted or the random source repeats; a few
// fresh names cover the first, and a failing retry then reports the real EEXIST.
constexpr int random_name_attempts = 8;

const char* step_word(Step step) {
  switch (step) {
    case Step::create_temp: return "create_temp";
    case Step::write: return "write";
    case Step::flush_file: return "flush_file";
    case Step::publish: return "publish";
    case Step::flush_folder: return "flush_folder";
  }
  return "unknown";
}

WriteError make_error(Step step, int sys_errno, const std::filesystem::path& path, bool published = false) {
  WriteError error;
  error.step = step;
  error.sys_errno = sys_errno;
  error.message = std::string(step_word(step)) + " " + path.string() + ": " + std::strerror(sys_errno);
  error.published = published;
  return error;
}

std::string random_suffix() {
  std::uint8_t bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // The name only has to be unlikely to collide, not secret: O_EXCL refuses any collision.
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(device());
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0f]);
  }
  return text;
}

int fsync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int rename_noreplace_at(int from_dir, const char* from, int to_dir, const char* to) {
  // Through syscall(2): a plain rename fallback would silently replace, which is the one thing a
  // create-only publication must never do.
  if (::syscall(SYS_renameat2, from_dir, from, to_dir, to, RENAME_NOREPLACE) != 0) return errno;
  return 0;
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

Result<void, int> full_flush(int fd) {
  if (int e = fsync_retrying(fd); e != 0) return err(e);
  return {};
}

Result<void, int> sync_directory(const std::filesystem::path& folder) {
  common::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return err(errno);
  if (int e = fsync_retrying(dir.get()); e != 0) return err(e);
  return {};
}

Result<void, int> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (int e = rename_noreplace_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()); e != 0) {
    return err(e);
  }
  return {};
}

Result<void, WriteError> write_file(const std::filesystem::path& target, std::string_view bytes,
                                    const WriteOptions& options) {
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return err(make_error(Step::create_temp, EINVAL, target));
  }
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path()
                                                                : std::filesystem::path(".");
  auto injected = [&](Step step) { return options.inject_failure_at == step; };

  // O_PATH: creating and renaming need only search and write permission on the folder, not read.
  common::UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return err(make_error(Step::create_temp, errno, folder));

  std::string temp_name;
  common::UniqueFd file;
  const int create_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const int attempts = options.fixed_temp_name ? 1 : random_name_attempts;
  for (int attempt = 0; attempt < attempts && file.get() < 0; ++attempt) {
    temp_name = options.fixed_temp_name ? *options.fixed_temp_name
                                        : "." + options.temp_prefix + name + "." + random_suffix() + ".tmp";
    if (injected(Step::create_temp)) {
      return err(make_error(Step::create_temp, EIO, folder / temp_name));
    }
    int fd = ::openat(dir.get(), temp_name.c_str(), create_flags, options.mode);
    if (fd >= 0) {
      file.reset(fd);
      break;
    }
    if (errno != EEXIST || attempt + 1 == attempts) {
      return err(make_error(Step::create_temp, errno, folder / temp_name));
    }
  }
  const std::filesystem::path temp_path = folder / temp_name;

  // From here on the temporary name is ours and must not outlive a failure.
  auto fail = [&](Step step, int sys_errno, const std::filesystem::path& path) {
    file.reset();
    ::unlinkat(dir.get(), temp_name.c_str(), 0);
    return err(make_error(step, sys_errno, path));
  };

  if (injected(Step::write)) return fail(Step::write, EIO, temp_path);
  if (!write_all(file.get(), bytes)) return fail(Step::write, errno, temp_path);

  if (options.flush_file) {
    if (injected(Step::flush_file)) return fail(Step::flush_file, EIO, temp_path);
    if (auto flushed = full_flush(file.get()); !flushed) {
      return fail(Step::flush_file, flushed.error(), temp_path);
    }
  }
  // A delayed write error (NFS, quota) may surface only at close, and the bytes are not safe then.
  if (::close(file.release()) != 0 && errno != EINTR) return fail(Step::write, errno, temp_path);

  if (options.before_publish) {
    const StagedFile staged{dir.get(), temp_name, temp_path};
    Result<void, int> allowed;
    try {
      allowed = options.before_publish(staged);
    } catch (...) {
      // Invariant 1 holds even when the caller's check escapes; the escape itself is theirs.
      ::unlinkat(dir.get(), temp_name.c_str(), 0);
      throw;
    }
    if (!allowed.ok()) {
      auto refused = fail(Step::publish, allowed.error() != 0 ? allowed.error() : ECANCELED, target);
      refused.error.refused_before_publish = true;
      return refused;
    }
  }
  if (injected(Step::publish)) return fail(Step::publish, EIO, target);
  if (options.publish == Publish::replace) {
    if (::renameat(dir.get(), temp_name.c_str(), dir.get(), name.c_str()) != 0) {
      return fail(Step::publish, errno, target);
    }
  } else if (options.create_only_via == CreateOnlyVia::rename_noreplace) {
    if (int e = rename_noreplace_at(dir.get(), temp_name.c_str(), dir.get(), name.c_str()); e != 0) {
      return fail(Step::publish, e, target);
    }
  } else {
    if (::linkat(dir.get(), temp_name.c_str(), dir.get(), name.c_str(), 0) != 0) {
      return fail(Step::publish, errno, target);
    }
    if (::unlinkat(dir.get(), temp_name.c_str(), 0) != 0) {
      // Invariant 1 would break with the publication standing. The target name did not exist
      // before (create-only), so taking our link back restores the old state.
      int e = errno;
      ::unlinkat(dir.get(), name.c_str(), 0);
      return fail(Step::publish, e, temp_path);
    }
  }

  if (options.flush_folder) {
    if (injected(Step::flush_folder)) {
      return err(make_error(Step::flush_folder, EIO, folder, /*published=*/true));
    }
    // fsync refuses an O_PATH descriptor; reopen the very same folder through it.
    common::UniqueFd readable(::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable.get() < 0) {
      return err(make_error(Step::flush_folder, errno, folder, /*published=*/true));
    }
    if (auto flushed = full_flush(readable.get()); !flushed) {
      return err(make_error(Step::flush_folder, flushed.error(), folder, /*published=*/true));
    }
  }
  return {};
}

bool is_temporary_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t idx = 0; idx < text.size(); ++idx) {
    const char c = text[idx];
    if (idx == 8 || idx == 13 || idx == 18 || idx == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return text[14] == '4' && (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     const std::function<bool(std::string_view)>& is_ours) {
  common::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return 0;
  // Listed first, removed after: removing while reading a listing may skip entries.
  std::vector<std::string> names;
  {
    DIR* listing = ::fdopendir(::dup(dir.get()));
    if (listing == nullptr) return 0;
    while (const dirent* entry = ::readdir(listing)) {
      std::string_view name = entry->d_name;
      if (name != "." && name != ".." && is_ours(name)) names.emplace_back(name);
    }
    ::closedir(listing);
  }
  const std::time_t now = std::time(nullptr);
  std::size_t removed = 0;
  for (const std::string& name : names) {
    struct stat metadata {};
    if (::fstatat(dir.get(), name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(metadata.st_mode))
      continue;
    if (metadata.st_mtim.tv_sec > now || now - metadata.st_mtim.tv_sec < stale_temporary_seconds) continue;
    if (::unlinkat(dir.get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace common::durable
