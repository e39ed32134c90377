#include "foundation/time_utils.hpp"

#include <thread>

namespace orvane {

std::int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TimeTracker::TimeTracker(NanosecondClock clock)
    : clock_(clock ? std::move(clock) : NanosecondClock(steadyNanoseconds)), time_(clock_()) {}

std::int64_t TimeTracker::update() {
  time_ = clock_();
  return time_;
}

TimeoutTimer::TimeoutTimer(std::shared_ptr<TimeTracker> tracker, std::chrono::nanoseconds duration,
                           std::uint64_t refreshEvery)
    : tracker_(std::move(tracker)), duration_(duration.count()), refreshEvery_(refreshEvery) {
  restart();
}

void TimeoutTimer::restart() {
  stopped_ = false;
  calls_ = 0;
  deadline_ = tracker_->time() + duration_;
}

void TimeoutTimer::resetDeadline() { deadline_ = tracker_->time() + duration_; }

std::uint32_t minimumTimerResolution() { return 1; }

void sleepMilliseconds(std::int64_t milliseconds) {
  if (milliseconds <= 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::uint64_t systemTimeSeconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace orvane
