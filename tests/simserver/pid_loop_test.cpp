// The simulated PID loop behind a "pidloop" error stream.

#include <gtest/gtest.h>

#include <chrono>

#include "simserver/pid_loop.hpp"
#include "simserver/scenario.hpp"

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
