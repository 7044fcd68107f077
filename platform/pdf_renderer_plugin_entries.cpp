// The one export of the PDF renderer plug-in (see pdf_renderer_plugin.hpp): the renderer thread
// of pdf_renderer.hpp behind plain entries.
#include "platform/pdf_renderer.hpp"
#include "platform/pdf_renderer_plugin.hpp"

#include <memory>

namespace {

// Only the loader calls these, under its lock.
std::unique_ptr<platform::pdf_renderer::RendererThread> g_thread;

bool start() {
  if (!g_thread) g_thread = platform::pdf_renderer::RendererThread::start_if_display();
  return g_thread != nullptr;
}

void stop() { g_thread.reset(); }

}  // namespace

extern "C" __attribute__((visibility("default"))) const platform::pdf_renderer_plugin::Entries*
quorvantis_pdf_renderer_entries() {
  static const platform::pdf_renderer_plugin::Entries entries{&start, &platform::pdf_renderer::render, &stop};
  return &entries;
}
