// The off-screen PDF renderer on WebKitGTK: one print page in, one vector PDF file out.
//
// Each export gets a WebKitWebView in a GtkOffscreenWindow of the paper's size in points. The
// page loads with no base URL and a content filter that blocks every load except data: and
// about:, so a print page cannot reach the network or the disk. Once the first load has
// finished, the renderer awaits the page's promise `window.__quorvantis_paged_done`, which
// announces one rectangle per paginated page.
//
// WebKitGTK can only snapshot a view as a raster image, so instead of capturing each rectangle
// the renderer prints the document once through WebKitPrintOperation to a temporary PDF in the
// destination folder: a custom paper of exactly the page's size with zero margins, and a user
// print style sheet that undoes the 0.75 zoom the page applies to calibrate a capture (CSS pixels
// to points), so one paginated page is one printed page. The printed file must then hold exactly
// as many pages as the page announced; its text layer is mended (pdf_text_layer: CJK text
// copies out as the ideographs it was written with); only then is it flushed and renamed over the
// destination, and the folder flushed, so a failed export leaves an existing file untouched. A
// failed folder flush is reported although the new file already stands under its name.
//
// Everything here runs on the thread that runs the default GLib main context with GTK
// initialised (the desktop window's main thread, or the renderer thread below); the entry posts
// to it. Each export reports exactly once, through its callback on that thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "common/durable_write.hpp"
#include "export/pdf_export.hpp"

namespace platform::pdf_renderer {

struct RendererLimits {
  // From set-up to the report; the page's own limit is shorter, so its text wins.
  std::chrono::milliseconds watchdog = std::chrono::seconds(90);
  // Tests only: fail the publication of the printed file at this step (flush_file, publish or
  // flush_folder) as if its system call had failed with EIO.
  std::optional<common::durable::Step> fail_publication_at;
};

// The renderer entry (a `pdf_export::RenderEntry`). Returns at once from any thread.
void render(const char* html, const char* save_path, void* context, pdf_export::ResultCallback callback,
            double width_mm, double height_mm);

// Sets the limits of later exports. Tests shorten the watchdog.
void set_limits(RendererLimits limits);

// For processes without a GTK main loop (the loopback bridge, the command tool): a thread that
// initialises GTK and runs its main loop, with the renderer installed while it lives.
class RendererThread {
 public:
  // None when no display can be opened; the renderer then stays uninstalled and exports answer
  // "off-screen PDF renderer unavailable: no display".
  static std::unique_ptr<RendererThread> start_if_display();
  ~RendererThread();  // uninstalls the renderer, quits the loop and joins the thread
  RendererThread(const RendererThread&) = delete;
  RendererThread& operator=(const RendererThread&) = delete;

  struct Impl;

 private:
  explicit RendererThread(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::pdf_renderer
