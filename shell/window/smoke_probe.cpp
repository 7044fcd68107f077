#include "shell/window/smoke_probe.hpp"

#include <cstdio>
#include <utility>
#include <variant>

namespace shell {
namespace {

// Test pages report as "test:<name>-report".
bool is_report_event(std::string_view event) {
  constexpr std::string_view prefix = "test:";
  constexpr std::string_view suffix = "-report";
  return event.size() > prefix.size() + suffix.size() && event.substr(0, prefix.size()) == prefix &&
         event.substr(event.size() - suffix.size()) == suffix;
}
constexpr const char* main_label = "main";

}  // namespace

SmokeProbe::SmokeProbe(std::string screenshot_path, const WindowManager& windows, std::function<void(int)> quit)
    : path_(std::move(screenshot_path)), windows_(windows), quit_(std::move(quit)) {}

SmokeProbe::~SmokeProbe() {
  if (guard_ != 0) g_source_remove(guard_);
}

void SmokeProbe::start() {
  guard_ = g_timeout_add_seconds(
      smoke_limit_seconds,
      [](gpointer self_ptr) -> gboolean {
        auto* self = static_cast<SmokeProbe*>(self_ptr);
        self->guard_ = 0;
        std::fprintf(stderr, "[Smoke] no snapshot within %d s (page loaded: %s, test_ping answered: %s)\n",
                     smoke_limit_seconds, self->loaded_ ? "yes" : "no", self->pinged_ ? "yes" : "no");
        self->end(1);
        return G_SOURCE_REMOVE;
      },
      this);
}

void SmokeProbe::page_loaded(const std::string& label) {
  if (label != main_label) return;
  loaded_ = true;
  maybe_snapshot();
}

void SmokeProbe::message_refused(const std::string&) { ++refused_messages_; }

void SmokeProbe::message_accepted(const std::string&, const BridgeMessage& message) {
  if (std::holds_alternative<InvokeMessage>(message)) ++accepted_invokes_;
  if (const auto* emit = std::get_if<EmitMessage>(&message); emit != nullptr && is_report_event(emit->event)) {
    report_ = emit->payload;
  }
}

void SmokeProbe::reply_delivered(const std::string& label, const std::string& cmd) {
  if (label != main_label || cmd != "test_ping") return;
  pinged_ = true;
  maybe_snapshot();
}

void SmokeProbe::maybe_snapshot() {
  if (!loaded_ || !pinged_ || snapping_ || ended_) return;
  WebKitWebView* view = windows_.web_view(main_label);
  if (view == nullptr) return end(1);
  snapping_ = true;
  // Two animation frames: whatever the answer changed in the page has been painted by then.
  static constexpr const char* frames =
      "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;";
  webkit_web_view_call_async_javascript_function(
      view, frames, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer self_ptr) {
        auto* self = static_cast<SmokeProbe*>(self_ptr);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) {
          std::fprintf(stderr, "[Smoke] waiting for the page to paint failed: %s\n", error->message);
          g_error_free(error);
        }
        webkit_web_view_get_snapshot(
            WEBKIT_WEB_VIEW(source), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* view, GAsyncResult* shot, gpointer probe) {
              GError* shot_error = nullptr;
              cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), shot, &shot_error);
              auto* owner = static_cast<SmokeProbe*>(probe);
              if (surface == nullptr) {
                std::fprintf(stderr, "[Smoke] snapshot failed: %s\n", shot_error != nullptr ? shot_error->message : "?");
                if (shot_error != nullptr) g_error_free(shot_error);
                return owner->end(1);
              }
              owner->save(surface);
              cairo_surface_destroy(surface);
            },
            self);
      },
      this);
}

void SmokeProbe::save(cairo_surface_t* surface) {
  cairo_status_t status = cairo_surface_write_to_png(surface, path_.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "[Smoke] cannot write %s: %s\n", path_.c_str(), cairo_status_to_string(status));
    return end(1);
  }
  auto dumped = common::json::dump(report_);
  std::string report = dumped.ok() ? dumped.value() : "null";
  std::printf("QUORVANTIS_SMOKE accepted_invokes=%d refused_messages=%d report=%s\n", accepted_invokes_,
              refused_messages_, report.c_str());
  std::fflush(stdout);
  end(0);
}

void SmokeProbe::end(int status) {
  if (ended_) return;
  ended_ = true;
  if (guard_ != 0) {
    g_source_remove(guard_);
    guard_ = 0;
  }
  quit_(status);
}

}  // namespace shell
