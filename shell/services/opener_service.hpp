// The shell's opener service ("opener"): URLs and files handed to the desktop's handlers.
//
// openUrl accepts only URLs the opener scope admits: the default patterns ("mailto:*",
// "tel:*", "http://*", "https://*") or the URL-opening grant ("https://*", "http://*",
// "file://*"), where "*" matches any rest; an ftp URL, say, is refused. openPath and
// revealItemInDir take paths that the file-access scope admits and that exist. Nothing is run
// through a shell: the launcher receives the URL or path as one argument. revealItemInDir asks
// the file manager over D-Bus (org.freedesktop.FileManager1.ShowItems) to show the item
// selected in its folder, and opens the folder itself when no file manager answers.
//
// The launcher and the revealer are interfaces so that tests never start a program.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command/platform.hpp"
#include "common/result.hpp"
#include "platform/fs_scope.hpp"
#include "shell/services/shell_service.hpp"

namespace shell_services {

// Shows items selected in their folders.
class ItemRevealer {
 public:
  virtual ~ItemRevealer() = default;
  // `uris` are file:// URIs. Error: why the file manager could not be asked.
  virtual common::Result<void, std::string> show_items(const std::vector<std::string>& uris) = 0;
};

// The freedesktop file-manager interface on the session bus, through GIO's GDBus.
class FileManagerRevealer final : public ItemRevealer {
 public:
  // Milliseconds to wait for the file manager (it may be started by D-Bus activation).
  static constexpr int call_timeout_ms = 10000;
  common::Result<void, std::string> show_items(const std::vector<std::string>& uris) override;
};

// True when a pattern of the opener scope admits the URL.
bool is_url_in_opener_scope(std::string_view url);

// The file:// URI of an absolute path, with every byte outside the unreserved set escaped.
std::string file_uri(const std::filesystem::path& path);

class OpenerService final : public ShellService {
 public:
  // All three must outlive the service.
  OpenerService(const platform::FsScope& scope, command::UrlLauncher& launcher, ItemRevealer& revealer);

  std::string_view name() const override { return "opener"; }
  void call(std::string_view op, const common::json::Value& args, const CallContext& context,
            ReplyFn done) override;

 private:
  const platform::FsScope& scope_;
  command::UrlLauncher& launcher_;
  ItemRevealer& revealer_;
};

}  // namespace shell_services
