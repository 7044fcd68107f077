// A value or an error, never both and never neither.
//
// Expected failures travel as values across the core: a function that can fail returns
// `Result<T, E>`, where E is its subsystem's error (a message, a code word or an error record).
// Construction is implicit from a T (success) and from `common::err(e)` (failure), so a T that
// has the same type as E stays unambiguous.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace common {

template <typename E>
struct Err {
  E error;
};

template <typename E>
Err<std::decay_t<E>> err(E&& error) {
  return Err<std::decay_t<E>>{std::forward<E>(error)};
}

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U, E>>>
  Result(Err<U> failure) : data_(std::in_place_index<1>, std::move(failure.error)) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok() && "value() of a failed Result");
    return std::get<0>(data_);
  }
  const T& value() const& {
    assert(ok() && "value() of a failed Result");
    return std::get<0>(data_);
  }
  T&& value() && {
    assert(ok() && "value() of a failed Result");
    return std::get<0>(std::move(data_));
  }
  E& error() & {
    assert(!ok() && "error() of a successful Result");
    return std::get<1>(data_);
  }
  const E& error() const& {
    assert(!ok() && "error() of a successful Result");
    return std::get<1>(data_);
  }
  E&& error() && {
    assert(!ok() && "error() of a successful Result");
    return std::get<1>(std::move(data_));
  }

 private:
  std::variant<T, E> data_;
};

// Success is `return {};`.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U, E>>>
  Result(Err<U> failure) : error_(std::move(failure.error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const& {
    assert(failed_ && "error() of a successful Result");
    return error_;
  }
  E&& error() && {
    assert(failed_ && "error() of a successful Result");
    return std::move(error_);
  }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace common

// Programmer errors only: never for data from files, the UI or the network.
#define QV_ASSERT(cond, why) assert((cond) && (why))
