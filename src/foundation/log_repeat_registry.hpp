#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>

#include "foundation/time_utils.hpp"

namespace orvane::logging {

// Remembers which texts were logged when, so that a repeat within its interval is suppressed.
// The window counts from the time a text was last logged, not from the last suppressed attempt.
// Texts are keyed by their 64-bit FNV-1a hash alone. Thread-safe.
class RepeatRegistry {
 public:
  // `clock` defaults to std::chrono::steady_clock; tests pass a fake one.
  explicit RepeatRegistry(NanosecondClock clock = {});

  // True when `text` should be logged now (never logged, or last logged more than
  // `intervalSeconds` ago); records the logging. Entries older than their own interval are
  // pruned on every call.
  bool shouldLog(std::uint64_t intervalSeconds, std::string_view text);

  // Forgets every entry and reads `clock` from now on (the steady clock when empty).
  void reset(NanosecondClock clock);

 private:
  struct Entry {
    std::uint64_t intervalSeconds;
    std::int64_t lastLogged;
  };
  NanosecondClock clock_;
  std::mutex mutex_;
  std::map<std::uint64_t, Entry> entries_;
};

// shouldLog of the process-wide registry.
bool shouldLogRepeated(std::uint64_t intervalSeconds, std::string_view text);

// Replaces the clock of the process-wide registry (and clears it); an empty function restores
// the steady clock. For tests.
void setRepeatClockForTesting(NanosecondClock clock);

}  // namespace orvane::logging
