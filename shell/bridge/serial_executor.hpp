// The one worker thread on which the shell runs every dispatch call.
//
// Synchronous commands run to completion one at a time in call order (the pages rely on it),
// but never on the main thread, so a long command does not stop the windows from painting.
// Jobs run in FIFO order of `post`; the worker is owned here and joined by `shutdown`.
//
// States: running (post queues, the worker takes jobs in order) -> stopped (`shutdown`: post
// refuses, queued jobs that have not started are dropped, the running one finishes and the
// worker is joined). A job must not throw: the dispatcher answers every failure itself.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace shell {

class SerialExecutor {
 public:
  SerialExecutor();
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  // False, with the job destroyed, once `shutdown` has begun.
  bool post(std::function<void()> job);
  // Idempotent. Must not be called from a job (the worker cannot join itself).
  void shutdown();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::thread worker_;                       // started last, so it sees every field built
};

}  // namespace shell
