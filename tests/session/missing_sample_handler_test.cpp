#include "session/missing_sample_handler.hpp"

#include <gtest/gtest.h>

#include "conversion/node_data.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "nodes/node_factory.hpp"
#include "nodes/vq_node.hpp"
#include "samples/vector_data.hpp"
#include "session/device_timestamps.hpp"

namespace orvane {
namespace {

using logging::Severity;
using testing::LogCapture;
using testing::thrownMessage;

struct Block {
  std::uint64_t first;
  std::uint64_t delta;
  std::size_t count;
};

std::unique_ptr<NodeData> trvBlocks(const std::vector<Block>& blocks) {
  std::vector<TrvDemodulatorVectorData> vectors;
  for (const Block& b : blocks) {
    TrvDemodulatorVectorData v;
    v.timestamp = b.first;
    v.firstTimestamp = b.first;
    v.timestampDelta = b.delta;
    v.data->resize(b.count * 16);
    vectors.push_back(v);
  }
  return std::make_unique<detail::NodeDataHolder<TrvDemodulatorVectorData>>("/dev1/demods/0/sample",
                                                                            std::move(vectors));
}

const std::uint32_t kDetect = 8, kThrow = 4, kFill = 1;

TEST(MissingSampleHandlerTest, GapsBetweenTrvBlocksAreLossAndStickUntilForgotten) {
  const struct {
    std::string name;
    std::uint32_t flags;
    bool loss;
    bool throws;
  } cases[] = {{"detect and throw", kDetect | kThrow, true, true},
               {"detect only", kDetect, true, false},
               {"throw without detect", kThrow, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    detail::MissingSampleHandler handler;
    EXPECT_FALSE(handler.process(*trvBlocks({{1000, 10, 100}}), c.flags).dataLoss);
    EXPECT_FALSE(handler.process(*trvBlocks({{2000, 10, 100}}), c.flags).dataLoss);
    const std::string thrown =
        thrownMessage<ApiSampleLossException>([&] { handler.process(*trvBlocks({{3100, 10, 100}}), c.flags); });
    if (c.throws) {
      EXPECT_NE(thrown.find("Sample loss in '/dev1/demods/0/sample' detected."), std::string::npos) << thrown;
      // Sticky: the next clean block throws again.
      EXPECT_THROW(handler.process(*trvBlocks({{4100, 10, 100}}), c.flags), ApiSampleLossException);
    } else {
      EXPECT_EQ(thrown, "(nothing thrown)");
      EXPECT_EQ(handler.process(*trvBlocks({{4100, 10, 100}}), c.flags).dataLoss, c.loss);
    }
    handler.forget("/dev1/demods/0/sample");
    EXPECT_FALSE(handler.process(*trvBlocks({{9000, 10, 100}}), c.flags).dataLoss);
  }
}

TEST(MissingSampleHandlerTest, ARateChangeIsFlaggedAndTheFillFlagWarnsOncePerEvent) {
  LogCapture log;
  detail::MissingSampleHandler handler;
  handler.process(*trvBlocks({{1000, 10, 100}}), kDetect | kFill);
  const ContinuousTime& status = handler.process(*trvBlocks({{2000, 20, 100}}), kDetect | kFill);
  EXPECT_TRUE(status.rateChange);
  EXPECT_FALSE(status.fillHoles);
  EXPECT_EQ(status.minDelta, 20u);
  EXPECT_EQ(log.count(Severity::warning, "'fill' poll flag for potentially missing sample data ignored"), 2u);
}

TEST(MissingSampleHandlerTest, WithoutDetectionTheLastHeaderTimestampIsKept) {
  detail::MissingSampleHandler handler;
  EXPECT_EQ(handler.process(*trvBlocks({{1000, 10, 4}, {5000, 10, 4}}), 0).lastTimestamp, 5000u);
}

class DeviceTimestampsTest : public ::testing::Test {
 protected:
  // A node without timestamps of its own whose last chunk carries `t`.
  std::unique_ptr<VqNode> plainNode(std::uint64_t t) {
    auto node = makeNodeWithChunk(VQ_VALUE_TYPE_DOUBLE, VQ_API_LEVEL6);
    node->setLastChunkTimestamp(t);
    return node;
  }
  DeviceTimestamps timestamps;
};

TEST_F(DeviceTimestampsTest, NodesOfADeviceStepItsSyntheticTime) {
  const struct {
    std::uint64_t chunkTimestamp;
    std::uint64_t given;
  } steps[] = {{1, 2}, {1, 2}, {2, 3}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.chunkTimestamp);
    auto node = plainNode(step.chunkTimestamp);
    updateNodeTimestamps(*node, "/dev1/a", timestamps);
    EXPECT_EQ(node->getLastChunkTimestamp(), step.given);
  }
  EXPECT_EQ(timestamps.get("/dev1/x"), 3u);
}

TEST_F(DeviceTimestampsTest, ANodeAheadOfItsDeviceIsReportedAndSetBack) {
  LogCapture log;
  auto node = plainNode(50);
  updateNodeTimestamps(*node, "/dev1/a", timestamps);
  EXPECT_TRUE(log.contains(Severity::status, "Timestamp inversion on path /dev1/a"));
  EXPECT_EQ(node->getLastChunkTimestamp(), 1u);
}

TEST_F(DeviceTimestampsTest, SetKeepsOneEntryPerDeviceInAnyLetterCase) {
  timestamps.set("/DEV2/demods/0/sample", 40);
  timestamps.set("/dev2/demods/1/sample", 41);
  timestamps.set("/Dev3/demods/0/sample", 7);
  ASSERT_EQ(timestamps.entries().size(), 2u);
  EXPECT_EQ(timestamps.entries()[0].deviceId, "dev2");
  EXPECT_EQ(timestamps.entries()[1].deviceId, "dev3");
  EXPECT_EQ(timestamps.get("/dev2/x"), 41u);
  EXPECT_EQ(timestamps.get("/DEV3/x"), 7u);
}

TEST_F(DeviceTimestampsTest, PathsUnderVqTakeTheProcessClockAndPathsWithoutDeviceTakeOne) {
  auto vq = plainNode(1);
  updateNodeTimestamps(*vq, "/vq/a", timestamps);
  EXPECT_LE(vq->getLastChunkTimestamp(), steadyMicroseconds());
  auto other = plainNode(7);
  updateNodeTimestamps(*other, "/session/a", timestamps);
  EXPECT_EQ(other->getLastChunkTimestamp(), 1u);
  EXPECT_TRUE(timestamps.entries().empty());
  EXPECT_EQ(timestamps.get("/session/a"), 1u);
  timestamps.set("/session/a", 9);
  EXPECT_TRUE(timestamps.entries().empty());
}

}  // namespace
}  // namespace orvane
