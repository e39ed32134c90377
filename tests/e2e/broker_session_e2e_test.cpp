// A client session made with the orchestrator's host and port: the binary-message connect is
// refused there, the session falls back to the broker, and reads, sets, subscribes and polls
// the devices of two kernels through it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "broker_installation.hpp"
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

}  // namespace
}  // namespace orvane
