#include "shell/window/gtk_clipboard.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace shell {
namespace {

// One write's outcome. The posted task holds the only Settle; when the task is dropped unrun
// (loop ended) its destructor settles with failure, so the waiter never waits in vain.
struct Outcome {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<bool> written;  // guarded by mutex
};

struct Settle {
  explicit Settle(std::shared_ptr<Outcome> outcome) : outcome_(std::move(outcome)) {}
  ~Settle() { set(false); }
  Settle(const Settle&) = delete;
  Settle& operator=(const Settle&) = delete;
  void set(bool written) {
    std::lock_guard<std::mutex> lock(outcome_->mutex);
    if (outcome_->written) return;
    outcome_->written = written;
    outcome_->cv.notify_all();
  }

 private:
  std::shared_ptr<Outcome> outcome_;
};

}  // namespace

common::Result<void, std::string> GtkTextClipboard::write_text(std::string_view text) {
  auto outcome = std::make_shared<Outcome>();
  auto settle = std::make_shared<Settle>(outcome);
  main_thread_.post([settle, text = std::string(text)]() {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_clear(clipboard);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    settle->set(true);
  });
  settle.reset();
  std::unique_lock<std::mutex> lock(outcome->mutex);
  outcome->cv.wait_for(lock, wait_limit, [&] { return outcome->written.has_value(); });
  if (outcome->written.value_or(false)) return {};
  return common::err(std::string("clipboard is not available"));
}

}  // namespace shell
