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

TEST(TimeUtils, PlatformLayer) {
  EXPECT_EQ(minimumTimerResolution(), 1u);
  { [[maybe_unused]] TimerResolution raised; }
  sleepMilliseconds(0);
  sleepMilliseconds(-5);
  const std::uint64_t seconds = systemTimeSeconds();
  EXPECT_GT(seconds, 1'600'000'000u);  // after 2020
  const std::int64_t first = steadyNanoseconds();
  EXPECT_LE(first, steadyNanoseconds());
}

}  // namespace
}  // namespace orvane
