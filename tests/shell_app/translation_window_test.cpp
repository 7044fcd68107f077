// The translation bridge in a real window under Xvfb: the bootstrap finds the window's web view,
// and the page talks to the handler as the UI does. One process per engine choice, since the
// bootstrap runs once per process: QUORVANTIS_TRANSLATION_ENGINE=test selects the test engine
// (in builds that have it), =none no engine (and so no handler), and without it the device's
// Apertium translates.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "shell/bridge/translation_bridge.hpp"
#include "shell/window/translation_host.hpp"

namespace {

constexpr const char* page = R"(<!doctype html><html><body><script>
window.replies = [];
window.__quorvantisTranslationCallback = (id, payload) => window.replies.push([id, payload]);
window.ask = (body) => window.webkit.messageHandlers.quorvantisTranslation.postMessage(body);
</script></body></html>)";

// Turns the main loop until `done` holds; false when it still does not after a generous bound
// (a safety net against a hang, not a measure of speed).
template <typename Done>
bool spin_until(Done done) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

std::string run_js(WebKitWebView* view, const std::string& script) {
  struct Pending {
    bool done = false;
    std::string text;
  } pending;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Pending*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          gchar* text = jsc_value_to_string(value);
          out->text = text != nullptr ? text : "";
          g_free(text);
          g_object_unref(value);
        } else {
          out->text = std::string("error: ") + (error != nullptr ? error->message : "");
          g_clear_error(&error);
        }
        out->done = true;
      },
      &pending);
  spin_until([&] { return pending.done; });
  return pending.text;
}

class TranslationWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    shell::translation::set_host(&host_);
    webkit_web_view_load_html(view_, page, "quorvantis://app/index.html");
    ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(view_); }));
    quorvantis_system_translation_bootstrap();
    quorvantis_system_translation_bootstrap();  // a second call starts nothing more
  }
  void TearDown() override {
    shell::translation::set_host(nullptr);
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }
  std::string handler_type() {
    return run_js(view_, "typeof (window.webkit && window.webkit.messageHandlers.quorvantisTranslation)");
  }

  shell::GtkTranslationHost host_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

TEST_F(TranslationWindowTest, WithTestEngineAnswersBusyThenTheFirst) {
  ASSERT_TRUE(spin_until([&] { return handler_type() == "object"; }));
  run_js(view_,
         "ask({action: 'translate', requestId: 'r0', texts: [1], sourceLanguage: 'en', targetLanguage: 'ja'});"
         "ask({action: 'translate', requestId: 'r1', texts: ['hello', ''], sourceLanguage: 'en', targetLanguage: "
         "'ja'});"
         "ask({action: 'translate', requestId: 'r2', texts: ['x'], sourceLanguage: 'en', targetLanguage: 'ja'});");
  ASSERT_TRUE(spin_until([&] { return run_js(view_, "String(window.replies.length)") == "2"; }));
  // Once idle, the next request is served; the ignored one never got a reply.
  run_js(view_,
         "ask({action: 'translate', requestId: 'r3', texts: [], sourceLanguage: 'en', targetLanguage: 'ko'});");
  ASSERT_TRUE(spin_until([&] { return run_js(view_, "String(window.replies.length)") == "3"; }));
  EXPECT_EQ(run_js(view_, "JSON.stringify(window.replies)"),
            R"([["r2",{"ok":false,"code":"busy","error":"System translation is already processing a request"}],)"
            R"(["r1",{"ok":true,"translations":["[ja] hello","[ja] "]}],)"
            R"(["r3",{"ok":true,"translations":[]}]])");
}

TEST_F(TranslationWindowTest, WithApertiumTranslatesEnglishToSpanish) {
  ASSERT_TRUE(spin_until([&] { return handler_type() == "object"; }));
  run_js(view_,
         "ask({action: 'translate', requestId: 'es', texts: ['The house is big.', 'Good morning'], "
         "sourceLanguage: 'en', targetLanguage: 'es'});");
  ASSERT_TRUE(spin_until([&] { return run_js(view_, "String(window.replies.length)") == "1"; }));
  // A pair this device has no data for is refused by name; the bridge serves the next request.
  run_js(view_,
         "ask({action: 'translate', requestId: 'ja', texts: ['Good morning'], sourceLanguage: 'en', "
         "targetLanguage: 'ja'});");
  ASSERT_TRUE(spin_until([&] { return run_js(view_, "String(window.replies.length)") == "2"; }));
  EXPECT_EQ(run_js(view_, "JSON.stringify(window.replies)"),
            R"([["es",{"ok":true,"translations":["La casa es grande.","Buenos días"]}],)"
            R"(["ja",{"ok":false,"code":"translation_failed","error":"On-device translation has no pair from )"
            R"(\"en\" to \"ja\"; Apertium here translates en→es, es→en, en→ca, ca→en"}]])");
}

TEST_F(TranslationWindowTest, WithoutEngineInstallsNoHandler) {
  // The bootstrap's first look runs on a later turn of the loop; let every pending turn run.
  for (int turn = 0; turn < 50; ++turn) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(2000);
  }
  EXPECT_EQ(handler_type(), "undefined");
}

}  // namespace
