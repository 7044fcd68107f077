/*
 * Builds and tears down GTK windows that each hold one web view, and carries messages between the
 * pages and the shell. A page's text enters through the script-message signal, passes the origin
 * and nonce check, is parsed and goes to the bridge; replies and events return as JavaScript
 * evaluated in the view. Signal handlers receive a raw pointer to the window's record, so the
 * record must outlive those connections, while work that finishes later carries the label and
 * looks the window up again. Destroying the GTK window is the one path that ends a record, whether
 * the user, a caller or the destructor starts it. The bridge has to be wired before the first
 * well-formed message arrives.
 */
#include "shell/window/window_manager.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>
#include <variant>

#include "common/json.hpp"
#include "shell/bridge/bridge_message.hpp"
#include "shell/bridge/bridge_origin.hpp"
#include "shell/bridge/file_drop.hpp"
#include "shell/window/file_drop_gtk.hpp"

namespace shell {

namespace {

// The same name is spelled out in the signal detail that create connects to and in the property
// the injected script reads from messageHandlers. All three must change together, or messages stop
// arriving.
constexpr const char* handler_name = "quorvantis";

void log_line(const std::string& text) { std::fprintf(stderr, "[Bridge] %s\n", text.c_str()); }

// A GPU shows itself by a render node. Without one WebKit's compositor draws through the
// software GL (llvmpipe): its buffers held some 150 MiB in the web process of an idle note
// window, and it draws slower than WebKit's own path on the processor.
bool has_gpu_render_node() {
  // With the error_code overload a missing or unreadable /dev/dri gives an empty range instead of
  // an exception, so such a machine counts as having no GPU.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    // An entry such as renderD128 matches; card0, a display node, does not.
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

// State of one window. Its address is the user data of the signal handlers, so it is held by
// unique_ptr: growth of the vector moves the pointers and leaves the record where it is. It is
// freed in forget, after those handlers are disconnected.
struct WindowManager::PageWindow {
  WindowManager* owner = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  // Stays null until a builder is installed, which is why the full-screen handlers test it.
  GtkWidget* menu_bar = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // our reference; the view holds its own
  gulong message_handler = 0;
  // Made once in create and kept across page loads, so it identifies the window; page_key tells
  // the documents loaded in it apart.
  std::string nonce;
  std::string page_key;  // of the document that sent the latest accepted message
  std::uint64_t subscriber = 0;
};

// Assembles the script around two inserted literals. The dumped JSON carries its own quotes, so a
// label main appears as label: "main" and the surrounding text must not add any.
std::string bridge_user_script(std::string_view label, std::string_view nonce) {
  // Label and nonce are written as JSON strings; both are plain ASCII by construction.
  std::string label_json = common::json::dump(common::json::Value(std::string(label))).value();
  std::string nonce_json = common::json::dump(common::json::Value(std::string(nonce))).value();
  // The page key is 8 random bytes written as 16 hex digits. Adding 256 before toString(16) and
  // dropping the first character keeps leading zeros: byte 5 becomes 261, "105", then "05". A
  // message therefore travels as nonce:key:json. The script runs afresh for each document, so the
  // key changes with every load while the nonce stays. The replaced postMessage is neither
  // writable nor configurable, so later page code cannot swap it out.
  return R"JS((function () {
  'use strict';
  var nonce = )JS" +
         nonce_json + R"JS(;
  Object.defineProperty(window, '__QUORVANTIS_BRIDGE__', {
    value: Object.freeze({ transport: 'webkit', label: )JS" +
         label_json + R"JS( }),
    writable: false, configurable: false, enumerable: true
  });
  // Replaced by the page's own receiver; until then a reply or event has somewhere to land.
  if (!window.__quorvantisBridge) {
    window.__quorvantisBridge = { reply: function () {}, event: function () {} };
  }
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.quorvantis;
  if (!handler) return;
  // The prototype belongs to this frame's realm only: frames below keep the plain postMessage,
  // whose messages carry no nonce and are refused by the shell.
  var proto = Object.getPrototypeOf(handler);
  var post = proto.postMessage;
  var bytes = new Uint8Array(8);
  window.crypto.getRandomValues(bytes);
  var key = '';
  for (var i = 0; i < bytes.length; i++) key += (bytes[i] + 256).toString(16).slice(1);
  var prefix = nonce + ':' + key + ':';
  // Every handler of the frame shares the prototype: only the bridge's own messages carry the
  // nonce, the others (the system translation handler) pass unchanged.
  Object.defineProperty(proto, 'postMessage', {
    value: function postMessage(message) {
      if (this !== handler) return post.call(this, message);
      if (typeof message !== 'string') throw new TypeError('bridge messages are JSON text');
      return post.call(this, prefix + message);
    },
    writable: false, configurable: false, enumerable: false
  });
})();
)JS";
}

// The render node is looked for once here, so windows created by this manager all follow the same
// drawing policy.
WindowManager::WindowManager(WebKitWebContext* context, EventHub& events, bool console_to_stdout)
    : context_(context),
      events_(events),
      console_to_stdout_(console_to_stdout),
      composite_on_gpu_(has_gpu_render_node()) {}

WindowManager::~WindowManager() {
  // Set before any widget goes, so evaluations cancelled by the teardown neither log nor run their
  // completion.
  closing_ = true;
  // Cleared because forget would otherwise call it when the last window is erased, in the middle
  // of destruction.
  on_last_closed_ = nullptr;
  // The widgets are copied out first: each destroy runs on_destroy and forget, which erases from
  // windows_ and would invalidate an iterator over it.
  std::vector<GtkWidget*> open;
  for (const auto& window : windows_) open.push_back(window->window);
  for (GtkWidget* widget : open) gtk_widget_destroy(widget);
}

void WindowManager::install_menu(MenuBarBuilder builder) {
  // Stored before the loop, since add_menu_bar reads it. A window that already has a bar keeps it
  // when a second builder is installed.
  menu_builder_ = std::move(builder);
  for (const auto& window : windows_) add_menu_bar(*window);
}

void WindowManager::add_menu_bar(PageWindow& window) {
  // Called both from create and from install_menu, so either order of the two works: without a
  // builder nothing happens yet, and a bar is not added twice.
  if (!menu_builder_ || window.menu_bar != nullptr) return;
  window.menu_bar = menu_builder_(GTK_WINDOW(window.window), window.view);
  gtk_box_pack_start(GTK_BOX(window.box), window.menu_bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(window.box), window.menu_bar, 0);
  gtk_widget_show_all(window.menu_bar);
}

common::Result<void, std::string> WindowManager::create(const WindowOptions& options) {
  // Labels must be unique, because find returns the first match and replies, events and close
  // address a window by label alone.
  if (find(options.label) != nullptr) return common::err("window " + options.label + " already exists");
  auto record = std::make_unique<PageWindow>();
  PageWindow& window = *record;
  window.owner = this;
  window.label = options.label;
  window.nonce = new_bridge_nonce();

  window.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window.window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window.window), options.width, options.height);
  gtk_window_set_resizable(GTK_WINDOW(window.window), TRUE);
  if (options.centered) gtk_window_set_position(GTK_WINDOW(window.window), GTK_WIN_POS_CENTER);
  // Both minimums must be positive for the hint to be set: 400 by 0 sets none.
  if (options.min_width > 0 && options.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = options.min_width;
    geometry.min_height = options.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window.window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }

  window.content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive unheard.
  window.message_handler = g_signal_connect(window.content, "script-message-received::quorvantis",
                                            G_CALLBACK(&WindowManager::on_script_message), &window);
  webkit_user_content_manager_register_script_message_handler(window.content, handler_name);
  std::string script = bridge_user_script(window.label, window.nonce);
  // The list ends with a null pointer, as WebKit expects. It confines the bridge script, and with
  // it the nonce, to pages of the application origin; the probe scripts below share it.
  const gchar* allow_list[] = {"quorvantis://app/*", nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                                         nullptr);
  webkit_user_content_manager_add_script(window.content, user_script);
  webkit_user_script_unref(user_script);
  // Added after the bridge script, so a probe finds the bridge already defined at document start.
  for (const std::string& probe : probe_scripts_) {
    WebKitUserScript* probe_script = webkit_user_script_new(probe.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                            allow_list, nullptr);
    webkit_user_content_manager_add_script(window.content, probe_script);
    webkit_user_script_unref(probe_script);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, console_to_stdout_);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  if (!composite_on_gpu_) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  const char* mock_capture = std::getenv("QUORVANTIS_MOCK_CAPTURE_DEVICES");
  // Just the exact value "1" turns the mock devices on; "true" or an empty value leaves real
  // capture in place.
  if (mock_capture != nullptr && std::string_view(mock_capture) == "1") {
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  }
  // The context and content manager are construct-only properties of the view, so they have to be
  // passed here and cannot be set afterwards.
  window.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                             window.content, "settings", settings, nullptr));
  // The view holds its own reference to the settings, so ours is dropped.
  g_object_unref(settings);

  window.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Packed from the end and set to expand, so the view takes the space left over by a menu bar
  // that may be added at the start much later.
  gtk_box_pack_end(GTK_BOX(window.box), GTK_WIDGET(window.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window.window), window.box);

  g_signal_connect(window.view, "load-changed", G_CALLBACK(&WindowManager::on_load_changed), &window);
  g_signal_connect(window.view, "web-process-terminated", G_CALLBACK(&WindowManager::on_web_process_terminated),
                   &window);
  g_signal_connect(window.view, "permission-request", G_CALLBACK(&WindowManager::on_permission_request), &window);
  // A page in full screen (a deck presented) fills the screen: the menu bar above the web view would
  // stay in it, so it goes while the page is full screen and comes back after.
  g_signal_connect(window.view, "enter-fullscreen", G_CALLBACK(&WindowManager::on_enter_fullscreen), &window);
  g_signal_connect(window.view, "leave-fullscreen", G_CALLBACK(&WindowManager::on_leave_fullscreen), &window);
  g_signal_connect(window.window, "destroy", G_CALLBACK(&WindowManager::on_destroy), &window);
  // The label is captured by value and passed as the target, so a drop is reported to the window
  // it landed on.
  attach_file_drop(window.view,
                   [this, label = window.label](std::string_view type, const std::vector<std::string>& paths,
                                                double x, double y) {
                     events_.emit(file_drop_event, file_drop_payload(type, paths, x, y), label);
                   });

  std::string label = window.label;
  // The callback looks the window up by label for each event instead of keeping a pointer to the
  // record. The event name is dumped as a JSON string, quotes included, while the payload is
  // pasted in as it stands and so must already be valid JSON.
  window.subscriber = events_.add(
      label, Subscription::listened, [this, label](std::string_view event, std::string_view payload_json) {
        PageWindow* target = find(label);
        if (target == nullptr) return;
        std::string name = common::json::dump(common::json::Value(std::string(event))).value();
        evaluate(*target, "window.__quorvantisBridge.event(" + name + "," + std::string(payload_json) + ")",
                 nullptr);
      });
  // From here find sees the window, so events can reach it. Moving the unique_ptr leaves the
  // reference window and the pointers given to the signals valid.
  windows_.push_back(std::move(record));
  add_menu_bar(window);
  gtk_widget_show_all(window.window);
  // Loading comes last, when the handlers, the subscription and the record are in place for the
  // page's first message.
  webkit_web_view_load_uri(window.view, options.url.c_str());
  return {};
}

common::Result<void, std::string> WindowManager::close(const std::string& label) {
  PageWindow* window = find(label);
  if (window == nullptr) return common::err("window " + label + " not found");
  // Destruction emits "destroy" synchronously, so forget has freed the record when this returns:
  // window must not be used afterwards. Closing the last window also runs the last-closed callback
  // inside this call.
  gtk_widget_destroy(window->window);
  return {};
}

common::Result<void, std::string> WindowManager::focus(const std::string& label) {
  PageWindow* window = find(label);
  if (window == nullptr) return common::err("window " + label + " not found");
  gtk_window_present(GTK_WINDOW(window->window));
  return {};
}

common::Result<void, std::string> WindowManager::set_title(const std::string& label, const std::string& title) {
  PageWindow* window = find(label);
  if (window == nullptr) return common::err("window " + label + " not found");
  gtk_window_set_title(GTK_WINDOW(window->window), title.c_str());
  return {};
}

std::vector<std::string> WindowManager::labels() const {
  std::vector<std::string> out;
  for (const auto& window : windows_) out.push_back(window->label);
  return out;
}

GtkWindow* WindowManager::gtk_window(std::string_view label) const {
  PageWindow* window = find(label);
  return window == nullptr ? nullptr : GTK_WINDOW(window->window);
}

WebKitWebView* WindowManager::web_view(std::string_view label) const {
  PageWindow* window = find(label);
  return window == nullptr ? nullptr : window->view;
}

std::string WindowManager::label_of(WebKitWebView* view) const {
  for (const auto& window : windows_) {
    if (window->view == view) return window->label;
  }
  return {};
}

// A linear search over the open windows. The pointer is good until that window is destroyed, so
// callers use it at once and do not store it.
WindowManager::PageWindow* WindowManager::find(std::string_view label) const {
  for (const auto& window : windows_) {
    if (window->label == label) return window.get();
  }
  return nullptr;
}

void WindowManager::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* window = static_cast<PageWindow*>(data);
  // The value belongs to the result and is not released here, unlike the string made from it
  // below.
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    // Counted here because this path returns before handle_message, which counts the text
    // messages; each message is thus counted once.
    ++window->owner->messages_received_;
    log_line("refused a message that is not text (window " + window->label + ")");
    if (window->owner->observer_ != nullptr) window->owner->observer_->message_refused(window->label);
    return;
  }
  gchar* text = jsc_value_to_string(value);
  window->owner->handle_message(*window, text != nullptr ? text : "");
  g_free(text);
}

// The raw text is a view of a buffer that the caller frees on return, so nothing that runs later
// may hold on to it.
void WindowManager::handle_message(PageWindow& window, std::string_view raw) {
  ++messages_received_;
  // The address is read from the view when the message arrives, not taken from the message; a null
  // address becomes an empty string for the check.
  const gchar* uri = webkit_web_view_get_uri(window.view);
  auto accepted = accept_page_message(uri != nullptr ? uri : "", window.nonce, raw);
  if (!accepted) {
    log_line("refused a message from outside the top frame of quorvantis://app/ (window " + window.label + ")");
    if (observer_ != nullptr) observer_->message_refused(window.label);
    return;
  }
  // The stored key starts empty, so the first accepted message of a fresh window takes this branch
  // too.
  if (accepted->page_key != window.page_key) {
    // A new document: its subscriptions start empty, and replies owed to the old one are dropped.
    window.page_key = accepted->page_key;
    events_.clear_listening(window.subscriber);
  }
  auto parsed = common::json::parse(accepted->json);
  // Text that does not parse and JSON without a usable id end the same way: with no id there is no
  // request a reply could be addressed to.
  std::optional<std::int64_t> id = parsed.ok() ? read_request_id(parsed.value()) : std::nullopt;
  if (!id) {
    log_line("dropped a message without a valid request id (window " + window.label + ")");
    return;
  }
  auto message = read_bridge_message(std::move(parsed).value());
  if (!message.ok()) {
    // Here the id is known, so the page gets the error as a failed reply. The empty command keeps
    // the observer from counting it as an answered invoke.
    deliver_reply(window.label, window.page_key, *id, reply_text(false, common::json::Value(message.error())), "");
    return;
  }
  if (observer_ != nullptr) observer_->message_accepted(window.label, message.value());
  QV_ASSERT(bridge_ != nullptr, "the bridge is wired before pages load");
  const auto* invoke = std::get_if<InvokeMessage>(&message.value());
  // The command is copied now because the message is moved into the bridge in the next statement,
  // which leaves invoke pointing at moved-from data. Messages of other kinds leave it empty.
  std::string cmd = invoke != nullptr ? invoke->cmd : std::string();
  bridge_->handle(PageRef{window.label, window.subscriber}, std::move(message).value(),
                  [this, label = window.label, key = window.page_key, request_id = *id, cmd](std::string reply) {
                    deliver_reply(label, key, request_id, reply, cmd);
                  });
}

void WindowManager::deliver_reply(const std::string& label, const std::string& page_key, std::int64_t id,
                                  const std::string& reply, const std::string& invoked_cmd) {
  PageWindow* window = find(label);
  // Drops the reply if the window is gone, or if a newer document, or a new window under the same
  // label, has since set another key.
  if (window == nullptr || window->page_key != page_key) return;
  // The reply is pasted in as script source, so it must already be JSON text: id 7 with reply R
  // gives window.__quorvantisBridge.reply(7,R).
  std::string script = "window.__quorvantisBridge.reply(" + std::to_string(id) + "," + reply + ")";
  evaluate(*window, std::move(script), [this, label, invoked_cmd](bool delivered) {
    if (delivered && !invoked_cmd.empty() && observer_ != nullptr) observer_->reply_delivered(label, invoked_cmd);
  });
}

namespace {

// Carries what the completion needs across the asynchronous call. The label is a copy because the
// window's record may be freed before the completion runs.
struct Evaluation {
  WindowManager* owner = nullptr;
  std::string label;
  std::function<void(bool)> done;
};

}  // namespace

void WindowManager::evaluate(PageWindow& window, std::string script, std::function<void(bool)> done) {
  auto* evaluation = new Evaluation{this, window.label, std::move(done)};
  webkit_web_view_evaluate_javascript(
      window.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes ownership of the allocation made in evaluate, so it is freed on every way out of
        // the callback.
        std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        // An exception thrown by the page's receiver also arrives as an error, so delivered means
        // the script ran to its end, not merely that it was sent.
        bool delivered = error == nullptr;
        if (error != nullptr) {
          // While windows close at exit every pending evaluation is cancelled; that is no news.
          if (!evaluation->owner->closing_) {
            log_line("could not deliver to window " + evaluation->label + ": " + error->message);
          }
          g_error_free(error);
        }
        if (evaluation->done && !evaluation->owner->closing_) evaluation->done(delivered);
      },
      evaluation);
}

void WindowManager::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<PageWindow*>(data);
  if (event == WEBKIT_LOAD_FINISHED && window->owner->observer_ != nullptr) {
    window->owner->observer_->page_loaded(window->label);
  }
}

void WindowManager::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                              gpointer data) {
  auto* window = static_cast<PageWindow*>(data);
  // Only a crash is named as such; other reasons, such as exceeding the memory limit, are printed
  // as "terminated". The window and its record stay open.
  std::fprintf(stderr, "[Shell] the web process of window %s ended (%s)\n", window->label.c_str(),
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
}

// Both answer FALSE: WebKit then makes the window itself full screen, or restores it.
gboolean WindowManager::on_enter_fullscreen(WebKitWebView*, gpointer window) {
  auto* page = static_cast<PageWindow*>(window);
  if (page->menu_bar != nullptr) gtk_widget_hide(page->menu_bar);
  return FALSE;
}

gboolean WindowManager::on_leave_fullscreen(WebKitWebView*, gpointer window) {
  auto* page = static_cast<PageWindow*>(window);
  if (page->menu_bar != nullptr) gtk_widget_show(page->menu_bar);
  return FALSE;
}

gboolean WindowManager::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                              gpointer data) {
  auto* window = static_cast<PageWindow*>(data);
  // Refusal is the default: a request of another type skips the block below and is denied.
  bool grant = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // Each device kind is tested because one request can ask for several: microphone plus camera
    // fails here as a whole.
    const bool audio_only = webkit_user_media_permission_is_for_audio_device(media) &&
                            !webkit_user_media_permission_is_for_video_device(media) &&
                            !webkit_user_media_permission_is_for_display_device(media);
    const char* uri = webkit_web_view_get_uri(view);
    grant = audio_only && !window->owner->closing_ && window->label == "main" && uri != nullptr &&
            std::string_view(uri).starts_with(app_origin_prefix);
  }
  if (grant) {
    webkit_permission_request_allow(request);
  } else {
    std::fprintf(stderr, "[Shell] refused a permission request of window %s\n", window->label.c_str());
    webkit_permission_request_deny(request);
  }
  // TRUE tells WebKit that the request has been decided, so its default handling does not run.
  return TRUE;
}

void WindowManager::on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<PageWindow*>(data);
  window->owner->forget(*window);
}

// Undoes what create connected, then frees the record. The subscription and the signal handlers go
// first, since each could otherwise call back with a label or pointer whose record no longer
// exists.
void WindowManager::forget(PageWindow& window) {
  events_.remove(window.subscriber);
  g_signal_handlers_disconnect_by_data(window.view, &window);
  g_signal_handlers_disconnect_by_data(window.window, &window);
  // Disconnected by its stored id, as this handler sits on the content manager and the two calls
  // above cover just the view and the window.
  g_signal_handler_disconnect(window.content, window.message_handler);
  webkit_user_content_manager_unregister_script_message_handler(window.content, handler_name);
  g_object_unref(window.content);
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->get() == &window) {
      // Frees the record, so the parameter window is dangling from here on. The break is needed as
      // well, because erase invalidates the iterator.
      windows_.erase(it);
      break;
    }
  }
  // Runs after the erase, so the callback finds no windows left, and touches only members of the
  // manager.
  if (windows_.empty() && on_last_closed_) on_last_closed_();
}

}  // namespace shell
