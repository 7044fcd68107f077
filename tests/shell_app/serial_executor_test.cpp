/*
 * Exercises a job queue served by one worker thread. The first test posts 200 jobs that record
 * their number, their thread and whether another job was in progress, then checks the records once
 * the last has signalled. The second holds the worker inside one job while another thread calls
 * shutdown, which separates what happens to running, queued and late jobs.
 */
#include "shell/bridge/serial_executor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(SerialExecutor, RunsJobsOneAtATimeInPostingOrderOffTheCallingThread) {
  shell::SerialExecutor executor;
  std::mutex mutex;
  std::vector<int> order;             // guarded by mutex
  std::set<std::thread::id> threads;  // guarded by mutex
  int running = 0;                    // guarded by mutex
  bool overlapped = false;            // guarded by mutex
  std::promise<void> all_done;
  constexpr int jobs = 200;
  for (int job_idx = 0; job_idx < jobs; ++job_idx) {
    ASSERT_TRUE(executor.post([&, job_idx] {
      {
        std::lock_guard<std::mutex> lock(mutex);
        overlapped = overlapped || running != 0;
        ++running;
        order.push_back(job_idx);
        threads.insert(std::this_thread::get_id());
      }
      // Yields with the mutex free, so a second worker, if there were one, could enter the block
      // above and see running at 1.
      std::this_thread::yield();
      std::lock_guard<std::mutex> lock(mutex);
      --running;
      // Job 199 is posted last, so under posting order its signal means the other 199 have run. It
      // signals while holding the mutex, and the test takes that mutex before reading the records.
      if (job_idx == jobs - 1) all_done.set_value();
    }));
  }
  all_done.get_future().wait();
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(jobs));
  for (int job_idx = 0; job_idx < jobs; ++job_idx) EXPECT_EQ(order[job_idx], job_idx);
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST(SerialExecutor, ShutdownFinishesTheRunningJobDropsTheQueuedAndRefusesNewOnes) {
  auto executor = std::make_unique<shell::SerialExecutor>();
  std::mutex mutex;
  std::condition_variable cv;
  bool started = false;   // guarded by mutex
  bool release = false;   // guarded by mutex
  bool finished = false;  // written by the running job, read after the join
  std::atomic<int> queued_runs{0};
  ASSERT_TRUE(executor->post([&] {
    std::unique_lock<std::mutex> lock(mutex);
    started = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    finished = true;
  }));
  // The count is 2 once the queued job holds its copy, and returns to 1 only when that job is
  // destroyed, which shows the drop without running it.
  auto dropped_capture = std::make_shared<int>(0);
  ASSERT_TRUE(executor->post([&queued_runs, dropped_capture] { ++queued_runs; }));
  {
    // Shutdown must not begin before the first job runs, or that job could itself be dropped and
    // finished would stay false.
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return started; });
  }
  std::thread stopper([&] { executor->shutdown(); });
  // The queued job is destroyed by shutdown while the first still runs. The deadline only
  // keeps a broken shutdown from hanging the test.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (dropped_capture.use_count() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(dropped_capture.use_count(), 1) << "queued jobs are dropped before the worker is joined";
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  stopper.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(queued_runs.load(), 0);
  EXPECT_FALSE(executor->post([&queued_runs] { ++queued_runs; }));
  executor.reset();
  EXPECT_EQ(queued_runs.load(), 0);
}

}  // namespace
