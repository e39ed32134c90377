// Streams that follow an oscillator node and respond as a declared device under test.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "simserver/scenario.hpp"
#include "simserver/simulation.hpp"
#include "sim_client_outbox.hpp"
#include "wire_client.hpp"

namespace orvane::sim {
namespace {

using std::chrono::milliseconds;
using test::Bytes;
using test::drain;

constexpr double kR = 1000.0;
constexpr double kC = 1e-6;

constexpr const char* kDutScenario = R"({"devices": [{"id": "dev5", "type": "T", "clockbase": 1000, "nodes": {
  "/oscs/0/freq": 100.0,
  "/demods/0/sample": {"type": "demod", "rate": 100, "amplitude": 0.5,
                       "oscillator": "/dev5/oscs/0/freq", "dut": {"r": 1000, "c": 1e-6}},
  "/imps/0/sample": {"type": "impedance", "rate": 100,
                     "oscillator": "/dev5/oscs/0/freq", "dut": {"r": 1000, "c": 1e-6}}
}}]})";

std::complex<double> dutImpedance(double f) { return kR / std::complex<double>(1.0, 2 * std::numbers::pi * f * kR * kC); }

class DutStream : public ::testing::Test {
 protected:
  DutStream() : simulation_(parseScenario(kDutScenario, "test")) { simulation_.attach(client_); }
  ~DutStream() override { simulation_.detach(client_); }

  void subscribe(const std::string& path) {
    SessionRawSequence request;
    request.type = 11;
    request.reference = 1;
    request.path = path;
    simulation_.handle(client_, request);
    ASSERT_EQ(drain(client_).at(0).type, 12);
  }

  Simulation simulation_;
  SimClient client_{1};
};

TEST_F(DutStream, SamplesCarryTheOscillatorFrequencyAndTheDutResponse) {
  subscribe("/dev5/demods/0/sample");
  subscribe("/dev5/imps/0/sample");
  simulation_.advance(milliseconds(50));
  ASSERT_EQ(simulation_.setValue("/dev5/oscs/0/freq", 2000.0).code, 0);
  simulation_.advance(milliseconds(100));

  struct Case {
    double frequency;
    std::size_t messageOffset;  // the first advance's messages, then the second's
  };
  const auto messages = drain(client_);
  ASSERT_EQ(messages.size(), 4u);
  const Case cases[] = {{100.0, 0}, {2000.0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frequency);
    const test::Reply& demod = messages[c.messageOffset];
    const test::Reply& imp = messages[c.messageOffset + 1];
    ASSERT_EQ(demod.valueType(), 3);
    ASSERT_EQ(imp.valueType(), 68);
    ASSERT_EQ(demod.count(), 5u);
    ASSERT_EQ(imp.count(), 5u);
    const std::complex<double> z = dutImpedance(c.frequency);
    const std::complex<double> v = 0.5 * z / kR;
    for (std::uint32_t i = 0; i < demod.count(); ++i) {
      EXPECT_NEAR(demod.value<double>(64 * i + 8), v.real(), 1e-12);
      EXPECT_NEAR(demod.value<double>(64 * i + 16), v.imag(), 1e-12);
      EXPECT_EQ(demod.value<double>(64 * i + 24), c.frequency);
      EXPECT_NEAR(imp.value<double>(80 * i + 8), z.real(), 1e-9);
      EXPECT_NEAR(imp.value<double>(80 * i + 16), z.imag(), 1e-9);
      EXPECT_EQ(imp.value<double>(80 * i + 24), c.frequency);
    }
  }
}

TEST(DutScenario, BadDeclarationsAreRefusedWithTheirPlace) {
  struct Case {
    const char* node;
    const char* message;
  };
  const Case cases[] = {
      {R"({"type": "demod", "oscillator": "oscs/0/freq"})", "oscillator"},
      {R"({"type": "demod", "dut": {"r": 0}})", "dut.r"},
      {R"({"type": "demod", "dut": {"r": 1, "c": -1}})", "dut.c"},
      {R"({"type": "demod", "dut": {"l": 1}})", "dut.l"},
      {R"({"type": "impedance", "vector": true})", "vector"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    const std::string scenario =
        std::string(R"({"devices": [{"id": "dev5", "type": "T", "nodes": {"/s": )") + c.node + "}}]}";
    try {
      parseScenario(scenario, "test");
      ADD_FAILURE() << "accepted";
    } catch (const ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace orvane::sim
