#include <gtest/gtest.h>

#include <complex>

#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "trv_events.hpp"
#include "nodes/vq_data.hpp"
#include "nodes/vq_node.hpp"
#include "samples/vector_data.hpp"
#include "session_fixture.hpp"

namespace orvane::test {
namespace {

using orvane::testing::LogCapture;
using logging::Severity;

std::vector<std::string> namesOf(const std::vector<std::unique_ptr<VqNode>>& nodes) {
  std::vector<std::string> names;
  for (const auto& node : nodes) names.push_back(node->name());
  return names;
}

class GetNodesTest : public SessionTest {
 protected:
  GetNodesTest() { connect(); }
};

TEST_F(GetNodesTest, DirectGetStartsANodeForEveryChangeOfPath) {
  fake->bulkItems = {{doubleEvent("/DEV1/A", 10, 1)}, {doubleEvent("/dev1/b", 11, 2)}, {doubleEvent("/dev1/a", 12, 3)}};
  const auto nodes = session->getNodes("/dev1/a,/dev1/b", 5);
  EXPECT_EQ(namesOf(nodes), (std::vector<std::string>{"/dev1/a", "/dev1/b", "/dev1/a"}));
  EXPECT_DOUBLE_EQ(nodes[2]->lastValueAsDouble(), 3);
  EXPECT_DOUBLE_EQ(nodes[0]->timeBase(), 1.0 / 60e6);
  EXPECT_EQ(sink.records.front(), "unsigned 134217728 /dev1/a,/dev1/b 5");
  EXPECT_EQ(fake->calls.front(), "getNodes /dev1/a,/dev1/b 5");
}

TEST_F(GetNodesTest, DirectGetGivesNodesWithoutTimestampsTheDeviceTime) {
  fake->bulkItems = {{plainDoubleEvent("/dev1/a", 1)}};
  const auto nodes = session->getNodes("/dev1/a", 0);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]->getLastChunkTimestamp(), 1u);
}

TEST_F(GetNodesTest, TrvDemodulatorVectorsGetTheirStepInTicksAsWhenPolled) {
  fake->bulkItems = {{trvDemodVector("/dev1/demods/0/sample")}};
  const auto nodes = session->getNodes("/dev1/demods/0/sample", 0);
  ASSERT_EQ(nodes.size(), 1u);
  const auto* node = dynamic_cast<const vqData<TrvDemodulatorVectorData>*>(nodes[0].get());
  ASSERT_NE(node, nullptr);
  const TrvDemodulatorVectorData& vector = node->chunks().back()->data.back();
  // 1 / (14 MHz x 1/60 MHz) = 4.28..., so one maximum-rate sample is 4 ticks.
  EXPECT_EQ(vector.timestampDelta, 16u);
  EXPECT_TRUE(vector.timestampDeltaInTicks);
}

class GetNodesByPollingTest : public GetNodesTest {
 protected:
  GetNodesByPollingTest() {
    fake->getNodesSupport = false;
    fake->listings["/dev1/a"] = {"/DEV1/A"};
    fake->listings["/dev1/b*"] = {"/dev1/b", "/dev1/a"};
    fake->onAsyncGet = [this](const std::string& path, std::uint32_t tag) {
      if (path == "/dev1/a") fake->events.push_back(doubleEvent("/dev1/a", 10, 1));
      if (path == "/dev1/b") fake->events.push_back(doubleEvent("/dev1/b", 10, 2));
      if (fake->asyncReplies) fake->events.push_back(asyncReplyEvent(path, 6, 0, tag));
    };
  }
};

TEST_F(GetNodesByPollingTest, ListsSendsAllRequestsAndReturnsEachNodeOnceInListOrder) {
  LogCapture log;
  const auto nodes = session->getNodes("/dev1/a,/dev1/b*", 0x10);
  EXPECT_EQ(namesOf(nodes), (std::vector<std::string>{"/dev1/a", "/dev1/b"}));
  EXPECT_NE(std::find(fake->calls.begin(), fake->calls.end(), "listNodes /dev1/a 23"), fake->calls.end());
  EXPECT_NE(std::find(fake->calls.begin(), fake->calls.end(), "listNodes /dev1/b* 23"), fake->calls.end());
  EXPECT_EQ(log.count(Severity::error), 0u);
  EXPECT_EQ(log.count(Severity::warning, "Unable to get node(s):"), 0u);
}

TEST_F(GetNodesByPollingTest, SynchronousAnswersAreNotTrackedButStillAwaited) {
  fake->asyncReplies = false;
  const auto nodes = session->getNodes("/dev1/b*", 0);
  EXPECT_EQ(namesOf(nodes), (std::vector<std::string>{"/dev1/b", "/dev1/a"}));
}

TEST_F(GetNodesByPollingTest, ErrorRepliesDropThePathAndMissingValuesAreNamed) {
  LogCapture log;
  fake->listings["/dev1/x"] = {"/dev1/c", "/dev1/d", "/dev1/a"};
  fake->onAsyncGet = [this](const std::string& path, std::uint32_t tag) {
    if (path == "/dev1/a") fake->events.push_back(doubleEvent("/dev1/a", 10, 1));
    fake->events.push_back(asyncReplyEvent(path, 6, path == "/dev1/d" ? 3 : 0, tag));
  };
  const auto nodes = session->getNodesByPolling("/dev1/x", 0, 1000, 150);
  EXPECT_EQ(namesOf(nodes), std::vector<std::string>{"/dev1/a"});
  EXPECT_TRUE(log.contains(Severity::warning, "Unable to get node(s):\n/dev1/c"));
  EXPECT_FALSE(log.contains(Severity::warning, "/dev1/d"));
  EXPECT_TRUE(log.contains(Severity::error, "Get: got error=3 reply for request with tag="));
}

TEST_F(GetNodesByPollingTest, OnAnOldServerOnlyTheDetectFlagIsKeptAndSomeNodesAreSkipped) {
  fake->vrn = true;
  fake->listings["/dev1/*"] = {"/dev1/a", "/dev1/scopes/0/wave", "/dev1/status/echowrite"};
  const auto nodes = session->getNodes("/dev1/*", 0x12);
  EXPECT_EQ(namesOf(nodes), std::vector<std::string>{"/dev1/a"});
  EXPECT_NE(std::find(fake->calls.begin(), fake->calls.end(), "listNodes /dev1/* 7"), fake->calls.end());
  for (const std::string& call : fake->calls) EXPECT_EQ(call.find("scopes/0/wave tag"), std::string::npos) << call;
}

TEST_F(GetNodesTest, VectorWritesGoThroughTheNodesPreprocessorForItsFamily) {
  const std::string wave = "/dev1/qachannels/0/generator/waveforms/0/wave";
  const std::complex<double> samples[2] = {{0.5, 0}, {0, -0.5}};
  const struct {
    std::string devtype;
    std::string call;
    bool passedThrough;
  } cases[] = {{"TRVQA4", "setVector " + wave + " type 2 count 4 mode 0", false},
               {"KORAX8", "setVector " + wave + " type 8 count 2 mode 0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.devtype);
    fake->strings["/dev1/features/devtype"] = c.devtype;
    fake->calls.clear();
    session->setVector(wave, samples, VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, 2);
    EXPECT_EQ(fake->calls.back(), c.call);
    EXPECT_EQ(fake->lastVectorData == samples, c.passedThrough);
  }
  fake->strings["/dev1/features/devtype"] = "TRVQA4";
  fake->calls.clear();
  const std::complex<double> outside[1] = {{1.5, 0}};
  EXPECT_THROW(session->setVector(wave, outside, VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, 1), VQOutOfRangeException);
  EXPECT_EQ(std::count_if(fake->calls.begin(), fake->calls.end(),
                          [](const std::string& call) { return call.starts_with("setVector"); }),
            0);
}

}  // namespace
}  // namespace orvane::test
