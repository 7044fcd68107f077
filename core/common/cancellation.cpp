// Active and early-cancelled request ids.
//
// Invariants, all under mutex_:
//   1. An id is never both active and in early_: register consumes its early record, and cancel
//      of an active id sets the flag instead of queueing.
//   2. early_ holds each id at most once and at most max_early_cancels ids; a repeated cancel
//      keeps the first record's place, so retries from the UI cannot push other ids out.
// Because both checks and changes happen under one lock, a cancel racing its own register always
// ends with the flag set, whichever wins.
#include "common/cancellation.hpp"

#include <algorithm>

namespace common {

Result<CancelFlag, CancellationRegistry::RegisterError> CancellationRegistry::register_request(
    const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (active_.count(id) != 0) return err(RegisterError::duplicate_active_id);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  if (auto early = std::find(early_.begin(), early_.end(), id); early != early_.end()) {
    early_.erase(early);
    flag->store(true);
  }
  active_.emplace(id, flag);
  return flag;
}

void CancellationRegistry::unregister(std::string_view id) {
  std::lock_guard<std::mutex> lock(mutex_);
  active_.erase(std::string(id));
}

CancellationRegistry::CancelOutcome CancellationRegistry::cancel(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto active = active_.find(id); active != active_.end()) {
    active->second->store(true);
    return CancelOutcome::cancelled_active;
  }
  if (std::find(early_.begin(), early_.end(), id) == early_.end()) {
    early_.push_back(id);
    if (early_.size() > max_early_cancels) early_.pop_front();
  }
  return CancelOutcome::queued_early;
}

bool CancellationRegistry::is_active(std::string_view id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_.count(std::string(id)) != 0;
}

std::size_t CancellationRegistry::early_cancel_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return early_.size();
}

}  // namespace common
