// The native PDF export command: a self-contained print page, a paper size and a destination
// path in; a written PDF, or one failure text, out.
//
// The command renders nothing itself. It hands the page to the off-screen renderer (a platform
// entry, installed by the process that hosts a display), then waits on the blocking pool for the
// renderer's single result word. Each export owns one one-shot channel whose sending end is
// boxed and handed to the renderer as its opaque context; the renderer's callback sends once and
// frees the box, so a callback arriving after the command gave up frees its box, drops its
// outcome and touches no other export.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace common {
class Runtime;
}

namespace pdf_export {

// Millimetres, as the paper table holds them.
struct PaperMm {
  float width_mm = 210.0F;
  float height_mm = 297.0F;
};

// "a4", "a5", "b5", "us-letter" and the deck page "prism-16x9" (exact, case-sensitive);
// anything else is A4.
PaperMm paper_for(std::string_view paper_size);

// The renderer's result callback: (opaque context, NUL-terminated result word or null).
using ResultCallback = void (*)(void* context, const char* result);

// The off-screen renderer's entry: (html, save path, context, callback, width mm, height mm).
// It returns at once and calls `callback` exactly once later, with "ok" or "error: " and a
// detail.
using RenderEntry = void (*)(const char* html, const char* save_path, void* context, ResultCallback callback,
                             double width_mm, double height_mm);

// Installs the renderer of this process; a null entry uninstalls it. Without one, every export
// fails with "off-screen PDF renderer unavailable: no display". Called once at start, before
// the first export.
void install_renderer(RenderEntry entry);
RenderEntry installed_renderer();

// The entry that stands in while no renderer is installed: it calls back at once with
// "error: off-screen PDF renderer unavailable: no display". A renderer that finds no display
// when it first starts answers through it.
void unavailable_renderer(const char* html, const char* save_path, void* context, ResultCallback callback,
                          double width_mm, double height_mm);

struct ExportLimits {
  // How long the command waits for the renderer's result.
  std::chrono::milliseconds wait = std::chrono::seconds(120);
};

// Exports through the given renderer; nothing is started when a text holds a NUL byte.
common::Result<void, std::string> export_pdf(common::Runtime& runtime, std::string_view html,
                                             std::string_view paper_size, std::string_view save_path,
                                             RenderEntry renderer, ExportLimits limits = {});

// Exports through the installed renderer with the standard limits.
common::Result<void, std::string> export_pdf_native(common::Runtime& runtime, std::string_view html,
                                                    std::string_view paper_size, std::string_view save_path);

// The name is the one the renderer of the other desktop platform calls back into; both
// platforms share it so the renderer entry keeps one signature.
namespace macos_impl {
// The result callback handed to the renderer. Sends the decoded outcome once (dropped when
// the command has already given up) and frees the box behind `context`.
void pdf_callback(void* context, const char* result);

// The outcome of one result word: "ok" succeeds; "error: " and a detail fails with the detail;
// anything else fails with the whole text; null fails with "null result string". Invalid UTF-8
// is replaced, not refused.
common::Result<void, std::string> decode_result_word(const char* result);
}  // namespace macos_impl

}  // namespace pdf_export
