/*
 * Runs posted jobs one by one on a single worker thread. post and shutdown meet the worker through
 * the queue and the stop flag, both changed only under the mutex.
 */
#include "shell/bridge/serial_executor.hpp"

#include <utility>

namespace shell {

SerialExecutor::SerialExecutor() : worker_([this] { run(); }) {}

SerialExecutor::~SerialExecutor() { shutdown(); }

bool SerialExecutor::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(job));
      wake_.notify_one();
      return true;
    }
  }
  // Destroyed outside the lock: a job's captures may post again when they go.
  job = nullptr;
  return false;
}

void SerialExecutor::shutdown() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Swapped out so the jobs die after the lock is released; a capture that posts while being
    // destroyed would otherwise lock mutex_ twice.
    dropped.swap(queue_);
    wake_.notify_one();
  }
  dropped.clear();
  if (worker_.joinable()) worker_.join();
}

void SerialExecutor::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Tested before the queue is touched, since a stop wakes the worker with the queue empty.
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

}  // namespace shell
