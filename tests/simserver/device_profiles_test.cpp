// The status nodes served for each monitored instrument type, and the demo scenario that
// walks every instrument through its states.

#include "simserver/device_profiles.hpp"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "simserver/simulation.hpp"

namespace orvane::sim {
namespace {

const NodeSpec* findNode(const std::vector<NodeSpec>& nodes, const std::string& path) {
  for (const NodeSpec& node : nodes) {
    if (node.path == path) return &node;
  }
  return nullptr;
}

TEST(DeviceProfiles, EveryMonitoredTypeServesEachSubscribedNodeOnce) {
  // Subscribed nodes per type: the model's properties less the ones it derives itself.
  const std::map<std::string, std::size_t> counts = {
      {"KORAX4", 70 - 4}, {"KORAX8", 136 - 8}, {"HOLVA", 74},   {"TRVQA2", 50 - 4}, {"TRVQA4", 96 - 8},
      {"TRVSG4", 48},     {"TRVSG8", 92},      {"VOVAV", 93 - 2}, {"ZIVID", 30 - 2},
  };
  for (const auto& [type, count] : counts) {
    SCOPED_TRACE(type);
    const std::vector<NodeSpec> nodes = profileNodes(type);
    EXPECT_EQ(nodes.size(), count);
    std::set<std::string> paths;
    for (const NodeSpec& node : nodes) EXPECT_TRUE(paths.insert(node.path).second) << node.path << " twice";
  }
  for (const char* other : {"KORAX", "TESTDEV", "none", ""}) {
    SCOPED_TRACE(other);
    EXPECT_TRUE(profileNodes(other).empty());
  }
}

TEST(DeviceProfiles, NodesCarryTheKindsTheModelsReadAndAnIdleState) {
  struct Case {
    const char* type;
    const char* path;
    const char* kind;
    SimValue idle;  // std::monostate-free: compared only when not empty text
  };
  const Case cases[] = {
      {"KORAX8", "/system/clocks/referenceclock/source", "integer", std::int64_t{2}},
      {"KORAX8", "/system/clocks/referenceclock/status", "integer", std::int64_t{0}},
      {"KORAX8", "/raw/error/json/errors", "text", ByteValue{"", true}},
      {"KORAX8", "/oscs/15/freq", "double", 16e7},
      {"KORAX4", "/awgs/1/enable", "integer", std::int64_t{0}},
      {"KORAX4", "/awgs/1/outputs/1/modulation/mode", "integer", std::int64_t{0}},
      {"KORAX4", "/sines/3/enables/1", "integer", std::int64_t{0}},
      {"KORAX4", "/sigouts/3/range", "double", 0.8},
      {"HOLVA", "/tsyncs/0/connection/status", "integer", std::int64_t{2}},
      {"HOLVA", "/tsyncs/17/connection/status", "integer", std::int64_t{0}},
      {"HOLVA", "/tsyncs/0/connection/serial", "text", ByteValue{"dev8001", true}},
      {"HOLVA", "/execution/enable", "integer", std::int64_t{0}},
      {"TRVQA4", "/system/clocks/referenceclock/in/sourceactual", "integer", std::int64_t{2}},
      {"TRVQA4", "/system/clocks/referenceclock/in/status", "integer", std::int64_t{0}},
      {"TRVQA4", "/qachannels/3/mode", "integer", std::int64_t{1}},
      {"TRVQA4", "/qachannels/3/generator/enable", "integer", std::int64_t{0}},
      {"TRVSG8", "/sgchannels/7/awg/enable", "integer", std::int64_t{0}},
      {"VOVAV", "/qachannels/0/readout/integration/length", "integer", std::int64_t{2048}},
      {"VOVAV", "/sgchannels/5/awg/enable", "integer", std::int64_t{0}},
      {"ZIVID", "/system/extclk", "integer", std::int64_t{1}},
      {"ZIVID", "/status/flags/binary", "integer", std::int64_t{0}},
      {"ZIVID", "/awgs/0/enable", "integer", std::int64_t{0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.path);
    const std::vector<NodeSpec> nodes = profileNodes(c.type);
    const NodeSpec* node = findNode(nodes, c.path);
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(kindName(node->value), c.kind);
    EXPECT_EQ(node->value, c.idle);
  }
  const std::vector<NodeSpec> korax = profileNodes("KORAX8");
  EXPECT_EQ(findNode(korax, "/sigouts/0/signal"), nullptr) << "derived by the monitor, never served";
  EXPECT_FALSE(findNode(korax, "/system/clocks/referenceclock/status")->setting);
  EXPECT_TRUE(findNode(korax, "/awgs/0/enable")->setting);
}

TEST(DeviceProfiles, DeclaredNodesReplaceProfileNodesAndAProfileCanBeTurnedOff) {
  const Scenario scenario = parseScenario(R"({"devices": [
    {"id": "dev1", "type": "ZIVID", "nodes": {"/system/extclk": 0, "/extra": 1.5}},
    {"id": "dev2", "type": "ZIVID", "profile": false, "nodes": {"/system/extclk": 1}}]})", "test");
  Simulation simulation(scenario);
  EXPECT_EQ(simulation.tree().find("/dev1/system/extclk")->value, SimValue(std::int64_t{0}));
  EXPECT_NE(simulation.tree().find("/dev1/extra"), nullptr);
  EXPECT_NE(simulation.tree().find("/dev1/qas/0/result/mode"), nullptr);
  EXPECT_EQ(simulation.tree().find("/dev2/qas/0/result/mode"), nullptr);
  EXPECT_EQ(simulation.tree().match("/dev2").size(), 4u) << "the standard three and the declared node";
}

TEST(DeviceProfiles, TheDemoScenarioWalksEveryInstrumentThroughItsStates) {
  struct Case {
    const char* device;
    const char* connectedBy;
    std::set<std::int64_t> connectedValues;
    const char* executingBy;
  };
  const char* const trvStatus = "/system/clocks/referenceclock/in/status";
  const Case cases[] = {
      {"dev8001", "/system/clocks/referenceclock/status", {0, 1, 2}, "/awgs/0/enable"},
      {"dev8002", "/system/clocks/referenceclock/status", {0, 1, 2}, "/awgs/1/enable"},
      {"dev9001", "/tsyncs/0/connection/status", {0, 2, 3}, "/execution/enable"},
      {"dev9002", "/tsyncs/0/connection/status", {0, 2, 3}, "/execution/enable"},
      {"dev12001", trvStatus, {0, 1, 2}, "/qachannels/1/generator/enable"},
      {"dev12002", trvStatus, {0, 1, 2}, "/qachannels/3/generator/enable"},
      {"dev12101", trvStatus, {0, 1, 2}, "/sgchannels/0/awg/enable"},
      {"dev12102", trvStatus, {0, 1, 2}, "/sgchannels/7/awg/enable"},
      {"dev13001", trvStatus, {0, 1, 2}, "/sgchannels/5/awg/enable"},
      {"dev2001", "/system/extclk", {0, 1}, "/awgs/0/enable"},
  };
  Simulation simulation(loadScenario(SIMSERVER_SCENARIO_DIR "/monitor-demo.json"));
  std::map<std::string, std::set<std::int64_t>> connected, executing;
  std::map<std::string, bool> severe;
  for (int step = 0; step <= 48; ++step) {
    simulation.advance(std::chrono::milliseconds(250) * step);
    for (const Case& c : cases) {
      const std::string root = std::string("/") + c.device;
      connected[c.device].insert(std::get<std::int64_t>(simulation.tree().find(root + c.connectedBy)->value));
      executing[c.device].insert(std::get<std::int64_t>(simulation.tree().find(root + c.executingBy)->value));
      const auto& errors = std::get<ByteValue>(simulation.tree().find(root + "/raw/error/json/errors")->value);
      if (errors.bytes.find("\"severity\":2") != std::string::npos) severe[c.device] = true;
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    EXPECT_EQ(connected[c.device], c.connectedValues);
    EXPECT_EQ(executing[c.device], (std::set<std::int64_t>{0, 1}));
    EXPECT_TRUE(severe[c.device]) << "a severe error makes it executing 2 for a while";
  }
}

}  // namespace
}  // namespace orvane::sim
