// The cancellation registry of cancellable requests.
//
// Active request ids each own a shared cancel flag. A cancel that arrives before its request has
// registered is remembered in a bounded queue (at most 256 ids, oldest dropped first), so a
// request that registers afterwards starts already cancelled: the UI may send the cancel first
// when the user is quicker than the request.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.hpp"

namespace common {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class CancellationRegistry {
 public:
  static constexpr std::size_t max_early_cancels = 256;

  enum class RegisterError { duplicate_active_id };

  // Registers an active id. Its flag starts set when the id was cancelled early (the early
  // record is consumed). Fails when the id is already active.
  [[nodiscard]] Result<CancelFlag, RegisterError> register_request(const std::string& id);

  // Removes an active id (no-op when absent). The flag stays valid for holders.
  void unregister(std::string_view id);

  enum class CancelOutcome { cancelled_active, queued_early };
  // Sets the flag of an active id, or remembers the id as cancelled early.
  CancelOutcome cancel(const std::string& id);

  bool is_active(std::string_view id) const;
  std::size_t early_cancel_count() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, CancelFlag> active_;  // guarded by mutex_
  std::deque<std::string> early_;                       // guarded by mutex_, oldest first
};

}  // namespace common
