// The task and blocking pools behind Runtime.
//
// States: accepting -> shutting down -> joined. `shutdown` performs both transitions: it clears
// `accepting` (after which spawn and post_blocking refuse), waits for every spawned task, then
// joins the task pool before the blocking pool, because a task may still be waiting on a
// blocking job. Queued work is run, not dropped: a dropped job would leave its waiter without an
// answer. No thread is ever detached; both pools' threads end in join.
//
// Each pool starts its threads with its first job, not with the runtime: a process that answers
// only synchronous commands (the command tool asked for `test_ping`) then never pays for forty
// threads it does not use. A pool once started lives until `shutdown`. A job run on its caller
// (under CallerRuns) counts as an outstanding task, so `shutdown` waits for it the same way.
#include "common/runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>

namespace common {
namespace {

thread_local bool caller_runs_here = false;

}  // namespace

struct Runtime::Impl {
  explicit Impl(const RuntimeOptions& options)
      : task_threads(std::max<std::size_t>(options.task_threads, 1)),
        blocking_threads(std::max<std::size_t>(options.blocking_threads, 1)) {}

  // The pool, started on first use.
  static asio::thread_pool& started_locked(const std::lock_guard<std::mutex>&,
                                           std::optional<asio::thread_pool>& pool, std::size_t threads) {
    if (!pool) pool.emplace(threads);
    return *pool;
  }

  const std::size_t task_threads;
  const std::size_t blocking_threads;
  // Engaged by the first job of each; never reset, so after `accepting` is cleared they can be
  // read without the lock.
  std::optional<asio::thread_pool> tasks;     // guarded by mutex
  std::optional<asio::thread_pool> blocking;  // guarded by mutex

  std::mutex shutdown_mutex;  // serialises shutdown callers; taken before mutex
  std::mutex mutex;           // taken after shutdown_mutex
  std::condition_variable tasks_done;
  bool accepting = true;              // guarded by mutex
  std::size_t outstanding_tasks = 0;  // guarded by mutex; spawned or run on a caller, not yet finished
  bool joined = false;                // guarded by shutdown_mutex
  std::atomic<bool> stopping{false};  // set as shutdown begins; read by jobs without a lock
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {}

Runtime::~Runtime() { shutdown(); }

bool Runtime::spawn(std::function<void()> task) {
  Impl& impl = *impl_;
  std::lock_guard<std::mutex> lock(impl.mutex);
  if (!impl.accepting) return false;
  ++impl.outstanding_tasks;
  asio::post(Impl::started_locked(lock, impl.tasks, impl.task_threads), [&impl, task = std::move(task)]() mutable {
    // A task has no waiter to report to, so its failure becomes one diagnostic line.
    try {
      task();
    } catch (const std::exception& e) {
      std::fputs(("[Runtime] task failed: " + std::string(e.what()) + "\n").c_str(), stderr);
    } catch (...) {
      std::fputs("[Runtime] task failed: unknown exception\n", stderr);
    }
    // Destroy what the task captured before shutdown may see the count reach zero.
    task = nullptr;
    std::lock_guard<std::mutex> lock(impl.mutex);
    if (--impl.outstanding_tasks == 0) impl.tasks_done.notify_all();
  });
  return true;
}

bool Runtime::post_blocking(std::function<void()> job) {
  Impl& impl = *impl_;
  // Posted under the lock: a job posted after shutdown had passed the check would reach a joined
  // pool, never run, and leave its waiter without an answer.
  std::lock_guard<std::mutex> lock(impl.mutex);
  if (!impl.accepting) return false;
  asio::post(Impl::started_locked(lock, impl.blocking, impl.blocking_threads), std::move(job));
  return true;
}

Runtime::CallerRuns::CallerRuns() : previous_(caller_runs_here) { caller_runs_here = true; }

Runtime::CallerRuns::~CallerRuns() { caller_runs_here = previous_; }

bool Runtime::caller_runs() { return caller_runs_here; }

bool Runtime::enter_here() {
  Impl& impl = *impl_;
  std::lock_guard<std::mutex> lock(impl.mutex);
  if (!impl.accepting) return false;
  ++impl.outstanding_tasks;
  return true;
}

void Runtime::leave_here() {
  Impl& impl = *impl_;
  std::lock_guard<std::mutex> lock(impl.mutex);
  if (--impl.outstanding_tasks == 0) impl.tasks_done.notify_all();
}

bool Runtime::stopping() const { return impl_->stopping.load(); }

void Runtime::shutdown() {
  Impl& impl = *impl_;
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    [[maybe_unused]] auto runs_here = [](std::optional<asio::thread_pool>& pool) {
      return pool && pool->get_executor().running_in_this_thread();
    };
    QV_ASSERT(!runs_here(impl.tasks) && !runs_here(impl.blocking), "a pool thread cannot join its own pool");
  }
  impl.stopping.store(true);
  std::lock_guard<std::mutex> shutdown_lock(impl.shutdown_mutex);
  if (impl.joined) return;
  {
    std::unique_lock<std::mutex> lock(impl.mutex);
    impl.accepting = false;
    impl.tasks_done.wait(lock, [&impl] { return impl.outstanding_tasks == 0; });
  }
  // No pool can start any more, so the optionals hold still.
  if (impl.tasks) impl.tasks->join();
  if (impl.blocking) impl.blocking->join();
  impl.joined = true;
}

}  // namespace common
