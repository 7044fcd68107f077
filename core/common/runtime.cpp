// The task and blocking pools behind Runtime.
//
// States: accepting -> shutting down -> joined. `shutdown` performs both transitions: it clears
// `accepting` (after which spawn and post_blocking refuse), waits for every spawned task, then
// joins the task pool before the blocking pool, because a task may still be waiting on a
// blocking job. Queued work is run, not dropped: a dropped job would leave its waiter without an
// answer. No thread is ever detached; both pools' threads end in join.
#include "common/runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <cstdio>
#include <string>

namespace common {

struct Runtime::Impl {
  explicit Impl(const RuntimeOptions& options)
      : tasks(std::max<std::size_t>(options.task_threads, 1)),
        blocking(std::max<std::size_t>(options.blocking_threads, 1)) {}

  asio::thread_pool tasks;
  asio::thread_pool blocking;

  std::mutex shutdown_mutex;  // serialises shutdown callers; taken before mutex
  std::mutex mutex;           // taken after shutdown_mutex
  std::condition_variable tasks_done;
  bool accepting = true;              // guarded by mutex
  std::size_t outstanding_tasks = 0;  // guarded by mutex; spawned and not yet finished
  bool joined = false;                // guarded by shutdown_mutex
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {}

Runtime::~Runtime() { shutdown(); }

bool Runtime::spawn(std::function<void()> task) {
  Impl& impl = *impl_;
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    if (!impl.accepting) return false;
    ++impl.outstanding_tasks;
  }
  asio::post(impl.tasks, [&impl, task = std::move(task)]() mutable {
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
  asio::post(impl.blocking, std::move(job));
  return true;
}

void Runtime::shutdown() {
  Impl& impl = *impl_;
  QV_ASSERT(!impl.tasks.get_executor().running_in_this_thread() &&
                !impl.blocking.get_executor().running_in_this_thread(),
            "a pool thread cannot join its own pool");
  std::lock_guard<std::mutex> shutdown_lock(impl.shutdown_mutex);
  if (impl.joined) return;
  {
    std::unique_lock<std::mutex> lock(impl.mutex);
    impl.accepting = false;
    impl.tasks_done.wait(lock, [&impl] { return impl.outstanding_tasks == 0; });
  }
  impl.tasks.join();
  impl.blocking.join();
  impl.joined = true;
}

}  // namespace common
