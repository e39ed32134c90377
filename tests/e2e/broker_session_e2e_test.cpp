// A client session made with the orchestrator's host and port: the binary-message connect is
// refused there, the session falls back to the broker, and reads, sets, subscribes and polls
// the devices of two kernels through it, demodulator sample streams included.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "broker_installation.hpp"
#include "nodes/vq_data.hpp"
#include "samples/sample_records.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

std::string device(const std::string& id, int x) {
  return R"({"id": ")" + id + R"(", "type": "PLAIN", "profile": false, "nodes": {"/x": )" + std::to_string(x) +
         R"(, "/f": 0.5, "/t": {"type": "integer", "value": 0, "setting": false,
              "generator": {"kind": "toggle", "period": 0.02}}}})";
}

std::string scenario(const std::string& devices) { return R"({"devices": [)" + devices + "]}"; }

TEST(BrokerSession, FallsBackToTheBrokerAndServesTheDevicesOfTwoKernels) {
  test::BrokerInstallation installation(scenario(device("dev8001", 1)), "00000000-0000-4000-8000-000000000001",
                                        {{scenario(device("dev2001", 21)), "00000000-0000-4000-8000-000000000002",
                                          "capnp", {"dev2001"}}});
  ClientSession session("127.0.0.1", installation.orchestratorPort(), VQ_API_LEVEL6);
  session.connect();

  EXPECT_EQ(session.getInt("/dev8001/x"), 1);
  EXPECT_EQ(session.getInt("/dev2001/x"), 21);
  session.setInt("/dev8001/x", 5);
  session.setInt("/dev2001/x", 6);
  session.setDouble("/dev2001/f", 2.5);
  EXPECT_EQ(session.getInt("/dev8001/x"), 5);
  EXPECT_EQ(session.getInt("/dev2001/x"), 6);
  EXPECT_DOUBLE_EQ(session.getDouble("/dev2001/f"), 2.5);

  session.subscribe("/dev8001/t");
  session.subscribe("/dev2001/t");
  const CoreNodeTree polled = session.poll(0.5, 100, 0);
  EXPECT_TRUE(polled.contains("/dev8001/t"));
  EXPECT_TRUE(polled.contains("/dev2001/t"));

  // The values reached the kernels themselves: a direct session on the second one reads them.
  ClientSession direct("127.0.0.1", installation.messagePort(0), VQ_API_LEVEL6);
  direct.connect();
  EXPECT_EQ(direct.getInt("/dev2001/x"), 6);
}

// A kernel of the Cap'n Proto road streams demodulator samples as sample records: the session
// polls them through the broker into the node tree as demodulator samples, every one of them,
// with timestamps one sample period apart (1000 samples per second on a 60 MHz clock).
TEST(BrokerSession, DemodulatorSamplesOfACapnpKernelArePolledIntoTheTree) {
  const std::string streaming = R"({"devices": [{"id": "dev2001", "type": "PLAIN", "profile": false, "nodes": {
      "/demods/0/sample": {"type": "demod", "rate": 1000, "frequency": 2.0e6, "amplitude": 0.5}}}]})";
  test::BrokerInstallation installation(scenario(device("dev8001", 1)), "00000000-0000-4000-8000-000000000001",
                                        {{streaming, "00000000-0000-4000-8000-000000000002", "capnp", {"dev2001"}}});
  ClientSession session("127.0.0.1", installation.orchestratorPort(), VQ_API_LEVEL6);
  session.connect();
  session.subscribe("/dev2001/demods/0/sample");

  constexpr std::uint64_t kTicksPerSample = 60000;
  CoreNodeTree tree;
  std::vector<CoreDemodSample> samples;
  for (int i = 0; i < 100 && samples.size() < 300; ++i) {
    session.pollAndAppend(0.05, 100, tree, 0);
    samples.clear();
    const auto found = tree.find("/dev2001/demods/0/sample");
    if (found == tree.end()) continue;
    const auto* node = dynamic_cast<const vqData<CoreDemodSample>*>(found->second.get());
    ASSERT_NE(node, nullptr) << "the stream is a node of demodulator samples";
    for (const auto& chunk : node->chunks()) samples.insert(samples.end(), chunk->data.begin(), chunk->data.end());
  }
  ASSERT_GE(samples.size(), 300u);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i > 0) {
      ASSERT_EQ(samples[i].timestamp, samples[i - 1].timestamp + kTicksPerSample) << "at " << i;
    }
    ASSERT_EQ(samples[i].frequency, 2.0e6) << "at " << i;
    ASSERT_NEAR(std::hypot(samples[i].x, samples[i].y), 0.5, 1e-8) << "at " << i;
  }
}

}  // namespace
}  // namespace orvane
