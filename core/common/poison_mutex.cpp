// Poison marking for a std::mutex.
//
// A guard compares std::uncaught_exceptions() at its destruction with the count when it was
// taken, not with zero: a lock taken inside a destructor that runs during unwinding, and left
// normally, saw no failure of its own and must not poison.
//
// is_poisoned takes the lock, so a thread must not call it while holding a Guard of the same
// mutex (std::mutex is not recursive).
#include "common/poison_mutex.hpp"

#include <cstdio>
#include <exception>
#include <string>

namespace common {

PoisonMutex::Guard::Guard(PoisonMutex* owner)
    : owner_(owner), lock_(owner->mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

PoisonMutex::Guard::Guard(Guard&& other) noexcept
    : owner_(other.owner_), lock_(std::move(other.lock_)), exceptions_at_entry_(other.exceptions_at_entry_) {}

PoisonMutex::Guard::~Guard() {
  // A moved-from guard owns no lock and must neither poison nor touch the owner's state.
  if (!lock_.owns_lock()) return;
  if (std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
}

Result<PoisonMutex::Guard, Poisoned> PoisonMutex::lock() {
  Guard guard(this);
  if (poisoned_) return err(Poisoned{});  // the guard releases on return
  return guard;
}

PoisonMutex::Guard PoisonMutex::lock_recovering(std::string_view tag, std::string_view where) {
  Guard guard(this);
  if (poisoned_) {
    poisoned_ = false;
    // Printed under the lock: a second recovering thread must find the mark already cleared, or
    // the line would appear once per waiter instead of once per failure. One fputs so the line
    // cannot interleave with another thread's output.
    std::string line = "[" + std::string(tag) + "] Recovering from poisoned mutex";
    if (!where.empty()) line.append(" ").append(where);
    line.append("\n");
    std::fputs(line.c_str(), stderr);
  }
  return guard;
}

PoisonMutex::Guard PoisonMutex::lock_ignoring_poison() { return Guard(this); }

bool PoisonMutex::is_poisoned() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return poisoned_;
}

void PoisonMutex::poison_for_test() {
  std::lock_guard<std::mutex> lock(mutex_);
  poisoned_ = true;
}

}  // namespace common
