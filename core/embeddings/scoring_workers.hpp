// The threads that score a search's blocks beside the searching thread: made once for the
// process, on the first search large enough to want them, and kept asleep between searches.
// Starting seven threads for every search and joining them after cost a tenth of a search of
// 100,000 vectors, most of it waiting for the last thread to be scheduled.
//
// Rules:
//   1. `run` calls `work` on the calling thread and on up to `helpers` kept threads, and returns
//      only when every one of those calls has returned. `work` claims its share itself (from a
//      counter of its own) and returns when nothing is left, so the calling thread alone can do
//      all of it: a helper that has not woken by the time the caller's call returns is not
//      waited for and does not join that run.
//   2. One run at a time; a search that arrives while another runs waits for the workers.
//   3. The workers are never stopped: they sleep while there is no run, and end with the process.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace embedding_local {

class ScoringWorkers {
 public:
  // The process's workers.
  static ScoringWorkers& shared();

  ScoringWorkers(const ScoringWorkers&) = delete;
  ScoringWorkers& operator=(const ScoringWorkers&) = delete;

  void run(std::size_t helpers, const std::function<void()>& work);

 private:
  ScoringWorkers() = default;
  ~ScoringWorkers() = delete;  // rule 3

  void serve();

  std::mutex run_mutex_;  // held for a whole run (rule 2); taken before mutex_
  std::mutex mutex_;
  std::condition_variable wake_;                 // a run wants helpers
  std::condition_variable idle_;                 // the last helper of a run returned
  std::vector<std::thread> threads_;             // guarded by run_mutex_
  const std::function<void()>* work_ = nullptr;  // guarded by mutex_; the current run's
  std::size_t wanted_ = 0;                       // guarded by mutex_; helpers the run may still take
  std::size_t busy_ = 0;                         // guarded by mutex_; helpers inside `work`
};

}  // namespace embedding_local
