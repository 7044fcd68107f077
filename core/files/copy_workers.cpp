#include "files/copy_workers.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "common/runtime.hpp"
#include "common/unique_fd.hpp"

namespace vault_capabilities {

namespace {

// Helpers that started are waited for this long, all together, once the work is done (they only
// have to notice that nothing is left). One still queued on a busy pool is not waited for: it finds
// nothing to do when it starts, and owns the state it touches.
constexpr std::chrono::milliseconds helper_join_bound{5000};
constexpr std::size_t max_helpers = 7;
constexpr std::size_t items_per_helper = 16;
constexpr int beneath_attempts = 16;

using Joins = std::vector<std::function<void(std::chrono::milliseconds)>>;

// Once the owner has worked through what was left: stops the claiming, waits until no item runs
// and every started helper has ended (or the bound passed), then collects the helpers.
template <typename State>
void stop_and_collect(State& state, std::condition_variable& signal, Joins& joins) {
  std::unique_lock<std::mutex> guard(state.mutex);
  state.stopped = true;
  signal.notify_all();
  signal.wait(guard, [&] { return state.running == 0; });
  (void)signal.wait_for(guard, helper_join_bound, [&] { return state.helpers_ended == state.helpers_started; });
  guard.unlock();
  // Every started helper has ended (or the bound passed): these waits only collect them.
  for (auto& join : joins) join(std::chrono::milliseconds::zero());
}

template <typename State>
Outcome<void> first_failure(State& state) {
  std::lock_guard<std::mutex> guard(state.mutex);
  if (state.failure) return common::err(*state.failure);
  return {};
}

}  // namespace

struct SharedItems::State {
  std::size_t count = 0;
  ItemWork work;  // called only while the owner has not returned from `finish`
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;                      // guarded by mutex
  bool stopped = false;                         // guarded by mutex
  std::optional<VaultCapabilityError> failure;  // guarded by mutex
  std::vector<bool> finished;                   // guarded by mutex; per item, set once it ran well
  std::size_t helpers_started = 0;              // guarded by mutex
  std::size_t helpers_ended = 0;                // guarded by mutex

  void help() {
    {
      std::lock_guard<std::mutex> guard(mutex);
      ++helpers_started;
    }
    drain();
    std::lock_guard<std::mutex> guard(mutex);
    ++helpers_ended;
    idle.notify_all();
  }

  // Claims and runs the next item; false when none is left or one failed. `running` counts a
  // claimer before it claims, so `finish` never sees "nothing running" while an item is starting.
  bool run_one() {
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (stopped) return false;
      ++running;
    }
    const std::size_t item_idx = next.fetch_add(1);
    std::optional<Outcome<void>> done;
    if (item_idx < count) done = work(item_idx);
    std::lock_guard<std::mutex> guard(mutex);
    --running;
    if (!done) stopped = true;
    // A failed item is not "finished": whoever waits for it must hear its failure, not success.
    if (done && done->ok()) finished[item_idx] = true;
    if (done && !done->ok() && !failure) {
      failure = done->error();
      stopped = true;
    }
    idle.notify_all();
    return !stopped;
  }

  void drain() {
    while (run_one()) {
    }
  }
};

SharedItems::SharedItems(common::Runtime* runtime, std::size_t helpers, std::size_t count, ItemWork work)
    : state_(std::make_shared<State>()) {
  state_->count = count;
  state_->work = std::move(work);
  state_->finished.assign(count, false);
  if (runtime == nullptr) return;
  for (std::size_t helper_idx = 0; helper_idx < helpers; ++helper_idx) {
    auto handle = runtime->spawn_blocking([state = state_] { state->help(); });
    joins_.push_back([handle](std::chrono::milliseconds left) mutable { (void)handle.wait(left); });
  }
}

SharedItems::~SharedItems() { (void)finish(); }

Outcome<void> SharedItems::finish() {
  if (!finished_) {
    finished_ = true;
    state_->drain();
    stop_and_collect(*state_, state_->idle, joins_);
  }
  return first_failure(*state_);
}

void SharedItems::cancel() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->stopped = true;
}

Outcome<void> SharedItems::complete(std::size_t item_idx) {
  QV_ASSERT(item_idx < state_->count, "only an existing item can be waited for");
  for (;;) {
    std::unique_lock<std::mutex> guard(state_->mutex);
    if (state_->finished[item_idx]) return {};
    if (state_->failure) return common::err(*state_->failure);
    if (state_->next.load() > item_idx) {
      // Claimed: it is running and will finish, or fail.
      state_->idle.wait(guard, [&] { return state_->finished[item_idx] || state_->failure.has_value(); });
      continue;
    }
    // Unclaimed, and nothing is claimed any more.
    if (state_->stopped) return common::err(VaultCapabilityError::adapter("Vault copy worker stopped early."));
    guard.unlock();
    // Not claimed yet: this thread takes items in order until it is. A helper may claim the item
    // first and leave this take nothing; the item then still runs there, so the next turn waits.
    (void)state_->run_one();
  }
}

std::size_t SharedItems::helpers_for(std::size_t count) {
  const std::size_t cores = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
  return std::min({max_helpers, cores - 1, count / items_per_helper});
}

int open_beneath(int root_fd, const std::filesystem::path& relative, int flags, mode_t mode) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a rename elsewhere raced the lookup; a few tries settle it, and a folder renamed
  // over and over is refused like any other unavailable entry.
  long fd = -1;
  for (int attempt = 0; attempt < beneath_attempts; ++attempt) {
    fd = ::syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN) break;
  }
  return static_cast<int>(fd);
}

bool can_open_beneath() {
  static const bool available = [] {
    common::UniqueFd probe(open_beneath(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return probe.valid();
  }();
  return available;
}

}  // namespace vault_capabilities
