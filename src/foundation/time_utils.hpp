#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/shared_maker.hpp"

namespace orvane {

// A clock in nanoseconds; the default everywhere is steadyNanoseconds.
using NanosecondClock = std::function<std::int64_t()>;

// The steady (monotonic) clock in nanoseconds.
std::int64_t steadyNanoseconds();

// One shared cell holding the steady time, so that many TimeoutTimers can compare their
// deadlines against it and only read the clock now and then. Belongs to one owner's thread;
// takes no locks.
class TimeTracker : public SharedMaker<TimeTracker>,
                    public std::enable_shared_from_this<TimeTracker> {
 public:
  // Reads the clock, stores the time and returns it.
  std::int64_t update();

  // The stored time; never reads the clock.
  std::int64_t time() const noexcept { return time_; }

 private:
  friend class SharedMaker<TimeTracker>;
  // `clock` defaults to steadyNanoseconds; tests pass a fake one. Reads it once.
  explicit TimeTracker(NanosecondClock clock = {});

  NanosecondClock clock_;
  std::int64_t time_;
};

// A deadline checked against a TimeTracker in tight loops: `expired` only compares, `check`
// also refreshes the tracker every `refreshEvery + 1` calls. Once stopped, a timer keeps
// returning its last result until `restart`. Armed at construction.
class TimeoutTimer {
 public:
  TimeoutTimer(std::shared_ptr<TimeTracker> tracker, std::chrono::nanoseconds duration,
               std::uint64_t refreshEvery = 0);

  // Whether the tracker's stored time is past the deadline (a time equal to it is not).
  bool expired() noexcept {
    if (stopped_) return lastResult_;
    lastResult_ = tracker_->time() > deadline_;
    return lastResult_;
  }

  // As `expired`, after updating the tracker when it is this call's turn.
  bool check() {
    if (stopped_) return lastResult_;
    if (calls_ == refreshEvery_) {
      calls_ = 0;
      tracker_->update();
    } else {
      ++calls_;
    }
    return expired();
  }

  // Arms the timer: running again, deadline = tracker time + duration (the clock is not read:
  // update the tracker first when the deadline must count from now).
  void restart();

  // Deadline = tracker time + duration; leaves a stopped timer stopped.
  void resetDeadline();

  // Freezes the last result, so that a time-out is reported once.
  void stop() noexcept { stopped_ = true; }
  bool isStopped() const noexcept { return stopped_; }

 private:
  std::shared_ptr<TimeTracker> tracker_;
  std::int64_t duration_;
  std::int64_t deadline_ = 0;
  std::uint64_t refreshEvery_;
  std::uint64_t calls_ = 0;
  bool stopped_ = false;
  bool lastResult_ = false;
};

// Holds the finest system timer period while it exists. Linux timers are fine-grained
// already, so this does nothing here; it keeps the owners' code the same on every platform.
class TimerResolution {
 public:
  TimerResolution() = default;
  TimerResolution(const TimerResolution&) = delete;
  TimerResolution& operator=(const TimerResolution&) = delete;
};

// The minimum system timer period in milliseconds: 1 on Linux, where it is always available.
std::uint32_t minimumTimerResolution();

// Sleeps the calling thread for `milliseconds`; returns at once for 0 or less.
void sleepMilliseconds(std::int64_t milliseconds);

// The system clock in whole seconds since 1970-01-01 UTC.
std::uint64_t systemTimeSeconds();

}  // namespace orvane
