/*
 * Checks how a mutex remembers that a holder was left by an exception, and how its three ways of
 * locking treat that mark. lock() refuses, lock_recovering() reports on stderr and clears the
 * mark, and lock_ignoring_poison() passes in silence and leaves it. The tests set the mark by
 * throwing inside a guard's scope or through poison_for_test(), then compare is_poisoned() and the
 * captured stderr.
 */
#include "common/poison_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using common::PoisonMutex;

void fail_while_holding(PoisonMutex& mutex) {
  try {
    // Unwinding destroys this guard before the catch block is entered, so the mutex is already
    // unlocked and marked when the function returns.
    auto guard = mutex.lock_recovering("Test");
    throw std::runtime_error("half-way through an update");
  } catch (const std::runtime_error&) {
  }
}

TEST(PoisonMutex, ExceptionInsideTheGuardPoisonsAndLockRefuses) {
  PoisonMutex mutex;
  fail_while_holding(mutex);

  EXPECT_TRUE(mutex.is_poisoned());
  // lock() must refuse without keeping the lock: a second refusal would deadlock otherwise.
  EXPECT_FALSE(mutex.lock().ok());
  EXPECT_FALSE(mutex.lock().ok());
}

TEST(PoisonMutex, LockRecoveringPrintsOnceAndClears) {
  PoisonMutex mutex;
  fail_while_holding(mutex);

  // Capture begins after the poisoning, so the text compared below can come only from the two
  // recoveries. The first clears the mark, so the second has nothing to report.
  testing::internal::CaptureStderr();
  { auto first = mutex.lock_recovering("SearchEngine"); }
  { auto second = mutex.lock_recovering("SearchEngine"); }
  const std::string printed = testing::internal::GetCapturedStderr();

  EXPECT_EQ(printed, "[SearchEngine] Recovering from poisoned mutex\n");
  EXPECT_FALSE(mutex.is_poisoned());
  EXPECT_TRUE(mutex.lock().ok());
}

TEST(PoisonMutex, NormalExitsAndMovesDoNotPoison) {
  PoisonMutex mutex;
  testing::internal::CaptureStderr();
  {
    auto locked = mutex.lock();
    ASSERT_TRUE(locked.ok());
    // Two objects end with this block: the new guard first, then the result holding the moved-from
    // one. Neither may set the mark, and the lock must be free afterwards or the next line would
    // block.
    PoisonMutex::Guard moved(std::move(locked).value());
  }
  { auto recovering = mutex.lock_recovering("Test"); }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(mutex.is_poisoned());
}

// A lock taken and left normally by a destructor that runs during unwinding saw no failure of
// its own; comparing with zero uncaught exceptions instead of the count at entry would poison.
TEST(PoisonMutex, GuardTakenDuringUnwindingAndLeftNormallyDoesNotPoison) {
  PoisonMutex mutex;
  struct LocksInDestructor {
    PoisonMutex& mutex;
    ~LocksInDestructor() { auto guard = mutex.lock_recovering("Test"); }
  };
  try {
    // The destructor runs while one exception is in flight, so its guard sees an uncaught count of
    // 1 both on entry and on exit.
    LocksInDestructor cleanup{mutex};
    throw std::runtime_error("unrelated failure");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.is_poisoned());
}

TEST(PoisonMutex, PoisonForTestActsLikeAFailedHolder) {
  PoisonMutex mutex;
  mutex.poison_for_test();
  EXPECT_FALSE(mutex.lock().ok());
  testing::internal::CaptureStderr();
  { auto guard = mutex.lock_recovering("Vault"); }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Vault] Recovering from poisoned mutex\n");
}

TEST(PoisonMutex, LockIgnoringPoisonIsSilentAndLeavesTheMarkForTheRecoverer) {
  PoisonMutex mutex;
  mutex.poison_for_test();
  testing::internal::CaptureStderr();
  { auto guard = mutex.lock_ignoring_poison(); }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(mutex.is_poisoned());
  testing::internal::CaptureStderr();
  { auto guard = mutex.lock_recovering("CrystalIndexStore"); }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[CrystalIndexStore] Recovering from poisoned mutex\n");
  EXPECT_FALSE(mutex.is_poisoned());
}

}  // namespace
