#pragma once

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <thread>

namespace orvane::testing {

// The CPU time `thread` has used so far; zero when it cannot be read. For tests that check that
// a loop waits instead of spinning: what it used over a known wall-clock span.
inline std::chrono::nanoseconds cpuTimeOf(std::thread& thread) {
  clockid_t clock{};
  if (::pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return {};
  timespec used{};
  ::clock_gettime(clock, &used);
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

}  // namespace orvane::testing
