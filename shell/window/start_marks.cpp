/*
 * Times the window's start from both sides, the toolkit and the page, and prints each moment as a
 * mark. Wait steps become targets, and the targets become a script that leaves a promise on the
 * page's window object. Once the main page has loaded, that promise is awaited and its time
 * printed. The script must therefore have run in the page before page_loaded asks, or the answer
 * is not a number. After its first print a mark is switched off, by disconnecting the signal or by
 * setting a flag.
 */
#include "shell/window/start_marks.hpp"

#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "common/json.hpp"
#include "shell/window/smoke_probe.hpp"

namespace shell {
namespace {

constexpr const char* main_label = "main";

// Whole microseconds, cut off rather than rounded. The system clock is used because a steady clock
// has no fixed epoch to compare with the page's time.
long long epoch_us_now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Checked at every animation frame from the document's start, so that the mark is as late as the
// paint and no later; the check reads the tree only, it changes nothing the page sees.
constexpr const char* page_script_body = R"JS(
  var holds = function () {
    return targets.every(function (target) {
      var list = document.querySelectorAll(target[0]);
      for (var i = 0; i < list.length; i++) {
        if (list[i].getClientRects().length === 0) continue;
        if (target[1] !== '' && list[i].textContent.trim() !== target[1]) continue;
        return true;
      }
      return false;
    });
  };
  window.__quorvantisStartPainted = new Promise(function (resolve) {
    var frame = function () {
      if (!holds()) return requestAnimationFrame(frame);
      requestAnimationFrame(function () {
        requestAnimationFrame(function () { resolve(performance.timeOrigin + performance.now()); });
      });
    };
    requestAnimationFrame(frame);
  });
})();
)JS";

}  // namespace

// Reuses the smoke step parser and keeps only what a wait carries. A wait on ".tree" with text
// "Files" gives {".tree", "Files"}; without text it gives {".tree", ""}, which the page script
// reads as any text.
common::Result<std::vector<MarkTarget>, std::string> parse_mark_targets(std::string_view text) {
  auto steps = parse_smoke_steps(text);
  if (!steps.ok()) return common::err("start marks: " + steps.error());
  std::vector<MarkTarget> targets;
  for (const SmokeStep& step : steps.value()) {
    if (step.kind != SmokeStep::Kind::wait) return common::err("start marks: '" + step.line + "' is not a wait");
    targets.push_back(MarkTarget{step.selector, step.text.value_or("")});
  }
  // With no targets the script's every() would hold at once, and the painted mark would mean
  // nothing.
  if (targets.empty()) return common::err(std::string("start marks: nothing to wait for"));
  return targets;
}

// Each target becomes a pair, so the page receives a list such as [["#a",""],["button","Save"]].
// Writing it as JSON also escapes quotes in selectors and texts, which would otherwise end the
// script's string literals.
std::string start_marks_page_script(const std::vector<MarkTarget>& targets) {
  common::json::Value list = common::json::Value::array();
  for (const MarkTarget& target : targets)
    list.push_back(common::json::Value::array({target.selector, target.text}));
  return "(function () {\n  'use strict';\n  var targets = " + common::json::dump(list).value() + ";" +
         page_script_body;
}

void print_start_mark(std::string_view name) { print_start_mark(name, epoch_us_now()); }

void print_start_mark(std::string_view name, long long epoch_us) {
  // A string_view need not end in a null byte, so the length is passed along with the pointer.
  std::printf("QUORVANTIS_MARK %.*s %lld\n", static_cast<int>(name.size()), name.data(), epoch_us);
  // Standard output to a pipe is buffered in blocks; without the flush a reader would see the mark
  // late.
  std::fflush(stdout);
}

StartMarks::~StartMarks() {
  // The handler id is 0 before watch and again after the first mapping, so there is nothing to
  // disconnect then.
  if (window_ != nullptr && map_handler_ != 0) g_signal_handler_disconnect(window_, map_handler_);
  // A page answer still awaited now ends as cancelled, and its callback returns before it touches
  // this object.
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
}

void StartMarks::watch(GtkWindow* window) {
  window_ = window;
  map_handler_ = g_signal_connect(window, "map-event", G_CALLBACK(&StartMarks::on_map), this);
}

gboolean StartMarks::on_map(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<StartMarks*>(self_ptr);
  print_start_mark("window-mapped");
  // Later mappings, as after hiding and showing the window, must not print again.
  g_signal_handler_disconnect(self->window_, self->map_handler_);
  self->map_handler_ = 0;
  // FALSE lets the event go on to other handlers.
  return FALSE;
}

void StartMarks::message_accepted(const std::string& label, const BridgeMessage&) {
  if (label != main_label || ui_script_) return;
  ui_script_ = true;
  print_start_mark("ui-script");
}

void StartMarks::page_loaded(const std::string& label) {
  if (label != main_label || painted_asked_ || painted_) return;
  WebKitWebView* view = windows_.web_view(main_label);
  if (view == nullptr) return;
  // Set before the call, so that another load during the wait does not start a second request.
  painted_asked_ = true;
  webkit_web_view_call_async_javascript_function(
      view, "return await window.__quorvantisStartPainted;", -1, nullptr, nullptr, nullptr, cancel_,
      [](GObject* source, GAsyncResult* result, gpointer self_ptr) {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // Cancelled only by the destructor: the marks are gone.
        if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);
          return;
        }
        // The first use of the pointer; it has to stay below the cancelled case, where the object
        // no longer exists.
        auto* self = static_cast<StartMarks*>(self_ptr);
        self->painted_asked_ = false;
        if (error != nullptr) {
          // A page replaced before it painted; the next one is asked when it loads.
          std::fprintf(stderr, "[StartMarks] the page did not report its paint: %s\n", error->message);
          g_error_free(error);
          return;
        }
        // NAN stands for any answer that is not a number, so one finite check below covers both
        // cases.
        const double epoch_ms = jsc_value_is_number(value) ? jsc_value_to_double(value) : NAN;
        g_object_unref(value);
        if (!std::isfinite(epoch_ms)) {
          std::fprintf(stderr, "[StartMarks] the page's paint time is not a number\n");
          return;
        }
        // Set only on a usable time; after a failure a later load of the main page may ask again.
        self->painted_ = true;
        // Milliseconds with a fraction become whole microseconds: 1500.25 gives 1500250.
        print_start_mark("painted", std::llround(epoch_ms * 1000.0));
      },
      this);
}

}  // namespace shell
