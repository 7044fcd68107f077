// The recursive watcher on a real inotify descriptor: kinds, folders that appear, scope and
// coverage filters, files replaced by rename, moves, unwatching, and queue overflow.
//
// Waits are on observed events with a generous bound. Where a test must show that something
// was NOT reported, it makes a later change that must be reported and waits for that one: the
// watcher reads and delivers in kernel order, so the earlier change would have arrived first.
#include "shell/services/fs_watcher.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "common/durable_write.hpp"
#include "service_test_support.hpp"
#include "support/temp_dir.hpp"

namespace shell_services {
namespace {

namespace fs = std::filesystem;
using common::json::Value;
using Events = std::vector<testing_support::RecordingSink::Event>;

bool has_event(const Events& events, std::uint64_t id, std::string_view kind, const std::string& path) {
  for (const auto& [name, payload] : events) {
    if (name != "fs:watch" || payload["watchId"] != id || payload["kind"] != kind) continue;
    for (const auto& reported : payload["paths"]) {
      if (reported == path) return true;
    }
  }
  return false;
}

bool mentions(const Events& events, std::uint64_t id, std::string_view fragment) {
  for (const auto& [name, payload] : events) {
    if (payload["watchId"] != id) continue;
    for (const auto& reported : payload["paths"]) {
      if (reported.get<std::string>().find(fragment) != std::string::npos) return true;
    }
  }
  return false;
}

class FsWatcherTest : public ::testing::Test {
 protected:
  FsWatcherTest() : scope_(testing_support::temp_app_paths(root_.path())), watcher_(scope_) {
    fs::create_directories(root_.path() / "w");
  }

  std::string at(std::string_view rel) const { return (root_.path() / rel).string(); }
  std::uint64_t watch(std::vector<std::string> roots, bool recursive) {
    std::vector<fs::path> paths(roots.begin(), roots.end());
    auto id = watcher_.add(paths, recursive, &sink_);
    EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error());
    return id.ok() ? id.value() : 0;
  }
  bool wait_for(std::uint64_t id, std::string_view kind, const std::string& path) {
    return sink_.wait_until([&](const Events& events) { return has_event(events, id, kind, path); });
  }

  test_support::TempDir root_;
  platform::FsScope scope_;
  testing_support::RecordingSink sink_;
  FsWatcher watcher_;  // declared after the sink: stops before the sink goes
};

TEST_F(FsWatcherTest, ReportsEachKindOfChange) {
  test_support::write_file(at("w/old.md"), "x");
  auto id = watch({at("w")}, true);

  test_support::write_file(at("w/new.md"), "x");
  EXPECT_TRUE(wait_for(id, "create", at("w/new.md")));
  {
    std::ofstream out(at("w/old.md"), std::ios::app);
    out << "more";
  }
  EXPECT_TRUE(wait_for(id, "modify", at("w/old.md")));
  fs::rename(at("w/new.md"), at("w/renamed.md"));
  EXPECT_TRUE(sink_.wait_until([&](const Events& events) {
    for (const auto& [name, payload] : events) {
      if (payload["kind"] == "rename" && payload["paths"] == Value{at("w/new.md"), at("w/renamed.md")})
        return true;
    }
    return false;
  }));
  fs::remove(at("w/renamed.md"));
  EXPECT_TRUE(wait_for(id, "remove", at("w/renamed.md")));
}

TEST_F(FsWatcherTest, FoldersThatAppearAreWatchedWithWhatTheyHold) {
  auto id = watch({at("w")}, true);
  // Created faster than the watcher can place kernel watches on each level.
  fs::create_directories(at("w/a/b/c"));
  test_support::write_file(at("w/a/b/c/deep.md"), "x");
  EXPECT_TRUE(wait_for(id, "create", at("w/a/b/c/deep.md")));
  // And the new levels keep reporting afterwards.
  test_support::write_file(at("w/a/b/later.md"), "x");
  EXPECT_TRUE(wait_for(id, "create", at("w/a/b/later.md")));
}

TEST_F(FsWatcherTest, HiddenFoldersOutsideTheScopeAreNeitherWatchedNorReported) {
  fs::create_directories(at("w/.git/objects"));
  fs::create_directories(at("w/.quorvantis"));
  fs::create_directories(at("w/notes"));
  auto id = watch({at("w")}, true);
  // w, w/notes and w/.quorvantis; never w/.git or below.
  EXPECT_EQ(watcher_.kernel_watch_count(), 3u);

  test_support::write_file(at("w/.git/objects/o"), "x");
  test_support::write_file(at("w/.git-like"), "x");
  test_support::write_file(at("w/.quorvantis/vault.json"), "{}");
  EXPECT_TRUE(wait_for(id, "create", at("w/.quorvantis/vault.json")));
  EXPECT_FALSE(mentions(sink_.events(), id, ".git"));
}

TEST_F(FsWatcherTest, AFlatWatchReportsOnlyDirectChildren) {
  fs::create_directories(at("w/sub"));
  auto id = watch({at("w")}, false);
  test_support::write_file(at("w/sub/grandchild.md"), "x");
  test_support::write_file(at("w/child.md"), "x");
  EXPECT_TRUE(wait_for(id, "create", at("w/child.md")));
  EXPECT_FALSE(mentions(sink_.events(), id, "grandchild"));
}

TEST_F(FsWatcherTest, AWatchedFileSurvivesReplacementByRename) {
  const std::string file = at("w/settings.json");
  test_support::write_file(file, "{}");
  test_support::write_file(at("w/sibling.md"), "x");
  auto id = watch({file}, false);
  auto count_for_file = [&](const Events& events) {
    std::size_t count = 0;
    for (const auto& [name, payload] : events) {
      for (const auto& path : payload["paths"]) count += path == file ? 1 : 0;
    }
    return count;
  };
  ASSERT_TRUE(common::durable::write_file(file, "{\"a\":1}").ok());
  ASSERT_TRUE(sink_.wait_until([&](const Events& events) { return count_for_file(events) >= 1; }));
  const std::size_t after_first = count_for_file(sink_.events());
  ASSERT_TRUE(common::durable::write_file(file, "{\"a\":2}").ok());
  EXPECT_TRUE(sink_.wait_until([&](const Events& events) { return count_for_file(events) > after_first; }));
  // The folder is watched for the file's sake only: siblings and temporary names stay quiet.
  const std::size_t after_second = count_for_file(sink_.events());
  test_support::write_file(at("w/sibling.md"), "changed");
  ASSERT_TRUE(common::durable::write_file(file, "{\"a\":3}").ok());
  ASSERT_TRUE(sink_.wait_until([&](const Events& events) { return count_for_file(events) > after_second; }));
  for (const auto& [name, payload] : sink_.events()) {
    EXPECT_EQ(payload["watchId"], id);
    for (const auto& path : payload["paths"]) EXPECT_EQ(path, file);
  }
}

TEST_F(FsWatcherTest, MovedFoldersReportUnderTheirNewNames) {
  fs::create_directories(at("w/a"));
  fs::create_directories(at("w/gone"));
  auto id = watch({at("w")}, true);

  fs::rename(at("w/a"), at("w/b"));
  test_support::write_file(at("w/b/f.md"), "x");
  EXPECT_TRUE(wait_for(id, "create", at("w/b/f.md")));
  EXPECT_FALSE(has_event(sink_.events(), id, "create", at("w/a/f.md")));

  // A folder moved out of the watch stops reporting, under either name.
  fs::rename(at("w/gone"), at("outside"));
  test_support::write_file(at("outside/f.md"), "x");
  test_support::write_file(at("w/sentinel.md"), "x");
  EXPECT_TRUE(wait_for(id, "create", at("w/sentinel.md")));
  EXPECT_TRUE(has_event(sink_.events(), id, "rename", at("w/gone")));
  EXPECT_FALSE(mentions(sink_.events(), id, "outside"));
  EXPECT_FALSE(mentions(sink_.events(), id, "gone/f.md"));
}

TEST_F(FsWatcherTest, AFolderRenamedOverAnotherKeepsReportingAndIsReleased) {
  test_support::write_file(at("w/a/kept.md"), "x");
  fs::create_directories(at("w/b"));
  auto id = watch({at("w")}, true);
  ASSERT_EQ(watcher_.kernel_watch_count(), 3u);
  fs::rename(at("w/a"), at("w/b"));  // replaces the empty w/b
  test_support::write_file(at("w/b/new.md"), "x");
  EXPECT_TRUE(wait_for(id, "create", at("w/b/new.md")));
  // Once the kernel has let go of the replaced folder, two watches are left, and unwatching
  // releases both.
  test_support::write_file(at("w/sentinel.md"), "x");
  EXPECT_TRUE(wait_for(id, "create", at("w/sentinel.md")));
  EXPECT_EQ(watcher_.kernel_watch_count(), 2u);
  EXPECT_TRUE(watcher_.remove(id));
  EXPECT_EQ(watcher_.kernel_watch_count(), 0u);
}

TEST_F(FsWatcherTest, UnwatchStopsEventsAndReleasesKernelWatches) {
  fs::create_directories(at("w/sub"));
  auto stopped = watch({at("w")}, true);
  auto kept = watch({at("w")}, false);
  EXPECT_TRUE(watcher_.remove(stopped));
  EXPECT_FALSE(watcher_.remove(stopped));
  // Only the flat watch's folder is left.
  EXPECT_EQ(watcher_.kernel_watch_count(), 1u);

  test_support::write_file(at("w/after.md"), "x");
  EXPECT_TRUE(wait_for(kept, "create", at("w/after.md")));
  for (const auto& [name, payload] : sink_.events()) EXPECT_EQ(payload["watchId"], kept);

  EXPECT_TRUE(watcher_.remove(kept));
  EXPECT_EQ(watcher_.kernel_watch_count(), 0u);
}

TEST_F(FsWatcherTest, AMissingRootFailsTheWholeWatch) {
  auto id = watcher_.add({at("w"), at("missing")}, true, &sink_);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error(), at("missing") + ": No such file or directory (ENOENT)");
  EXPECT_EQ(watcher_.kernel_watch_count(), 0u);
}

// Holds the watcher's thread inside its first delivery until released. Shared with the sink's
// hook, so it outlives the test body whatever path that body leaves by.
struct DeliveryGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;   // guarded by mutex
  bool released = false;  // guarded by mutex

  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
};

// The watcher's thread is held inside the first delivery while far more changes are made than
// the kernel queue holds; once released it must report a rescan with the watch's roots.
TEST_F(FsWatcherTest, QueueOverflowBecomesRescan) {
  std::size_t queue_limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
  if (queue_limit > 200000) GTEST_SKIP() << "kernel queue too large to overflow quickly";

  auto gate = std::make_shared<DeliveryGate>();
  sink_.on_emit = [gate](std::string_view, const Value&) {
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->entered = true;
    gate->changed.notify_all();
    // No bound: every way out of the test body releases the gate (below).
    gate->changed.wait(lock, [&] { return gate->released; });
  };
  struct ReleaseOnExit {
    std::shared_ptr<DeliveryGate> gate;
    ~ReleaseOnExit() { gate->release(); }
  } release_on_exit{gate};

  auto id = watch({at("w")}, true);
  test_support::write_file(at("w/first.md"), "x");
  {
    std::unique_lock<std::mutex> lock(gate->mutex);
    ASSERT_TRUE(gate->changed.wait_for(lock, testing_support::failure_guard, [&] { return gate->entered; }));
  }
  // Each file gives a create and a remove event, all distinct, so the kernel merges none.
  for (std::size_t file_idx = 0; file_idx < queue_limit / 2 + 64; ++file_idx) {
    const std::string path = at("w/flood-" + std::to_string(file_idx));
    int fd = ::open(path.c_str(), O_CREAT | O_RDONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(::unlink(path.c_str()), 0);
  }
  gate->release();
  EXPECT_TRUE(sink_.wait_until([&](const Events& events) {
    for (const auto& [name, payload] : events) {
      if (payload["watchId"] == id && payload["kind"] == "rescan" && payload["paths"] == Value{at("w")})
        return true;
    }
    return false;
  }));
}

}  // namespace
}  // namespace shell_services
