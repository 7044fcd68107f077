// A mutex that remembers a holder that failed.
//
// When a holder leaves its critical section by exception, the data it guarded may be half
// changed; the mutex is then marked poisoned. A store that can carry on with what it finds takes
// the lock with `lock_recovering`, which prints the component's "[Tag] Recovering from poisoned
// mutex" line once and clears the mark; a caller that must refuse instead (a write lock whose
// users answer "... lock is unavailable.") uses `lock`, which fails while the mark is set.
#pragma once

#include <mutex>
#include <string_view>

#include "common/result.hpp"

namespace common {

struct Poisoned {};

class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard();

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* owner);
    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  // Fails with Poisoned while a failed holder's mark is set (the lock is not held then).
  [[nodiscard]] Result<Guard, Poisoned> lock();
  // Always succeeds; when poisoned, writes "[<tag>] Recovering from poisoned mutex" to standard
  // error, followed by a space and `where` when that is not empty, and clears the mark. `tag` is
  // the component name without brackets.
  Guard lock_recovering(std::string_view tag, std::string_view where = {});
  // Always succeeds, prints nothing and keeps the mark: for stores whose commands carry on with
  // what they find while the command that replaces the store reports the recovery.
  Guard lock_ignoring_poison();
  bool is_poisoned() const;
  // Tests only: marks the mutex as if a holder had failed.
  void poison_for_test();

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace common
