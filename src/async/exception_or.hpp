#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

#include "foundation/exceptions.hpp"

namespace orvane::utils::ts {

// The outcome of one operation: its value, or the exception that replaced it. It is how a
// failure travels between threads and through promises without being thrown on the way.
//
// What a caller must know: the exception keeps its dynamic type and is rethrown unchanged by
// `get`; copies share the one exception object, which therefore must not be modified. An
// ExceptionOr is empty (state 255) only when filling it failed half-way; reading it then
// throws std::bad_variant_access.
namespace detail {
// The value of a successful ExceptionOr<void>. Not trivially copyable, so that a refill that
// fails half-way leaves the result empty as it does for any other value type.
struct Unit {
  Unit() = default;
  Unit(const Unit&) noexcept {}
  Unit& operator=(const Unit&) noexcept { return *this; }
};
}  // namespace detail

template <class T>
class ExceptionOr {
  using Stored = std::conditional_t<std::is_void_v<T>, detail::Unit, T>;

 public:
  static constexpr std::uint8_t kValue = 0;
  static constexpr std::uint8_t kException = 1;
  static constexpr std::uint8_t kEmpty = 255;

  // A value (for ExceptionOr<void>: success).
  ExceptionOr()
    requires std::is_void_v<T>
  = default;
  ExceptionOr(Stored value)
    requires(!std::is_void_v<T>)
      : state_(std::in_place_index<0>, std::move(value)) {}

  // A failure carried by an exception pointer, taken as it is.
  ExceptionOr(std::exception_ptr exception) : state_(std::in_place_index<1>, std::move(exception)) {}

  // A failure carried by a copy of `exception`, made with the static type of the argument.
  template <std::derived_from<VQException> E>
  ExceptionOr(const E& exception) : ExceptionOr(std::make_exception_ptr(exception)) {}

  // The exception being handled; outside a handler a VQException "Attempting to capture an
  // exception, but no exception is active.". Never throws.
  static ExceptionOr captureCurrent() noexcept {
    if (std::exception_ptr current = std::current_exception()) return ExceptionOr(std::move(current));
    return ExceptionOr(std::make_exception_ptr(
        VQException("Attempting to capture an exception, but no exception is active.")));
  }

  // 0 value, 1 exception, 255 empty.
  std::uint8_t state() const noexcept {
    return state_.valueless_by_exception() ? kEmpty : static_cast<std::uint8_t>(state_.index());
  }
  bool hasValue() const noexcept { return state() == kValue; }
  bool hasException() const noexcept { return state() == kException; }

  // The held value, in place; throws std::bad_variant_access when none is held.
  const Stored& value() const { return std::get<0>(state_); }
  Stored& value() { return std::get<0>(state_); }

  // The held exception; throws std::bad_variant_access when none is held.
  const std::exception_ptr& exception() const { return std::get<1>(state_); }

  // Returns the value (moved out) or rethrows the exception; an empty ExceptionOr throws
  // std::bad_variant_access.
  T get() {
    if (state_.index() == 1 && !state_.valueless_by_exception()) std::rethrow_exception(std::get<1>(state_));
    if constexpr (std::is_void_v<T>) {
      (void)std::get<0>(state_);
    } else {
      return std::move(std::get<0>(state_));
    }
  }

  // The same outcome without its value: an exception is shared, emptiness kept.
  operator ExceptionOr<void>() const {
    if (state_.valueless_by_exception()) return ExceptionOr<void>::empty();
    if (state_.index() == 1) return ExceptionOr<void>(std::get<1>(state_));
    return ExceptionOr<void>();
  }

  // The exception of an exception-holding result as the failure of another result type;
  // throws std::bad_variant_access when this one holds no exception.
  template <class R>
  ExceptionOr<R> failureAs() const {
    return ExceptionOr<R>(exception());
  }

  // An empty result, for the one place that forwards emptiness (conversion to void).
  static ExceptionOr empty()
    requires std::is_void_v<T>
  {
    ExceptionOr result;
    struct Thrower {
      operator detail::Unit() const { throw 0; }
    };
    try {
      result.state_.template emplace<0>(Thrower{});
    } catch (int) {
    }
    return result;
  }

 private:
  std::variant<Stored, std::exception_ptr> state_;
};

}  // namespace orvane::utils::ts
