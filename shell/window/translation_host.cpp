#include "shell/window/translation_host.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>

#include "shell/bridge/bridge_origin.hpp"

namespace shell {
namespace {

constexpr const char* handler_name = "quorvantisTranslation";

// The widget itself when it is a web view, else the first one found depth-first among its
// children, in order.
WebKitWebView* find_in(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = find_in(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return found;
}

void schedule(guint delay_ms, std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, delay_ms,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

GtkTranslationHost::~GtkTranslationHost() {
  coordinator_.reset();
  engine_.reset();
  forget_view();
}

void GtkTranslationHost::forget_view() {
  if (view_ == nullptr) return;
  if (message_handler_ != 0) {
    g_signal_handler_disconnect(webkit_web_view_get_user_content_manager(view_), message_handler_);
  }
  g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  view_ = nullptr;
}

bool GtkTranslationHost::find_web_view() {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  // The list runs newest first; the application's windows are looked at in creation order. The
  // PDF renderer's off-screen windows are no application windows.
  for (GList* window = g_list_last(windows); window != nullptr && found == nullptr; window = window->prev) {
    GtkWidget* widget = GTK_WIDGET(window->data);
    if (GTK_IS_OFFSCREEN_WINDOW(widget)) continue;
    found = find_in(widget);
  }
  g_list_free(windows);
  if (found == nullptr) return false;
  forget_view();
  view_ = found;
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  return true;
}

void GtkTranslationHost::after(std::chrono::milliseconds delay, std::function<void()> task) {
  schedule(static_cast<guint>(delay.count()), std::move(task));
}

// The default main context takes sources from any thread.
void GtkTranslationHost::post(std::function<void()> task) { schedule(0, std::move(task)); }

void GtkTranslationHost::install(std::unique_ptr<translation::TranslationCoordinator> coordinator,
                                 std::unique_ptr<translation::TranslationEngine> engine) {
  if (view_ == nullptr) return;
  engine_ = std::move(engine);
  coordinator_ = std::move(coordinator);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  // Connected before the handler is registered, so no message can arrive unheard.
  message_handler_ = g_signal_connect(content, "script-message-received::quorvantisTranslation",
                                      G_CALLBACK(&GtkTranslationHost::on_message), this);
  webkit_user_content_manager_register_script_message_handler(content, handler_name);
}

void GtkTranslationHost::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, void* self) {
  auto* host = static_cast<GtkTranslationHost*>(self);
  if (host->view_ == nullptr || host->coordinator_ == nullptr) return;
  // Only the application's own page may ask; a foreign top document is ignored like a bad body.
  const gchar* uri = webkit_web_view_get_uri(host->view_);
  if (uri == nullptr || !is_app_page_uri(uri)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* json = jsc_value_to_json(value, 0);
  if (json == nullptr) return;
  auto body = common::json::parse(json);
  g_free(json);
  if (!body.ok()) return;
  auto request = translation::read_request(body.value());
  if (!request) return;
  host->coordinator_->submit(std::move(*request));
}

void GtkTranslationHost::evaluate(const std::string& script) {
  if (view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace shell
