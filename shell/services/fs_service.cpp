/*
 * Runs the page's file operations and answers each with one reply. The entry point finds the
 * handler in a table and wraps the arguments in a reader; the handler checks them, passes paths
 * through the scope and works on the path the scope gives back. Reads share read_regular,
 * whole-file writes go through write_target_of and a durable write, and the two stat operations
 * share stat_common. System failures come back as error replies built from errno, and standard
 * exceptions are caught at the entry point. Watches outlast a call: the watcher holds them under
 * an id until unwatch.
 */
#include "shell/services/fs_service.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "common/durable_write.hpp"
#include "common/unique_fd.hpp"
#include "shell/services/service_support.hpp"

namespace shell_services {
namespace {

namespace fs = std::filesystem;
using support::ArgReader;
using support::reply_error;
using support::reply_null;
using support::reply_value;

// Callers pass errno as an argument, so its value is taken before the string work here can change
// it.
std::string failure(const ArgReader& args, const fs::path& path, int sys_errno) {
  return args.op_name() + " failed for " + path.string() + ": " + support::errno_text(sys_errno);
}

// Bytes and permission bits come from the same open file, so copy_file cannot pair one file's
// contents with another's mode.
struct ReadOutcome {
  std::string bytes;
  mode_t mode = 0;
};

// A whole regular file, opened without blocking so a FIFO cannot stall the call.
common::Result<ReadOutcome, std::string> read_regular(const ArgReader& args, const fs::path& path) {
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return common::err(failure(args, path, errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return common::err(failure(args, path, errno));
  // Asked of the open descriptor, not the path, so the answer holds for the very file read below.
  if (!S_ISREG(info.st_mode)) {
    return common::err(args.op_name() + " failed for " + path.string() + ": not a regular file");
  }
  if (static_cast<std::uint64_t>(info.st_size) > FsService::max_read_bytes) {
    return common::err(args.op_name() + " failed for " + path.string() + ": file is larger than " +
                       std::to_string(FsService::max_read_bytes) + " bytes");
  }
  ReadOutcome out;
  out.mode = info.st_mode & 07777;
  // Only a hint: files under /proc report size 0 and are still read to their end by the loop.
  out.bytes.reserve(static_cast<std::size_t>(info.st_size));
  char chunk[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return common::err(failure(args, path, errno));
    if (got == 0) break;
    // The file may grow while it is read; the bound holds for what is read, not for the stat.
    if (out.bytes.size() + static_cast<std::size_t>(got) > FsService::max_read_bytes) {
      return common::err(args.op_name() + " failed for " + path.string() + ": file is larger than " +
                         std::to_string(FsService::max_read_bytes) + " bytes");
    }
    out.bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return out;
}

// Where a whole-file write lands. A durable write publishes by rename, which would replace a
// symbolic link by a plain file; so a link is written through to its target, which must be in
// scope as well. A folder is refused before a temporary file is made beside it.
common::Result<fs::path, std::string> write_target_of(const platform::FsScope& scope, const ArgReader& args,
                                                      const fs::path& path) {
  fs::path target = path;
  std::error_code ec;
  // For a path that does not exist yet, is_symlink answers false and so does is_directory below,
  // so a new file's path comes back unchanged.
  if (fs::is_symlink(target, ec)) {
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (ec) return common::err(failure(args, target, ec.value()));
    auto allowed = scope.check(resolved.string());
    if (!allowed.ok()) return common::err(std::move(allowed).error());
    target = std::move(allowed).value();
  }
  if (fs::is_directory(target, ec)) return common::err(failure(args, target, EISDIR));
  return target;
}

common::json::Value stat_record(const struct statx& info) {
  // Whole milliseconds: 5 s and 250000000 ns give 5 * 1000 + 250 = 5250. The widening to 64 bits
  // comes before the multiplication, and the rest below a millisecond is dropped.
  auto millis = [](const struct statx_timestamp& ts) {
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  };
  common::json::Value record = common::json::Value::object();
  record["isFile"] = S_ISREG(info.stx_mode);
  record["isDirectory"] = S_ISDIR(info.stx_mode);
  record["isSymlink"] = S_ISLNK(info.stx_mode);
  record["size"] = static_cast<std::uint64_t>(info.stx_size);
  record["mtimeMs"] = millis(info.stx_mtime);
  // Some file systems record no birth time; statx then leaves the mask bit clear and the page gets
  // 0.
  record["birthtimeMs"] = (info.stx_mask & STATX_BTIME) != 0 ? millis(info.stx_btime) : 0;
  return record;
}

}  // namespace

FsService::FsService(const platform::FsScope& scope) : scope_(scope), watcher_(scope) {}

// Maps an operation name to its handler, or to null when unknown. The table is static, so the
// returned pointer stays valid after the function ends; a new operation needs a row here before
// the entry point can reach it.
const FsService::OpRow* FsService::find_op(std::string_view name) {
  static const OpRow rows[] = {
      {"exists", &FsService::exists},
      {"stat", &FsService::stat},
      {"lstat", &FsService::lstat},
      {"readFile", &FsService::read_file},
      {"readTextFile", &FsService::read_text_file},
      {"writeFile", &FsService::write_file},
      {"writeTextFile", &FsService::write_text_file},
      {"mkdir", &FsService::mkdir},
      {"readDir", &FsService::read_dir},
      {"copyFile", &FsService::copy_file},
      {"rename", &FsService::rename},
      {"remove", &FsService::remove},
      {"watch", &FsService::watch},
      {"unwatch", &FsService::unwatch},
  };
  for (const auto& row : rows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

void FsService::call(std::string_view op, const common::json::Value& args, const CallContext& context,
                     ReplyFn done) {
  const OpRow* row = find_op(op);
  if (row == nullptr) {
    done(reply_error(support::unknown_operation(name(), op)));
    return;
  }
  ArgReader reader(name(), op, args);
  // The reply is collected first and sent after the try block, so an exception thrown by done is
  // not caught here and cannot lead to a second reply.
  ServiceReply reply = reply_null();
  try {
    reply = (this->*(row->run))(reader, context);
  } catch (const std::exception& ex) {
    reply = reply_error(reader.op_name() + " failed: " + ex.what());
  }
  done(std::move(reply));
}

ServiceReply FsService::exists(const ArgReader& args, const CallContext&) {
  auto raw = args.string("path");
  if (!raw.ok()) return reply_error(raw.error());
  auto path = scope_.check(raw.value());
  if (!path.ok()) return reply_error(path.error());
  struct stat info {};
  if (::stat(path.value().c_str(), &info) == 0) return reply_value(true);
  int failed = errno;
  // A missing file, a dangling link or a path through a file all mean "not there".
  if (failed == ENOENT || failed == ENOTDIR || failed == ELOOP) return reply_value(false);
  return reply_error(failure(args, path.value(), failed));
}

// Serves stat and lstat, which differ in one flag: without follow, a final link is described
// itself, so isSymlink can be true only there.
ServiceReply FsService::stat_common(const ArgReader& args, bool follow) {
  auto raw = args.string("path");
  if (!raw.ok()) return reply_error(raw.error());
  auto path = scope_.check(raw.value());
  if (!path.ok()) return reply_error(path.error());
  struct statx info {};
  int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::statx(AT_FDCWD, path.value().c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
    return reply_error(failure(args, path.value(), errno));
  }
  return reply_value(stat_record(info));
}

ServiceReply FsService::stat(const ArgReader& args, const CallContext&) { return stat_common(args, true); }

ServiceReply FsService::lstat(const ArgReader& args, const CallContext&) { return stat_common(args, false); }

ServiceReply FsService::read_file(const ArgReader& args, const CallContext&) {
  auto raw = args.string("path");
  if (!raw.ok()) return reply_error(raw.error());
  auto path = scope_.check(raw.value());
  if (!path.ok()) return reply_error(path.error());
  auto read = read_regular(args, path.value());
  if (!read.ok()) return reply_error(read.error());
  // JSON text cannot carry arbitrary bytes, so the contents go out as Base64; write_file takes
  // them back the same way.
  return reply_value(support::base64_encode(read.value().bytes));
}

ServiceReply FsService::read_text_file(const ArgReader& args, const CallContext&) {
  auto raw = args.string("path");
  if (!raw.ok()) return reply_error(raw.error());
  auto path = scope_.check(raw.value());
  if (!path.ok()) return reply_error(path.error());
  auto read = read_regular(args, path.value());
  if (!read.ok()) return reply_error(read.error());
  return reply_value(support::lossy_utf8(read.value().bytes));
}

// Shared end of both write operations, and the place where their path meets the scope. Appending
// adds to the file in place, so a failure midway leaves the bytes already written; otherwise the
// whole contents are replaced by a durable write.
ServiceReply FsService::write_common(const ArgReader& args, std::string_view path_arg, std::string bytes,
                                     bool append) {
  auto path = scope_.check(path_arg);
  if (!path.ok()) return reply_error(path.error());

  if (append) {
    // O_NONBLOCK so a FIFO without a reader fails (ENXIO) instead of blocking the call.
    common::UniqueFd fd(
        ::open(path.value().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
    if (fd.get() < 0) return reply_error(failure(args, path.value(), errno));
    // With a reader present, opening a FIFO succeeds despite O_NONBLOCK, so the type is still
    // checked before writing.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return reply_error(failure(args, path.value(), errno));
    if (!S_ISREG(info.st_mode)) {
      return reply_error(args.op_name() + " failed for " + path.value().string() + ": not a regular file");
    }
    std::size_t done = 0;
    // write may take less than asked: if 4 of 10 bytes go out, the next round starts at offset 4
    // with 6 left. Empty bytes skip the loop, yet the open has already created the file.
    while (done < bytes.size()) {
      ssize_t wrote = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return reply_error(failure(args, path.value(), errno));
      done += static_cast<std::size_t>(wrote);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (fd.close_checked() != 0) return reply_error(failure(args, path.value(), errno));
    return reply_null();
  }

  auto target = write_target_of(scope_, args, path.value());
  if (!target.ok()) return reply_error(target.error());
  common::durable::WriteOptions options;
  struct stat info {};
  // Replacing a file keeps its permission bits (an executable script stays executable).
  if (::stat(target.value().c_str(), &info) == 0) options.mode = info.st_mode & 07777;
  auto written = common::durable::write_file(target.value(), bytes, options);
  if (!written.ok()) return reply_error(failure(args, target.value(), written.error().sys_errno));
  return reply_null();
}

ServiceReply FsService::write_file(const ArgReader& args, const CallContext&) {
  auto raw = args.string("path");
  if (!raw.ok()) return reply_error(raw.error());
  auto data = args.string("data");
  if (!data.ok()) return reply_error(data.error());
  auto append = args.optional_bool("append", false);
  if (!append.ok()) return reply_error(append.error());
  // Decoded before any file is opened, so bad Base64 leaves an existing file as it was; the error
  // names the argument without quoting the data.
  auto bytes = support::base64_decode(data.value());
  if (!bytes) {
    return reply_error("invalid args `data` for `" + args.op_name() + "`: not valid Base64");
  }
  return write_common(args, raw.value(), std::move(*bytes), append.value());
}

ServiceReply FsService::write_text_file(const ArgReader& args, const CallContext&) {
  auto raw = args.string("path");
  if (!raw.ok()) return reply_error(raw.error());
  auto contents = args.string("contents");
  if (!contents.ok()) return reply_error(contents.error());
  auto append = args.optional_bool("append", false);
  if (!append.ok()) return reply_error(append.error());
  return write_common(args, raw.value(), std::move(contents).value(), append.value());
}

ServiceReply FsService::mkdir(const ArgReader& args, const CallContext&) {
  auto raw = args.string("path");
  if (!raw.ok()) return reply_error(raw.error());
  auto recursive = args.optional_bool("recursive", false);
  if (!recursive.ok()) return reply_error(recursive.error());
  auto path = scope_.check(raw.value());
  if (!path.ok()) return reply_error(path.error());
  // Plain mkdir fails if the folder exists or its parent is missing; the recursive form creates
  // missing parents and accepts an existing folder.
  if (!recursive.value()) {
    if (::mkdir(path.value().c_str(), 0777) != 0) return reply_error(failure(args, path.value(), errno));
    return reply_null();
  }
  std::error_code ec;
  fs::create_directories(path.value(), ec);
  if (ec) return reply_error(failure(args, path.value(), ec.value()));
  if (!fs::is_directory(path.value(), ec)) return reply_error(failure(args, path.value(), ENOTDIR));
  return reply_null();
}

ServiceReply FsService::read_dir(const ArgReader& args, const CallContext&) {
  auto raw = args.string("path");
  if (!raw.ok()) return reply_error(raw.error());
  auto path = scope_.check(raw.value());
  if (!path.ok()) return reply_error(path.error());
  DIR* dir = ::opendir(path.value().c_str());
  if (dir == nullptr) return reply_error(failure(args, path.value(), errno));
  // Holds copies, because the next readdir may overwrite the entry it returned before.
  struct Entry {
    std::string name;
    mode_t mode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
  };
  std::vector<Entry> entries;
  // One flag for the whole listing, so many such names give a single log line, printed after the
  // folder is closed.
  bool skipped = false;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // JSON strings are Unicode text, so such a name could not be sent and handed back unchanged.
    if (!support::is_valid_utf8(name)) {
      skipped = true;
      continue;
    }
    // Looked up relative to the open folder and without following links, so a link is listed as a
    // link with its own size and time.
    struct stat info {};
    // An entry removed between readdir and fstatat is simply no longer there.
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::int64_t mtime_ms =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    entries.push_back(Entry{std::string(name), info.st_mode, static_cast<std::uint64_t>(info.st_size), mtime_ms});
  }
  ::closedir(dir);
  if (skipped) {
    std::fprintf(stderr, "[Fs] left out names that are not UTF-8 when listing %s\n", path.value().c_str());
  }
  // readdir promises no order. This one goes by bytes, so Zebra comes before apple.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  common::json::Value list = common::json::Value::array();
  for (const auto& entry : entries) {
    common::json::Value record = common::json::Value::object();
    record["name"] = entry.name;
    record["isFile"] = S_ISREG(entry.mode);
    record["isDirectory"] = S_ISDIR(entry.mode);
    record["isSymlink"] = S_ISLNK(entry.mode);
    record["size"] = entry.size;
    record["mtimeMs"] = entry.mtime_ms;
    list.push_back(std::move(record));
  }
  return reply_value(std::move(list));
}

// Reads the source whole into memory and writes it as the target, so the size limit of
// read_regular applies to copies as well. The checks on the target come before the read. Because
// reading ends before writing starts, a file copied onto itself keeps its contents.
ServiceReply FsService::copy_file(const ArgReader& args, const CallContext&) {
  auto raw_from = args.string("from");
  if (!raw_from.ok()) return reply_error(raw_from.error());
  auto raw_to = args.string("to");
  if (!raw_to.ok()) return reply_error(raw_to.error());
  auto from = scope_.check(raw_from.value());
  if (!from.ok()) return reply_error(from.error());
  auto to = scope_.check(raw_to.value());
  if (!to.ok()) return reply_error(to.error());
  auto target = write_target_of(scope_, args, to.value());
  if (!target.ok()) return reply_error(target.error());
  auto read = read_regular(args, from.value());
  if (!read.ok()) return reply_error(read.error());
  common::durable::WriteOptions options;
  // The copy takes the source's permission bits even when it replaces a file, where write_common
  // would keep the old ones.
  options.mode = read.value().mode;
  auto written = common::durable::write_file(target.value(), read.value().bytes, options);
  if (!written.ok()) return reply_error(failure(args, target.value(), written.error().sys_errno));
  return reply_null();
}

ServiceReply FsService::rename(const ArgReader& args, const CallContext&) {
  auto raw_from = args.string("from");
  if (!raw_from.ok()) return reply_error(raw_from.error());
  auto raw_to = args.string("to");
  if (!raw_to.ok()) return reply_error(raw_to.error());
  auto from = scope_.check(raw_from.value());
  if (!from.ok()) return reply_error(from.error());
  auto to = scope_.check(raw_to.value());
  if (!to.ok()) return reply_error(to.error());
  // The system call replaces an existing target file in one step and moves a link itself, not what
  // it points to. Between file systems it fails with EXDEV; nothing is copied instead. The error
  // names the source whichever path was at fault.
  if (::rename(from.value().c_str(), to.value().c_str()) != 0) {
    return reply_error(failure(args, from.value(), errno));
  }
  return reply_null();
}

ServiceReply FsService::remove(const ArgReader& args, const CallContext&) {
  auto raw = args.string("path");
  if (!raw.ok()) return reply_error(raw.error());
  auto recursive = args.optional_bool("recursive", false);
  if (!recursive.ok()) return reply_error(recursive.error());
  auto path = scope_.check(raw.value());
  if (!path.ok()) return reply_error(path.error());
  struct stat info {};
  // lstat makes a link to a folder count as a link, so unlink below removes the link and leaves
  // the folder alone. A missing path is an error here.
  if (::lstat(path.value().c_str(), &info) != 0) return reply_error(failure(args, path.value(), errno));
  if (!S_ISDIR(info.st_mode)) {
    if (::unlink(path.value().c_str()) != 0) return reply_error(failure(args, path.value(), errno));
    return reply_null();
  }
  if (!recursive.value()) {
    // rmdir refuses a folder that still has entries, so contents go only when recursive was asked
    // for.
    if (::rmdir(path.value().c_str()) != 0) return reply_error(failure(args, path.value(), errno));
    return reply_null();
  }
  // remove_all does not follow symbolic links, so a link inside never takes its target along.
  std::error_code ec;
  fs::remove_all(path.value(), ec);
  if (ec) return reply_error(failure(args, path.value(), ec.value()));
  return reply_null();
}

// Starts one watch over all given paths and answers its id, which unwatch takes as watchId. Here
// recursive has to be given, while mkdir and remove default it to false.
ServiceReply FsService::watch(const ArgReader& args, const CallContext& context) {
  auto raw_paths = args.string_list("paths");
  if (!raw_paths.ok()) return reply_error(raw_paths.error());
  auto recursive = args.boolean("recursive");
  if (!recursive.ok()) return reply_error(recursive.error());
  if (raw_paths.value().empty()) {
    return reply_error("invalid args `paths` for `" + args.op_name() + "`: no path to watch");
  }
  if (context.events == nullptr) return reply_error(args.op_name() + " failed: no event channel");
  // Each path is checked before the watcher is involved, so a single refused path means that no
  // watch is started.
  std::vector<fs::path> roots;
  for (const auto& raw : raw_paths.value()) {
    auto path = scope_.check(raw);
    if (!path.ok()) return reply_error(path.error());
    roots.push_back(std::move(path).value());
  }
  auto id = watcher_.add(roots, recursive.value(), context.events);
  if (!id.ok()) return reply_error(args.op_name() + " failed for " + id.error());
  return reply_value(id.value());
}

ServiceReply FsService::unwatch(const ArgReader& args, const CallContext&) {
  auto id = args.u64("watchId");
  if (!id.ok()) return reply_error(id.error());
  // A watch already gone (a page that stops twice) is not an error.
  watcher_.remove(id.value());
  return reply_null();
}

}  // namespace shell_services
