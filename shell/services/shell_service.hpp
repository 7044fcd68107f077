// A shell service the page calls directly (file access, store, opener, paths, credentials,
// updater, dialogs, windows, process).
//
// The bridge (web view or loopback server) checks the capability grant of the calling window
// first, then hands the call to the service by name. A service answers through `done` exactly
// once, from any thread; services that must run on the GTK main thread (dialogs, windows) say so
// and the bridge calls them there, every other service is called on a blocking-pool job so a big
// file never stalls painting.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "command/platform.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace shell_services {

// A success value, or an error value (a string, or a record).
using ServiceReply = common::Result<common::json::Value, common::json::Value>;
using ReplyFn = std::function<void(ServiceReply)>;

struct CallContext {
  std::string window_label;              // "main", "editor-…", …
  command::EventSink* events = nullptr;  // for services that report progress or changes
};

class ShellService {
 public:
  virtual ~ShellService() = default;
  // The bridge name: "fs", "store", "opener", "path", "credentials", "updater", "dialog", ...
  virtual std::string_view name() const = 0;
  virtual bool needs_main_thread() const { return false; }
  virtual void call(std::string_view op, const common::json::Value& args, const CallContext& context,
                    ReplyFn done) = 0;
};

}  // namespace shell_services
