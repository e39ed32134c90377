#include "simserver/simulation.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "sim_client_outbox.hpp"
#include "wire_client.hpp"

namespace orvane::sim {
namespace {

using std::chrono::milliseconds;
using test::at;
using test::Bytes;
using test::drain;

constexpr const char* kSimulationScenario = R"({"devices": [{"id": "dev1", "type": "T", "clockbase": 1000, "nodes": {
  "/toggle": {"type": "integer", "value": 0, "generator": {"kind": "toggle", "period": 0.1}},
  "/stream": {"type": "demod", "rate": 100, "gaps": {"every": 3, "length": 2}}
}}, {"id": "dev3", "type": "T", "clockbase": 1e8, "nodes": {
  "/trv": {"type": "demod", "vector": true, "rate": 1000, "amplitude": 0.5, "gaps": {"every": 5, "length": 3}}
}}]})";

class SimulationTest : public ::testing::Test {
 protected:
  SimulationTest() : simulation_(parseScenario(kSimulationScenario, "test")) {
    simulation_.attach(subscriber_);
    simulation_.attach(bystander_);
  }
  ~SimulationTest() override {
    simulation_.detach(subscriber_);
    simulation_.detach(bystander_);
  }

  void subscribe(const std::string& path) {
    SessionRawSequence request;
    request.type = 11;
    request.reference = 1;
    request.path = path;
    simulation_.handle(subscriber_, request);
    ASSERT_EQ(drain(subscriber_).at(0).type, 12);
  }

  std::vector<test::Reply> getAsPollData(const std::string& path) {
    SessionRawSequence request;
    request.type = 5;
    request.reference = 3;
    request.path = path;
    simulation_.handle(bystander_, request);
    return drain(bystander_);
  }

  Simulation simulation_;
  SimClient subscriber_{1};
  SimClient bystander_{2};
};

TEST_F(SimulationTest, GeneratorChangesArePushedToSubscribersAtTheInjectedTime) {
  subscribe("/dev1/toggle");
  struct Step {
    int at;
    std::optional<std::int64_t> pushed;
  };
  const Step steps[] = {{50, {}}, {100, 1}, {150, {}}, {230, 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at);
    simulation_.advance(milliseconds(step.at));
    const auto messages = drain(subscriber_);
    ASSERT_EQ(messages.size(), step.pushed ? 1u : 0u);
    if (!step.pushed) continue;
    EXPECT_EQ(messages[0].reference, 0);
    EXPECT_EQ(messages[0].path(), "/dev1/toggle");
    EXPECT_EQ(messages[0].value<std::uint64_t>(), static_cast<std::uint64_t>(step.at)) << "ticks of 1 ms";
    EXPECT_EQ(messages[0].value<std::int64_t>(8), *step.pushed);
  }
  EXPECT_TRUE(bystander_.outbox().empty()) << "only subscribers get pushes";
}

TEST_F(SimulationTest, StreamSamplesArriveInOneMessagePerAdvanceWithTheirGaps) {
  subscribe("/dev1/stream");
  simulation_.advance(milliseconds(100));  // samples 0..9 are due
  const auto messages = drain(subscriber_);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].valueType(), 3);
  std::vector<std::uint64_t> stamps;
  for (std::uint32_t i = 0; i < messages[0].count(); ++i) stamps.push_back(messages[0].value<std::uint64_t>(64 * i));
  EXPECT_EQ(stamps, (std::vector<std::uint64_t>{0, 10, 20, 50, 60, 70}));
}

TEST_F(SimulationTest, ADeviceAddedLaterStartsItsStreamWhenItAppears) {
  simulation_.advance(std::chrono::seconds(10));
  const std::string device = R"({"id": "dev2", "type": "T", "nodes": {"/stream": {"type": "demod", "rate": 100}}})";
  SessionRawSequence add;
  add.type = 9;
  add.reference = 2;
  add.path = Simulation::addDevicePath;
  Bytes payload;
  test::put(payload, static_cast<std::uint32_t>(device.size()));
  payload.insert(payload.end(), device.begin(), device.end());
  add.payload = payload.data();
  add.size = static_cast<std::uint32_t>(payload.size());
  simulation_.handle(subscriber_, add);
  ASSERT_EQ(drain(subscriber_).at(0).type, 10);
  subscribe("/dev2/stream");

  simulation_.advance(milliseconds(10100));
  const auto messages = drain(subscriber_);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].count(), 10u) << "100 ms of samples, not ten seconds of backlog";
}

TEST_F(SimulationTest, AVectorStreamSendsTrvDemodulatorVectorsSplitAtItsGaps) {
  // 1e8 ticks per second at 1000 samples per second: a client derives 99999 ticks per sample
  // from the time base and the maximum demodulator rate, and the stream is stamped with that.
  const SimNode* maxRate = simulation_.tree().find("/dev3/system/properties/maxdemodrate");
  ASSERT_NE(maxRate, nullptr);
  EXPECT_EQ(std::get<double>(maxRate->value), 1000.0);
  EXPECT_FALSE(maxRate->setting);

  subscribe("/dev3/trv");
  simulation_.advance(milliseconds(20));  // samples 0-4, 8-12 and 16-19 are due
  const auto messages = drain(subscriber_);
  const struct {
    std::uint64_t first;
    std::uint32_t count;
  } expected[] = {{0, 5}, {8, 5}, {16, 4}};
  ASSERT_EQ(messages.size(), std::size(expected));
  for (std::size_t m = 0; m < messages.size(); ++m) {
    SCOPED_TRACE("vector " + std::to_string(m));
    const test::Reply& r = messages[m];
    const std::uint32_t bytes = 48 + 16 * expected[m].count;
    EXPECT_EQ(r.valueType(), 72);
    EXPECT_EQ(r.count(), 1u);
    EXPECT_EQ(r.value<std::uint64_t>(0), (expected[m].first + expected[m].count - 1) * 99999) << "last sample";
    EXPECT_EQ(r.value<std::uint16_t>(8), 32 + bytes) << "frame length";
    EXPECT_EQ(r.value<std::uint32_t>(10), 1u) << "frames";
    EXPECT_EQ(r.value<std::uint32_t>(18), 3u) << "64-bit elements";
    EXPECT_EQ(r.value<std::uint32_t>(22), bytes) << "total bytes";
    EXPECT_EQ(r.value<std::uint32_t>(38), 12u | (1u << 16)) << "extra header: 12 words, version 0.1";
    EXPECT_EQ(r.value<std::uint64_t>(42), expected[m].first * 99999) << "first sample";
    EXPECT_EQ(r.value<std::uint32_t>(50), 1u) << "one sample at the maximum rate";
    const double scaling = r.value<double>(74);
    EXPECT_NEAR(r.value<std::int64_t>(90) * scaling, 0.5 * std::cos(2 * 3.141592653589793 * expected[m].first / 1000.0),
                1e-6);
    EXPECT_EQ(r.payload.size(), r.valueOffset() + 42 + bytes);
  }

  EXPECT_EQ(getAsPollData("/dev3/trv").back().valueType(), 72) << "its value is polled as a vector too";
}

TEST_F(SimulationTest, AStreamWithoutSamplesHasNoValueToPoll) {
  auto replies = getAsPollData("/dev1/stream");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].type, 6);
  simulation_.advance(milliseconds(20));
  replies = getAsPollData("/dev1/stream");
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].valueType(), 3);
}

}  // namespace
}  // namespace orvane::sim
