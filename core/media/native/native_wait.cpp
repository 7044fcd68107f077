// The bounded wait and the helper thread that runs each framework call.
//
// States of `facet_wait_for_native_terminal` (time is counted in slices, 10 ms each):
//
//   waiting --signal--> done: 1, or -2 when the callback (asked once more) says cancelled
//      |  callback says cancelled, or counted time reached the time-out
//      v  (the callback is asked once more to record which; cancel_block runs once)
//   grace --signal--> -2 when the trigger was a cancel, -3 when it was the time-out
//      |  grace used up
//      v
//   timed out: -3
//
// Without a callback the wait enters the grace period after its first slice.
//
// A helper thread is detached on purpose: a framework that ignores its stop request must not hold
// the blocking-pool thread past the grace period. It only touches its shared job, which it keeps
// alive itself, so abandoning it costs memory until it returns, never a wrong answer.
#include "media/native/native_internal.hpp"

#include <vips/vips.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace facet_native {
namespace {

constexpr int64_t slice_ms = 10;

struct CountingSemaphore {
  facet_native_semaphore base;  // first member: the C view of this object
  std::atomic<int> references{1};
  std::mutex mutex;
  std::condition_variable signalled;
  int count = 0;  // guarded by mutex
};

CountingSemaphore* counting(facet_native_semaphore* self) { return reinterpret_cast<CountingSemaphore*>(self); }

int counting_wait_slice(facet_native_semaphore* self) {
  auto* semaphore = counting(self);
  std::unique_lock<std::mutex> lock(semaphore->mutex);
  if (!semaphore->signalled.wait_for(lock, std::chrono::milliseconds(slice_ms),
                                     [&] { return semaphore->count > 0; })) {
    return 0;
  }
  --semaphore->count;
  return 1;
}

void counting_retain(facet_native_semaphore* self) {
  counting(self)->references.fetch_add(1, std::memory_order_relaxed);
}

void counting_release(facet_native_semaphore* self) {
  auto* semaphore = counting(self);
  if (semaphore->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete semaphore;
}

const facet_native_semaphore_ops counting_ops = {&counting_wait_slice, &counting_retain, &counting_release};

// Drops a reference when the wait returns, on every path.
class SemaphoreHold {
 public:
  explicit SemaphoreHold(facet_native_semaphore* semaphore) : semaphore_(semaphore) {
    semaphore_->ops->retain(semaphore_);
  }
  ~SemaphoreHold() { semaphore_->ops->release(semaphore_); }
  SemaphoreHold(const SemaphoreHold&) = delete;
  SemaphoreHold& operator=(const SemaphoreHold&) = delete;

 private:
  facet_native_semaphore* semaphore_;
};

class CancelBlockHold {
 public:
  explicit CancelBlockHold(facet_native_cancel_block* block) : block_(block) { block_->ops->retain(block_); }
  ~CancelBlockHold() { block_->ops->release(block_); }
  CancelBlockHold(const CancelBlockHold&) = delete;
  CancelBlockHold& operator=(const CancelBlockHold&) = delete;

 private:
  facet_native_cancel_block* block_;
};

// Waits out the grace period; a signal in it answers `on_signal`.
int32_t wait_grace(facet_native_semaphore* semaphore, int64_t grace_ms, int32_t on_signal) {
  for (int64_t used = 0; used < grace_ms; used += slice_ms) {
    if (semaphore->ops->wait_slice(semaphore) != 0) return on_signal;
  }
  return FACET_NATIVE_TIMED_OUT;
}

// The job a helper thread shares with the waiting thread.
struct NativeJob {
  NativeJob() : semaphore(facet_native_semaphore_create()) {}
  ~NativeJob() { semaphore->ops->release(semaphore); }
  NativeJob(const NativeJob&) = delete;
  NativeJob& operator=(const NativeJob&) = delete;

  facet_native_semaphore* semaphore;
  StopControl stop;
  // Written by the helper before it signals; read by the waiter only after the signal.
  NativeOutcome outcome;
};

// The cancel block of a helper job: it asks the helper to stop and keeps the job alive.
struct StopBlock {
  facet_native_cancel_block base;  // first member: the C view of this object
  std::atomic<int> references{1};
  std::shared_ptr<NativeJob> job;
};

StopBlock* stop_block(facet_native_cancel_block* self) { return reinterpret_cast<StopBlock*>(self); }

void stop_block_invoke(facet_native_cancel_block* self) { stop_block(self)->job->stop.request_stop(); }

void stop_block_retain(facet_native_cancel_block* self) {
  stop_block(self)->references.fetch_add(1, std::memory_order_relaxed);
}

void stop_block_release(facet_native_cancel_block* self) {
  auto* block = stop_block(self);
  if (block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
}

const facet_native_cancel_block_ops stop_block_ops = {&stop_block_invoke, &stop_block_retain, &stop_block_release};

}  // namespace

void StopControl::request_stop() {
  stop_.store(true, std::memory_order_release);
  std::lock_guard<std::mutex> lock(mutex_);
  if (image_in_flight_ != nullptr) vips_image_set_kill(image_in_flight_, TRUE);
}

void StopControl::set_image_in_flight(VipsImage* image) {
  std::lock_guard<std::mutex> lock(mutex_);
  image_in_flight_ = image;
  // A stop that came before the image existed must still reach its evaluation.
  if (image != nullptr && stop_.load(std::memory_order_acquire)) vips_image_set_kill(image, TRUE);
}

int32_t run_bounded(NativeWork work, WaitLimits limits, facet_native_cancelled_fn cancelled, void* context,
                    NativeOutcome& outcome) {
  auto job = std::make_shared<NativeJob>();
  try {
    std::thread([job, work = std::move(work)]() mutable {
      NativeOutcome result;
      try {
        result = work(job->stop);
      } catch (...) {
        result = NativeOutcome{};  // an allocation failure inside a framework call is a failure
      }
      job->outcome = std::move(result);
      facet_native_semaphore_signal(job->semaphore);
    }).detach();
  } catch (const std::system_error&) {
    return FACET_NATIVE_FAILED;  // no thread could be started
  }

  auto* block = new StopBlock{{&stop_block_ops}, {1}, job};
  const int32_t status = facet_wait_for_native_terminal(job->semaphore, limits.timeout_ms, limits.grace_ms,
                                                        cancelled, context, &block->base);
  block->base.ops->release(&block->base);
  if (status == FACET_NATIVE_DONE) outcome = std::move(job->outcome);
  return status;
}

}  // namespace facet_native

extern "C" {

facet_native_semaphore* facet_native_semaphore_create(void) {
  auto* semaphore = new facet_native::CountingSemaphore();
  semaphore->base.ops = &facet_native::counting_ops;
  return &semaphore->base;
}

void facet_native_semaphore_signal(facet_native_semaphore* semaphore) {
  auto* counting = facet_native::counting(semaphore);
  {
    std::lock_guard<std::mutex> lock(counting->mutex);
    ++counting->count;
  }
  counting->signalled.notify_one();
}

int32_t facet_wait_for_native_terminal(facet_native_semaphore* semaphore, int64_t timeout_ms, int64_t grace_ms,
                                       facet_native_cancelled_fn cancelled, void* context,
                                       facet_native_cancel_block* cancel_block) {
  using facet_native::asks_cancel;
  using facet_native::slice_ms;
  using facet_native::wait_grace;
  if (semaphore == nullptr || cancel_block == nullptr) return FACET_NATIVE_FAILED;
  facet_native::SemaphoreHold semaphore_hold(semaphore);
  facet_native::CancelBlockHold block_hold(cancel_block);

  if (semaphore->ops->wait_slice(semaphore) != 0) {
    return asks_cancel(cancelled, context) ? FACET_NATIVE_CANCELLED : FACET_NATIVE_DONE;
  }
  if (cancelled == nullptr) {
    cancel_block->ops->invoke(cancel_block);
    return wait_grace(semaphore, grace_ms, FACET_NATIVE_CANCELLED);
  }
  int64_t counted_ms = slice_ms;
  for (;;) {
    if (cancelled(context) != 0 || counted_ms >= timeout_ms) {
      const bool by_cancel = cancelled(context) != 0;
      cancel_block->ops->invoke(cancel_block);
      return wait_grace(semaphore, grace_ms, by_cancel ? FACET_NATIVE_CANCELLED : FACET_NATIVE_TIMED_OUT);
    }
    if (semaphore->ops->wait_slice(semaphore) != 0) {
      return asks_cancel(cancelled, context) ? FACET_NATIVE_CANCELLED : FACET_NATIVE_DONE;
    }
    counted_ms += slice_ms;
  }
}

}  // extern "C"
