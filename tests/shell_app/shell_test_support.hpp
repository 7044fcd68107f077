// Helpers of the shell's tests: a main thread the test drives itself, and a shell service that
// records how it was called.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "shell/bridge/main_thread.hpp"
#include "shell/services/shell_service.hpp"

namespace shell_test {

// Tasks wait until the test runs them on its own thread, which plays the main thread.
class ManualMainThread final : public shell::MainThread {
 public:
  void post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
    arrived_.notify_all();
  }

  // Runs every queued task, and those they queue, until none is left.
  void run_pending() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  // Runs tasks as they arrive until `done` holds. The limit only guards against a hang; false
  // when it passed first.
  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!arrived_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return done();
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
};

struct RecordedCall {
  std::string op;
  std::string window_label;
  common::json::Value args;
  std::thread::id thread;
};

// Answers {"service": name, "op": op} and records each call.
class RecordingService final : public shell_services::ShellService {
 public:
  RecordingService(std::string name, bool main_thread) : name_(std::move(name)), main_thread_(main_thread) {}

  std::string_view name() const override { return name_; }
  bool needs_main_thread() const override { return main_thread_; }
  void call(std::string_view op, const common::json::Value& args, const shell_services::CallContext& context,
            shell_services::ReplyFn done) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back({std::string(op), context.window_label, args, std::this_thread::get_id()});
    }
    common::json::Value answer = common::json::Value::object();
    answer["service"] = name_;
    answer["op"] = std::string(op);
    done(answer);
  }

  std::vector<RecordedCall> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::string name_;
  bool main_thread_;
  mutable std::mutex mutex_;
  std::vector<RecordedCall> calls_;  // guarded by mutex_
};

}  // namespace shell_test
