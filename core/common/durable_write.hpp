// Durable publication of a whole file.
//
// A durable write never exposes a torn file: the bytes go to a uniquely named hidden temporary
// file in the target's own folder, are flushed to stable storage, then published in one step
// (rename over the target, or a create-only publication that refuses an existing target), and
// finally the folder itself is flushed so the new name survives a crash. On every failure the
// temporary file is removed; the target is then either untouched or, when the failure came after
// publication (`WriteError::published`), already holds the new bytes.
//
// Subsystems differ in their temporary-name pattern and in whether they flush the folder; those
// are options, not separate writers. A caller that must compare the target once more right before
// it is replaced (a revision bound to what a user saw) does so in `before_publish`, which runs
// after the temporary file is complete and flushed, so nothing slower than that one check stands
// between the comparison and the rename.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace common::durable {

enum class Publish {
  replace,      // rename(2) over whatever is there
  create_only,  // fail with EEXIST when the target exists
};

enum class CreateOnlyVia {
  rename_noreplace,  // renameat2(RENAME_NOREPLACE); a file system that refuses it fails the write
  hard_link,         // link(2) the temporary file to the target, then unlink the temporary name
};

// The steps of a write, in order; also the place a failure is reported at.
enum class Step { create_temp, write, flush_file, publish, flush_folder };

// The complete, flushed and closed temporary file, as the publication step is about to see it.
// `folder_fd` is the descriptor of the target's folder that the publication uses (O_PATH: good
// for *at calls, not for reading); `temp_name` is relative to it. Valid only during the call.
struct StagedFile {
  int folder_fd = -1;
  std::string_view temp_name;
  const std::filesystem::path& temp_path;
};

// Called once, right before publication. An error (an errno value) aborts the write: the
// temporary file is removed, the target is untouched, and the write fails at `Step::publish`
// with `WriteError::refused_before_publish` set.
using BeforePublish = std::function<Result<void, int>(const StagedFile&)>;

struct WriteOptions {
  Publish publish = Publish::replace;
  CreateOnlyVia create_only_via = CreateOnlyVia::rename_noreplace;
  bool flush_file = true;
  bool flush_folder = true;
  // Temporary name: "." + temp_prefix + <target file name> + "." + <random> + ".tmp" unless
  // fixed_temp_name is set, in which case exactly that name in the target's folder is used
  // (opened O_EXCL|O_NOFOLLOW, so a planted file or link there fails the write instead of being
  // followed).
  std::string temp_prefix;
  std::optional<std::string> fixed_temp_name;
  // Permission bits of the new file before the process's umask.
  mode_t mode = 0666;
  // Tests only: fail the write as if the system call of this step had failed with EIO.
  std::optional<Step> inject_failure_at;
  BeforePublish before_publish;
};

struct WriteError {
  Step step = Step::create_temp;
  int sys_errno = 0;                    // errno of the failing call (EEXIST for a create-only target that exists)
  std::string message;                  // "<step> <path>: <strerror>", for logs and generic errors
  bool published = false;               // true only when the failure was the folder flush after publication
  bool refused_before_publish = false;  // true when `before_publish` answered the error
};

[[nodiscard]] Result<void, WriteError> write_file(const std::filesystem::path& target, std::string_view bytes,
                                                  const WriteOptions& options = {});

// fsync(2) of a folder, opened O_RDONLY|O_DIRECTORY. Error: errno.
[[nodiscard]] Result<void, int> sync_directory(const std::filesystem::path& folder);

// Writes all of `bytes` to `fd`, retrying short writes and EINTR. False on any other failure,
// with errno left as the failing write(2) set it.
[[nodiscard]] bool write_all(int fd, std::string_view bytes);

// The platform's full flush of an open file descriptor (fsync on Linux). Error: errno.
[[nodiscard]] Result<void, int> full_flush(int fd);

// A rename that refuses an existing target: renameat2(RENAME_NOREPLACE), never a plain rename.
// Error: errno (EEXIST when the target exists, EINVAL/ENOSYS when the file system refuses).
[[nodiscard]] Result<void, int> rename_no_replace(const std::filesystem::path& from,
                                                  const std::filesystem::path& to);

// ---- Temporaries of killed writers ----

// A writer killed between creating its temporary file and publishing it leaves the temporary
// behind. One not written for this long belongs to no live write of any process: a write
// publishes right after flushing its last byte, and our writers stage at most tens of MiB.
inline constexpr std::int64_t stale_temporary_seconds = 15 * 60;

// True for lower-case hyphenated version-4 UUID text, the only form our writers put into a
// temporary's name.
bool is_temporary_uuid(std::string_view text);

// Removes the regular files directly inside `folder` (never below it, never a link or folder)
// whose name `is_ours` accepts and that were not modified for `stale_temporary_seconds`; a
// modification time in the future counts as fresh, so a clock set back never removes a live
// write. Best effort: a folder that cannot be read or a name that cannot be removed is left for
// a later call. Answers how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     const std::function<bool(std::string_view)>& is_ours);

}  // namespace common::durable
