/*
 * Drives the main window through a list of scripted steps, then writes a PNG and prints one result
 * line. It runs as a chain of main-loop callbacks: once the page has loaded (and, with no steps,
 * test_ping has been answered), run_step sends a script to the page, and the answer either
 * advances to the next step or arms a short timer for another look. After the last step, snapshot
 * waits for painting and save writes the results. Success, failure and the time limit meet in end,
 * which removes both timers and calls quit_ once, with 0 or 1.
 */
#include "shell/window/smoke_probe.hpp"

#include <cstdint>
#include <cstdio>
#include <utility>
#include <variant>

namespace shell {
namespace {

// Test pages report as "test:<name>-report".
bool is_report_event(std::string_view event) {
  constexpr std::string_view prefix = "test:";
  constexpr std::string_view suffix = "-report";
  // Strictly longer, so the name between has at least one character: "test:-report" is exactly 5 +
  // 7 = 12 characters and does not count, "test:a-report" does.
  return event.size() > prefix.size() + suffix.size() && event.substr(0, prefix.size()) == prefix &&
         event.substr(event.size() - suffix.size()) == suffix;
}
constexpr const char* main_label = "main";
constexpr guint poll_ms = 100;

// Returns a view into `text`, which must outlive it. The carriage return is among the blanks, so a
// script with CRLF line ends parses like one with plain newlines. Once a first non-blank is found,
// the search for the last one cannot fail.
std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\r";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// "<selector>" or "<selector> | <text>"; the last " | " splits, so a selector may hold "|".
// `argument` is the rest of the line after the step's word, its leading blank included.
void split_target(std::string_view argument, SmokeStep& step) {
  // The blank after the bar is checked separately, because the line was trimmed and may end at the
  // bar: "click #a |" then yields an empty text, which the parser refuses, instead of the selector
  // "#a |".
  std::string_view bar = " |";
  std::size_t at = std::string_view::npos;
  for (std::size_t from = argument.size(); from > 0;) {
    // Searching from `from - 1` moves strictly left after each rejected bar, so the loop ends. For
    // " a | b |c" the bar at 6 is followed by "c" and rejected; the next, at 2, is followed by a
    // blank and splits into selector "a" and text "b |c".
    auto found = argument.rfind(bar, from - 1);
    if (found == std::string_view::npos) break;
    std::size_t after = found + bar.size();
    if (after == argument.size() || argument[after] == ' ') {
      at = found;
      break;
    }
    from = found;
  }
  // Without a separator `text` stays unset, which the parser tells apart from a text that is
  // present but empty.
  if (at == std::string_view::npos) {
    step.selector = std::string(trim(argument));
    return;
  }
  step.selector = std::string(trim(argument.substr(0, at)));
  step.text = std::string(trim(argument.substr(at + bar.size())));
}

// The first shown element the step names, as `found`; `args` carries selector and text.
constexpr const char* find_element_js = R"(
  let found = null;
  for (const element of document.querySelectorAll(selector)) {
    if (text !== '' && element.textContent.trim() !== text) continue;
    if (element.getClientRects().length === 0) continue;
    found = element;
    break;
  })";

// A step without a text sends "", which the finder script takes as "match on the selector alone".
// The strings are copied into the variant, and the floating result is consumed by the WebKit call
// it is passed to.
GVariant* target_arguments(const SmokeStep& step) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "selector", "s", step.selector.c_str());
  g_variant_dict_insert(&dict, "text", "s", step.text.value_or("").c_str());
  return g_variant_dict_end(&dict);
}

// Waits for the translation handler (the shell installs it a while after the page loads), then
// posts the request as the page's translator does and resolves with [id, payload] of its reply.
constexpr const char* translate_js = R"(
  const request = JSON.parse(body);
  const handler = () => window.webkit && window.webkit.messageHandlers &&
                        window.webkit.messageHandlers.quorvantisTranslation;
  for (let look = 0; look < 300 && !handler(); ++look) await new Promise(r => setTimeout(r, 50));
  if (!handler()) return JSON.stringify({handler: false});
  const previous = window.__quorvantisTranslationCallback;
  const reply = await new Promise(resolve => {
    window.__quorvantisTranslationCallback = (id, payload) => {
      if (id === request.requestId) resolve([id, payload]);
      else if (previous) previous(id, payload);
    };
    handler().postMessage(request);
  });
  window.__quorvantisTranslationCallback = previous;
  return JSON.stringify(reply);)";

// The value of a finished call, or its error text.
struct JsOutcome {
  JSCValue* value = nullptr;  // owned
  std::string error;
  ~JsOutcome() {
    if (value != nullptr) g_object_unref(value);
  }
};

// Must be called once from the completion callback of an async script call. On failure `value`
// stays null and `error` holds a copy of the message, so the GError can be freed here; callers
// decide by testing `value`.
JsOutcome finish_js(GObject* source, GAsyncResult* result) {
  JsOutcome outcome;
  GError* error = nullptr;
  outcome.value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error != nullptr) {
    outcome.error = error->message;
    g_error_free(error);
  }
  return outcome;
}

}  // namespace

// One step per line. The first bad line refuses the whole script, so a run never starts on part of
// it. Blank lines are skipped but still counted, which keeps the number in an error equal to the
// line's place in the script.
common::Result<std::vector<SmokeStep>, std::string> parse_smoke_steps(std::string_view text) {
  std::vector<SmokeStep> steps;
  std::size_t number = 0;
  while (!text.empty()) {
    auto newline = text.find('\n');
    std::string_view line = trim(text.substr(0, newline));
    // A newline at the very end leaves an empty rest and ends the loop, without an extra line.
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    ++number;
    if (line.empty()) continue;
    auto refuse = [&](const std::string& why) {
      return common::err("smoke step " + std::to_string(number) + ": " + why);
    };
    auto space = line.find(' ');
    std::string_view word = line.substr(0, space);
    // `rest` keeps its leading blank, because split_target looks for a blank before the bar:
    // "click | OK" gives " | OK", the bar is found at 0, and the empty selector is refused.
    std::string_view rest = space == std::string_view::npos ? std::string_view{} : line.substr(space);
    std::string_view argument = trim(rest);
    SmokeStep step;
    step.line = std::string(line);
    if (word == "wait" || word == "click") {
      step.kind = word == "wait" ? SmokeStep::Kind::wait : SmokeStep::Kind::click;
      split_target(rest, step);
      if (step.selector.empty()) return refuse("'" + std::string(word) + "' needs a selector");
      // Refused because an empty text would reach the page as "no text given" and match the first
      // shown element of the selector.
      if (step.text && step.text->empty()) return refuse("the text after ' | ' is empty");
    } else if (word == "scroll") {
      step.kind = SmokeStep::Kind::scroll;
      split_target(rest, step);
      if (step.selector.empty() || !step.text || (*step.text != "start" && *step.text != "end")) {
        return refuse("'scroll' needs a selector and ' | start' or ' | end'");
      }
    } else if (word == "type" || word == "key") {
      step.kind = word == "type" ? SmokeStep::Kind::type : SmokeStep::Kind::key;
      split_target(rest, step);
      if (step.selector.empty() || !step.text || step.text->empty()) {
        return refuse("'" + std::string(word) + "' needs a selector and ' | ' the " +
                      (word == "type" ? "text" : "key"));
      }
    } else if (word == "translate") {
      step.kind = SmokeStep::Kind::translate;
      // Parsed here just to refuse a bad request before the run begins; the step keeps the
      // original text, which the page parses again.
      auto request = common::json::parse(argument);
      if (!request.ok() || !request.value().is_object()) return refuse("'translate' needs a JSON object");
      step.request = std::string(argument);
    } else {
      return refuse("unknown step '" + std::string(word) + "'");
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

SmokeProbe::SmokeProbe(std::string screenshot_path, std::vector<SmokeStep> steps, const WindowManager& windows,
                       std::function<void(int)> quit)
    : path_(std::move(screenshot_path)), steps_(std::move(steps)), windows_(windows), quit_(std::move(quit)) {}

// Both timers carry a bare pointer to this object, so a pending one must go with it. An id of 0
// means the timer is not armed; each callback zeroes its own id when it fires.
SmokeProbe::~SmokeProbe() {
  if (guard_ != 0) g_source_remove(guard_);
  if (poll_ != 0) g_source_remove(poll_);
}

// The limit covers the whole run, page load and snapshot included. It is what ends a run whose
// page never loads, whose element never appears or whose translation is never answered, since
// those waits have no failure of their own here.
void SmokeProbe::start() {
  guard_ = g_timeout_add_seconds(
      smoke_limit_seconds,
      [](gpointer self_ptr) -> gboolean {
        auto* self = static_cast<SmokeProbe*>(self_ptr);
        // Zeroed first, so that end does not remove the source whose callback is running; the
        // return value removes it.
        self->guard_ = 0;
        // step_ equals the size once the steps are finished, and from the start when there are
        // none; the message then says "none" instead of reading past the end.
        std::string on = self->step_ < self->steps_.size() ? "'" + self->steps_[self->step_].line + "'" : "none";
        std::fprintf(stderr,
                     "[Smoke] no snapshot within %d s (page loaded: %s, test_ping answered: %s, step: %s)\n",
                     smoke_limit_seconds, self->loaded_ ? "yes" : "no", self->pinged_ ? "yes" : "no", on.c_str());
        self->end(1);
        return G_SOURCE_REMOVE;
      },
      this);
}

void SmokeProbe::page_loaded(const std::string& label) {
  if (label != main_label) return;
  loaded_ = true;
  maybe_begin();
}

void SmokeProbe::message_refused(const std::string&) { ++refused_messages_; }

// The label is ignored, so messages from other windows count too. A later report replaces an
// earlier one, and the result line shows the last.
void SmokeProbe::message_accepted(const std::string&, const BridgeMessage& message) {
  if (std::holds_alternative<InvokeMessage>(message)) ++accepted_invokes_;
  if (const auto* emit = std::get_if<EmitMessage>(&message); emit != nullptr && is_report_event(emit->event)) {
    report_ = emit->payload;
  }
}

void SmokeProbe::reply_delivered(const std::string& label, const std::string& cmd) {
  if (label != main_label || cmd != "test_ping") return;
  pinged_ = true;
  maybe_begin();
}

// Reached from page_loaded and from reply_delivered, which may come in either order; whichever
// completes the condition begins the run. begun_ keeps a second load of the page from beginning it
// again.
void SmokeProbe::maybe_begin() {
  // Steps name their own page-side signals; without them the first answered ping is the one.
  if (!loaded_ || (steps_.empty() && !pinged_) || begun_ || ended_) return;
  begun_ = true;
  run_step();
}

// Entered for each new step and again for each retry of the same one. The view is looked up every
// time, because the window may have closed since the last look. One script is in flight at a time,
// and step_ does not move until its answer has been handled.
void SmokeProbe::run_step() {
  if (ended_) return;
  WebKitWebView* view = windows_.web_view(main_label);
  if (view == nullptr) return fail("the main window is gone");
  if (step_ == steps_.size()) return snapshot();
  const SmokeStep& step = steps_[step_];

  // Sent once and never retried, since a repeat would post the request twice; the waiting happens
  // inside the script. After 300 looks 50 ms apart, about 15 seconds, a page without the handler
  // answers {"handler": false}, which is valid JSON and is stored as the translation like a real
  // reply.
  if (step.kind == SmokeStep::Kind::translate) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "body", "s", step.request.c_str());
    webkit_web_view_call_async_javascript_function(
        view, translate_js, -1, g_variant_dict_end(&dict), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer self_ptr) {
          auto* self = static_cast<SmokeProbe*>(self_ptr);
          JsOutcome outcome = finish_js(source, result);
          if (outcome.value == nullptr) return self->fail("the translation request failed: " + outcome.error);
          gchar* text = jsc_value_to_string(outcome.value);
          auto reply = common::json::parse(text != nullptr ? text : "");
          g_free(text);
          if (!reply.ok()) return self->fail("the translation reply is not JSON: " + reply.error());
          self->translation_ = std::move(reply).value();
          self->step_done();
        },
        this);
    return;
  }

  // Each kind appends its action to the finder, which declares `found`, so the action has to come
  // after it. Where the text is data and not a filter, a line put in front saves it under another
  // name and empties `text`, so that the finder matches by selector alone.
  std::string script = find_element_js;
  if (step.kind == SmokeStep::Kind::wait) {
    script += "\n  return found !== null;";
  } else if (step.kind == SmokeStep::Kind::type) {
    // The text is what is typed, not a text to match. Inserted as the editing command inserts
    // typed text, so the page's input handlers see it as a person's typing.
    script = "const typed = text; text = '';" + script +
             "\n  if (found === null) return null;"
             "\n  found.focus();"
             "\n  return document.execCommand('insertText', false, typed);";
  } else if (step.kind == SmokeStep::Kind::key) {
    // A key pressed and released on the element, as the page's key handlers receive one.
    script = "const key = text; text = '';" + script +
             "\n  if (found === null) return null;"
             "\n  found.focus();"
             "\n  for (const type of ['keydown', 'keyup'])"
             "\n    found.dispatchEvent(new KeyboardEvent(type, {key, bubbles: true, cancelable: true}));"
             "\n  return true;";
  } else if (step.kind == SmokeStep::Kind::scroll) {
    // The text names the end to scroll to, not a text to match.
    script = "const to = text; text = '';" + script +
             "\n  if (found === null) return null;"
             "\n  found.scrollTop = to === 'end' ? found.scrollHeight : 0;"
             "\n  return true;";
  } else {
    // The centre in the view's CSS pixels, brought on screen first, once no transition that ends
    // is still running: a view sliding in moves its controls away from the point computed here
    // before the press arrives, and the press then lands beside them. A layout that still moves
    // (a panel arriving after the first paint pushes the controls along) is the same hazard
    // without an animation, so the element must keep its box over two frames and be what the
    // point hits; otherwise the step looks again.
    script +=
        "\n  if (found === null) return null;"
        "\n  if (document.getAnimations().some(a => a.playState === 'running' &&"
        "\n      Number.isFinite(a.effect?.getComputedTiming().endTime ?? Infinity))) return null;"
        "\n  found.scrollIntoView({block: 'center', inline: 'center'});"
        "\n  const before = found.getBoundingClientRect();"
        "\n  await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
        "\n  if (!found.isConnected) return null;"
        "\n  const box = found.getBoundingClientRect();"
        "\n  if (box.left !== before.left || box.top !== before.top ||"
        "\n      box.width !== before.width || box.height !== before.height) return null;"
        "\n  const x = box.left + box.width / 2, y = box.top + box.height / 2;"
        "\n  const hit = document.elementFromPoint(x, y);"
        "\n  if (hit === null || !(found.contains(hit) || hit.contains(found))) return null;"
        "\n  return {x, y};";
  }
  // The shape of the answer decides for every kind sent here: null, undefined or false means look
  // again after poll_ms, and anything else completes the step. `type` returns what execCommand
  // returned, so an insertion the page did not carry out is tried again until the time limit.
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), -1, target_arguments(step), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer self_ptr) {
        auto* self = static_cast<SmokeProbe*>(self_ptr);
        if (self->ended_) return;
        JsOutcome outcome = finish_js(source, result);
        // A page being replaced answers with an error; that is worth another look, not a failure.
        if (outcome.value == nullptr || jsc_value_is_null(outcome.value) ||
            jsc_value_is_undefined(outcome.value) ||
            (jsc_value_is_boolean(outcome.value) && !jsc_value_to_boolean(outcome.value))) {
          return self->poll_later();
        }
        // steps_[step_] is still the step that sent this script, because step_done advances the
        // index after this point. A click's answer is an object with the point, and the press is
        // delivered before the step counts as done.
        if (self->steps_[self->step_].kind == SmokeStep::Kind::click) {
          JSCValue* x = jsc_value_object_get_property(outcome.value, "x");
          JSCValue* y = jsc_value_object_get_property(outcome.value, "y");
          self->click_at(WEBKIT_WEB_VIEW(source), jsc_value_to_double(x), jsc_value_to_double(y));
          g_object_unref(x);
          g_object_unref(y);
        }
        self->step_done();
      },
      this);
}

// The line is logged before the index moves, while step_ still names the finished step. The direct
// call to run_step does not nest deeper with each step, as the next answer arrives from the main
// loop.
void SmokeProbe::step_done() {
  if (ended_) return;
  std::fprintf(stderr, "[Smoke] step done: %s\n", steps_[step_].line.c_str());
  ++step_;
  run_step();
}

// A one-shot timer instead of a blocking wait, so the page and GTK keep running between looks.
// step_ is unchanged, and the same step is sent again.
void SmokeProbe::poll_later() {
  poll_ = g_timeout_add(
      poll_ms,
      [](gpointer self_ptr) -> gboolean {
        auto* self = static_cast<SmokeProbe*>(self_ptr);
        // Zeroed before run_step, which may fail at once and reach end; end must not remove the
        // source that is now firing.
        self->poll_ = 0;
        self->run_step();
        return G_SOURCE_REMOVE;
      },
      this);
}

// A motion, a press and a release of the first button at the point, as events of the pointer
// device on the web view's own window, so they travel GTK's and WebKit's ordinary input path.
void SmokeProbe::click_at(WebKitWebView* view, double css_x, double css_y) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
  // The page reports CSS pixels, while GDK events use widget coordinates, which grow with the
  // zoom: at zoom 1.5 the point (100, 40) becomes (150, 60).
  const double zoom = webkit_web_view_get_zoom_level(view);
  const double x = css_x * zoom;
  const double y = css_y * zoom;

  // The motion goes first, so the page sees the pointer over the element before the button goes
  // down.
  GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
  // gdk_event_free drops a reference on the event's window, so each event needs one of its own;
  // without it the view's window would lose a reference with every click.
  motion->motion.window = GDK_WINDOW(g_object_ref(window));
  motion->motion.time = GDK_CURRENT_TIME;
  motion->motion.x = x;
  motion->motion.y = y;
  gdk_event_set_device(motion, pointer);
  gtk_main_do_event(motion);
  gdk_event_free(motion);

  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = 1;
    // GDK's state describes the moment before the event: no button is held yet at the press, and
    // button 1 is still held at the release.
    event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    gdk_event_set_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// Two async calls in a row: the first waits in the page, the second takes the picture. Animations
// without an end are filtered out because their `finished` promise would never settle, and a
// cancelled one is caught because its rejection would fail the whole wait.
void SmokeProbe::snapshot() {
  WebKitWebView* view = windows_.web_view(main_label);
  if (view == nullptr) return fail("the main window is gone");
  // The page's fonts, the end of every transition that ends (a sliding panel caught halfway is not
  // what the user sees), then two animation frames: whatever changed has been painted by then.
  static constexpr const char* frames =
      "await document.fonts.ready;"
      "await Promise.all(document.getAnimations()"
      ".filter(a => Number.isFinite(a.effect?.getComputedTiming().endTime ?? Infinity))"
      ".map(a => a.finished.catch(() => null)));"
      "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;";
  webkit_web_view_call_async_javascript_function(
      view, frames, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer self_ptr) {
        auto* self = static_cast<SmokeProbe*>(self_ptr);
        JsOutcome outcome = finish_js(source, result);
        if (outcome.value == nullptr) {
          std::fprintf(stderr, "[Smoke] waiting for the page to paint failed: %s\n", outcome.error.c_str());
        }
        // Taken even when the wait above failed: that is logged, and the picture may still show
        // the page.
        webkit_web_view_get_snapshot(
            WEBKIT_WEB_VIEW(source), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* view, GAsyncResult* shot, gpointer probe) {
              GError* shot_error = nullptr;
              cairo_surface_t* surface =
                  webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), shot, &shot_error);
              auto* owner = static_cast<SmokeProbe*>(probe);
              if (surface == nullptr) {
                std::string why = shot_error != nullptr ? shot_error->message : "?";
                if (shot_error != nullptr) g_error_free(shot_error);
                return owner->fail("snapshot failed: " + why);
              }
              // save borrows the surface; it is released here whether or not the file could be
              // written.
              owner->save(surface);
              cairo_surface_destroy(surface);
            },
            self);
      },
      this);
}

// Writes the menu bar as a PNG and returns its mean brightness from 0 to 255, or -1 when there is
// no window, no menu bar or nothing allocated yet. The bar is sought among the direct children of
// the window's own child container.
int SmokeProbe::save_menu_bar(const std::string& path) const {
  GtkWindow* window = windows_.gtk_window(main_label);
  if (window == nullptr) return -1;
  GtkWidget* bar = nullptr;
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
  GList* children = box != nullptr && GTK_IS_CONTAINER(box) ? gtk_container_get_children(GTK_CONTAINER(box))
                                                            : nullptr;
  for (GList* child = children; child != nullptr && bar == nullptr; child = child->next) {
    if (GTK_IS_MENU_BAR(child->data)) bar = GTK_WIDGET(child->data);
  }
  // Frees the list alone; the widgets in it belong to the container, so `bar` stays valid.
  g_list_free(children);
  if (bar == nullptr) return -1;
  // The whole window is drawn so the bar stands on the window's own background, then the bar's
  // rectangle is cut out of it.
  const int width = gtk_widget_get_allocated_width(GTK_WIDGET(window));
  const int height = gtk_widget_get_allocated_height(GTK_WIDGET(window));
  int left = 0;
  int top = 0;
  gtk_widget_translate_coordinates(bar, GTK_WIDGET(window), 0, 0, &left, &top);
  const int bar_width = gtk_widget_get_allocated_width(bar);
  const int bar_height = gtk_widget_get_allocated_height(bar);
  if (width <= 0 || height <= 0 || bar_width <= 0 || bar_height <= 0) return -1;
  // RGB24 stores each pixel in 32 bits with red in bits 16 to 23, green in 8 to 15 and blue in 0
  // to 7, the layout the sum below relies on.
  cairo_surface_t* whole = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(whole);
  gtk_widget_draw(GTK_WIDGET(window), cr);
  cairo_destroy(cr);
  // Pending drawing has to reach the memory before the pixels are read directly.
  cairo_surface_flush(whole);
  cairo_surface_t* cut = cairo_surface_create_for_rectangle(whole, left, top, bar_width, bar_height);
  cairo_surface_write_to_png(cut, path.c_str());
  cairo_surface_destroy(cut);
  const unsigned char* data = cairo_image_surface_get_data(whole);
  // The stride counts bytes and may exceed 4 * width through padding, so a row is found by byte
  // offset and then read as 32-bit pixels.
  const int stride = cairo_image_surface_get_stride(whole);
  double sum = 0;
  for (int y = top; y < top + bar_height && y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = left; x < left + bar_width && x < width; ++x) {
      const std::uint32_t pixel = row[x];
      // The weights add up to 1, so grey keeps its value: 0x808080 gives 128, while pure green
      // 0x00ff00 gives 0.7152 * 255, about 182.4.
      sum += 0.2126 * ((pixel >> 16) & 0xff) + 0.7152 * ((pixel >> 8) & 0xff) + 0.0722 * (pixel & 0xff);
    }
  }
  cairo_surface_destroy(whole);
  // The cast truncates, so 0.5 is added to round to nearest: a mean of 182.4 gives 182, one of
  // 182.6 gives 183.
  return static_cast<int>(sum / (static_cast<double>(bar_width) * bar_height) + 0.5);
}

// The page's picture comes first; if it cannot be written, the run ends with 1 and no result line
// is printed. A missing menu bar is no failure and shows as -1 in that line.
void SmokeProbe::save(cairo_surface_t* surface) {
  cairo_status_t status = cairo_surface_write_to_png(surface, path_.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    return fail("cannot write " + path_ + ": " + cairo_status_to_string(status));
  }
  std::string bar_path = path_;
  const std::string png = ".png";
  // "out.png" leads to "out-menubar.png", and so does a plain "out"; the length test keeps the
  // subtraction from wrapping on a path shorter than the suffix.
  if (bar_path.size() >= png.size() && bar_path.compare(bar_path.size() - png.size(), png.size(), png) == 0) {
    bar_path.resize(bar_path.size() - png.size());
  }
  const int menubar_luma = save_menu_bar(bar_path + "-menubar.png");
  // A value that cannot be dumped is printed as null, so the result line keeps its five fields.
  auto dump_or_null = [](const common::json::Value& value) {
    auto dumped = common::json::dump(value);
    return dumped.ok() ? dumped.value() : std::string("null");
  };
  // The result goes to stdout and the diagnostics to stderr, so a reader of stdout need not filter
  // out the step messages.
  std::printf(
      "QUORVANTIS_SMOKE accepted_invokes=%d refused_messages=%d menubar_luma=%d report=%s translation=%s\n",
      accepted_invokes_, refused_messages_, menubar_luma, dump_or_null(report_).c_str(),
      dump_or_null(translation_).c_str());
  // Flushed before end, so the line is out before quit_ runs.
  std::fflush(stdout);
  end(0);
}

void SmokeProbe::fail(const std::string& why) {
  std::fprintf(stderr, "[Smoke] %s\n", why.c_str());
  end(1);
}

// The first outcome wins: a callback that arrives later may still log a failure, but it cannot
// change the status or call quit_ again.
void SmokeProbe::end(int status) {
  if (ended_) return;
  // Set before quit_ is called, so a call back into this object from there finds the run already
  // over.
  ended_ = true;
  if (guard_ != 0) {
    g_source_remove(guard_);
    guard_ = 0;
  }
  if (poll_ != 0) {
    g_source_remove(poll_);
    poll_ = 0;
  }
  quit_(status);
}

}  // namespace shell
