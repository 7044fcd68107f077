#include "embeddings/scoring_workers.hpp"

#include <system_error>

namespace embedding_local {

ScoringWorkers& ScoringWorkers::shared() {
  // Never destroyed (rule 3): a worker may still be asleep on its condition when the process
  // exits, and joining threads from a static destructor would hang an exit that a worker's
  // caller started.
  static ScoringWorkers* const workers = new ScoringWorkers();
  return *workers;
}

void ScoringWorkers::serve() {
  std::unique_lock<std::mutex> guard(mutex_);
  for (;;) {
    wake_.wait(guard, [&] { return wanted_ > 0; });
    --wanted_;
    ++busy_;
    const std::function<void()>* work = work_;
    guard.unlock();
    (*work)();
    guard.lock();
    if (--busy_ == 0) idle_.notify_all();
  }
}

void ScoringWorkers::run(std::size_t helpers, const std::function<void()>& work) {
  std::lock_guard<std::mutex> one_run(run_mutex_);
  try {
    while (threads_.size() < helpers) threads_.emplace_back([this] { serve(); });
  } catch (const std::system_error&) {
    // No more threads to be had: the ones there are, and this one, share the work.
  }
  if (helpers > threads_.size()) helpers = threads_.size();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    work_ = &work;
    wanted_ = helpers;
  }
  for (std::size_t helper_idx = 0; helper_idx < helpers; ++helper_idx) wake_.notify_one();
  work();
  std::unique_lock<std::mutex> guard(mutex_);
  wanted_ = 0;  // rule 1: the work is claimed, late sleepers stay asleep
  idle_.wait(guard, [&] { return busy_ == 0; });
  work_ = nullptr;
}

}  // namespace embedding_local
