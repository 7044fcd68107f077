/*
 * Turns inotify events into "fs:watch" events for the watches that cover them. The first
 * successful start creates one background thread, which drains the kernel queue into a batch,
 * interprets it under the mutex and sends the result once the mutex is released. The maps from
 * kernel watch to folder path and back are shared between that thread and callers, so methods
 * ending in _locked take the guard as proof that the mutex is held. Kernel watches sit on folders
 * only and are shared by all page watches; filtering by watch happens at delivery.
 */
#include "shell/services/fs_watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include "shell/services/service_support.hpp"

namespace shell_services {
namespace {

constexpr std::string_view log_tag = "FsWatcher";

// IN_ONLYDIR makes the kernel refuse anything but a folder, which is why a file root is watched
// through its parent. IN_EXCL_UNLINK stops events for files that are already unlinked but still
// open.
constexpr std::uint32_t folder_mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                      IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                      IN_EXCL_UNLINK;

enum Kind : int { kind_create, kind_modify, kind_remove, kind_rename, kind_rescan };

const char* kind_word(int kind) {
  switch (kind) {
    case kind_create: return "create";
    case kind_modify: return "modify";
    case kind_remove: return "remove";
    case kind_rename: return "rename";
    default: return "rescan";
  }
}

// The special case keeps "/" plus "etc" from becoming "//etc"; paths are compared as text, so each
// needs a single spelling.
std::string child_path(const std::string& folder, std::string_view name) {
  if (folder == "/") return "/" + std::string(name);
  return folder + "/" + std::string(name);
}

// "/a/b" gives "/a", while "/a" and "/" both give "/".
std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return path.substr(0, slash);
}

// True when `path` lies strictly below `folder`.
bool is_below(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.size() > 1 && path[0] == '/';
  // With folder "/a", "/a/b" passes, "/ab" fails because its third character is not a slash, and
  // "/a/" fails the length test.
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

}  // namespace

// An owned copy of a kernel event, since the read buffer is reused. The cookie ties the two halves
// of a move together; the name is empty when the event concerns the watched folder itself.
struct FsWatcher::RawEvent {
  int wd = -1;
  std::uint32_t mask = 0;
  std::uint32_t cookie = 0;
  std::string name;
};

// Events of one batch, coalesced per (watch, kind) except renames, in first-seen order.
class FsWatcher::Outbox {
 public:
  struct Item {
    command::EventSink* sink = nullptr;
    std::uint64_t watch_id = 0;
    int kind = kind_modify;
    std::vector<std::string> paths;
    // A burst can hold tens of thousands of paths; a linear search per path would make one
    // batch quadratic.
    std::unordered_set<std::string> seen;
  };

  void add(const Watch& watch, int kind, std::vector<std::string> paths) {
    // Each rename stays its own item because its paths form an old and new pair; merging two
    // renames would lose which name became which.
    if (kind == kind_rename) {
      items_.push_back(Item{watch.sink, watch.id, kind, std::move(paths), {}});
      return;
    }
    auto key = std::make_pair(watch.id, kind);
    auto slot = open_.find(key);
    if (slot == open_.end()) {
      // Holds an index, not a pointer, because items_ may reallocate as it grows.
      slot = open_.emplace(key, items_.size()).first;
      items_.push_back(Item{watch.sink, watch.id, kind, {}, {}});
    }
    Item& item = items_[slot->second];
    for (auto& path : paths) {
      // The insert copies the path into seen before the move empties it, so the order of the two
      // matters.
      if (item.seen.insert(path).second) item.paths.push_back(std::move(path));
    }
  }

  // Sends everything; called without the watcher's lock.
  void send() {
    for (auto& item : items_) {
      common::json::Value payload = common::json::Value::object();
      payload["watchId"] = item.watch_id;
      payload["kind"] = kind_word(item.kind);
      payload["paths"] = std::move(item.paths);
      item.sink->emit_all("fs:watch", payload);
    }
    // Both are cleared together, as open_ holds indexes into items_ and the same Outbox serves the
    // next batch.
    items_.clear();
    open_.clear();
  }

 private:
  std::vector<Item> items_;
  std::map<std::pair<std::uint64_t, int>, std::size_t> open_;
};

FsWatcher::FsWatcher(const platform::FsScope& scope) : scope_(scope) {}

FsWatcher::~FsWatcher() {
  int stop_fd = -1;
  int inotify_fd = -1;
  {
    // The lock covers only the copying of the descriptors. Holding it during the join would
    // deadlock with a thread waiting to handle its batch.
    auto guard = mutex_.lock_recovering(log_tag);
    stop_fd = stop_fd_;
    inotify_fd = inotify_fd_;
  }
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    ssize_t written;
    // The thread polls without a timeout, so a wake-up lost to a signal would leave the join
    // waiting forever.
    do {
      written = ::write(stop_fd, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
    thread_.join();
  }
  // Closed only after the join, since the thread polls both descriptors. Closing the inotify
  // descriptor also drops its kernel watches.
  if (inotify_fd >= 0) ::close(inotify_fd);
  if (stop_fd >= 0) ::close(stop_fd);
}

// Does nothing once started. The members are set only after both descriptors exist, so a failure
// leaves the watcher unstarted and the next add() tries again.
common::Result<void, std::string> FsWatcher::start_locked(const Guard&) {
  if (inotify_fd_ >= 0) return {};
  int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return common::err("inotify unavailable: " + support::errno_text(errno));
  int stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop_fd < 0) {
    // Saved first, because close() may overwrite errno.
    int failure = errno;
    ::close(inotify_fd);
    return common::err("eventfd unavailable: " + support::errno_text(failure));
  }
  inotify_fd_ = inotify_fd;
  stop_fd_ = stop_fd;
  thread_ = std::thread([this] { run(); });
  return {};
}

// Returns the kernel watch number, or errno as the error. Adding a folder that is already watched
// gives back its existing number, so repeated walks over the same tree create no second watch.
common::Result<int, int> FsWatcher::watch_folder_locked(const Guard&, const std::string& path, bool follow) {
  std::uint32_t mask = folder_mask | (follow ? 0 : IN_DONT_FOLLOW);
  int wd = ::inotify_add_watch(inotify_fd_, path.c_str(), mask);
  if (wd < 0) return common::err(errno);
  // A folder reached under two names keeps the first: its events carry that name.
  if (folders_.emplace(wd, path).second) by_path_[path] = wd;
  return wd;
}

void FsWatcher::watch_tree_locked(const Guard& guard, const std::string& top, bool follow_top,
                                  std::vector<std::string>* found) {
  bool logged = false;
  auto log_failure = [&](const std::string& path, int failure) {
    // One line per walk: a full kernel table (ENOSPC) fails every folder after the first.
    if (logged) return;
    logged = true;
    std::fprintf(stderr, "[FsWatcher] cannot watch %s: %s\n", path.c_str(), support::errno_text(failure).c_str());
  };
  // An explicit stack keeps deep trees off the call stack. Only the top may be reached through a
  // symbolic link; folders found below it are pushed with follow off.
  std::vector<std::pair<std::string, bool>> pending = {{top, follow_top}};
  while (!pending.empty()) {
    auto [folder, follow] = std::move(pending.back());
    pending.pop_back();
    // Watch first, list second: an entry created in between shows up in the listing, as an event,
    // or both. The other order could miss it.
    auto wd = watch_folder_locked(guard, folder, follow);
    if (!wd.ok()) {
      log_failure(folder, wd.error());
      continue;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) continue;
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string path = child_path(folder, name);
      // Checked before the entry is reported or queued, so a folder outside the scope is not
      // descended into.
      if (!scope_.is_allowed(path)) continue;
      struct stat info {};
      // Skips entries that vanished since the listing. Without following links, a link to a folder
      // does not count as a folder, so a link cycle cannot make the walk endless.
      if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (found != nullptr) found->push_back(path);
      if (S_ISDIR(info.st_mode)) pending.emplace_back(std::move(path), false);
    }
    ::closedir(dir);
  }
}

void FsWatcher::unwatch_tree_locked(const Guard&, const std::string& top) {
  // Collected first and erased afterwards, because erasing inside the scan would invalidate its
  // iterator.
  std::vector<std::string> doomed;
  // Keys below `top` all begin with it; siblings that share the prefix ("top-x") sort among
  // them and are skipped.
  for (auto it = by_path_.lower_bound(top); it != by_path_.end(); ++it) {
    if (it->first.compare(0, top.size(), top) != 0) break;
    if (it->first == top || is_below(it->first, top)) doomed.push_back(it->first);
  }
  for (const auto& path : doomed) {
    int wd = by_path_[path];
    ::inotify_rm_watch(inotify_fd_, wd);
    // Events still queued for this number, including the IN_IGNORED that the removal causes, then
    // find no folder and are skipped by handle_batch_locked.
    folders_.erase(wd);
    by_path_.erase(path);
  }
}

void FsWatcher::rename_tree_locked(const Guard&, const std::string& from, const std::string& to) {
  std::vector<std::pair<std::string, int>> moved;
  for (auto it = by_path_.lower_bound(from); it != by_path_.end(); ++it) {
    if (it->first.compare(0, from.size(), from) != 0) break;
    if (it->first == from || is_below(it->first, from)) moved.emplace_back(it->first, it->second);
  }
  // All old names go before any new one is entered, so the lookup below can only find folders
  // outside the moved tree.
  for (auto& [old_path, wd] : moved) by_path_.erase(old_path);
  for (auto& [old_path, wd] : moved) {
    // Moving "/a" to "/c" turns "/a/b" into "/c" plus "/b"; for the moved folder itself the suffix
    // is empty.
    std::string new_path = to + old_path.substr(from.size());
    // A folder the move replaced had its own kernel watch under the new name; it is gone.
    auto replaced = by_path_.find(new_path);
    if (replaced != by_path_.end()) {
      ::inotify_rm_watch(inotify_fd_, replaced->second);
      folders_.erase(replaced->second);
    }
    folders_[wd] = new_path;
    // Also overwrites the entry of a replaced folder, which is why only its folders_ entry is
    // erased above.
    by_path_[new_path] = wd;
  }
}

// Works out the needed folders afresh from the remaining watches instead of counting references,
// so a folder shared by two watches stays until neither needs it.
void FsWatcher::prune_locked(const Guard&) {
  std::set<std::string> needed;
  for (const auto& [id, watch] : watches_) {
    for (const auto& root : watch.roots) {
      if (!root.is_dir) {
        needed.insert(parent_of(root.path));
        continue;
      }
      needed.insert(root.path);
      if (!watch.recursive) continue;
      for (const auto& [path, wd] : by_path_) {
        if (is_below(path, root.path)) needed.insert(path);
      }
    }
  }
  for (auto it = by_path_.begin(); it != by_path_.end();) {
    if (needed.count(it->first) != 0) {
      ++it;
      continue;
    }
    ::inotify_rm_watch(inotify_fd_, it->second);
    folders_.erase(it->second);
    it = by_path_.erase(it);
  }
}

// For a folder root "/a", "/a/b" is covered either way, "/a/b/c" only by a recursive watch. A file
// root covers just itself, which filters out its siblings' events arriving through the shared
// parent folder.
bool FsWatcher::covers(const Watch& watch, const std::string& path) const {
  for (const auto& root : watch.roots) {
    if (path == root.path) return true;
    if (!root.is_dir) continue;
    if (watch.recursive ? is_below(path, root.path) : parent_of(path) == root.path && path != "/") {
      return true;
    }
  }
  return false;
}

// Decides whether a folder that appeared at this path should get kernel watches: it must be in
// scope and strictly below a folder root of a recursive watch.
bool FsWatcher::wants_descent_locked(const Guard&, const std::string& path) const {
  if (!scope_.is_allowed(path)) return false;
  for (const auto& [id, watch] : watches_) {
    if (!watch.recursive) continue;
    for (const auto& root : watch.roots) {
      if (root.is_dir && is_below(path, root.path)) return true;
    }
  }
  return false;
}

void FsWatcher::deliver_locked(const Guard&, Outbox& out, int kind, std::vector<std::string> paths) {
  for (const auto& [id, watch] : watches_) {
    std::vector<std::string> mine;
    // Paths are filtered one by one, so a rename with only one end inside a watch reaches that
    // watch with a single path.
    for (const auto& path : paths) {
      if (covers(watch, path) && support::is_valid_utf8(path) && scope_.is_allowed(path)) {
        mine.push_back(path);
      }
    }
    if (!mine.empty()) out.add(watch, kind, std::move(mine));
  }
}

void FsWatcher::handle_batch_locked(const Guard& guard, const std::vector<RawEvent>& events, Outbox& out) {
  bool overflow = false;
  // Marks the IN_MOVED_TO events already reported together with their IN_MOVED_FROM, so they are
  // not reported twice.
  std::vector<bool> consumed(events.size(), false);
  for (std::size_t event_idx = 0; event_idx < events.size(); ++event_idx) {
    if (consumed[event_idx]) continue;
    const RawEvent& event = events[event_idx];
    // Tested before the folder lookup because an overflow event belongs to no kernel watch and
    // would be dropped there. The rest of the batch is still handled.
    if (event.mask & IN_Q_OVERFLOW) {
      overflow = true;
      continue;
    }
    auto folder = folders_.find(event.wd);
    if (folder == folders_.end()) continue;  // a watch removed while its events were queued
    if (event.mask & IN_IGNORED) {
      // The name may already belong to another kernel watch (a folder renamed over this one).
      auto named = by_path_.find(folder->second);
      if (named != by_path_.end() && named->second == event.wd) by_path_.erase(named);
      folders_.erase(folder);
      continue;
    }
    // A copy, not a reference: the calls below may erase or rename this folders_ entry.
    const std::string base = folder->second;
    const std::string path = event.name.empty() ? base : child_path(base, event.name);
    const bool is_dir = (event.mask & IN_ISDIR) != 0;

    if (event.mask & IN_MOVED_FROM) {
      std::optional<std::string> to;
      // Looks for the other half by cookie, since other events may lie between. Renaming x to y in
      // "/d" gives "/d/x" and "/d/y". Without a match in this batch the move counts as one out of
      // the watched folders.
      for (std::size_t next_idx = event_idx + 1; next_idx < events.size(); ++next_idx) {
        const RawEvent& next = events[next_idx];
        if ((next.mask & IN_MOVED_TO) == 0 || next.cookie != event.cookie) continue;
        auto to_folder = folders_.find(next.wd);
        if (to_folder != folders_.end()) to = child_path(to_folder->second, next.name);
        consumed[next_idx] = true;
        break;
      }
      if (is_dir) {
        // The kernel watches follow the folder's inodes; only their names change. Renaming them
        // (rather than watching again) keeps changes made right after the move, which are
        // already queued on those watches.
        if (to && wants_descent_locked(guard, *to)) {
          rename_tree_locked(guard, path, *to);
        } else {
          // The folder left the area that recursive watches cover, so events from its tree would
          // carry names that no longer hold.
          unwatch_tree_locked(guard, path);
        }
      }
      std::vector<std::string> paths = {path};
      if (to) paths.push_back(*to);
      deliver_locked(guard, out, kind_rename, std::move(paths));
      continue;
    }
    // Only a move not paired above gets here, so the rename carries the new path alone.
    if (event.mask & IN_MOVED_TO) {
      // A folder moved in from outside brings files the page has never heard of.
      std::vector<std::string> brought;
      if (is_dir && wants_descent_locked(guard, path)) watch_tree_locked(guard, path, false, &brought);
      deliver_locked(guard, out, kind_rename, {path});
      if (!brought.empty()) deliver_locked(guard, out, kind_create, std::move(brought));
      continue;
    }
    if (event.mask & IN_CREATE) {
      std::vector<std::string> created = {path};
      // Files may have been created inside before the new watch was in place; the walk adds them
      // to the list. If their own events follow in the same batch, the Outbox drops the repeats.
      if (is_dir && wants_descent_locked(guard, path)) watch_tree_locked(guard, path, false, &created);
      deliver_locked(guard, out, kind_create, std::move(created));
      continue;
    }
    // The maps need no change here: a deleted folder that was watched gets its own IN_IGNORED,
    // which removes its entries.
    if (event.mask & IN_DELETE) {
      deliver_locked(guard, out, kind_remove, {path});
      continue;
    }
    // For a root whose parent is not watched, this is the only notice of its deletion. Elsewhere
    // it repeats the parent's IN_DELETE, and the Outbox merges the two within a batch.
    if (event.mask & IN_DELETE_SELF) {
      deliver_locked(guard, out, kind_remove, {base});
      continue;
    }
    if (event.mask & IN_MOVE_SELF) {
      // Below a watched folder the parent's move event said it all; a watched root that moved
      // away keeps events only under stale names, so its watches end here.
      bool is_root = false;
      for (const auto& [id, watch] : watches_) {
        for (const auto& root : watch.roots) is_root = is_root || (root.is_dir && root.path == base);
      }
      if (is_root) {
        unwatch_tree_locked(guard, base);
        deliver_locked(guard, out, kind_rename, {base});
      }
      continue;
    }
    // A write followed by a close raises two of these for one path; within a batch they become one
    // entry.
    if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
      deliver_locked(guard, out, kind_modify, {path});
    }
  }
  if (!overflow) return;
  // The lost events may have included new folders, so recursive roots are walked again to watch
  // them. The rescan goes out after the batch's other items and names the roots rather than single
  // changes.
  for (const auto& [id, watch] : watches_) {
    std::vector<std::string> roots;
    for (const auto& root : watch.roots) {
      roots.push_back(root.path);
      if (root.is_dir && watch.recursive) watch_tree_locked(guard, root.path, true, nullptr);
    }
    out.add(watch, kind_rescan, std::move(roots));
  }
}

void FsWatcher::run() {
  int inotify_fd = -1;
  int stop_fd = -1;
  {
    // add() starts this thread while holding the mutex, so this waits until that call has
    // finished.
    auto guard = mutex_.lock_recovering(log_tag);
    inotify_fd = inotify_fd_;
    stop_fd = stop_fd_;
  }
  // Large enough for a burst; the kernel never splits one event across reads.
  alignas(struct inotify_event) char buffer[64 * 1024];
  Outbox out;
  for (;;) {
    pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "[FsWatcher] poll failed: %s\n", support::errno_text(errno).c_str());
      return;
    }
    // Checked before the inotify descriptor, so stopping wins over events still waiting.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    std::vector<RawEvent> events;
    // Reads until the non-blocking descriptor is empty, so a burst forms one batch and the two
    // halves of a move are likely to meet in it.
    for (;;) {
      ssize_t got = ::read(inotify_fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      for (ssize_t offset = 0; offset < got;) {
        const auto* raw = reinterpret_cast<const struct inotify_event*>(buffer + offset);
        RawEvent event;
        event.wd = raw->wd;
        event.mask = raw->mask;
        event.cookie = raw->cookie;
        // The kernel pads names with zero bytes up to len, so the text ends at the first zero; the
        // offset below still steps over the padding.
        if (raw->len > 0) event.name = std::string(raw->name, ::strnlen(raw->name, raw->len));
        events.push_back(std::move(event));
        offset += static_cast<ssize_t>(sizeof(struct inotify_event) + raw->len);
      }
    }
    if (events.empty()) continue;
    {
      auto guard = mutex_.lock_recovering(log_tag);
      handle_batch_locked(guard, events, out);
    }
    // The guard is gone by now, so a sink may call add() or remove() without blocking on this
    // thread's own lock.
    out.send();
  }
}

// Roots must be absolute and normalised, without a trailing slash, because event paths are matched
// against them as text. If any root cannot be read or watched, no watch is registered.
common::Result<std::uint64_t, std::string> FsWatcher::add(const std::vector<std::filesystem::path>& roots,
                                                          bool recursive, command::EventSink* sink) {
  QV_ASSERT(sink != nullptr, "a watch needs somewhere to send its events");
  Watch watch;
  watch.recursive = recursive;
  // The sink is borrowed and used after the lock is released. An event already collected can still
  // reach it after remove() returns, so it must outlive that too.
  watch.sink = sink;
  for (const auto& root : roots) {
    struct stat info {};
    if (::stat(root.c_str(), &info) != 0) {
      return common::err(root.string() + ": " + support::errno_text(errno));
    }
    watch.roots.push_back(Root{root.string(), S_ISDIR(info.st_mode)});
  }
  auto guard = mutex_.lock_recovering(log_tag);
  auto started = start_locked(guard);
  if (!started.ok()) return common::err(std::move(started).error());
  for (const auto& root : watch.roots) {
    // The root itself must be watchable; what lies below is best effort (logged).
    const std::string folder = root.is_dir ? root.path : parent_of(root.path);
    auto wd = watch_folder_locked(guard, folder, true);
    if (!wd.ok()) {
      // The new watch is not in watches_ yet, so this drops exactly the folders that no existing
      // watch needs.
      prune_locked(guard);
      return common::err(root.path + ": " + support::errno_text(wd.error()));
    }
  }
  watch.id = next_id_++;
  // Copied out because the watch is moved into the map next. The lock is held to the end, so no
  // batch is handled before the trees are watched.
  const std::uint64_t id = watch.id;
  auto& stored = watches_.emplace(id, std::move(watch)).first->second;
  if (recursive) {
    for (const auto& root : stored.roots) {
      if (root.is_dir) watch_tree_locked(guard, root.path, true, nullptr);
    }
  }
  return id;
}

// Returns false for an unknown id. The thread keeps running even after the last watch is gone.
bool FsWatcher::remove(std::uint64_t watch_id) {
  auto guard = mutex_.lock_recovering(log_tag);
  if (watches_.erase(watch_id) == 0) return false;
  prune_locked(guard);
  return true;
}

// Counts watched folders, not page watches: two watches on one folder count once.
std::size_t FsWatcher::kernel_watch_count() const {
  auto guard = mutex_.lock_recovering(log_tag);
  return folders_.size();
}

}  // namespace shell_services
