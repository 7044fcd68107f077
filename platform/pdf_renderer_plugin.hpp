// The off-screen PDF renderer as a plug-in, for the command tool: GTK and WebKitGTK (with
// GStreamer beneath them) are loaded only when the first PDF export asks for them, instead of at
// every start of a process that mostly answers one small command.
//
// The plug-in "quorvantis-pdf-renderer.so" beside the executable exports one function,
// `quorvantis_pdf_renderer_entries`, answering the renderer's entries (plug-in side:
// pdf_renderer_plugin_entries.cpp). `OnDemandRenderer` (this process's side, without any toolkit)
// installs a renderer entry that, on the first export, opens the plug-in and starts its renderer
// thread; without a display, or without the plug-in, that export and every later one answer
// "off-screen PDF renderer unavailable: no display", as a process without a display always has.
#pragma once

#include "export/pdf_export.hpp"

namespace platform::pdf_renderer_plugin {

inline constexpr const char* file_name = "quorvantis-pdf-renderer.so";
inline constexpr const char* entry_name = "quorvantis_pdf_renderer_entries";

struct Entries {
  // Starts the renderer thread (`RendererThread::start_if_display`); false when no display can
  // be opened. Called once.
  bool (*start)();
  // The renderer entry; only after `start` answered true.
  pdf_export::RenderEntry render;
  // Ends the renderer thread: exports still in flight are answered "renderer stopped".
  void (*stop)();
};
using EntriesFn = const Entries* (*)();

// Installs the on-demand renderer while it lives. One per process, held where the renderer
// thread would be: it outlives the core, whose exports may still wait on it during shutdown.
class OnDemandRenderer {
 public:
  OnDemandRenderer();
  ~OnDemandRenderer();  // uninstalls the renderer; ends the renderer thread when one started
  OnDemandRenderer(const OnDemandRenderer&) = delete;
  OnDemandRenderer& operator=(const OnDemandRenderer&) = delete;
};

}  // namespace platform::pdf_renderer_plugin
