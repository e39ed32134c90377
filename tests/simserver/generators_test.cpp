#include "simserver/generators.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace orvane::sim {
namespace {

using std::chrono::milliseconds;

TEST(TogglingGenerator, SwitchesOncePerPeriodAndOnlyWhenTheValueChanges) {
  TogglingGenerator g(std::int64_t{0}, std::int64_t{1}, milliseconds(100));
  struct Step {
    int at;
    std::optional<std::int64_t> value;
  };
  const Step steps[] = {{0, {}}, {99, {}}, {100, 1}, {150, {}}, {200, 0},
                        // two switches between calls cancel out
                        {400, {}}, {500, 1}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at);
    const auto value = g.advance(milliseconds(step.at));
    ASSERT_EQ(value.has_value(), step.value.has_value());
    if (value) {
      EXPECT_EQ(std::get<std::int64_t>(*value), *step.value);
    }
  }
}

TEST(SequenceGenerator, StepsThroughItsValuesAndStartsOver) {
  // Two equal neighbours: moving between them changes nothing a client could see.
  SequenceGenerator g({std::int64_t{0}, std::int64_t{1}, std::int64_t{1}, std::int64_t{2}}, milliseconds(100));
  struct Step {
    int at;
    std::optional<std::int64_t> value;
  };
  const Step steps[] = {{0, {}}, {99, {}}, {100, 1}, {200, {}}, {300, 2}, {400, 0},
                        // a call that skips values lands on the one due
                        {650, 1}, {1100, 2}, {1200, 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at);
    const auto value = g.advance(milliseconds(step.at));
    ASSERT_EQ(value.has_value(), step.value.has_value());
    if (value) {
      EXPECT_EQ(std::get<std::int64_t>(*value), *step.value);
    }
  }
}

TEST(RandomWalkGenerator, StaysInItsBoundsAndRepeatsWithTheSameSeed) {
  RandomWalkGenerator::Settings settings;
  settings.start = 0.5;
  settings.step = 0.4;
  settings.min = 0;
  settings.max = 1;
  settings.period = milliseconds(10);
  settings.seed = 42;
  RandomWalkGenerator a(settings), b(settings);
  EXPECT_FALSE(a.advance(milliseconds(5)));
  (void)b.advance(milliseconds(5));
  for (int t = 10; t <= 2000; t += 10) {
    const auto va = a.advance(milliseconds(t));
    const auto vb = b.advance(milliseconds(t));
    ASSERT_TRUE(va && vb);
    EXPECT_EQ(std::get<double>(*va), std::get<double>(*vb));
    EXPECT_GE(std::get<double>(*va), 0);
    EXPECT_LE(std::get<double>(*va), 1);
  }
  EXPECT_FALSE(a.advance(milliseconds(2000))) << "no step is due twice";
}

TEST(DemodStream, DeliversTheRateWithTimestampsInDeviceTicks) {
  DemodStream::Settings settings;
  settings.rate = 1000;
  settings.clockbase = 60e6;
  DemodStream stream(settings);
  const auto first = stream.advance(milliseconds(10));
  ASSERT_EQ(first.size(), 10u);
  EXPECT_EQ(first[0].timestamp, 0u);
  EXPECT_EQ(first[9].timestamp, 9u * 60000);
  EXPECT_DOUBLE_EQ(first[0].frequency, settings.frequency);
  const auto second = stream.advance(milliseconds(1000));
  ASSERT_EQ(second.size(), 990u);
  EXPECT_EQ(second.front().timestamp, 10u * 60000);
  EXPECT_TRUE(stream.advance(milliseconds(1000)).empty());
}

TEST(DemodStream, ShapesOfTheSignal) {
  using Shape = DemodStream::Settings::Shape;
  struct Case {
    Shape shape;
    std::vector<double> x;  // at 0, 0.05, 0.3 and 0.6 periods
  };
  for (const Case& c : {Case{Shape::sine, {2.0, 2 * std::cos(0.1 * std::numbers::pi), 2 * std::cos(0.6 * std::numbers::pi),
                                           2 * std::cos(1.2 * std::numbers::pi)}},
                        Case{Shape::square, {2.0, 2.0, -2.0, -2.0}}, Case{Shape::pulse, {2.0, 2.0, 0.0, 0.0}}}) {
    DemodStream::Settings settings;
    settings.rate = 100;
    settings.signalFrequency = 1;
    settings.amplitude = 2;
    settings.shape = c.shape;
    DemodStream stream(settings);
    const auto samples = stream.advance(milliseconds(1000));
    ASSERT_EQ(samples.size(), 100u);
    const std::vector<double> x = {samples[0].x, samples[5].x, samples[30].x, samples[60].x};
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], c.x[i], 1e-12) << static_cast<int>(c.shape) << " " << i;
  }
}

TEST(DemodStream, SkipsSamplesOnRequest) {
  DemodStream::Settings settings;
  settings.rate = 1000;
  settings.clockbase = 1000;  // one tick per sample
  DemodStream stream(settings);
  EXPECT_EQ(stream.advance(milliseconds(3)).size(), 3u);
  stream.skip(4);
  std::vector<std::uint64_t> stamps;
  for (const DemodSample& s : stream.advance(milliseconds(9))) stamps.push_back(s.timestamp);
  EXPECT_EQ(stamps, (std::vector<std::uint64_t>{7, 8}));
}

TEST(DemodStream, SkipsInjectedGaps) {
  DemodStream::Settings settings;
  settings.rate = 1000;
  settings.clockbase = 1000;  // one tick per sample
  settings.gapEvery = 4;
  settings.gapLength = 2;
  DemodStream stream(settings);
  std::vector<std::uint64_t> stamps;
  for (const DemodSample& s : stream.advance(milliseconds(14))) stamps.push_back(s.timestamp);
  EXPECT_EQ(stamps, (std::vector<std::uint64_t>{0, 1, 2, 3, 6, 7, 8, 9, 12, 13}));
}

TEST(DemodStream, HandsOutALongBacklogInBursts) {
  DemodStream::Settings settings;
  settings.rate = 1000;
  settings.maxBurst = 300;
  DemodStream stream(settings);
  EXPECT_EQ(stream.advance(milliseconds(1000)).size(), 300u);
  EXPECT_EQ(stream.advance(milliseconds(1000)).size(), 300u);
  EXPECT_EQ(stream.advance(milliseconds(1000)).size(), 300u);
  EXPECT_EQ(stream.advance(milliseconds(1000)).size(), 100u);
  EXPECT_EQ(stream.produced(), 1000u);
}

}  // namespace
}  // namespace orvane::sim
