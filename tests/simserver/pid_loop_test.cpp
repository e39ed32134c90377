// The simulated PID loop behind a "pidloop" error stream.

#include <gtest/gtest.h>

#include <chrono>

#include "sim_client_outbox.hpp"
#include "simserver/pid_loop.hpp"
#include "simserver/scenario.hpp"
#include "simserver/simulation.hpp"

namespace orvane::sim {
namespace {

using namespace std::chrono_literals;

double variance(const std::vector<PidLoopStream::Sample>& samples) {
  double mean = 0, m2 = 0;
  for (const auto& s : samples) mean += s.error;
  mean /= static_cast<double>(samples.size());
  for (const auto& s : samples) m2 += (s.error - mean) * (s.error - mean);
  return m2 / static_cast<double>(samples.size());
}

std::vector<PidLoopStream::Sample> run(const PidLoopStream::Gains& gains) {
  PidLoopStream loop({});
  loop.advance(SimTime{0}, gains);
  return loop.advance(std::chrono::duration_cast<SimTime>(100ms), gains);
}

TEST(PidLoop, RateDecidesTheSamplesAndGainsTheVariance) {
  const auto weak = run({0.05, 50, 0, 220000});
  EXPECT_EQ(weak.size(), 22000u);  // after the one at 0, up to 0.1 s at 220000 per second
  EXPECT_TRUE(run({1, 1e5, 0, 0}).empty());

  // Equal gains, equal streams; stronger gains, a smaller error.
  EXPECT_EQ(variance(weak), variance(run({0.05, 50, 0, 220000})));
  EXPECT_LT(variance(run({1, 2000, 0, 220000})), variance(weak));
}

TEST(PidLoop, RestartsWhenAGainChanges) {
  PidLoopStream loop({});
  loop.advance(SimTime{0}, {0.05, 50, 0, 1000});
  const auto first = loop.advance(std::chrono::duration_cast<SimTime>(10ms), {0.05, 50, 0, 1000});
  const auto restarted = loop.advance(std::chrono::duration_cast<SimTime>(20ms), {0.5, 50, 0, 1000});
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(restarted.empty());
  EXPECT_EQ(restarted.front().time, std::chrono::duration_cast<SimTime>(20ms));
}

// A server that falls far behind the rate (a loaded machine, a sanitizer build) computes a
// bounded stretch of stream per advance and skips the rest: computing all of it would keep it
// from answering any client for seconds.
TEST(PidLoop, AStallIsSkippedBeyondAShortStretchOfStream) {
  struct Case {
    double rate;
    SimTime stall;
  };
  const Case cases[] = {{220000, std::chrono::duration_cast<SimTime>(10s)},
                        {1000, std::chrono::duration_cast<SimTime>(60s)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const PidLoopStream::Gains gains{0.05, 50, 0, c.rate};
    PidLoopStream loop({});
    loop.advance(SimTime{0}, gains);
    const auto caughtUp = loop.advance(c.stall, gains);
    ASSERT_FALSE(caughtUp.empty());
    EXPECT_LT(caughtUp.back().time - caughtUp.front().time, std::chrono::duration_cast<SimTime>(200ms));
    EXPECT_GE(static_cast<double>(caughtUp.size()), 0.2 * c.rate - 1) << "200 ms of stream, no less";
    // What the stall skipped is never computed: the stream goes on from where the stall ended.
    const auto next = loop.advance(c.stall + std::chrono::duration_cast<SimTime>(10ms), gains);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.front().time, c.stall);
  }
}

// Nobody subscribed: the loop is not run, however long and at whatever rate a tuner left it.
TEST(PidLoop, AStreamNobodyTakesIsNotSimulated) {
  Simulation simulation(parseScenario(R"({"devices": [{"id": "dev1", "type": "KEX", "profile": false, "nodes": {
      "/pids/0/p": 0.05, "/pids/0/i": 50.0, "/pids/0/d": 0.0, "/pids/0/stream/rate": 220000.0,
      "/pids/0/stream/error": {"type": "pidloop"}}}]})", "test.json"));
  SimClient client(1);
  simulation.attach(client);
  const auto request = [&](std::uint16_t type) {
    SessionRawSequence message;
    message.type = type;
    message.reference = 1;
    message.path = "/dev1/pids/0/stream/error";
    simulation.handle(client, message);
    return test::drain(client);
  };
  // A get as poll data answers a status, then the node's value with its time stamp.
  const auto stampOfValue = [&] { return request(5).at(1).value<std::uint64_t>(); };
  const std::uint64_t before = stampOfValue();
  simulation.advance(10s);
  EXPECT_EQ(stampOfValue(), before) << "ten seconds of an untaken stream were computed";

  // Taken, it runs at its rate from then on.
  ASSERT_EQ(request(11).at(0).type, 12);  // subscribed
  simulation.advance(10s + 10ms);
  test::drain(client);
  simulation.advance(10s + 20ms);
  std::uint64_t samples = 0;
  for (const test::Reply& message : test::drain(client)) samples += message.count();
  EXPECT_EQ(samples, 2200u);
  EXPECT_GT(stampOfValue(), before);
  simulation.detach(client);
}

TEST(PidLoop, ScenarioPlacesItAtAPidErrorStream) {
  const Scenario s = parseScenario(R"({"devices": [{"id": "dev2001", "type": "KEX", "profile": false, "nodes": {
      "/pids/0/stream/error": {"type": "pidloop", "seed": 3, "noise": 0.01}}}]})", "test.json");
  const NodeSpec& node = s.devices.at(0).nodes.back();
  ASSERT_TRUE(node.generator.has_value());
  EXPECT_EQ(node.generator->kind, GeneratorSpec::Kind::pidLoop);
  EXPECT_EQ(node.generator->pidLoop.seed, 3u);
  EXPECT_FALSE(node.setting);
  EXPECT_THROW(parseScenario(R"({"devices": [{"id": "dev2001", "type": "KEX", "profile": false, "nodes": {
      "/pids/0/error": {"type": "pidloop"}}}]})", "test.json"),
               ScenarioError);
  EXPECT_THROW(parseScenario(R"({"devices": [{"id": "dev2001", "type": "KEX", "profile": false, "nodes": {
      "/pids/0/stream/error": {"type": "pidloop", "noise": -1}}}]})", "test.json"),
               ScenarioError);
}

}  // namespace
}  // namespace orvane::sim
