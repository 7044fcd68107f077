#include "platform/pdf_renderer_plugin.hpp"

#include <cstdio>
#include <mutex>
#include <string>

#include "common/plugin.hpp"

namespace platform::pdf_renderer_plugin {
namespace {

// States: untried -> started (entries set) or unavailable (no plug-in, or no display). The first
// export performs the transition; the renderer entry is a plain function, so the state is the
// process's.
std::mutex g_mutex;
bool g_tried = false;                // guarded by g_mutex
const Entries* g_started = nullptr;  // guarded by g_mutex; set once the renderer thread runs

const Entries* started_renderer() {
  std::lock_guard<std::mutex> guard(g_mutex);
  if (g_tried) return g_started;
  g_tried = true;
  auto entry = common::plugin::open_entry(file_name, entry_name);
  if (!entry.ok()) {
    std::fputs(("[PdfRenderer] plug-in unavailable: " + entry.error() + "\n").c_str(), stderr);
    return nullptr;
  }
  const Entries* entries = reinterpret_cast<EntriesFn>(entry.value())();
  if (entries->start()) g_started = entries;
  return g_started;
}

void render_on_demand(const char* html, const char* save_path, void* context, pdf_export::ResultCallback callback,
                      double width_mm, double height_mm) {
  const Entries* entries = started_renderer();
  pdf_export::RenderEntry render = entries != nullptr ? entries->render : &pdf_export::unavailable_renderer;
  render(html, save_path, context, callback, width_mm, height_mm);
}

}  // namespace

OnDemandRenderer::OnDemandRenderer() { pdf_export::install_renderer(&render_on_demand); }

OnDemandRenderer::~OnDemandRenderer() {
  pdf_export::install_renderer(nullptr);
  std::lock_guard<std::mutex> guard(g_mutex);
  if (g_started != nullptr) g_started->stop();
  g_started = nullptr;
}

}  // namespace platform::pdf_renderer_plugin
