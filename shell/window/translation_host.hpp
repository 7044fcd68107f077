// The translation bridge's toolkit side on GTK and WebKitGTK: finds the main web view among the
// application's windows, registers the handler "quorvantisTranslation" on its user content
// manager and evaluates the replies in it. Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "shell/bridge/translation_bridge.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitJavascriptResult WebKitJavascriptResult;

namespace shell {

class GtkTranslationHost final : public translation::TranslationHost {
 public:
  GtkTranslationHost() = default;
  ~GtkTranslationHost() override;
  GtkTranslationHost(const GtkTranslationHost&) = delete;
  GtkTranslationHost& operator=(const GtkTranslationHost&) = delete;

  bool find_web_view() override;
  void after(std::chrono::milliseconds delay, std::function<void()> task) override;
  void post(std::function<void()> task) override;
  void install(std::unique_ptr<translation::TranslationCoordinator> coordinator,
               std::unique_ptr<translation::TranslationEngine> engine) override;
  void evaluate(const std::string& script) override;

 private:
  static void on_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, void* self);
  void forget_view();

  WebKitWebView* view_ = nullptr;  // weak: cleared by GObject when the view goes
  unsigned long message_handler_ = 0;
  // The coordinator's sessions use the engine, and an engine's worker may still call `post`
  // while its session is being destroyed: both go first thing in the destructor, in this order.
  std::unique_ptr<translation::TranslationEngine> engine_;
  std::unique_ptr<translation::TranslationCoordinator> coordinator_;
};

}  // namespace shell
