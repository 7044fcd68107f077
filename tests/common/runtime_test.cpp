#include "common/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using common::JobErrorKind;
using common::JoinSet;
using common::Runtime;
using common::RuntimeOptions;
using namespace std::chrono_literals;

RuntimeOptions small_pools(std::size_t threads = 2) {
  return RuntimeOptions{.task_threads = threads, .blocking_threads = threads};
}

// Threads of this process now, from /proc.
std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(Runtime, BlockingJobAnswersItsValue) {
  Runtime runtime(small_pools());

  auto number = runtime.run_blocking([] { return 42; });
  ASSERT_TRUE(number.ok()) << number.error().message;
  EXPECT_EQ(number.value(), 42);

  std::atomic<bool> ran{false};
  auto nothing = runtime.run_blocking([&] { ran = true; });
  EXPECT_TRUE(nothing.ok());
  EXPECT_TRUE(ran.load());

  // Move-only jobs and values must pass through without a copy.
  auto owned = std::make_unique<std::string>("owned");
  auto moved = runtime.run_blocking([owned = std::move(owned)]() mutable { return std::move(owned); });
  ASSERT_TRUE(moved.ok()) << moved.error().message;
  ASSERT_TRUE(moved.value());
  EXPECT_EQ(*moved.value(), "owned");
}

TEST(Runtime, ThrowingJobBecomesFailedWithItsText) {
  struct Case {
    const char* name;
    std::function<int()> job;
    const char* message;
  };
  const Case cases[] = {
      {"std::exception", []() -> int { throw std::runtime_error("disk vanished"); }, "disk vanished"},
      {"anything else", []() -> int { throw 7; }, "unknown exception"},
  };
  Runtime runtime(small_pools());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = runtime.run_blocking(c.job);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().kind, JobErrorKind::failed);
    EXPECT_EQ(answer.error().message, c.message);
  }
  // The pool thread survived the throw.
  auto after = runtime.run_blocking([] { return 1; });
  EXPECT_TRUE(after.ok());
}

TEST(Runtime, WaitTimesOutWhileTheJobRunsOnAndCanBeAwaitedAgain) {
  Runtime runtime(small_pools());
  std::latch release(1);
  auto handle = runtime.spawn_blocking([&] {
    release.wait();
    return std::string("late");
  });

  auto early = handle.wait(1ms);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().kind, JobErrorKind::timed_out);

  release.count_down();
  auto late = handle.wait();
  ASSERT_TRUE(late.ok()) << late.error().message;
  EXPECT_EQ(late.value(), "late");
}

TEST(Runtime, JoinSetAnswersInSpawnOrder) {
  constexpr int jobs = 4;
  Runtime runtime(small_pools(jobs));
  // Job i finishes only after job i + 1, so completion order is the reverse of spawn order.
  std::vector<std::unique_ptr<std::latch>> finished;
  for (int job_idx = 0; job_idx < jobs; ++job_idx) {
    finished.push_back(std::make_unique<std::latch>(1));
  }
  JoinSet<int> set(runtime);
  for (int job_idx = 0; job_idx < jobs; ++job_idx) {
    set.spawn([&finished, job_idx] {
      if (job_idx + 1 < jobs) finished[job_idx + 1]->wait();
      finished[job_idx]->count_down();
      return job_idx * 10;
    });
  }
  EXPECT_EQ(set.size(), static_cast<std::size_t>(jobs));

  auto results = set.join_all();

  ASSERT_EQ(results.size(), static_cast<std::size_t>(jobs));
  for (int job_idx = 0; job_idx < jobs; ++job_idx) {
    SCOPED_TRACE(job_idx);
    ASSERT_TRUE(results[job_idx].ok());
    EXPECT_EQ(results[job_idx].value(), job_idx * 10);
  }
}

TEST(Runtime, JoinSetTimeOutMarksOnlyTheUnfinishedJobs) {
  Runtime runtime(small_pools());
  std::latch release(1);
  JoinSet<int> set(runtime);
  set.spawn([] { return 1; });
  set.spawn([&] {
    release.wait();
    return 2;
  });
  set.spawn([]() -> int { throw std::runtime_error("bad input"); });
  // One of the two threads is held by the blocked job and the other runs the queue in order, so
  // once a probe posted after the quick jobs has answered, they have finished too.
  ASSERT_TRUE(runtime.run_blocking([] { return 0; }).ok());

  auto results = set.join_all(1ms);
  release.count_down();

  ASSERT_EQ(results.size(), 3u);
  ASSERT_TRUE(results[0].ok());
  EXPECT_EQ(results[0].value(), 1);
  ASSERT_FALSE(results[1].ok());
  EXPECT_EQ(results[1].error().kind, JobErrorKind::timed_out);
  ASSERT_FALSE(results[2].ok());
  EXPECT_EQ(results[2].error().kind, JobErrorKind::failed);
  EXPECT_EQ(results[2].error().message, "bad input");
  EXPECT_EQ(set.size(), 0u);
}

TEST(Runtime, ShutdownRunsQueuedTasksThenRefusesNewWork) {
  Runtime runtime(small_pools(1));
  constexpr int tasks = 50;
  std::atomic<int> ran{0};
  std::latch release(1);
  testing::internal::CaptureStderr();
  // The first task holds the only thread until shutdown has begun, so the rest are still queued
  // when it starts; the releaser learns that shutdown began from spawn refusing.
  ASSERT_TRUE(runtime.spawn([&] { release.wait(); }));
  for (int task_idx = 0; task_idx < tasks; ++task_idx) {
    ASSERT_TRUE(runtime.spawn([&] { ran.fetch_add(1); }));
  }
  ASSERT_TRUE(runtime.spawn([] { throw std::runtime_error("task fault"); }));
  std::thread releaser([&] {
    while (runtime.spawn([] {})) std::this_thread::yield();
    release.count_down();
  });

  runtime.shutdown();
  releaser.join();
  const std::string printed = testing::internal::GetCapturedStderr();

  EXPECT_EQ(ran.load(), tasks);
  EXPECT_EQ(printed, "[Runtime] task failed: task fault\n");
  EXPECT_FALSE(runtime.spawn([&] { ran.fetch_add(1); }));
  auto refused = runtime.run_blocking([] { return 1; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, JobErrorKind::shut_down);
  runtime.shutdown();  // a second call is harmless
  EXPECT_EQ(ran.load(), tasks);
}

// A process that runs only synchronous work (the command tool answering `test_ping`) must not
// pay for the pools: each starts with its first job, the other one stays unstarted.
TEST(Runtime, EachPoolStartsWithItsFirstJob) {
  const std::size_t before = thread_count();
  {
    Runtime idle(RuntimeOptions{.task_threads = 3, .blocking_threads = 5});
    EXPECT_EQ(thread_count(), before);
  }
  Runtime runtime(RuntimeOptions{.task_threads = 3, .blocking_threads = 5});
  ASSERT_TRUE(runtime.run_blocking([] { return 1; }).ok());
  EXPECT_EQ(thread_count(), before + 5);
  std::latch ran(1);
  ASSERT_TRUE(runtime.spawn([&] { ran.count_down(); }));
  ran.wait();
  EXPECT_EQ(thread_count(), before + 5 + 3);
  runtime.shutdown();
  EXPECT_EQ(thread_count(), before);
}

// The command tool lends its main thread to the call it waits for: under CallerRuns a wait
// without a time-out runs its job on the waiting thread and starts no pool, and answers as the
// pool would; a wait that may give up, or one on another thread or after the scope, still goes
// to the pool.
TEST(Runtime, UnderCallerRunsAWaitWithoutTimeOutRunsOnTheCaller) {
  const std::size_t before = thread_count();
  Runtime runtime(RuntimeOptions{.task_threads = 3, .blocking_threads = 5});
  const auto here = std::this_thread::get_id();
  auto ran_here = [here] { return std::this_thread::get_id() == here; };
  {
    const Runtime::CallerRuns lend;
    auto value = runtime.run_blocking(ran_here);
    ASSERT_TRUE(value.ok()) << value.error().message;
    EXPECT_TRUE(value.value());
    auto owned = runtime.run_blocking([] { return std::make_unique<std::string>("owned"); });
    ASSERT_TRUE(owned.ok() && owned.value());
    EXPECT_EQ(*owned.value(), "owned");
    auto thrown = runtime.run_blocking([]() -> int { throw std::runtime_error("disk vanished"); });
    ASSERT_FALSE(thrown.ok());
    EXPECT_EQ(thrown.error().kind, JobErrorKind::failed);
    EXPECT_EQ(thrown.error().message, "disk vanished");
    { const Runtime::CallerRuns nested; }
    auto after_nested = runtime.run_blocking(ran_here);
    ASSERT_TRUE(after_nested.ok());
    EXPECT_TRUE(after_nested.value()) << "the end of a nested scope must restore the outer one";
    EXPECT_EQ(thread_count(), before);

    bool elsewhere_ran_here = true;
    std::thread other([&] {
      auto answer = runtime.run_blocking([] { return std::this_thread::get_id(); });
      elsewhere_ran_here = answer.ok() && answer.value() == std::this_thread::get_id();
    });
    other.join();
    EXPECT_FALSE(elsewhere_ran_here) << "a scope lends only its own thread";
    auto timed = runtime.run_blocking(ran_here, 10s);
    ASSERT_TRUE(timed.ok());
    EXPECT_FALSE(timed.value()) << "a wait that may give up leaves the job to the pool";
  }
  auto pooled = runtime.run_blocking(ran_here);
  ASSERT_TRUE(pooled.ok());
  EXPECT_FALSE(pooled.value());
  runtime.shutdown();
  const Runtime::CallerRuns lend;
  auto refused = runtime.run_blocking(ran_here);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, JobErrorKind::shut_down);
}

// A job running on its caller holds shutdown back as a pool job would: what it touches must
// outlive it.
TEST(Runtime, ShutdownWaitsForAJobRunningOnItsCaller) {
  Runtime runtime(small_pools());
  std::latch entered(1);
  std::latch release(1);
  std::atomic<bool> finished{false};
  std::atomic<bool> finished_before_shutdown_returned{false};
  std::thread caller([&] {
    const Runtime::CallerRuns lend;
    auto answer = runtime.run_blocking([&] {
      entered.count_down();
      release.wait();
      finished = true;
      return 1;
    });
    EXPECT_TRUE(answer.ok());
  });
  entered.wait();
  std::thread stopper([&] {
    runtime.shutdown();
    finished_before_shutdown_returned = finished.load();
  });
  // Gives shutdown the time to begin waiting; the check holds whenever it begins.
  std::this_thread::sleep_for(50ms);
  release.count_down();
  stopper.join();
  caller.join();
  EXPECT_TRUE(finished_before_shutdown_returned.load());
}

TEST(Runtime, TaskCanAwaitABlockingJob) {
  Runtime runtime(small_pools(1));
  std::latch done(1);
  int answer = 0;
  ASSERT_TRUE(runtime.spawn([&] {
    auto value = runtime.run_blocking([] { return 5; });
    answer = value.ok() ? value.value() : -1;
    done.count_down();
  }));
  done.wait();
  EXPECT_EQ(answer, 5);
}

}  // namespace
