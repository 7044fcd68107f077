// The shell's path service ("path"): the application's and the user's folders, and lexical
// path arithmetic for the page.
//
// The folders come from AppPaths, resolved once at start; an op whose folder is unknown (no
// home, no resource folder) answers an error instead of an empty path. The arithmetic ops
// (join, normalize, basename, dirname, extname, isAbsolute) follow Node's path.posix exactly,
// since the page's code is written against that model: they never touch the disk, and a
// trailing "/" survives normalize as it does in Node.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "command/paths.hpp"
#include "shell/services/shell_service.hpp"

namespace shell_services {

// Node's path.posix, on text.
namespace posix_path {
std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& segments);
std::string basename(std::string_view path);
std::string dirname(std::string_view path);
std::string extname(std::string_view path);
}  // namespace posix_path

class PathService final : public ShellService {
 public:
  explicit PathService(command::AppPaths paths);

  std::string_view name() const override { return "path"; }
  void call(std::string_view op, const common::json::Value& args, const CallContext& context,
            ReplyFn done) override;

 private:
  ServiceReply folder(std::string_view op, const std::filesystem::path& path, std::string_view what) const;

  const command::AppPaths paths_;
};

}  // namespace shell_services
