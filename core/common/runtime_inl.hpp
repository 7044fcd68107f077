// Template definitions of runtime.hpp; included only from its end.
//
// A job's value is moved out to the first waiter that receives it, so move-only values work; the
// handle then holds nothing more to give (a second successful wait answers failed, "job value
// already taken"). A wait that timed out takes nothing, so waiting again is fine.
#pragma once

#include "common/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace common {
namespace detail {

// std::condition_variable::wait_for adds the time-out to the clock in nanoseconds, which
// overflows for huge values such as milliseconds::max(); no caller means more than a year.
inline std::chrono::milliseconds clamp_wait(std::chrono::milliseconds timeout) {
  constexpr std::chrono::milliseconds longest = std::chrono::hours(24 * 366);
  return std::clamp(timeout, std::chrono::milliseconds::zero(), longest);
}

inline JobError shut_down_error() { return JobError{JobErrorKind::shut_down, "runtime is shut down"}; }

inline JobError timed_out_error() {
  return JobError{JobErrorKind::timed_out, "job did not finish within the time-out"};
}

// Runs on a pool thread (or on a caller that lends its own); this is the pool's last catch, so
// nothing reaches the thread's top.
template <typename T, typename Fn>
void run_job(JobState<T>& state, Fn& fn) noexcept {
  std::optional<JobError> error;
  if constexpr (std::is_void_v<T>) {
    try {
      std::invoke(std::move(fn));
    } catch (const std::exception& e) {
      error = JobError{JobErrorKind::failed, e.what()};
    } catch (...) {
      error = JobError{JobErrorKind::failed, "unknown exception"};
    }
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.has_value = !error;
      state.error = std::move(error);
      state.done = true;
    }
  } else {
    std::optional<T> value;
    try {
      value.emplace(std::invoke(std::move(fn)));
    } catch (const std::exception& e) {
      error = JobError{JobErrorKind::failed, e.what()};
    } catch (...) {
      error = JobError{JobErrorKind::failed, "unknown exception"};
    }
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.value = std::move(value);
      state.error = std::move(error);
      state.done = true;
    }
  }
  state.done_cv.notify_all();
}

}  // namespace detail

template <typename T>
Result<typename JobHandle<T>::Value, JobError> JobHandle<T>::wait(
    std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  auto is_done = [this] { return state_->done; };
  if (timeout) {
    if (!state_->done_cv.wait_for(lock, detail::clamp_wait(*timeout), is_done)) {
      return err(detail::timed_out_error());
    }
  } else {
    state_->done_cv.wait(lock, is_done);
  }
  if (state_->error) return err(*state_->error);
  if constexpr (std::is_void_v<T>) {
    return Value{};
  } else {
    if (!state_->value) return err(JobError{JobErrorKind::failed, "job value already taken"});
    Value value = std::move(*state_->value);
    state_->value.reset();
    return Result<Value, JobError>(std::move(value));
  }
}

template <typename F>
auto Runtime::spawn_blocking(F&& job) -> JobHandle<std::invoke_result_t<std::decay_t<F>>> {
  using T = std::invoke_result_t<std::decay_t<F>>;
  static_assert(!std::is_reference_v<T>, "a blocking job returns a value the job owns");
  auto state = std::make_shared<detail::JobState<T>>();
  // Shared so that a move-only job still fits the copyable std::function of post_blocking.
  auto fn = std::make_shared<std::decay_t<F>>(std::forward<F>(job));
  const bool accepted = post_blocking([state, fn] { detail::run_job(*state, *fn); });
  if (!accepted) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->error = detail::shut_down_error();
    state->done = true;
  }
  return JobHandle<T>(std::move(state));
}

template <typename F>
auto Runtime::run_here(F&& job)
    -> Result<typename JobHandle<std::invoke_result_t<std::decay_t<F>>>::Value, JobError> {
  using T = std::invoke_result_t<std::decay_t<F>>;
  static_assert(!std::is_reference_v<T>, "a blocking job returns a value the job owns");
  auto state = std::make_shared<detail::JobState<T>>();
  if (enter_here()) {
    std::decay_t<F> fn(std::forward<F>(job));
    detail::run_job(*state, fn);
    leave_here();
  } else {
    state->error = detail::shut_down_error();
    state->done = true;
  }
  return JobHandle<T>(std::move(state)).wait();
}

template <typename T>
std::vector<Result<typename JobHandle<T>::Value, JobError>> JoinSet<T>::join_all(
    std::optional<std::chrono::milliseconds> timeout) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = Clock::now() + detail::clamp_wait(*timeout);

  std::vector<Result<typename JobHandle<T>::Value, JobError>> results;
  results.reserve(handles_.size());
  for (auto& handle : handles_) {
    std::optional<std::chrono::milliseconds> left;
    if (deadline) {
      // Rounded up so a job finishing in the last fraction of a millisecond is still awaited.
      left = std::max(std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()),
                      std::chrono::milliseconds::zero());
    }
    results.push_back(handle.wait(left));
  }
  // Joined jobs leave the set, so it can gather the next batch; a timed-out job keeps running on
  // the pool and owns its own state.
  handles_.clear();
  return results;
}

}  // namespace common
