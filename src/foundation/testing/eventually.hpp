#pragma once

#include <algorithm>
#include <chrono>
#include <concepts>
#include <functional>
#include <thread>

namespace orvane::testing {

// How long `eventually` waits for a condition unless told otherwise: generous, since a loaded
// machine (or a sanitizer build) may be slow, and a condition that holds ends the wait at once.
inline constexpr std::chrono::milliseconds kEventuallyTimeout{std::chrono::seconds(10)};

// How long `eventually` sleeps between two looks unless told otherwise.
inline constexpr std::chrono::milliseconds kEventuallyInterval{5};

// Waits for something another thread or process brings about: calls `condition` until it returns
// true or `timeout` has passed, sleeping `interval` between two calls. True when the condition
// held. It is called at least once, and once more when the timeout has passed, so a condition
// that comes true during the last sleep still counts. An `interval` of zero calls it again at
// once, for a condition that waits by itself (turns an event loop, polls with a timeout).
template <std::predicate Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds timeout = kEventuallyTimeout,
                std::chrono::milliseconds interval = kEventuallyInterval) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (std::invoke(condition)) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    if (interval.count() > 0) std::this_thread::sleep_for(std::min<Clock::duration>(interval, deadline - now));
  }
}

}  // namespace orvane::testing
