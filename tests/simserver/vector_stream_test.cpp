// Streams of complex result vectors and per-device clock offsets.

#include "simserver/vector_stream.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <cstring>

#include "simserver/simulation.hpp"
#include "sim_client_outbox.hpp"
#include "wire_client.hpp"

namespace orvane::sim {
namespace {

using std::chrono::milliseconds;
using test::Bytes;

std::complex<double> element(const std::vector<std::uint8_t>& data, std::size_t i) {
  double parts[2];
  std::memcpy(parts, data.data() + i * 16, 16);
  return {parts[0], parts[1]};
}

TEST(VectorStream, HandsOutNumberedVectorsAtTheirDueTimes) {
  VectorStream stream({milliseconds(100), 4, false, 3});
  EXPECT_TRUE(stream.advance(milliseconds(99)).empty());
  auto due = stream.advance(milliseconds(250));
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].index, 0u);
  EXPECT_EQ(due[0].at, milliseconds(100));
  EXPECT_EQ(due[1].at, milliseconds(200));
  // A long stall is caught up in bursts, each vector keeping its own due time.
  due = stream.advance(milliseconds(1000));
  ASSERT_EQ(due.size(), 3u);
  EXPECT_EQ(due.back().index, 4u);
  EXPECT_EQ(due.back().at, milliseconds(500));
  EXPECT_EQ(stream.advance(milliseconds(1000)).size(), 3u);
  EXPECT_EQ(stream.produced(), 8u);

  const VectorValue v = VectorStream::vector(3, 2048, true);
  EXPECT_EQ(v.elementType, 8);
  EXPECT_TRUE(v.resultLogger);
  ASSERT_EQ(v.data.size(), 2048u * 16);
  EXPECT_EQ(element(v.data, 0), std::complex<double>(3, -3));
  EXPECT_EQ(element(v.data, 512), std::complex<double>(3.5, -2.5));
  EXPECT_EQ(element(v.data, 2047), std::complex<double>(3 + 2047.0 / 1024, 2047.0 / 1024 - 3));
}

constexpr const char* kScenario = R"({"devices": [
  {"id": "dev1", "type": "TRVQA2", "profile": false, "clockbase": 1000, "nodes": {
    "/qas/0/result/data/0/wave": {"type": "vectorstream", "period": 0.1, "length": 3},
    "/toggle": {"type": "integer", "value": 0, "generator": {"kind": "toggle", "period": 0.1}}}},
  {"id": "dev2", "type": "TRVQA2", "profile": false, "clockbase": 1000, "clockoffset": 5000000000000,
   "nodes": {
    "/qas/0/result/data/0/wave": {"type": "vectorstream", "period": 0.05, "length": 2, "resultlogger": true},
    "/demods/0/sample": {"type": "demod", "rate": 100}}}
]})";

class VectorStreamSimulation : public ::testing::Test {
 protected:
  VectorStreamSimulation() : simulation_(parseScenario(kScenario, "test")) { simulation_.attach(client_); }
  ~VectorStreamSimulation() override { simulation_.detach(client_); }

  std::vector<test::Reply> request(std::uint16_t type, const std::string& path) {
    SessionRawSequence r;
    r.type = type;
    r.reference = 1;
    r.path = path;
    simulation_.handle(client_, r);
    return drain();
  }

  std::vector<test::Reply> drain() { return test::drain(client_); }

  Simulation simulation_;
  SimClient client_{1};
};

TEST_F(VectorStreamSimulation, VectorsArriveAtTheirPeriodWithRisingOffsetTimestamps) {
  // Before the first vector there is nothing to poll.
  EXPECT_EQ(request(5, "/dev1/qas/0/result/data/0/wave").size(), 1u);
  request(11, "/dev1/qas/0/result/data/0/wave");
  request(11, "/dev2/qas/0/result/data/0/wave");
  simulation_.advance(milliseconds(230));
  const auto messages = drain();

  struct Expected {
    std::string device;
    std::uint16_t valueType;
    std::uint64_t index;
    std::uint64_t timestamp;
    std::uint32_t length;
  };
  const std::uint64_t offset = 5000000000000;
  const Expected expected[] = {
      {"dev1", 67, 0, 100, 3},          {"dev1", 67, 1, 200, 3},
      {"dev2", 70, 0, offset + 50, 2},  {"dev2", 70, 1, offset + 100, 2},
      {"dev2", 70, 2, offset + 150, 2}, {"dev2", 70, 3, offset + 200, 2}};
  ASSERT_EQ(messages.size(), std::size(expected));
  for (std::size_t m = 0; m < messages.size(); ++m) {
    const test::Reply& r = messages[m];
    const Expected& e = expected[m];
    SCOPED_TRACE("message " + std::to_string(m));
    EXPECT_EQ(r.path(), "/" + e.device + "/qas/0/result/data/0/wave");
    EXPECT_EQ(r.valueType(), e.valueType);
    EXPECT_EQ(r.value<std::uint64_t>(0), e.timestamp);
    EXPECT_EQ(r.value<std::uint32_t>(18), 8u) << "complex double elements";
    EXPECT_EQ(r.value<std::uint32_t>(22), e.length * 16) << "total bytes";
    const std::vector<std::uint8_t> data(r.payload.begin() + static_cast<std::ptrdiff_t>(r.valueOffset() + 42),
                                         r.payload.end());
    ASSERT_EQ(data.size(), e.length * 16);
    const double k = static_cast<double>(e.index);
    for (std::uint32_t i = 0; i < e.length; ++i) {
      EXPECT_EQ(element(data, i), std::complex<double>(k + i / 1024.0, i / 1024.0 - k)) << i;
    }
  }
  // A get answers the newest vector, in the stream's kind.
  const auto polled = request(5, "/dev2/qas/0/result/data/0/wave");
  ASSERT_EQ(polled.size(), 2u);
  EXPECT_EQ(polled[1].valueType(), 70);
  EXPECT_EQ(polled[1].value<std::uint64_t>(0), offset + 200);
}

TEST_F(VectorStreamSimulation, TheClockOffsetShiftsEveryTimestampOfItsDeviceAlone) {
  request(11, "/dev1/toggle");
  request(11, "/dev2/demods/0/sample");
  simulation_.advance(milliseconds(100));
  const auto messages = drain();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].path(), "/dev1/toggle");
  EXPECT_EQ(messages[0].value<std::uint64_t>(0), 100u);
  EXPECT_EQ(messages[1].path(), "/dev2/demods/0/sample");
  EXPECT_EQ(messages[1].value<std::uint64_t>(0), 5000000000000u) << "sample 0";
  EXPECT_EQ(messages[1].value<std::uint64_t>(64), 5000000000010u) << "sample 1";
  EXPECT_EQ(simulation_.syncStamp()->timestamp, 100u) << "the first device has no offset";
}

TEST(VectorStreamScenario, BadDeclarationsAreNamed) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("/v": {"type": "vectorstream", "length": 0})", "devices[0].nodes[\"/v\"].length: expected 1 to 262125 elements"},
      {R"("/v": {"type": "vectorstream", "length": 262126})", "devices[0].nodes[\"/v\"].length: expected 1 to 262125 elements"},
      {R"("/v": {"type": "vectorstream", "period": 0.0005})", "devices[0].nodes[\"/v\"].period: period shorter than 0.001 seconds"},
      {R"("/v": {"type": "vectorstream", "resultlogger": 1})", "devices[0].nodes[\"/v\"].resultlogger: expected true or false"},
      {R"("/v": {"type": "vectorstream", "element": "double"})", "devices[0].nodes[\"/v\"].element: unknown key"},
  };
  for (const auto& [node, message] : cases) {
    const std::string text = R"({"devices": [{"id": "dev8", "type": "X", "nodes": {)" + node + "}}]}";
    try {
      parseScenario(text, "lab.json");
      ADD_FAILURE() << node;
    } catch (const ScenarioError& e) {
      EXPECT_EQ(std::string(e.what()), "lab.json: " + message) << node;
    }
  }
  try {
    parseScenario(R"({"devices": [{"id": "dev8", "type": "X", "clockoffset": -1}]})", "lab.json");
    ADD_FAILURE();
  } catch (const ScenarioError& e) {
    EXPECT_EQ(std::string(e.what()), "lab.json: devices[0].clockoffset: expected a count of 0 or more");
  }
}

}  // namespace
}  // namespace orvane::sim
