// The desktop windows: one GtkWindow with a menu bar and a WebKitWebView per label ("main",
// "editor-*", "audio-*", "prism-*"), all on the one shared web context, and the web-view side
// of the bridge (docs/bridge.md, "Transport: webkit").
//
// Each window has its own user-content manager, so a script message names its window, and its
// own bridge nonce (bridge_origin.hpp). At document start, in the top frame only and only on
// the application origin, the bridge script defines window.__QUORVANTIS_BRIDGE__ and a default
// window.__quorvantisBridge (which the page replaces with its own receiver) and wraps the
// message handler's postMessage so each message carries the nonce and the page key.
//
// A message is served only when accept_page_message admits it; anything else is refused
// without a reply and logged. Replies go back with webkit_web_view_evaluate_javascript, and only
// to the page load that asked (a reply for a page that has since been replaced is dropped, so a
// new page never mistakes an old answer for one of its own). The first message of a new page
// key clears that window's event subscriptions.
//
// Permission requests: only the Minutes recorder's microphone capture is granted, that is an
// audio-only user-media request of the main window's page on the application origin; every other
// request (camera, screen, another window, another origin, notifications, ...) is refused. Frames
// of another origin cannot ask at all: WebKit's permissions policy keeps the microphone to the
// top frame's origin unless an iframe is explicitly allowed, which our pages never do. With
// QUORVANTIS_MOCK_CAPTURE_DEVICES=1 (tests only) WebKit's mock capture devices stand in for real
// ones.
//
// Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/bridge/bridge.hpp"
#include "shell/bridge/event_hub.hpp"

namespace shell {

struct WindowOptions {
  std::string label;
  std::string url;  // an absolute quorvantis://app/ URL
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool centered = false;  // on the screen at first show
};

// What the smoke run watches; every hook runs on the main thread.
class PageObserver {
 public:
  virtual ~PageObserver() = default;
  virtual void page_loaded(const std::string& label) = 0;
  virtual void message_refused(const std::string& label) = 0;
  virtual void message_accepted(const std::string& label, const BridgeMessage& message) = 0;
  // The reply of an invoke reached the page (its evaluation finished without error).
  virtual void reply_delivered(const std::string& label, const std::string& cmd) = 0;
};

// Builds the menu bar of a window around its web view; installed by the set-up hook.
using MenuBarBuilder = std::function<GtkWidget*(GtkWindow* window, WebKitWebView* view)>;

// The bridge script for one window; exposed for tests of its text.
std::string bridge_user_script(std::string_view label, std::string_view nonce);

class WindowManager {
 public:
  WindowManager(WebKitWebContext* context, EventHub& events, bool console_to_stdout);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Wiring, before the first window loads a page.
  void set_bridge(Bridge* bridge) { bridge_ = bridge; }
  void set_observer(PageObserver* observer) { observer_ = observer; }
  void set_on_last_window_closed(std::function<void()> done) { on_last_closed_ = std::move(done); }
  // A script of a benchmark's or test's probe, run at document start after the bridge's, in the
  // same frames, in windows created from now on.
  void add_probe_script(std::string script) { probe_scripts_.push_back(std::move(script)); }
  // Adds the menu bar to every window, now and later.
  void install_menu(MenuBarBuilder builder);

  // Error: "window <label> already exists".
  [[nodiscard]] common::Result<void, std::string> create(const WindowOptions& options);
  // Errors: "window <label> not found".
  [[nodiscard]] common::Result<void, std::string> close(const std::string& label);
  [[nodiscard]] common::Result<void, std::string> focus(const std::string& label);
  [[nodiscard]] common::Result<void, std::string> set_title(const std::string& label, const std::string& title);
  // Labels in creation order.
  std::vector<std::string> labels() const;

  GtkWindow* gtk_window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;
  // Messages that reached the shell from any page, refused ones included; a measure of traffic.
  std::uint64_t messages_received() const { return messages_received_; }
  // The label of a web view of ours; empty for any other.
  std::string label_of(WebKitWebView* view) const;

 private:
  struct PageWindow;

  static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                                gpointer window);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window);
  static void on_destroy(GtkWidget* widget, gpointer window);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer window);
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer window);
  static gboolean on_enter_fullscreen(WebKitWebView* view, gpointer window);
  static gboolean on_leave_fullscreen(WebKitWebView* view, gpointer window);

  void handle_message(PageWindow& window, std::string_view raw);
  void deliver_reply(const std::string& label, const std::string& page_key, std::int64_t id,
                     const std::string& reply, const std::string& invoked_cmd);
  void evaluate(PageWindow& window, std::string script, std::function<void(bool)> done);
  void add_menu_bar(PageWindow& window);
  void forget(PageWindow& window);
  PageWindow* find(std::string_view label) const;

  WebKitWebContext* context_;
  EventHub& events_;
  bool console_to_stdout_;
  bool composite_on_gpu_;  // false without a GPU: pages are drawn on the processor
  bool closing_ = false;   // set by the destructor: callbacks that arrive then do nothing
  std::uint64_t messages_received_ = 0;
  Bridge* bridge_ = nullptr;
  PageObserver* observer_ = nullptr;
  std::function<void()> on_last_closed_;
  MenuBarBuilder menu_builder_;
  std::vector<std::string> probe_scripts_;
  std::vector<std::unique_ptr<PageWindow>> windows_;  // creation order
};

}  // namespace shell
