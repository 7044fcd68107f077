/*
 * Moves work onto the default main context: a task posted while no idle source is pending arms
 * one, and run_queue takes the whole queue in one swap, then runs it with the mutex released, so a
 * task may itself call post without deadlock.
 */
#include "shell/window/gtk_main_thread.hpp"

#include <utility>

namespace shell {

GtkMainThread::~GtkMainThread() { close(); }

void GtkMainThread::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!closed_) {
      queue_.push_back(std::move(task));
      if (source_ == nullptr) {
        source_ = g_idle_source_new();
        g_source_set_priority(source_, G_PRIORITY_DEFAULT);
        g_source_set_callback(source_, &GtkMainThread::run_queue, this, nullptr);
        g_source_attach(source_, nullptr);
      }
      return;
    }
  }
  // The refused task dies here, outside the lock: destroying its captures may run code that posts
  // again.
  task = nullptr;
}

gboolean GtkMainThread::run_queue(gpointer self_ptr) {
  auto* self = static_cast<GtkMainThread*>(self_ptr);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    batch.swap(self->queue_);
    g_source_unref(self->source_);
    self->source_ = nullptr;
  }
  // Tasks posted while the batch runs go to a new idle, after this batch: posting order holds.
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

void GtkMainThread::close() {
  // Declared outside the locked scope, so the tasks are destroyed after the mutex is released.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
    if (source_ != nullptr) {
      g_source_destroy(source_);
      g_source_unref(source_);
      source_ = nullptr;
    }
  }
}

}  // namespace shell
