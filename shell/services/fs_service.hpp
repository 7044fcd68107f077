// The shell's file service ("fs"): the page's scoped file access and file watching.
//
// Every path the page sends is checked against the file-access scope before any file call, and
// the operation then runs on the normalised path that was checked (so "a/../b" cannot mean one
// thing to the check and another to the kernel). Whole-file writes (writeFile, writeTextFile,
// copyFile) are durable writes (a torn file is never visible); one whose target is a symbolic
// link writes through to the link's target, which must be in scope too; `append` adds at the
// end through O_APPEND. Reads open
// without blocking and accept regular files only, so a FIFO or a device such as /dev/zero can
// neither stall nor flood the service. Binary data travels as Base64.
//
// Answers (the page's FileStat and DirEntry records):
//   stat/lstat: {isFile, isDirectory, isSymlink, size, mtimeMs, birthtimeMs}; birthtimeMs is 0
//     where the file system keeps no creation time.
//   readDir: [{name, isFile, isDirectory, isSymlink, size, mtimeMs}] sorted by name, a symbolic
//     link reported as such (not followed; size and time are the link's own); entries whose name
//     is not UTF-8 are left out with a "[Fs]" line. Size and time come from the status the
//     listing reads anyway, so a caller can tell which files changed without a call per file.
//     Hidden names are listed: the scope bounds what may be opened, not what may be named.
//   watch: a numeric watch id; events "fs:watch" (see fs_watcher.hpp).
// Errors are texts: "path not allowed by the file-access scope: <path>", the argument errors of
// service_support.hpp, and "<op> failed for <path>: <system text> (<ERRNO>)".
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/fs_scope.hpp"
#include "shell/services/fs_watcher.hpp"
#include "shell/services/shell_service.hpp"

namespace shell_services {

namespace support {
class ArgReader;
}

class FsService final : public ShellService {
 public:
  // Bytes a single read (readFile, readTextFile, copyFile) may load.
  static constexpr std::uint64_t max_read_bytes = std::uint64_t{1} << 30;

  // `scope` must outlive the service.
  explicit FsService(const platform::FsScope& scope);

  std::string_view name() const override { return "fs"; }
  void call(std::string_view op, const common::json::Value& args, const CallContext& context,
            ReplyFn done) override;

 private:
  using Op = ServiceReply (FsService::*)(const support::ArgReader&, const CallContext&);
  struct OpRow {
    std::string_view name;
    Op run;
  };
  static const OpRow* find_op(std::string_view name);

  ServiceReply exists(const support::ArgReader& args, const CallContext& context);
  ServiceReply stat(const support::ArgReader& args, const CallContext& context);
  ServiceReply lstat(const support::ArgReader& args, const CallContext& context);
  ServiceReply read_file(const support::ArgReader& args, const CallContext& context);
  ServiceReply read_text_file(const support::ArgReader& args, const CallContext& context);
  ServiceReply write_file(const support::ArgReader& args, const CallContext& context);
  ServiceReply write_text_file(const support::ArgReader& args, const CallContext& context);
  ServiceReply mkdir(const support::ArgReader& args, const CallContext& context);
  ServiceReply read_dir(const support::ArgReader& args, const CallContext& context);
  ServiceReply copy_file(const support::ArgReader& args, const CallContext& context);
  ServiceReply rename(const support::ArgReader& args, const CallContext& context);
  ServiceReply remove(const support::ArgReader& args, const CallContext& context);
  ServiceReply watch(const support::ArgReader& args, const CallContext& context);
  ServiceReply unwatch(const support::ArgReader& args, const CallContext& context);

  ServiceReply stat_common(const support::ArgReader& args, bool follow);
  ServiceReply write_common(const support::ArgReader& args, std::string_view path_arg, std::string bytes,
                            bool append);

  const platform::FsScope& scope_;
  FsWatcher watcher_;
};

}  // namespace shell_services
