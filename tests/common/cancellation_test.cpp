/*
 * Exercises a registry that pairs cancel calls with requests by id, in whichever order the two
 * arrive. A cancel for an id that is not active leaves an early record; registering that id later
 * consumes the record and hands back a flag that is already set. A cancel for an active id sets
 * the flag its holder already has.
 */
#include "common/cancellation.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>

namespace {

using common::CancellationRegistry;
using CancelOutcome = CancellationRegistry::CancelOutcome;

TEST(Cancellation, EarlyCancelThenRegisterStartsCancelledOnce) {
  CancellationRegistry registry;
  EXPECT_EQ(registry.cancel("req-1"), CancelOutcome::queued_early);
  EXPECT_EQ(registry.early_cancel_count(), 1u);

  auto flag = registry.register_request("req-1");
  ASSERT_TRUE(flag.ok());
  EXPECT_TRUE(flag.value()->load());
  EXPECT_TRUE(registry.is_active("req-1"));
  EXPECT_EQ(registry.early_cancel_count(), 0u);

  // The early record was consumed: the same id registered again starts clean.
  registry.unregister("req-1");
  auto again = registry.register_request("req-1");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value()->load());
}

TEST(Cancellation, CancelOfAnActiveIdSetsItsFlag) {
  CancellationRegistry registry;
  auto flag = registry.register_request("req-1");
  ASSERT_TRUE(flag.ok());
  EXPECT_FALSE(flag.value()->load());

  EXPECT_EQ(registry.cancel("req-1"), CancelOutcome::cancelled_active);
  EXPECT_TRUE(flag.value()->load());
  // A cancel that found its target leaves no early record, which would otherwise cancel a later
  // request reusing the id.
  EXPECT_EQ(registry.early_cancel_count(), 0u);

  registry.unregister("req-1");
  EXPECT_FALSE(registry.is_active("req-1"));
  registry.unregister("req-1");  // absent: no-op
}

TEST(Cancellation, EarlyQueueDropsTheOldestPastItsBound) {
  CancellationRegistry registry;
  const std::size_t bound = CancellationRegistry::max_early_cancels;
  // The `<=` makes bound + 1 cancels, one more than the queue holds, so only early-0 is pushed
  // out.
  for (std::size_t id_idx = 0; id_idx <= bound; ++id_idx) {
    EXPECT_EQ(registry.cancel("early-" + std::to_string(id_idx)), CancelOutcome::queued_early);
  }
  EXPECT_EQ(registry.early_cancel_count(), bound);

  struct Case {
    std::size_t id_idx;
    bool starts_cancelled;
  };
  // The four indices must differ, because registered ids stay active here. That needs a bound of
  // at least 4: with 3, bound / 2 is 1 and the second registration of early-1 would be refused.
  const Case cases[] = {{0, false}, {1, true}, {bound / 2, true}, {bound, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id_idx);
    auto flag = registry.register_request("early-" + std::to_string(c.id_idx));
    ASSERT_TRUE(flag.ok());
    EXPECT_EQ(flag.value()->load(), c.starts_cancelled);
  }
}

TEST(Cancellation, RepeatedEarlyCancelIsRememberedOnce) {
  CancellationRegistry registry;
  for (int repeat_idx = 0; repeat_idx < 300; ++repeat_idx) registry.cancel("req-1");
  registry.cancel("req-2");
  EXPECT_EQ(registry.early_cancel_count(), 2u);

  // The retries did not crowd out the other id.
  auto flag = registry.register_request("req-2");
  ASSERT_TRUE(flag.ok());
  EXPECT_TRUE(flag.value()->load());
  auto first = registry.register_request("req-1");
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first.value()->load());
  EXPECT_EQ(registry.early_cancel_count(), 0u);
}

TEST(Cancellation, DuplicateActiveIdIsRefusedAndLeavesTheFirstAlone) {
  CancellationRegistry registry;
  auto first = registry.register_request("req-1");
  ASSERT_TRUE(first.ok());

  auto second = registry.register_request("req-1");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), CancellationRegistry::RegisterError::duplicate_active_id);

  // The refused registration must not have replaced the stored flag: this cancel has to reach the
  // one the first caller holds.
  EXPECT_EQ(registry.cancel("req-1"), CancelOutcome::cancelled_active);
  EXPECT_TRUE(first.value()->load());
  registry.unregister("req-1");
  EXPECT_TRUE(registry.register_request("req-1").ok());
}

// Whichever of a cancel and its register runs first, the request ends up cancelled.
TEST(Cancellation, CancelRacingItsRegisterAlwaysLands) {
  CancellationRegistry registry;
  for (int round_idx = 0; round_idx < 200; ++round_idx) {
    const std::string id = "race-" + std::to_string(round_idx);
    // Each thread counts down and then waits for the other, so thread start-up time does not
    // decide who goes first.
    std::latch start(2);
    // Written only by the registering thread and read after its join, so it needs no lock. It
    // stays null if registration is refused.
    common::CancelFlag flag;
    std::thread registering([&] {
      start.arrive_and_wait();
      auto registered = registry.register_request(id);
      if (registered.ok()) flag = registered.value();
    });
    std::thread cancelling([&] {
      start.arrive_and_wait();
      registry.cancel(id);
    });
    registering.join();
    cancelling.join();
    ASSERT_TRUE(flag) << id;
    EXPECT_TRUE(flag->load()) << id;
    registry.unregister(id);
  }
  // Every round either cancelled an active id or had its early record consumed, so nothing is left
  // over.
  EXPECT_EQ(registry.early_cancel_count(), 0u);
}

}  // namespace
