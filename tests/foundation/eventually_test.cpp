#include "foundation/testing/eventually.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::eventually;

TEST(EventuallyTest, StopsLookingOnceTheConditionHolds) {
  struct Case {
    const char* description;
    int trueFromCall;
    std::chrono::milliseconds interval;
  };
  const Case cases[] = {
      {"holds at once", 1, 5ms},
      {"holds on a later look", 4, 1ms},
      {"looks again at once without an interval", 1000, 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    int calls = 0;
    EXPECT_TRUE(eventually([&] { return ++calls >= c.trueFromCall; }, 60s, c.interval));
    EXPECT_EQ(calls, c.trueFromCall);
  }
}

TEST(EventuallyTest, GivesUpAfterTheTimeoutHavingLookedOnceMoreAtItsEnd) {
  int calls = 0;
  Clock::time_point lastCall;
  const auto start = Clock::now();
  EXPECT_FALSE(eventually(
      [&] {
        ++calls;
        lastCall = Clock::now();
        return false;
      },
      50ms, 20ms));
  EXPECT_GE(calls, 2);
  EXPECT_GE(lastCall - start, 50ms);
}

TEST(EventuallyTest, LooksAtLeastOnceWhateverTheTimeout) {
  int calls = 0;
  EXPECT_TRUE(eventually([&] { return ++calls == 1; }, 0ms));
  EXPECT_EQ(calls, 1);
}

TEST(EventuallyTest, DoesThePauseItIsGivenBetweenTwoLooks) {
  // What the pause brings about is what the condition waits for.
  int pauses = 0;
  int looks = 0;
  const auto paused3Times = [&] {
    ++looks;
    return pauses == 3;
  };
  EXPECT_TRUE(eventually(paused3Times, 60s, [&] { ++pauses; }));
  EXPECT_EQ(pauses, 3);
  EXPECT_EQ(looks, 4);

  // A pause that crosses the timeout is followed by one last look.
  pauses = 0;
  looks = 0;
  const auto never = [&] {
    ++looks;
    return false;
  };
  EXPECT_FALSE(eventually(never, 10ms, [&] {
    ++pauses;
    std::this_thread::sleep_for(30ms);
  }));
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(looks, 2);
}

TEST(EventuallyTest, WhatTheConditionThrowsPassesThrough) {
  EXPECT_THROW(eventually([]() -> bool { throw std::runtime_error("broken"); }), std::runtime_error);
}

}  // namespace
}  // namespace orvane
