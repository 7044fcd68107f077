/*
 * Stands in for native dialogs and windows when the UI runs in a browser under test. A dialog call
 * is parked under an id and announced as an event; its reply function runs only when an answer
 * arrives with that id. Creating a window opens nothing: it registers a token for the label and
 * announces a page address carrying it, and later requests with that token are mapped back to the
 * label. Both the parked dialogs and the token table are guarded by mutexes.
 */
#include "shell/loopback/loopback_services.hpp"

#include <array>

#include "shell/bridge/window_request.hpp"
#include "shell/loopback/bridge_token.hpp"
#include "shell/services/service_support.hpp"

namespace shell {
namespace {

using shell_services::support::reply_error;
using shell_services::support::reply_null;
using shell_services::support::reply_value;

constexpr std::array<std::string_view, 5> dialog_ops = {"ask", "confirm", "message", "open", "save"};

}  // namespace

void TestDialogService::call(std::string_view op, const common::json::Value& args,
                             const shell_services::CallContext&, shell_services::ReplyFn done) {
  bool known = false;
  for (std::string_view candidate : dialog_ops) known = known || candidate == op;
  // Rejected before an id is taken, so an unknown operation leaves nothing pending and announces
  // nothing.
  if (!known) return done(reply_error(shell_services::support::unknown_operation(name(), op)));
  std::uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = next_id_++;
    // Stored before the event goes out, so an answer sent as soon as the announcement is seen
    // already finds its entry.
    pending_.emplace(id, std::move(done));
  }
  common::json::Value announcement = common::json::Value::object();
  announcement["dialogId"] = id;
  announcement["kind"] = std::string(op);
  announcement["options"] = args;
  // Outside the lock: delivery writes to event streams.
  events_.emit(test_dialog_event, announcement);
}

common::Result<void, std::string> TestDialogService::answer(std::uint64_t dialog_id,
                                                            const common::json::Value& value) {
  shell_services::ReplyFn done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = pending_.find(dialog_id);
    if (found == pending_.end()) {
      return common::err("dialog " + std::to_string(dialog_id) + " is not pending");
    }
    // Taking the reply out and erasing the entry under one lock means a dialog is answered at most
    // once; a second answer with the same id gets the "not pending" error.
    done = std::move(found->second);
    pending_.erase(found);
  }
  // Runs after the lock is released, so a reply that leads to another dialog call can take the
  // mutex again without deadlock.
  done(reply_value(value));
  return {};
}

common::Result<std::string, std::string> LoopbackWindows::add(const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex_);
  // "main" is refused because it is never in this table, so the duplicate check alone would let it
  // through.
  if (label == "main" || tokens_.count(label) != 0) return common::err("window " + label + " already exists");
  std::string token = new_bridge_token();
  tokens_.emplace(label, token);
  return token;
}

bool LoopbackWindows::remove(const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex_);
  // False when the label has no entry, which includes "main". Once erased, the window's token no
  // longer maps to a label.
  return tokens_.erase(label) != 0;
}

std::optional<std::string> LoopbackWindows::label_for_request(const HttpRequest& request, unsigned places) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<std::string> found;
  // Every entry is compared, so the time taken tells nothing about which token matched.
  for (const auto& [label, token] : tokens_) {
    if (request_carries_token(request, token, places)) found = label;
  }
  return found;
}

std::vector<std::string> LoopbackWindows::labels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& entry : tokens_) out.push_back(entry.first);
  return out;
}

void HeadlessWindowService::call(std::string_view op, const common::json::Value& args,
                                 const shell_services::CallContext& context, shell_services::ReplyFn done) {
  using common::json::Value;
  if (op == "list") {
    // Added by hand, since the token table holds only created windows.
    Value labels = Value::array({"main"});
    for (const std::string& label : windows_.labels()) labels.push_back(label);
    return done(reply_value(std::move(labels)));
  }
  if (op == "current") return done(reply_value(context.window_label));
  // The page may still keep its title and focus in step; there is nothing to change here.
  if (op == "setTitle" || op == "setFocus") return done(reply_null());
  // No toolkit draws anything here; the mode is still checked as the desktop checks it.
  if (op == "setTheme") {
    auto mode = read_theme_mode(args);
    return done(mode.ok() ? reply_null() : reply_error(mode.error()));
  }
  if (op == "create") {
    auto request = read_window_request(args);
    if (!request.ok()) return done(reply_error(request.error()));
    const WindowRequest& asked = request.value();
    // Claims the label and reports a duplicate in one step, so the announcement below goes out
    // only for a newly registered window.
    auto token = windows_.add(asked.label);
    if (!token.ok()) return done(reply_error(token.error()));
    std::string page_url = "/" + asked.relative_url;
    // Keeps a query the page already has: "page.html?a=1" becomes "/page.html?a=1&" and then the
    // token pair, while "page.html" gets "?" instead.
    page_url += page_url.find('?') == std::string::npos ? "?" : "&";
    page_url += std::string(token_query_key) + "=" + token.value();
    Value announcement = Value::object();
    announcement["label"] = asked.label;
    announcement["url"] = asked.relative_url;
    announcement["title"] = asked.title ? Value(*asked.title) : Value(nullptr);
    announcement["width"] = asked.width;
    announcement["height"] = asked.height;
    announcement["minWidth"] = asked.min_width;
    announcement["minHeight"] = asked.min_height;
    announcement["centered"] = true;
    announcement["pageUrl"] = page_url;
    // The token leaves here only inside pageUrl; the caller's own reply is null.
    events_.emit(test_window_event, announcement);
    return done(reply_null());
  }
  if (op == "close") {
    shell_services::support::ArgReader reader(name(), op, args);
    auto label = reader.optional_string("label");
    if (!label.ok()) return done(reply_error(label.error()));
    // Without a label the calling window closes itself. For "main" or an unknown label nothing is
    // removed, and the call ends in the error below.
    if (windows_.remove(label.value().value_or(context.window_label))) return done(reply_null());
    return done(reply_error("window.close is not available in the loopback bridge"));
  }
  done(reply_error(shell_services::support::unknown_operation(name(), op)));
}

}  // namespace shell
