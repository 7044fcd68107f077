// The bounded wait against a scripted framework, and the helper job around real threads.
//
// The scripted semaphore counts slices instead of sleeping, so every case runs the state machine
// exactly, without a clock: the slice at which the framework completes, whether it obeys the
// cancel block (and how many slices it takes to stop), and when the callback starts to answer
// cancelled are all data.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "media/native/facet_native.h"
#include "media/native/native_internal.hpp"

namespace {

constexpr int never = -1;

// A framework whose completion handler signals at a chosen slice, or a chosen number of slices
// after it was asked to stop.
struct ScriptedFramework {
  facet_native_semaphore semaphore;
  facet_native_cancel_block block;
  int signal_at_slice = never;     // 1-based slice in which the signal arrives
  int stops_after_slices = never;  // slices after the cancel block until it signals
  int slices_waited = 0;
  int cancel_invocations = 0;
  int cancelled_at_slice = never;
  int semaphore_references = 0;
  int block_references = 0;
};

ScriptedFramework* framework_of(facet_native_semaphore* semaphore) {
  return reinterpret_cast<ScriptedFramework*>(semaphore);
}

ScriptedFramework* framework_of(facet_native_cancel_block* block) {
  return reinterpret_cast<ScriptedFramework*>(reinterpret_cast<char*>(block) - offsetof(ScriptedFramework, block));
}

int scripted_wait_slice(facet_native_semaphore* self) {
  ScriptedFramework* framework = framework_of(self);
  const int slice = ++framework->slices_waited;
  if (framework->signal_at_slice != never && slice >= framework->signal_at_slice) return 1;
  return framework->cancelled_at_slice != never && framework->stops_after_slices != never &&
                 slice - framework->cancelled_at_slice >= framework->stops_after_slices
             ? 1
             : 0;
}

void scripted_semaphore_retain(facet_native_semaphore* self) { ++framework_of(self)->semaphore_references; }
void scripted_semaphore_release(facet_native_semaphore* self) { --framework_of(self)->semaphore_references; }
void scripted_invoke(facet_native_cancel_block* self) {
  ScriptedFramework* framework = framework_of(self);
  ++framework->cancel_invocations;
  framework->cancelled_at_slice = framework->slices_waited;
}
void scripted_block_retain(facet_native_cancel_block* self) { ++framework_of(self)->block_references; }
void scripted_block_release(facet_native_cancel_block* self) { --framework_of(self)->block_references; }

const facet_native_semaphore_ops scripted_semaphore_ops = {&scripted_wait_slice, &scripted_semaphore_retain,
                                                           &scripted_semaphore_release};
const facet_native_cancel_block_ops scripted_block_ops = {&scripted_invoke, &scripted_block_retain,
                                                          &scripted_block_release};

// A caller whose callback answers cancelled from its n-th question on (1-based), or never.
struct ScriptedCaller {
  int cancels_from_call = never;
  int calls = 0;
};

int scripted_cancelled(void* context) {
  auto* caller = static_cast<ScriptedCaller*>(context);
  ++caller->calls;
  return caller->cancels_from_call != never && caller->calls >= caller->cancels_from_call ? 1 : 0;
}

struct WaitCase {
  const char* name;
  bool with_callback;
  int cancels_from_call;
  int signal_at_slice;
  int stops_after_slices;
  int32_t status;
  int slices_waited;
  int cancel_invocations;
};

// Time-out 100 ms (10 slices), grace 50 ms (5 slices).
const WaitCase wait_cases[] = {
    {"done in the first slice", true, never, 1, never, 1, 1, 0},
    {"done in the first slice, cancelled when asked", true, 1, 1, never, -2, 1, 0},
    {"done in the first slice without a callback", false, never, 1, never, -2, 1, 0},
    {"done before the time-out", true, never, 7, never, 1, 7, 0},
    {"done before the time-out, cancelled at the last question", true, 7, 7, never, -2, 7, 0},
    {"no callback: stopped in the grace period", false, never, never, 2, -2, 3, 1},
    {"no callback: ignores the stop", false, never, never, never, -3, 6, 1},
    {"cancelled, stops in the grace period", true, 3, never, 2, -2, 5, 1},
    {"cancelled, stops in the last grace slice", true, 3, never, 5, -2, 8, 1},
    {"cancelled, ignores the stop", true, 3, never, never, -3, 8, 1},
    {"time-out, stops in the grace period", true, never, never, 1, -3, 11, 1},
    {"time-out, ignores the stop", true, never, never, never, -3, 15, 1},
    {"completes in the grace period after a time-out", true, never, 12, never, -3, 12, 1},
};

TEST(NativeWait, StateMachine) {
  for (const WaitCase& c : wait_cases) {
    SCOPED_TRACE(c.name);
    ScriptedFramework framework;
    framework.semaphore.ops = &scripted_semaphore_ops;
    framework.block.ops = &scripted_block_ops;
    framework.signal_at_slice = c.signal_at_slice;
    framework.stops_after_slices = c.stops_after_slices;
    ScriptedCaller caller{c.cancels_from_call, 0};
    const int32_t status = facet_wait_for_native_terminal(
        &framework.semaphore, 100, 50, c.with_callback ? &scripted_cancelled : nullptr, &caller, &framework.block);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(framework.slices_waited, c.slices_waited);
    EXPECT_EQ(framework.cancel_invocations, c.cancel_invocations);
    // Held for the call only, released on every path.
    EXPECT_EQ(framework.semaphore_references, 0);
    EXPECT_EQ(framework.block_references, 0);
  }
}

TEST(NativeWait, RefusesMissingSemaphoreOrBlock) {
  ScriptedFramework framework;
  framework.semaphore.ops = &scripted_semaphore_ops;
  framework.block.ops = &scripted_block_ops;
  EXPECT_EQ(facet_wait_for_native_terminal(nullptr, 100, 50, nullptr, nullptr, &framework.block), 0);
  EXPECT_EQ(facet_wait_for_native_terminal(&framework.semaphore, 100, 50, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(framework.slices_waited, 0);
}

TEST(NativeWait, CountingSemaphoreKeepsAnEarlySignal) {
  facet_native_semaphore* semaphore = facet_native_semaphore_create();
  EXPECT_EQ(semaphore->ops->wait_slice(semaphore), 0);
  facet_native_semaphore_signal(semaphore);
  EXPECT_EQ(semaphore->ops->wait_slice(semaphore), 1);
  EXPECT_EQ(semaphore->ops->wait_slice(semaphore), 0);
  semaphore->ops->release(semaphore);
}

int flag_cancelled(void* context) { return static_cast<std::atomic<bool>*>(context)->load() ? 1 : 0; }

// Helper jobs on real threads, with small limits so an abandoned helper costs little time.
TEST(NativeJob, AnswersTheHelpersOutcome) {
  std::atomic<bool> cancel{false};
  facet_native::NativeOutcome outcome;
  const int32_t status = facet_native::run_bounded(
      [](facet_native::StopControl&) {
        facet_native::NativeOutcome done;
        done.status = 1;
        done.width = 7;
        return done;
      },
      {5000, 1000}, &flag_cancelled, &cancel, outcome);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.width, 7);
}

TEST(NativeJob, HelperThatObeysTheStopAnswersCancelled) {
  std::atomic<bool> cancel{false};
  std::promise<void> started;
  auto started_future = started.get_future();
  facet_native::NativeOutcome outcome;
  outcome.width = 99;
  std::thread canceller([&] {
    started_future.wait();
    cancel.store(true);
  });
  const int32_t status = facet_native::run_bounded(
      [&started](facet_native::StopControl& stop) {
        started.set_value();
        while (!stop.stop_requested()) std::this_thread::yield();
        return facet_native::NativeOutcome{};
      },
      {60'000, 60'000}, &flag_cancelled, &cancel, outcome);
  canceller.join();
  EXPECT_EQ(status, -2);
  EXPECT_EQ(outcome.width, 99) << "a cancelled job leaves the caller's outcome alone";
}

TEST(NativeJob, HelperThatIgnoresTheStopIsAbandoned) {
  std::atomic<bool> cancel{true};
  auto release = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<void>>();
  auto finished_future = finished->get_future();
  facet_native::NativeOutcome outcome;
  const int32_t status = facet_native::run_bounded(
      [gate = release->get_future().share(), finished](facet_native::StopControl&) {
        gate.wait();
        finished->set_value();
        facet_native::NativeOutcome done;
        done.status = 1;
        return done;
      },
      {50, 30}, &flag_cancelled, &cancel, outcome);
  EXPECT_EQ(status, -3);
  EXPECT_EQ(outcome.status, 0);
  // The abandoned helper still owns its job and may finish at any time afterwards.
  release->set_value();
  finished_future.wait();
}

}  // namespace
