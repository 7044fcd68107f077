// Per-file work of the verified copy shared between its own thread and helpers on the runtime's
// blocking pool, and the descriptor-relative opens that let those helpers reach a file below a
// folder without keeping every folder open.
//
// Kept apart from the copy because it is the one place in this subsystem where more than one
// thread works on one operation. The rules:
//   1. The calling thread takes items itself, so the work completes even when no helper ever gets a
//      pool thread: the copy already runs on that pool, and waiting for helpers that cannot start
//      would stall a full pool. A helper that starts late finds nothing left and ends at once.
//   2. `finish` (and the destructor) return only when no item is running any more, so nothing
//      written by an item can land after the caller moves on (for example to remove the staging).
//   3. Items share nothing mutable but what they are given; the first failure stops the claiming
//      of further items and is the answer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "files/vault_paths.hpp"

namespace common {
class Runtime;
}

namespace vault_capabilities {

using ItemWork = std::function<Outcome<void>(std::size_t item_idx)>;

class SharedItems {
 public:
  // Starts up to `helpers` helpers on `runtime` (none when it is null) working through the items
  // 0 .. count-1 with `work`, which must stay valid until `finish` returns.
  SharedItems(common::Runtime* runtime, std::size_t helpers, std::size_t count, ItemWork work);
  ~SharedItems();  // finish(), its answer dropped
  SharedItems(const SharedItems&) = delete;
  SharedItems& operator=(const SharedItems&) = delete;

  // Works through what is left on the calling thread, waits until no item runs, and answers the
  // first failure. A second call answers the same.
  Outcome<void> finish();

  // No item is claimed from now on; those running finish. For a caller that gives up early.
  void cancel();

  // Answers once item `item_idx` ran (or the first failure), taking unclaimed items in order on
  // this thread so that the wait never depends on a helper starting.
  Outcome<void> complete(std::size_t item_idx);

  // Helpers worth starting for `count` items on this machine.
  static std::size_t helpers_for(std::size_t count);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::vector<std::function<void(std::chrono::milliseconds)>> joins_;
  bool finished_ = false;
};

// openat2(2) below `root_fd` with every component of `relative` refused when it is a link or leads
// out of the folder: what a walk with O_NOFOLLOW at every level gives, in one call. Answers the
// descriptor, or -1 with errno set.
int open_beneath(int root_fd, const std::filesystem::path& relative, int flags, mode_t mode = 0);

// True where the kernel offers openat2 with those rules (Linux 5.6 on); probed once.
bool can_open_beneath();

}  // namespace vault_capabilities
