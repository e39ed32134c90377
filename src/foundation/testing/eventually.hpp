#pragma once

#include <chrono>
#include <concepts>
#include <functional>
#include <thread>
#include <utility>

namespace orvane::testing {

// How long `eventually` waits for a condition unless told otherwise: generous, since a loaded
// machine (or a sanitizer build) may be slow, and a condition that holds ends the wait at once.
inline constexpr std::chrono::milliseconds kEventuallyTimeout{std::chrono::seconds(10)};

// How long `eventually` sleeps between two looks unless told otherwise.
inline constexpr std::chrono::milliseconds kEventuallyInterval{5};

// Waits for something that the test's own thread brings about between two looks: calls
// `condition` until it returns true or `timeout` has passed, and `pause` between two calls
// (turns an event loop for a moment, polls a session with a short timeout). True when the
// condition held. It is called at least once, and once more after the pause that crossed the
// timeout, so what that pause brought about still counts. `pause` must take some time of its
// own, or the wait spins.
template <std::predicate Condition, std::invocable Pause>
bool eventually(Condition&& condition, std::chrono::milliseconds timeout, Pause&& pause) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (std::invoke(condition)) return true;
    if (Clock::now() >= deadline) return false;
    std::invoke(pause);
  }
}

// Waits for something another thread or process brings about: calls `condition` until it
// returns true or `timeout` has passed, sleeping `interval` between two calls. True when the
// condition held; as above, it is called at least once and once more after the sleep that
// crossed the timeout. An `interval` of zero calls it again at once, for a condition that
// waits by itself (reads with a timeout).
template <std::predicate Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds timeout = kEventuallyTimeout,
                std::chrono::milliseconds interval = kEventuallyInterval) {
  return eventually(std::forward<Condition>(condition), timeout, [interval] {
    if (interval.count() > 0) std::this_thread::sleep_for(interval);
  });
}

}  // namespace orvane::testing
