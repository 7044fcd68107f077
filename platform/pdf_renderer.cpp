/*
 * Turns HTML into a PDF file by loading it in an offscreen WebKit view and printing that view
 * through GTK's file printer. render queues a request to the main loop, where set_up registers an
 * export; it then waits for the content filter, loads, awaits the page's announcement, paints,
 * prints, checks and publishes. Each step starts the next from a completion callback that finds
 * its export by id. All outcomes go through report_result, which removes the export and answers
 * the caller. Apart from the limits, the global state belongs to the main-loop thread, which
 * RendererThread can supply.
 */
#include "platform/pdf_renderer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
// qpdf asks its users to say they no longer rely on its old smart pointer.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "platform/pdf_text_layer.hpp"

namespace platform::pdf_renderer {
namespace {

// A 210 by 297 mm page becomes about 595.28 by 841.89 points.
constexpr double points_per_mm = 2.83465;
// The refusal text in take_announcement spells out 500, so the two must change together.
constexpr std::size_t max_pages = 500;

// Blocks every load but the page itself and its data: URIs. The rules run in order; the second
// and third lift it for data: and about: only (the filter's expressions have no alternation).
constexpr const char* content_rules = R"([
  {"trigger": {"url-filter": ".*"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^data:"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^about:"}, "action": {"type": "ignore-previous-rules"}}
])";

// Printing lays the document out again at print resolution: the page's calibrating zoom must go
// (a paper of N points is N CSS pixels wide once zoom is 1), and each paginated page must start
// a printed page and never spill onto the next.
constexpr const char* print_style_sheet = R"(@media print {
  @page { margin: 0; }
  html, body { margin: 0 !important; padding: 0 !important; }
  .pagedjs_pages { zoom: 1 !important; transform: none !important; }
  .pagedjs_page { overflow: hidden !important; break-inside: avoid !important; break-after: page !important; }
  .pagedjs_page:last-child { break-after: auto !important; }
})";

// The value is returned as JSON text and a rejected promise as prefixed text, so take_announcement
// can tell them apart from the string alone. If the promise yields undefined, JSON.stringify does
// too, and on_pages_announced reports the unexpected kind.
constexpr const char* await_pages_script = R"(try {
  const value = await window.__quorvantis_paged_done;
  return JSON.stringify(value);
} catch (e) {
  return "PAGED_ERROR:" + (typeof e === "string" ? e : (e && typeof e.message === "string") ? e.message : String(e));
})";

// The timer lets the wait end when the view delivers no animation frame, so the two paints take
// about half a second at the longest, timers being punctual.
constexpr const char* two_paints_script = R"(const paint = () => new Promise((resolve) => {
  let done = false;
  const finish = () => { if (!done) { done = true; resolve(); } };
  requestAnimationFrame(finish);
  setTimeout(finish, 250);
});
await paint();
await paint();
return true;)";

// set_limits may run on another thread than the loop, so readers take a copy under this lock.
std::mutex g_limits_mutex;
RendererLimits g_limits;  // guarded by g_limits_mutex

RendererLimits current_limits() {
  std::lock_guard<std::mutex> guard(g_limits_mutex);
  return g_limits;
}

// One export. Lives in `g_exports` (main-loop thread only) from set-up to its report; every
// asynchronous completion names it by id and does nothing once it is gone.
struct Export {
  std::uint64_t id = 0;
  std::string html;
  std::string save_path;
  double width_pt = 0;
  double height_pt = 0;
  void* callback_context = nullptr;
  pdf_export::ResultCallback callback = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* webview = nullptr;
  WebKitPrintOperation* print = nullptr;
  // Non-empty while an unpublished file may be on disk; report_result unlinks whatever is named
  // here.
  std::string temp_path;
  // Zero once the timer has fired; otherwise report_result must remove the source.
  guint watchdog = 0;
  // Selects the wording of a load failure: before or after the page's content began to arrive.
  bool committed = false;
  bool did_finish = false;
  // The number of page rectangles announced by the page, which the printed file must match.
  std::size_t page_count = 0;
};

std::map<std::uint64_t, std::unique_ptr<Export>> g_exports;
// Ids count upward, so a completion that arrives late does not find a newer export in place of its
// own.
std::uint64_t g_next_id = 1;

// The compiled content filter, shared by every export of the process; exports that arrive while
// it compiles wait in `g_waiting_for_filter`.
WebKitUserContentFilter* g_filter = nullptr;
bool g_filter_compiling = false;
std::string g_filter_error;
std::vector<std::uint64_t> g_waiting_for_filter;

// The renderer's own web context rather than WebKit's default one: the default one is destroyed
// by an exit handler on the process's first thread, which WebKit refuses when its loop ran on the
// renderer thread. This one is released on the loop's own thread (`release_renderer_objects`).
WebKitWebContext* g_context = nullptr;

// Must run on the loop's thread after the views are gone. Clearing the pointers lets a later
// export create both objects afresh.
void release_renderer_objects() {
  if (g_filter != nullptr) webkit_user_content_filter_unref(g_filter);
  g_filter = nullptr;
  if (g_context != nullptr) g_object_unref(g_context);
  g_context = nullptr;
}

// The id itself travels in the pointer, so callbacks hold no address that could outlive the export
// and there is nothing to free.
gpointer id_data(std::uint64_t id) { return reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(id)); }
std::uint64_t data_id(gpointer data) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data)); }

Export* find_export(gpointer data) {
  auto found = g_exports.find(data_id(data));
  return found == g_exports.end() ? nullptr : found->second.get();
}

void remove_file_quietly(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

// The first report wins: the export leaves the live list, its view and window go, and the
// callback hears the text once.
void report_result(Export& job, const std::string& text) {
  // Extracting first makes a second report for the same id find nothing. The local pointer keeps
  // the export alive until this function ends; after that the caller's `job` reference dangles, so
  // callers must return without touching it.
  auto owned = g_exports.extract(job.id);
  if (owned.empty()) return;
  std::unique_ptr<Export> done = std::move(owned.mapped());
  if (done->watchdog != 0) g_source_remove(done->watchdog);
  if (done->print != nullptr) {
    g_signal_handlers_disconnect_matched(done->print, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         id_data(done->id));
    g_object_unref(done->print);
  }
  if (done->webview != nullptr) {
    // Matching on the id removes the handlers connected with it in start_loading. This comes
    // before stop_loading, so the cancelled load does not come back through on_load_failed.
    g_signal_handlers_disconnect_matched(done->webview, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         id_data(done->id));
    webkit_web_view_stop_loading(done->webview);
  }
  // The view is a child of the window and is destroyed with it, which is why it has no unref of
  // its own.
  if (done->window != nullptr) gtk_widget_destroy(done->window);
  remove_file_quietly(done->temp_path);
  // The callback runs last, when the export is already out of the map and its temporary file has
  // been removed. `text` is valid only for the duration of the call.
  if (done->callback != nullptr) done->callback(done->callback_context, text.c_str());
}

void report_error(Export& job, const std::string& detail) { report_result(job, "error: " + detail); }

std::string error_text(const GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "";
}

// The kind of a script's value, for the message about an unexpected one.
std::string value_kind(JSCValue* value) {
  if (jsc_value_is_undefined(value)) return "undefined";
  if (jsc_value_is_null(value)) return "null";
  if (jsc_value_is_boolean(value)) return "boolean";
  if (jsc_value_is_number(value)) return "number";
  if (jsc_value_is_array(value)) return "array";
  if (jsc_value_is_function(value)) return "function";
  return "object";
}

// --- writing -------------------------------------------------------------------------------------

int count_pdf_pages(const std::string& path, std::string& error) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    return static_cast<int>(QPDFPageDocumentHelper(pdf).getAllPages().size());
  } catch (const std::exception& failure) {
    error = failure.what();
    return -1;
  }
}

// Flushes the printed file, renames it over the destination and flushes the folder.
bool publish_printed_file(const std::string& temp_path, const std::string& save_path, std::string& error) {
  using common::durable::Step;
  const std::optional<Step> fault = current_limits().fail_publication_at;
  // An empty optional equals no step, so a failure is injected only when the limits name one. An
  // injected step is not carried out and reports EIO.
  const auto injected = [&fault](Step step) { return fault == step; };
  const auto failed = [&error](int sys_errno) {
    error = std::strerror(sys_errno);
    return false;
  };
  int fd = ::open(temp_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  // The data must reach the disk before the rename; otherwise a crash could leave the destination
  // name on a file with incomplete contents.
  auto flushed = injected(Step::flush_file) ? common::Result<void, int>(common::err(EIO))
                                            : common::durable::full_flush(fd);
  ::close(fd);
  if (!flushed.ok()) return failed(flushed.error());
  if (injected(Step::publish)) return failed(EIO);
  if (::rename(temp_path.c_str(), save_path.c_str()) != 0) return failed(errno);
  // A bare name such as "out.pdf" has an empty parent, so the current folder is flushed instead.
  const std::filesystem::path folder = std::filesystem::path(save_path).parent_path();
  // The rename itself lasts through a crash only once the folder is flushed. A failure here is
  // reported as an error although the new file already stands at the destination.
  auto synced = injected(Step::flush_folder) ? common::Result<void, int>(common::err(EIO))
                                             : common::durable::sync_directory(folder.empty() ? "." : folder);
  if (!synced.ok()) return failed(synced.error());
  return true;
}

void on_print_finished(WebKitPrintOperation*, gpointer data) {
  Export* job = find_export(data);
  if (job == nullptr) return;
  std::string error;
  // The checks and the text-layer rewrite work on the temporary file, so a failure in any of them
  // leaves an existing destination file as it was.
  int printed = count_pdf_pages(job->temp_path, error);
  if (printed < 0) {
    report_error(*job, "printed PDF unreadable: " + error);
    return;
  }
  // If 3 rectangles were announced and 4 pages printed, some page has spilled over, and the file
  // is refused rather than published.
  if (static_cast<std::size_t>(printed) != job->page_count) {
    char text[160];
    std::snprintf(text, sizeof text, "printed page count %u does not match %u page rectangles",
                  static_cast<unsigned>(printed), static_cast<unsigned>(job->page_count));
    report_error(*job, text);
    return;
  }
  if (!pdf_text_layer::unify_pdf_text_layer(job->temp_path, error)) {
    report_error(*job, "text layer: " + error);
    return;
  }
  if (!publish_printed_file(job->temp_path, job->save_path, error)) {
    report_error(*job, "writeToFile: " + error);
    return;
  }
  // The rename has used up the temporary name, so report_result is left nothing to unlink.
  job->temp_path.clear();
  report_result(*job, "ok");
}

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  // WebKit emits "finished" after "failed" as well; the report has by then disconnected the
  // handlers and removed the export, so one answer is given.
  Export* job = find_export(data);
  if (job != nullptr) report_error(*job, "print: " + error_text(error));
}

// The temporary file beside the destination, so the final rename stays on one file system.
bool make_temp_path(Export& job, std::string& error) {
  std::filesystem::path target(job.save_path);
  // For "/d/a.pdf" the pattern is "/d/.a.pdf.print-XXXXXX". mkstemp overwrites the X's in place,
  // hence the writable, NUL-terminated copy.
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".print-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  ::close(fd);
  job.temp_path = name.data();
  return true;
}

// The file printer, found by what it is rather than by its translated name.
std::string file_printer_name() {
  // A name once found is kept for the life of the process; an empty result is not, so the next
  // export searches again.
  static std::string name;
  if (!name.empty()) return name;
  // The final TRUE makes the call wait until enumeration is over, so `name` is settled on return.
  // Returning TRUE from the callback stops at the first match.
  gtk_enumerate_printers(
      [](GtkPrinter* printer, gpointer) -> gboolean {
        if (gtk_printer_is_virtual(printer) && gtk_printer_accepts_pdf(printer)) {
          name = gtk_printer_get_name(printer);
          return TRUE;
        }
        return FALSE;
      },
      nullptr, nullptr, TRUE);
  return name;
}

// Hands the laid-out view to the print operation, which answers later through on_print_finished or
// on_print_failed. On an early error, report_result also removes the temporary file made here.
void begin_printing(Export& job) {
  std::string error;
  if (!make_temp_path(job, error)) {
    report_error(job, "writeToFile: " + error);
    return;
  }
  std::string printer = file_printer_name();
  if (printer.empty()) {
    report_error(job, "print: no file printer available");
    return;
  }
  GError* uri_error = nullptr;
  gchar* uri = g_filename_to_uri(job.temp_path.c_str(), nullptr, &uri_error);
  if (uri == nullptr) {
    report_error(job, "print: " + error_text(uri_error));
    g_clear_error(&uri_error);
    return;
  }
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, printer.c_str());
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set_scale(settings, 100.0);
  g_free(uri);

  // The paper has the export's exact size and, below, no margins, so that together with the 100
  // percent scale one paginated page fills one sheet.
  GtkPaperSize* paper =
      gtk_paper_size_new_custom("quorvantis-export", "Export", job.width_pt, job.height_pt, GTK_UNIT_POINTS);
  GtkPageSetup* setup = gtk_page_setup_new();
  gtk_page_setup_set_paper_size(setup, paper);
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_POINTS);
  gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_POINTS);
  gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_POINTS);
  gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_POINTS);
  gtk_paper_size_free(paper);

  job.print = webkit_print_operation_new(job.webview);
  webkit_print_operation_set_print_settings(job.print, settings);
  webkit_print_operation_set_page_setup(job.print, setup);
  g_object_unref(settings);
  g_object_unref(setup);
  // Both handlers are connected before printing starts, so no outcome can be missed.
  g_signal_connect(job.print, "finished", G_CALLBACK(on_print_finished), id_data(job.id));
  g_signal_connect(job.print, "failed", G_CALLBACK(on_print_failed), id_data(job.id));
  webkit_print_operation_print(job.print);
}

// --- the page's answer ----------------------------------------------------------------------------

void on_painted(GObject* view, GAsyncResult* result, gpointer data) {
  // The result and any error are ignored: the paints only give the view time to lay out.
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value != nullptr) g_object_unref(value);
  Export* job = find_export(data);
  // The export may have timed out during the paints, in which case nothing is printed.
  if (job != nullptr) begin_printing(*job);
}

// Checks the page's announcement; on success stores the page count and enlarges the view so the
// whole document lies inside it.
void take_announcement(Export& job, const std::string& text) {
  constexpr std::string_view paged_error = "PAGED_ERROR:";
  // This comes before parsing because the prefixed text is not JSON and would otherwise be
  // reported as a parse error.
  if (text.starts_with(paged_error)) {
    report_error(job, "Paged.js: " + text.substr(paged_error.size()));
    return;
  }
  auto parsed = common::json::parse(text);
  if (!parsed.ok()) {
    report_error(job, "JSON parse: " + parsed.error());
    return;
  }
  const common::json::Value& answer = parsed.value();
  if (!answer.is_object()) {
    report_error(job, "JSON parse: not a dictionary");
    return;
  }
  if (!answer.contains("pageCount") || !answer.contains("rects") || !answer.contains("totalHeight")) {
    report_error(job, "Paged.js JSON missing fields");
    return;
  }
  const common::json::Value& rects = answer["rects"];
  if (!rects.is_array() || rects.empty()) {
    report_error(job, "Paged.js returned 0 pages");
    return;
  }
  if (rects.size() > max_pages) {
    report_error(job, "page count exceeds 500 (got " + std::to_string(rects.size()) + ")");
    return;
  }
  // The four fields are checked for presence alone. Their values are not used afterwards; only the
  // number of rectangles goes on to the printed-page check.
  for (std::size_t rect_idx = 0; rect_idx < rects.size(); ++rect_idx) {
    const common::json::Value& rect = rects[rect_idx];
    if (!rect.is_object() || !rect.contains("x") || !rect.contains("y") || !rect.contains("width") ||
        !rect.contains("height")) {
      report_error(job, "page " + std::to_string(rect_idx) + " rect missing fields");
      return;
    }
  }
  job.page_count = rects.size();
  // A totalHeight that is not a number counts as 0, and the paper height then decides. For a page
  // 841.89 points high that gives 941.89, rounded up to a window height of 942.
  double total_height = answer["totalHeight"].is_number() ? answer["totalHeight"].get<double>() : 0.0;
  double height = std::max(total_height, job.height_pt) + 100.0;
  gtk_window_resize(GTK_WINDOW(job.window), static_cast<int>(std::ceil(job.width_pt)),
                    static_cast<int>(std::ceil(height)));
  webkit_web_view_call_async_javascript_function(job.webview, two_paints_script, -1, nullptr, nullptr, nullptr,
                                                 nullptr, &on_painted, id_data(job.id));
}

void on_pages_announced(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  // The finish call comes before the look-up so that the value or error is collected and freed
  // even when the export is gone.
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  Export* job = find_export(data);
  if (job == nullptr) {
    g_clear_error(&error);
    if (value != nullptr) g_object_unref(value);
    return;
  }
  if (value == nullptr) {
    report_error(*job, "callAsyncJavaScript: " + error_text(error));
    g_clear_error(&error);
    return;
  }
  if (!jsc_value_is_string(value)) {
    report_error(*job, "Paged.js return type unexpected: " + value_kind(value));
    g_object_unref(value);
    return;
  }
  gchar* text = jsc_value_to_string(value);
  // The text is copied so that the C string and the script value can be released before
  // take_announcement, which may end the export.
  std::string announced = text != nullptr ? text : "";
  g_free(text);
  g_object_unref(value);
  take_announcement(*job, announced);
}

// --- loading --------------------------------------------------------------------------------------

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  Export* job = find_export(data);
  if (job == nullptr) return;
  if (event == WEBKIT_LOAD_COMMITTED) job->committed = true;
  // did_finish keeps a second finished event from running the script, and so the printing, twice
  // for one export.
  if (event != WEBKIT_LOAD_FINISHED || job->did_finish) return;
  job->did_finish = true;
  // The null world name runs the script in the page's own world, where the awaited window property
  // is set.
  webkit_web_view_call_async_javascript_function(view, await_pages_script, -1, nullptr, nullptr, nullptr, nullptr,
                                                 &on_pages_announced, data);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  Export* job = find_export(data);
  if (job == nullptr) return TRUE;
  report_error(*job, std::string(job->committed ? "didFailNavigation: " : "didFailProvisionalNavigation: ") +
                         error_text(error));
  // TRUE marks the failure as handled, so WebKit does not load an error page in place of the
  // document.
  return TRUE;
}

gboolean on_watchdog(gpointer data) {
  Export* job = find_export(data);
  if (job != nullptr) {
    job->watchdog = 0;  // this source ends by returning FALSE
    report_error(*job, "end-to-end export timeout (90s)");
  }
  return G_SOURCE_REMOVE;
}

// Never shown; the print dialog never runs.
gboolean on_print_requested(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

// Print layout works in whole CSS pixels of page height, a fraction below the paper's exact
// height; a paginated page of the exact height would spill a sliver onto a blank page. The last
// fraction of a pixel of each page is margin, so clipping it loses nothing.
std::string page_style_sheet(const Export& job) {
  // For a height of 841.89 points, 841.89 * 96 / 72 is 1122.52, so the limit is 1122 pixels.
  int max_height_px = static_cast<int>(std::floor(job.height_pt * 96.0 / 72.0));
  return std::string(print_style_sheet) +
         "\n@media print { .pagedjs_page { max-height: " + std::to_string(max_height_px) + "px !important; } }";
}

// Needs g_filter to be set, which both callers check first. The filter and style sheet join the
// content manager before the view exists, so they apply from the first load.
void start_loading(Export& job) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_add_filter(content, g_filter);
  std::string style = page_style_sheet(job);
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(style.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, sheet);
  webkit_user_style_sheet_unref(sheet);

  // Created by the first export that loads and shared by later ones; an ephemeral context keeps
  // its website data in memory.
  if (g_context == nullptr) g_context = webkit_web_context_new_ephemeral();
  // The context and content manager can be given to a view only while it is being constructed. The
  // view holds its own reference to the manager, so the local one is dropped.
  job.webview = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(job.webview);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  job.window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(job.window), static_cast<int>(std::ceil(job.width_pt)),
                              static_cast<int>(std::ceil(job.height_pt)));
  gtk_container_add(GTK_CONTAINER(job.window), GTK_WIDGET(job.webview));
  gtk_widget_show_all(job.window);

  // Connected before the load begins, so that its first events are seen.
  g_signal_connect(job.webview, "load-changed", G_CALLBACK(on_load_changed), id_data(job.id));
  g_signal_connect(job.webview, "load-failed", G_CALLBACK(on_load_failed), id_data(job.id));
  g_signal_connect(job.webview, "print", G_CALLBACK(on_print_requested), id_data(job.id));
  // With no base address the document loads as about:blank, which the filter's "^about:" rule lets
  // through.
  webkit_web_view_load_html(job.webview, job.html.c_str(), nullptr);
  // Nothing reads the HTML again, so its memory is given back while the export waits for layout
  // and printing.
  job.html.clear();
  job.html.shrink_to_fit();
}

void on_filter_compiled(GObject* store, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  g_filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  g_filter_compiling = false;
  if (g_filter == nullptr) {
    g_filter_error = error_text(error);
    g_clear_error(&error);
  }
  // The list is moved out first, so the loop walks ids that nothing else can add to or remove.
  std::vector<std::uint64_t> waiting = std::move(g_waiting_for_filter);
  g_waiting_for_filter.clear();
  for (std::uint64_t id : waiting) {
    Export* job = find_export(id_data(id));
    // An export that timed out while waiting has left the map but not this list.
    if (job == nullptr) continue;
    if (g_filter == nullptr) {
      // Without the filter the page could load anything; no export runs unfiltered.
      report_error(*job, "content filter: " + g_filter_error);
    } else {
      start_loading(*job);
    }
  }
}

void compile_filter() {
  g_filter_compiling = true;
  gchar* folder = g_build_filename(g_get_user_cache_dir(), "quorvantis", "content-filters", nullptr);
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder);
  g_free(folder);
  // The bytes refer to content_rules without copying it, which works because that text lasts as
  // long as the process.
  GBytes* rules = g_bytes_new_static(content_rules, std::strlen(content_rules));
  webkit_user_content_filter_store_save(store, "print-page-local-only-v2", rules, nullptr, &on_filter_compiled,
                                        nullptr);
  g_bytes_unref(rules);
  // The pending save keeps the store alive until on_filter_compiled has run.
  g_object_unref(store);
}

// Carries one request to the loop's thread. The strings are copies because the caller's pointers
// need not outlast render.
struct SetUp {
  std::string html;
  std::string save_path;
  void* context;
  pdf_export::ResultCallback callback;
  double width_mm;
  double height_mm;
};

gboolean set_up(gpointer data) {
  // Takes over the request allocated by render, so it is freed on each way out.
  std::unique_ptr<SetUp> request(static_cast<SetUp*>(data));
  auto job = std::make_unique<Export>();
  job->id = g_next_id++;
  job->html = std::move(request->html);
  job->save_path = std::move(request->save_path);
  job->width_pt = request->width_mm * points_per_mm;
  job->height_pt = request->height_mm * points_per_mm;
  job->callback_context = request->context;
  job->callback = request->callback;
  const std::chrono::milliseconds watchdog = current_limits().watchdog;
  // The timer starts before the filter is ready, so the limit covers waiting and compiling as well
  // as loading and printing.
  job->watchdog = g_timeout_add(static_cast<guint>(watchdog.count()), &on_watchdog, id_data(job->id));
  // The reference stays valid when the pointer moves into the map, since the Export itself does
  // not move. The map entry must exist before loading starts, or the callbacks would not find the
  // job.
  Export& live = *job;
  g_exports.emplace(live.id, std::move(job));

  if (g_filter != nullptr) {
    start_loading(live);
    return G_SOURCE_REMOVE;
  }
  g_waiting_for_filter.push_back(live.id);
  // Exports that arrive during a compilation share its result. After a failed one, the filter is
  // still null and the flag is clear, so the next export tries again.
  if (!g_filter_compiling) compile_filter();
  return G_SOURCE_REMOVE;
}

}  // namespace

// Returns at once and may be called off the loop's thread, because queueing a source is
// thread-safe in GLib. The callback runs later on the loop's thread, so `context` must stay valid
// until then.
void render(const char* html, const char* save_path, void* context, pdf_export::ResultCallback callback,
            double width_mm, double height_mm) {
  auto* request = new SetUp{
      html != nullptr ? html : "", save_path != nullptr ? save_path : "", context, callback, width_mm, height_mm};
  g_idle_add_full(G_PRIORITY_DEFAULT, &set_up, request, nullptr);
}

// The watchdog value is read when an export is set up, the publication fault when its file is
// published, so a change can reach an export that is already running.
void set_limits(RendererLimits limits) {
  std::lock_guard<std::mutex> guard(g_limits_mutex);
  g_limits = limits;
}

// --- the renderer thread ----------------------------------------------------------------------------

struct RendererThread::Impl {
  std::thread thread;
  // Set under the mutex before the starting thread is woken, so the destructor can read it without
  // locking.
  GMainLoop* loop = nullptr;
  std::mutex mutex;
  std::condition_variable ready_cv;
  bool ready = false;        // guarded by mutex
  bool has_display = false;  // guarded by mutex
};

RendererThread::RendererThread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Starts the thread and blocks until it has tried to open the display. Without one, the thread is
// joined and the result is null, with no renderer installed.
std::unique_ptr<RendererThread> RendererThread::start_if_display() {
  auto impl = std::make_unique<Impl>();
  Impl* shared = impl.get();
  shared->thread = std::thread([shared] {
    // The default main context belongs to this thread from here: GTK and WebKit run only here.
    g_main_context_acquire(g_main_context_default());
    bool display = gtk_init_check(nullptr, nullptr) != FALSE;
    {
      std::lock_guard<std::mutex> guard(shared->mutex);
      shared->ready = true;
      shared->has_display = display;
      if (display) shared->loop = g_main_loop_new(nullptr, FALSE);
    }
    shared->ready_cv.notify_all();
    if (!display) return;
    g_main_loop_run(shared->loop);
    // Exports still in flight are answered before the loop's objects go.
    while (!g_exports.empty()) report_error(*g_exports.begin()->second, "renderer stopped");
    // Lets the destroyed views finish with the context before it goes.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    release_renderer_objects();
    g_main_loop_unref(shared->loop);
    g_main_context_release(g_main_context_default());
  });
  bool display = false;
  {
    std::unique_lock<std::mutex> guard(shared->mutex);
    shared->ready_cv.wait(guard, [shared] { return shared->ready; });
    display = shared->has_display;
  }
  if (!display) {
    shared->thread.join();
    return nullptr;
  }
  // Installed only after the display is known to work, so a process without one does not offer
  // this renderer.
  pdf_export::install_renderer(&render);
  return std::unique_ptr<RendererThread>(new RendererThread(std::move(impl)));
}

RendererThread::~RendererThread() {
  // Uninstalling comes first, so that requests stop being directed here before the loop is told to
  // end.
  pdf_export::install_renderer(nullptr);
  // Quitting from a queued source also works when the thread has reported ready but not yet
  // entered g_main_loop_run; a direct quit at that moment would be lost.
  g_idle_add(
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  // The join also waits for the thread to answer the exports still in flight and to release its
  // objects, so their callbacks may run during destruction.
  impl_->thread.join();
}

}  // namespace platform::pdf_renderer
