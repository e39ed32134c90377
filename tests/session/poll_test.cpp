#include <gtest/gtest.h>

#include <chrono>

#include "foundation/exceptions.hpp"
#include "foundation/time_utils.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "nodes/vq_data.hpp"
#include "samples/sample_records.hpp"
#include "session/client_command.hpp"
#include "session/device_timestamps.hpp"
#include "session_fixture.hpp"
#include "trv_events.hpp"

namespace orvane::test {
namespace {

using orvane::testing::thrownMessage;

std::vector<std::uint64_t> run(std::uint64_t first, std::uint64_t delta, std::size_t count) {
  std::vector<std::uint64_t> timestamps;
  for (std::size_t i = 0; i < count; ++i) timestamps.push_back(first + i * delta);
  return timestamps;
}

std::size_t sampleCount(const VqNode& node) {
  const auto& demod = dynamic_cast<const vqData<CoreDemodSample>&>(node);
  std::size_t n = 0;
  for (const auto& chunk : demod.chunks()) n += chunk->size();
  return n;
}

class PollTest : public SessionTest {
 protected:
  PollTest() { connect(); }
};

TEST_F(PollTest, PollReturnsATreeKeyedByLowerCasePathWithTheNodeClassOfEachValue) {
  fake->events.push_back(demodEvent("/DEV1/Demods/0/Sample", run(1000, 10, 5)));
  fake->events.push_back(doubleEvent("/dev1/oscs/0/freq", 2000, 1e6));
  fake->events.push_back(demodEvent("/dev1/demods/0/sample", run(1050, 10, 5)));
  CoreNodeTree tree;
  for (int i = 0; i < 3; ++i) session->pollAndAppend(0, 0, tree, 0);

  ASSERT_EQ(tree.size(), 2u);
  const auto& demod = tree.at("/dev1/demods/0/sample");
  EXPECT_NE(dynamic_cast<const vqData<CoreDemodSample>*>(demod.get()), nullptr);
  EXPECT_EQ(demod->name(), "/dev1/demods/0/sample");
  EXPECT_EQ(sampleCount(*demod), 10u);  // the second event went into the same node
  EXPECT_DOUBLE_EQ(demod->timeBase(), 1.0 / 60e6);
  EXPECT_NE(dynamic_cast<const vqData<CoreDouble>*>(tree.at("/dev1/oscs/0/freq").get()), nullptr);
  EXPECT_DOUBLE_EQ(tree.at("/dev1/oscs/0/freq")->lastValueAsDouble(), 1e6);
}

TEST_F(PollTest, ARecordingTimeOfZeroPollsOnceAndIsLogged) {
  const std::int64_t before = session->lastPollTime();
  const CoreNodeTree tree = session->poll(0, 0, 0);
  EXPECT_TRUE(tree.empty());
  EXPECT_EQ(fake->polls, 1u);
  EXPECT_GE(session->lastPollTime(), before);
  EXPECT_EQ(sink.records, std::vector<std::string>{"timed 4194304 0 0"});
}

TEST_F(PollTest, PollUntilTheRecordingTimeHasPassed) {
  for (int i = 0; i < 3; ++i) fake->events.push_back(doubleEvent("/dev1/a", 100 + i, i));
  const auto start = std::chrono::steady_clock::now();
  const CoreNodeTree tree = session->poll(0.2, 1, 0);
  ASSERT_EQ(tree.size(), 1u);
  // Went on polling the idle connection until the time was up.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_GT(fake->polls, 3u);
}

TEST_F(PollTest, APollsTimeoutCountsFromTheStartTimeItIsGiven) {
  // Given a start long past, the timeout is over after the first connection poll.
  PollNodeData late(1000);
  late.startTime = steadyNanoseconds() - 2'000'000'000;
  session->runCommand(late);
  EXPECT_EQ(late.result, nullptr);
  EXPECT_EQ(fake->polls, 1u);
  // Given a start of now, the poll waits for data while its timeout lasts.
  fake->polls = 0;
  PollNodeData now(50);
  // Read before the start it is given, so that the time measured is not shorter than the poll's.
  const auto start = std::chrono::steady_clock::now();
  now.startTime = steadyNanoseconds();
  session->runCommand(now);
  EXPECT_EQ(now.result, nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_GT(fake->polls, 1u);
}

TEST_F(PollTest, SampleLossOnADemodulatorStreamThrowsUnderTheThrowFlag) {
  const struct {
    std::string name;
    std::uint32_t flags;
    bool throws;
  } cases[] = {{"detect and throw", kPollFlagDetect | kPollFlagThrow, true},
               {"detect only", kPollFlagDetect, false},
               {"nothing", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake->events.push_back(demodEvent("/dev1/demods/0/sample", run(1000, 10, 10)));
    fake->events.push_back(demodEvent("/dev1/demods/0/sample", run(1100, 10, 10)));
    fake->events.push_back(demodEvent("/dev1/demods/0/sample", run(1500, 10, 10)));  // 30 samples missing
    CoreNodeTree tree;
    session->pollAndAppend(0, 0, tree, c.flags);
    session->pollAndAppend(0, 0, tree, c.flags);
    const std::string thrown = thrownMessage<ApiSampleLossException>([&] { session->pollAndAppend(0, 0, tree, c.flags); });
    if (c.throws) {
      EXPECT_NE(thrown.find("Sample loss in '/DEV1/DEMODS/0/SAMPLE' detected."), std::string::npos) << thrown;
    } else {
      EXPECT_EQ(thrown, "(nothing thrown)");
    }
    session->unsubscribe("/dev1/demods/0/sample");
  }
}

TEST_F(PollTest, SampleLossOfATrvStreamIsStickyUntilThePathIsUnsubscribed) {
  const std::string path = "/dev1/demods/0/sample";
  const std::uint32_t flags = kPollFlagDetect | kPollFlagThrow;
  // Two pairs per vector, a step of 16 ticks: the next vector is due 32 ticks later.
  for (const std::uint64_t first : {1000, 1032, 2000, 2032}) fake->events.push_back(trvDemodVector(path, first));
  CoreNodeTree tree;
  session->pollAndAppend(0, 0, tree, flags);
  session->pollAndAppend(0, 0, tree, flags);
  const std::string thrown =
      thrownMessage<ApiSampleLossException>([&] { session->pollAndAppend(0, 0, tree, flags); });
  EXPECT_NE(thrown.find("Sample loss in '/dev1/demods/0/sample' detected."), std::string::npos) << thrown;
  EXPECT_EQ(dynamic_cast<const vqData<TrvDemodulatorVectorData>&>(*tree.at(path)).chunks().back()->data.size(), 2u);
  EXPECT_THROW(session->pollAndAppend(0, 0, tree, flags), ApiSampleLossException);  // the next clean one too

  fake->unsubscribed = {"/DEV1/DEMODS/0/SAMPLE"};
  session->unsubscribe(path);
  fake->events.push_back(trvDemodVector(path, 5000));
  CoreNodeTree fresh;
  EXPECT_NO_THROW(session->pollAndAppend(0, 0, fresh, flags));
  EXPECT_EQ(fresh.size(), 1u);
}

TEST_F(PollTest, AlignDropsSamplesBeforeTheLatestStart) {
  fake->events.push_back(demodEvent("/dev1/demods/0/sample", run(1000, 10, 10)));
  fake->events.push_back(demodEvent("/dev1/demods/1/sample", run(1050, 10, 10)));
  CoreNodeTree tree;
  session->pollAndAppend(0, 0, tree, kPollFlagAlign);
  session->pollAndAppend(0, 0, tree, kPollFlagAlign);
  EXPECT_EQ(sampleCount(*tree.at("/dev1/demods/0/sample")), 5u);
  EXPECT_EQ(sampleCount(*tree.at("/dev1/demods/1/sample")), 10u);
  for (const auto& [path, node] : tree) {
    SCOPED_TRACE(path);
    EXPECT_EQ(dynamic_cast<const vqData<CoreDemodSample>&>(*node).chunks().back()->data.front().timestamp, 1050u);
  }
}

TEST_F(PollTest, NodesWithoutTimestampsGetTheDevicesSyntheticTime) {
  fake->events.push_back(plainDoubleEvent("/dev1/a", 1));
  fake->events.push_back(plainDoubleEvent("/dev1/b", 2));
  fake->events.push_back(plainDoubleEvent("/vq/c", 3));
  CoreNodeTree tree;
  for (int i = 0; i < 3; ++i) session->pollAndAppend(0, 0, tree, 0);
  ASSERT_EQ(tree.size(), 3u);
  ASSERT_EQ(session->deviceTimestamps().entries().size(), 1u);
  EXPECT_EQ(session->deviceTimestamps().entries()[0].deviceId, "dev1");
}

TEST_F(PollTest, AFailedPollKeepsWhatWasAppendedAndTheLastPollTime) {
  fake->events.push_back(doubleEvent("/dev1/a", 100, 1));
  fake->events.push_back(FakeEvent{999, "/dev1/b", std::string(8, '\0'), 1});  // no node class for it
  CoreNodeTree tree;
  session->pollAndAppend(0, 0, tree, 0);
  const std::int64_t last = session->lastPollTime();
  EXPECT_THROW(session->pollAndAppend(0, 0, tree, 0), VQException);
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_EQ(session->lastPollTime(), last);
}

}  // namespace
}  // namespace orvane::test
