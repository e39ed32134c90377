#include "foundation/time_utils.hpp"

#include <chrono>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;

// A tracker on a fake clock that counts its reads.
class TimeoutTimerTest : public ::testing::Test {
 protected:
  std::int64_t now = 1'000'000;
  int reads = 0;
  std::shared_ptr<TimeTracker> tracker = TimeTracker::make([this] {
    ++reads;
    return now;
  });
};

TEST_F(TimeoutTimerTest, DeadlineIsStrict) {
  TimeoutTimer timer(tracker, 10s);
  const std::int64_t start = tracker->time();
  struct Step {
    std::int64_t at;
    bool expired;
  };
  const Step steps[] = {{0, false}, {10'000'000'000, false}, {10'000'000'001, true}};
  for (const auto& step : steps) {
    now = start + step.at;
    EXPECT_EQ(timer.check(), step.expired) << step.at;
  }
}

TEST_F(TimeoutTimerTest, RefreshesTheClockEveryFiftyFirstCheck) {
  TimeoutTimer timer(tracker, 500ms, 50);
  const int before = reads;
  now += 1'000'000'000;
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(timer.check()) << i;
  EXPECT_EQ(reads, before);
  EXPECT_TRUE(timer.check());
  EXPECT_EQ(reads, before + 1);
}

TEST_F(TimeoutTimerTest, ExpiredNeverReadsTheClock) {
  TimeoutTimer timer(tracker, 1ns);
  const int before = reads;
  now += 100;
  EXPECT_FALSE(timer.expired());
  EXPECT_EQ(reads, before);
  tracker->update();
  EXPECT_TRUE(timer.expired());
}

TEST_F(TimeoutTimerTest, StoppedTimerKeepsItsLastResult) {
  TimeoutTimer timer(tracker, 1s);
  now += 2'000'000'000;
  EXPECT_TRUE(timer.check());
  timer.stop();
  now -= 5'000'000'000;
  tracker->update();
  EXPECT_TRUE(timer.expired());
  EXPECT_TRUE(timer.check());
  timer.resetDeadline();
  EXPECT_TRUE(timer.isStopped());
  EXPECT_TRUE(timer.expired());
  timer.restart();
  EXPECT_FALSE(timer.isStopped());
  EXPECT_FALSE(timer.expired());
}

// Nanoseconds of the steady clock, read directly.
std::int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TEST(TimeUtils, SteadyNanosecondsReadTheSteadyClock) {
  const std::int64_t before = steadyNow();
  const std::int64_t read = steadyNanoseconds();
  const std::int64_t after = steadyNow();
  EXPECT_LE(before, read);
  EXPECT_LE(read, after);
  EXPECT_LE(read, steadyNanoseconds());

  // A tracker made without a clock of its own reads the same one.
  const auto tracker = TimeTracker::make();
  EXPECT_LE(after, tracker->time());
  const std::int64_t updated = tracker->update();
  EXPECT_LE(updated, steadyNow());
  EXPECT_EQ(tracker->time(), updated);
}

TEST(TimeUtils, SystemTimeSecondsAreWholeSecondsOfTheSystemClock) {
  const auto seconds = [] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  };
  const std::uint64_t before = seconds();
  const std::uint64_t read = systemTimeSeconds();
  const std::uint64_t after = seconds();
  EXPECT_LE(before, read);
  EXPECT_LE(read, after);
}

TEST(TimeUtils, SleepingWaitsAtLeastTheTimeAskedAndNothingForNoTime) {
  // Holding the finest timer period changes nothing here; sleeping it still waits that long.
  [[maybe_unused]] const TimerResolution finest;
  EXPECT_EQ(minimumTimerResolution(), 1u);
  struct Case {
    std::int64_t milliseconds;
    std::int64_t atLeastNanoseconds;
  };
  for (const Case c : {Case{minimumTimerResolution(), 1'000'000}, Case{20, 20'000'000}, Case{0, 0}, Case{-5, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.milliseconds << " ms");
    const std::int64_t before = steadyNanoseconds();
    sleepMilliseconds(c.milliseconds);  // a negative time must not turn into a huge one
    EXPECT_GE(steadyNanoseconds() - before, c.atLeastNanoseconds);
  }
}

}  // namespace
}  // namespace orvane
