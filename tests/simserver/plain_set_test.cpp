// Sets on plain values: the outcome each kind of node and value gives, and the effects a
// binary-message set has (control branch, pushes to subscribers).

#include "simserver/simulation.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <limits>

namespace orvane::sim {
namespace {

constexpr const char* kPlainSetScenario = R"({"devices": [{"id": "dev1", "type": "T", "nodes": {
  "/int": {"type": "integer", "value": 3},
  "/real": {"type": "double", "value": 0.5},
  "/name": {"type": "text", "value": "a"},
  "/wave": {"type": "vector", "element": "double", "value": []}
}}]})";

TEST(PlainSetTest, ConvertsOrRefusesEachKindAsABinaryMessageSetDoes) {
  const struct {
    const char* name;
    const char* path;
    SimValue value;
    std::uint16_t code;
    SimValue stored;
  } cases[] = {
      {"integer takes an integer", "/dev1/int", std::int64_t{9}, 0, std::int64_t{9}},
      {"integer truncates a double", "/dev1/INT", 7.9, 0, std::int64_t{7}},
      {"integer saturates a huge double", "/dev1/int", 9.3e165, 0, std::numeric_limits<std::int64_t>::max()},
      {"integer saturates minus infinity", "/dev1/int", -std::numeric_limits<double>::infinity(), 0,
       std::numeric_limits<std::int64_t>::min()},
      {"integer takes NaN as 0", "/dev1/int", std::numeric_limits<double>::quiet_NaN(), 0, std::int64_t{0}},
      {"double takes an integer", "/dev1/real", std::int64_t{2}, 0, 2.0},
      {"text takes text", "/dev1/name", ByteValue{"b", true}, 0, ByteValue{"b", true}},
      {"vector takes doubles", "/dev1/wave", VectorValue{5, std::vector<std::uint8_t>(16)}, 0,
       VectorValue{5, std::vector<std::uint8_t>(16)}},
      {"number refuses text", "/dev1/real", ByteValue{"x", true}, 0x801C, 0.5},
      {"text refuses a number", "/dev1/name", 1.0, 0x801C, ByteValue{"a", true}},
      {"vector of partial elements", "/dev1/wave", VectorValue{5, std::vector<std::uint8_t>(5)}, 0x8010,
       VectorValue{5, {}}},
      {"vector of unknown element type", "/dev1/wave", VectorValue{200, {}}, 0x8010, VectorValue{5, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Simulation simulation(parseScenario(kPlainSetScenario, "test"));
    const auto outcome = simulation.setValue(c.path, c.value);
    EXPECT_EQ(outcome.code, c.code) << outcome.message;
    EXPECT_EQ(outcome.message.empty(), c.code == 0);
    std::string path = c.path;
    for (char& ch : path) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(simulation.tree().find(path)->value, c.stored);
  }
}

TEST(PlainSetTest, MissingNodesTellWhetherTheDeviceIsThere) {
  Simulation simulation(parseScenario(kPlainSetScenario, "test"));
  EXPECT_EQ(simulation.setValue("/dev1/none", std::int64_t{1}).code, 0x4003);
  EXPECT_EQ(simulation.setValue("/dev9/int", std::int64_t{1}).code, 0x801B);
}

TEST(PlainSetTest, ControlNodesTakeEffectAndRefusalsAreFailures) {
  Simulation simulation(parseScenario(kPlainSetScenario, "test"));
  const ByteValue device{R"({"id": "dev2", "type": "T", "nodes": {"/x": {"type": "integer", "value": 1}}})", true};
  EXPECT_EQ(simulation.setValue(Simulation::addDevicePath, device).code, 0);
  EXPECT_TRUE(simulation.tree().hasDevice("dev2"));
  const auto again = simulation.setValue(Simulation::addDevicePath, device);
  EXPECT_EQ(again.code, 0x8000);
  EXPECT_NE(again.message.find("dev2"), std::string::npos) << again.message;
  EXPECT_EQ(simulation.setValue(Simulation::connectionCountPath, std::int64_t{5}).code, 0x8000);
}

TEST(PlainSetTest, ClampingNodesHoldValuesAndRefusingNodesReportTheirStatus) {
  Simulation simulation(parseScenario(R"({"aboutrevision": "0.0.15728", "devices": [{"id": "dev1", "type": "T",
      "nodes": {
        "/range": {"type": "double", "value": 1.0, "clamp": [0.5, 10]},
        "/offset": {"type": "integer", "value": 0, "clamp": [-2.5, 2.5]},
        "/far": {"type": "integer", "value": 0, "clamp": [1e300, 1e301]},
        "/plain": {"type": "integer", "value": 0, "refuse": true},
        "/busy": {"type": "integer", "value": 0, "refuse": 18},
        "/nack": {"type": "integer", "value": 0, "refuse": 65535}}}]})",
                                      "test"));
  const struct {
    const char* path;
    SimValue value;
    std::uint16_t code;
    SimValue stored;
  } cases[] = {
      {"/dev1/range", 50.0, 0, 10.0},
      {"/dev1/range", 0.1, 0, 0.5},
      {"/dev1/range", 3.0, 0, 3.0},
      {"/dev1/offset", std::int64_t{9}, 0, std::int64_t{2}},
      {"/dev1/offset", -7.0, 0, std::int64_t{-2}},
      {"/dev1/far", std::int64_t{1}, 0, std::numeric_limits<std::int64_t>::max()},
      {"/dev1/plain", std::int64_t{1}, 0x8000, std::int64_t{0}},
      {"/dev1/busy", std::int64_t{1}, 0x9012, std::int64_t{0}},
      {"/dev1/nack", std::int64_t{1}, 0x9101, std::int64_t{0}},
      {Simulation::aboutRevisionPath, std::int64_t{1}, 0x8000, std::int64_t{15728}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(simulation.setValue(c.path, c.value).code, c.code);
    EXPECT_EQ(simulation.tree().find(c.path)->value, c.stored);
  }
  // Without "aboutrevision" the node reports the hello's revision.
  Simulation plain(parseScenario(R"({"revision": "23.2.41338"})", "test"));
  EXPECT_EQ(plain.tree().find(Simulation::aboutRevisionPath)->value, SimValue(std::int64_t{230241338}));
}

TEST(PlainSetTest, AChangeIsPushedToSubscribedClients) {
  Simulation simulation(parseScenario(kPlainSetScenario, "test"));
  SimClient client(1);
  simulation.attach(client);
  SessionRawSequence subscribe;
  subscribe.type = 11;
  subscribe.reference = 1;
  subscribe.path = "/dev1/int";
  simulation.handle(client, subscribe);
  client.outbox().clear();
  ASSERT_EQ(simulation.setValue("/dev1/int", std::int64_t{4}).code, 0);
  EXPECT_FALSE(client.outbox().empty());
  simulation.detach(client);
}

}  // namespace
}  // namespace orvane::sim
