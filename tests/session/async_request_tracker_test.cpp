#include "session/async_request_tracker.hpp"

#include <gtest/gtest.h>

#include "foundation/testing/log_capture.hpp"
#include "samples/sample_records.hpp"

namespace orvane {
namespace {

using testing::LogCapture;
using logging::Severity;

class AsyncRequestTrackerTest : public ::testing::Test {
 protected:
  std::int64_t now = 0;
  std::shared_ptr<TimeTracker> clock = TimeTracker::make([this] { return now; });
  AsyncRequestTracker tracker;
  LogCapture log;
};

CoreAsyncReply reply(std::uint16_t command, std::uint16_t result, std::uint32_t tag) {
  CoreAsyncReply r;
  r.command = command;
  r.resultcode = result;
  r.tag = tag;
  return r;
}

TEST_F(AsyncRequestTrackerTest, FindsRemovesAndAnswersTheSentinelForUnknownTags) {
  tracker.add(*clock, 6, "/dev1/a", 1);
  tracker.add(*clock, 28, "/dev1/b", 2);
  EXPECT_EQ(tracker.find(2).path, "/dev1/b");
  tracker.remove(2);
  EXPECT_EQ(tracker.find(2).tag, 0u);
  EXPECT_EQ(tracker.find(1).command, 6);
  tracker.remove(7);
  EXPECT_EQ(tracker.size(), 1u);
}

TEST_F(AsyncRequestTrackerTest, ADuplicateTagKeepsTheEarlierRequestInTheLookup) {
  tracker.add(*clock, 6, "/dev1/first", 5);
  tracker.add(*clock, 6, "/dev1/second", 5);
  EXPECT_EQ(tracker.find(5).path, "/dev1/first");
  tracker.remove(5);
  EXPECT_EQ(tracker.find(5).tag, 0u);
  EXPECT_EQ(tracker.size(), 1u);  // the second one waits for its expiry
}

TEST_F(AsyncRequestTrackerTest, ExpiryAfterSixtySecondsLogsAllButStreamingGets) {
  tracker.add(*clock, 6, "/dev1/demods/0/sample", 1);
  tracker.add(*clock, 6, "/dev1/oscs/0/freq", 2);
  now = 30'000'000'000;
  tracker.add(*clock, 28, "/dev1/later", 3);
  now = 60'000'000'000;  // exactly the deadline: not expired
  tracker.expire(*clock);
  EXPECT_EQ(tracker.size(), 3u);
  now = 60'000'000'001;
  tracker.expire(*clock);
  EXPECT_EQ(tracker.size(), 1u);
  EXPECT_EQ(log.count(Severity::error), 1u);
  EXPECT_TRUE(log.contains(Severity::error,
                           "ASYNC: no reply for tag=2 within timeout=60s, cmd=6, path=/dev1/oscs/0/freq - stop tracking"));
  EXPECT_EQ(tracker.find(1).tag, 0u);
  EXPECT_EQ(tracker.find(3).tag, 3u);
}

TEST_F(AsyncRequestTrackerTest, StreamingPatternMatchesWholeDevicePathsOnly) {
  const struct {
    const char* path;
    bool streaming;
  } cases[] = {{"/dev1/demods/0/sample", true},     {"/dev12/pids/3/stream/error", true},
               {"/dev1/features/code", true},       {"/dev1/demods/0/sample/x", false},
               {"/DEV1/demods/0/sample", false},    {"/dev1/oscs/0/freq", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(isStreamingNodePath(c.path), c.streaming);
  }
}

TEST_F(AsyncRequestTrackerTest, GetRepliesUpdateThePendingSet) {
  std::set<std::string> pending = {"/dev1/a", "/dev1/b"};
  tracker.add(*clock, 6, "/dev1/a", 1);
  tracker.add(*clock, 6, "/dev1/b", 2);

  tracker.handleGetReply(reply(6, 0, 9), pending, "/DEV1/X");
  EXPECT_TRUE(log.contains(Severity::error, "Get: no request tracking with tag=9, cmd=6 on path '/DEV1/X'."));
  EXPECT_EQ(tracker.size(), 2u);

  tracker.handleGetReply(reply(7, 0, 1), pending, "/dev1/a");
  EXPECT_TRUE(log.contains(Severity::error,
                           "Get: cmd=7 in reply with tag=1 does not match cmd=6 in the request with the same tag"));
  EXPECT_EQ(pending.size(), 2u);  // a success reply leaves the value pending

  tracker.handleGetReply(reply(6, 3, 2), pending, "/dev1/b");
  EXPECT_TRUE(log.contains(Severity::error, "Get: got error=3 reply for request with tag=2, cmd=6, path=/dev1/b"));
  EXPECT_EQ(pending, std::set<std::string>{"/dev1/a"});
  EXPECT_TRUE(tracker.empty());
}

}  // namespace
}  // namespace orvane
