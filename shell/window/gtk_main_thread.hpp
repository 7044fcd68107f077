// The GTK main loop as the shell's main thread.
//
// Posted tasks wait in one queue drained by a single idle source on the default main context,
// so they run in posting order and never inside `post` (even when posted from the main thread
// itself). `close`, called once the loop has ended, destroys the queue on the main thread and
// makes every later post a no-op on the posting thread.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>

#include "shell/bridge/main_thread.hpp"

namespace shell {

class GtkMainThread final : public MainThread {
 public:
  GtkMainThread() = default;
  ~GtkMainThread() override;
  GtkMainThread(const GtkMainThread&) = delete;
  GtkMainThread& operator=(const GtkMainThread&) = delete;

  void post(std::function<void()> task) override;
  // Main thread, after the loop has ended. Idempotent.
  void close();

 private:
  static gboolean run_queue(gpointer self);

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  GSource* source_ = nullptr;                // guarded by mutex_; the pending idle, if any
  bool closed_ = false;                      // guarded by mutex_
};

}  // namespace shell
