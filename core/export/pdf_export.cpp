#include "export/pdf_export.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/runtime.hpp"
#include "common/utf8.hpp"

namespace pdf_export {
namespace {

using Outcome = common::Result<void, std::string>;

constexpr std::string_view renderer_unavailable = "off-screen PDF renderer unavailable: no display";
constexpr std::string_view wait_timed_out = "macOS PDF export timeout (120s)";

// One export's one-shot channel. The receiver stops listening after its wait; a send after
// that is kept by nobody and freed with the last owner.
struct Channel {
  std::mutex mutex;
  std::condition_variable sent_cv;
  std::optional<Outcome> outcome;  // guarded by mutex; set once
};

// The boxed sending end: the renderer's opaque context, freed by the callback after it sent.
struct SenderBox {
  std::shared_ptr<Channel> channel;
};

std::atomic<RenderEntry> g_renderer{nullptr};

// The text with its terminating NUL, or the standard description of its first NUL byte.
common::Result<std::string, std::string> to_c_text(std::string_view text, std::string_view what) {
  std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    return common::err("CString " + std::string(what) +
                       ": nul byte found in provided data at position: " + std::to_string(nul));
  }
  return std::string(text);
}

}  // namespace

PaperMm paper_for(std::string_view paper_size) {
  if (paper_size == "a5") return {148.0F, 210.0F};
  if (paper_size == "b5") return {176.0F, 250.0F};
  if (paper_size == "us-letter") return {215.9F, 279.4F};
  // The slide page of deck exports: 13.333 x 7.5 in, landscape.
  if (paper_size == "prism-16x9") return {338.67F, 190.5F};
  return {210.0F, 297.0F};
}

// Stands in when no display hosts a renderer, so the command answers through its usual path.
void unavailable_renderer(const char*, const char*, void* context, ResultCallback callback, double, double) {
  std::string word = "error: " + std::string(renderer_unavailable);
  callback(context, word.c_str());
}

void install_renderer(RenderEntry entry) { g_renderer.store(entry); }
RenderEntry installed_renderer() { return g_renderer.load(); }

Outcome export_pdf(common::Runtime& runtime, std::string_view html, std::string_view paper_size,
                   std::string_view save_path, RenderEntry renderer, ExportLimits limits) {
  PaperMm paper = paper_for(paper_size);
  auto channel = std::make_shared<Channel>();
  auto html_text = to_c_text(html, "html");
  if (!html_text.ok()) return common::err(std::move(html_text).error());
  auto path_text = to_c_text(save_path, "save_path");
  if (!path_text.ok()) return common::err(std::move(path_text).error());

  // Owned by the renderer from here on; its callback frees it.
  auto* box = new SenderBox{channel};
  if (renderer == nullptr) renderer = &unavailable_renderer;
  renderer(html_text.value().c_str(), path_text.value().c_str(), box, &macos_impl::pdf_callback,
           static_cast<double>(paper.width_mm), static_cast<double>(paper.height_mm));

  auto waited = runtime.run_blocking([channel, wait = limits.wait]() -> Outcome {
    std::unique_lock<std::mutex> guard(channel->mutex);
    if (!channel->sent_cv.wait_for(guard, wait, [&] { return channel->outcome.has_value(); })) {
      return common::err(std::string(wait_timed_out));
    }
    return std::move(*channel->outcome);
  });
  if (!waited.ok()) return common::err("spawn_blocking: " + waited.error().message);
  return std::move(waited).value();
}

Outcome export_pdf_native(common::Runtime& runtime, std::string_view html, std::string_view paper_size,
                          std::string_view save_path) {
  return export_pdf(runtime, html, paper_size, save_path, installed_renderer());
}

namespace macos_impl {

Outcome decode_result_word(const char* result) {
  if (result == nullptr) return common::err(std::string("null result string"));
  std::string text = common::utf8::lossy_utf8(result);
  if (text == "ok") return {};
  constexpr std::string_view error_prefix = "error: ";
  if (text.starts_with(error_prefix)) return common::err(text.substr(error_prefix.size()));
  return common::err(std::move(text));
}

void pdf_callback(void* context, const char* result) {
  std::unique_ptr<SenderBox> box(static_cast<SenderBox*>(context));
  Outcome outcome = decode_result_word(result);
  std::lock_guard<std::mutex> guard(box->channel->mutex);
  if (box->channel->outcome.has_value()) return;
  box->channel->outcome = std::move(outcome);
  box->channel->sent_cv.notify_all();
}

}  // namespace macos_impl

}  // namespace pdf_export
