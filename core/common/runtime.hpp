// The asynchronous runtime of the core: a task pool for asynchronous commands and a blocking pool
// for file, hashing, database, network and native work, on standalone Asio thread pools.
//
// Every job is owned: `spawn` tasks are tracked until they finish and `shutdown` joins them, and
// blocking jobs are awaited through a handle (with or without a time-out) or a JoinSet. A job
// that throws is caught on its pool thread and reported as JobErrorKind::failed with the
// exception's text; nothing escapes a pool thread. A waiter that times out stops waiting, but the
// job runs to its end on the pool (threads cannot be killed), so jobs must own what they touch.
// Nothing here runs periodically.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace common {

enum class JobErrorKind {
  failed,     // the job threw; message holds its text
  timed_out,  // the waiter's time-out passed first
  shut_down,  // the runtime no longer accepts jobs
};

struct JobError {
  JobErrorKind kind = JobErrorKind::failed;
  std::string message;
};

namespace detail {
template <typename T>
struct JobState {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;              // guarded by mutex
  std::optional<T> value;         // guarded by mutex
  std::optional<JobError> error;  // guarded by mutex
};
template <>
struct JobState<void> {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool has_value = false;
  std::optional<JobError> error;
};
}  // namespace detail

// The waiting side of one blocking job.
template <typename T>
class JobHandle {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  explicit JobHandle(std::shared_ptr<detail::JobState<T>> state) : state_(std::move(state)) {}

  // Waits for the job. A time-out of none waits without bound.
  [[nodiscard]] Result<Value, JobError> wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

 private:
  std::shared_ptr<detail::JobState<T>> state_;
};

struct RuntimeOptions {
  std::size_t task_threads = 8;
  std::size_t blocking_threads = 32;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();  // shutdown()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs a task on the task pool. Returns false (and drops the task) after shutdown.
  bool spawn(std::function<void()> task);

  // Runs a job on the blocking pool; the handle waits for its value.
  template <typename F>
  auto spawn_blocking(F&& job) -> JobHandle<std::invoke_result_t<std::decay_t<F>>>;

  // spawn_blocking followed by wait. Under a CallerRuns on this thread, a wait without a
  // time-out runs the job here instead, since the thread would only sit waiting for it.
  template <typename F>
  auto run_blocking(F&& job, std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    if (!timeout && caller_runs()) return run_here(std::forward<F>(job));
    return spawn_blocking(std::forward<F>(job)).wait(timeout);
  }

  // While one lives on a thread, run_blocking without a time-out on that thread runs its job on
  // it: a caller that lends its own thread to one command (the command tool answering the call
  // it waits for) then starts no pool. Jobs answer as on the pool, a throw included, and
  // shutdown waits for them as for tasks. Scopes nest; each restores what it found.
  class CallerRuns {
   public:
    CallerRuns();
    ~CallerRuns();
    CallerRuns(const CallerRuns&) = delete;
    CallerRuns& operator=(const CallerRuns&) = delete;

   private:
    bool previous_;
  };

  // Stops accepting work and joins both pools (running jobs finish first).
  void shutdown();

  // True once `shutdown` has begun: a long job that only serves a later run (a cache it writes)
  // asks this between its steps and gives up, so that shutdown does not wait for it.
  bool stopping() const;

 private:
  bool post_blocking(std::function<void()> job);
  static bool caller_runs();
  template <typename F>
  auto run_here(F&& job) -> Result<typename JobHandle<std::invoke_result_t<std::decay_t<F>>>::Value, JobError>;
  // Counts a job about to run on its caller as outstanding work; false after shutdown began.
  bool enter_here();
  void leave_here();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A set of blocking jobs awaited together.
template <typename T>
class JoinSet {
 public:
  explicit JoinSet(Runtime& runtime) : runtime_(runtime) {}
  template <typename F>
  void spawn(F&& job) {
    handles_.push_back(runtime_.spawn_blocking(std::forward<F>(job)));
  }
  std::size_t size() const { return handles_.size(); }
  // Waits for every job in spawn order; the time-out bounds the whole wait, and jobs still
  // running when it passes answer JobErrorKind::timed_out.
  std::vector<Result<typename JobHandle<T>::Value, JobError>> join_all(
      std::optional<std::chrono::milliseconds> timeout = std::nullopt);

 private:
  Runtime& runtime_;
  std::vector<JobHandle<T>> handles_;
};

}  // namespace common

#include "common/runtime_inl.hpp"
