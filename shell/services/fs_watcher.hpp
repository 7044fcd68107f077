// Recursive file watching for the file service's `watch` operation, on one inotify descriptor.
//
// It stands apart from fs_service because it owns a thread and a state machine of kernel
// watches, while the file operations are stateless calls.
//
// One thread per watcher (one watcher per file service, so one per process) owns the inotify
// descriptor; it starts with the first watch and ends when the watcher is destroyed, woken by
// an eventfd. Invariants:
//   1. A kernel watch exists for every folder some page watch needs: a watched folder, every
//      folder below a recursively watched one that the scope admits (symbolic links are not
//      followed), and the folder holding a watched file (so a file replaced by rename, as a
//      durable write does, stays watched). Watches nobody needs are removed on `remove`.
//   2. Folders that appear below a recursive watch (created or moved in) are watched as they
//      appear, and what they already hold when the kernel watch is placed is reported as
//      created. A folder moved within the watch keeps its kernel watches under its new name.
//   3. An event reaches a page watch only for paths that watch covers and the scope admits;
//      paths that are not UTF-8 are dropped (the page could not name them).
//   4. A kernel queue overflow becomes one "rescan" event per page watch, with its roots as
//      paths, after recursive watches have been walked again for folders missed meanwhile.
//   5. Events read in one batch are coalesced per page watch and kind ("rename" excepted: each
//      move is its own event, with [from, to] when both ends are known).
//   6. No event is sent while the lock is held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "command/platform.hpp"
#include "common/poison_mutex.hpp"
#include "common/result.hpp"
#include "platform/fs_scope.hpp"

namespace shell_services {

class FsWatcher {
 public:
  // `scope` must outlive the watcher.
  explicit FsWatcher(const platform::FsScope& scope);
  ~FsWatcher();
  FsWatcher(const FsWatcher&) = delete;
  FsWatcher& operator=(const FsWatcher&) = delete;

  // Watches normalised absolute paths the caller has checked against the scope; each must
  // exist. Events go to `sink` as "fs:watch" {watchId, kind, paths}, from the watcher's
  // thread; the sink must outlive the watcher and must not wait for the thread that destroys
  // it (the destructor joins the watcher's thread). Error: "<path>: <reason>" for the first root that cannot be watched (nothing is
  // watched then).
  [[nodiscard]] common::Result<std::uint64_t, std::string> add(const std::vector<std::filesystem::path>& roots,
                                                               bool recursive, command::EventSink* sink);
  // False when no watch has this id.
  bool remove(std::uint64_t watch_id);

  // The number of folders with a kernel watch (for tests of invariant 1).
  std::size_t kernel_watch_count() const;

 private:
  struct Root {
    std::string path;
    bool is_dir = false;
  };
  struct Watch {
    std::uint64_t id = 0;
    std::vector<Root> roots;
    bool recursive = false;
    command::EventSink* sink = nullptr;
  };
  struct RawEvent;
  class Outbox;
  using Guard = common::PoisonMutex::Guard;

  void run();
  common::Result<void, std::string> start_locked(const Guard& guard);
  common::Result<int, int> watch_folder_locked(const Guard& guard, const std::string& path, bool follow);
  void watch_tree_locked(const Guard& guard, const std::string& top, bool follow_top,
                         std::vector<std::string>* found);
  void unwatch_tree_locked(const Guard& guard, const std::string& top);
  void rename_tree_locked(const Guard& guard, const std::string& from, const std::string& to);
  void prune_locked(const Guard& guard);
  bool wants_descent_locked(const Guard& guard, const std::string& path) const;
  bool covers(const Watch& watch, const std::string& path) const;
  void handle_batch_locked(const Guard& guard, const std::vector<RawEvent>& events, Outbox& out);
  void deliver_locked(const Guard& guard, Outbox& out, int kind, std::vector<std::string> paths);

  const platform::FsScope& scope_;
  // Lock order: mutex_ before FsScope::mutex_ (coverage asks the scope).
  mutable common::PoisonMutex mutex_;
  int inotify_fd_ = -1;                           // guarded by mutex_; -1 until the first watch
  int stop_fd_ = -1;                              // guarded by mutex_; eventfd that wakes the thread to end
  std::thread thread_;                            // started with the descriptors, joined by the destructor
  std::uint64_t next_id_ = 1;                     // guarded by mutex_
  std::map<std::uint64_t, Watch> watches_;        // guarded by mutex_
  std::unordered_map<int, std::string> folders_;  // guarded by mutex_; kernel watch -> folder
  std::map<std::string, int> by_path_;            // guarded by mutex_; folder -> kernel watch
};

}  // namespace shell_services
