#include "foundation/running_statistics.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace orvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct StatisticsCase {
  const char* description;
  std::vector<double> values;
  double mean;
  double meanOfSquares;
  double standardDeviation;
};

void expectSame(double actual, double expected) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << actual;
  } else {
    EXPECT_DOUBLE_EQ(actual, expected);
  }
}

TEST(RunningStatisticsTest, SummarisesTheValuesAdded) {
  const StatisticsCase cases[] = {
      {"empty", {}, kNaN, kNaN, kNaN},
      {"one value", {7.5}, 7.5, 56.25, kNaN},
      {"two values", {2, 4}, 3, 10, std::sqrt(2.0)},
      {"constant", {5, 5, 5, 5}, 5, 25, 0},
      {"large offset keeps precision", {1e9 + 4, 1e9 + 7, 1e9 + 13, 1e9 + 16}, 1e9 + 10,
       (std::pow(1e9 + 4, 2) + std::pow(1e9 + 7, 2) + std::pow(1e9 + 13, 2) + std::pow(1e9 + 16, 2)) / 4,
       std::sqrt(30.0)},
      {"a NaN poisons every result", {1, kNaN, 3}, kNaN, kNaN, kNaN},
  };
  for (const StatisticsCase& statisticsCase : cases) {
    SCOPED_TRACE(statisticsCase.description);
    RunningStatistics statistics;
    for (double value : statisticsCase.values) statistics.add(value);
    EXPECT_EQ(statistics.count(), statisticsCase.values.size());
    expectSame(statistics.mean(), statisticsCase.mean);
    expectSame(statistics.meanOfSquares(), statisticsCase.meanOfSquares);
    expectSame(statistics.standardDeviation(), statisticsCase.standardDeviation);
  }
}

TEST(RunningStatisticsTest, ResetEmptiesIt) {
  RunningStatistics statistics;
  statistics.add(2);
  statistics.add(4);
  statistics.reset();
  EXPECT_EQ(statistics.count(), 0U);
  EXPECT_TRUE(std::isnan(statistics.mean()));
  EXPECT_TRUE(std::isnan(statistics.meanOfSquares()));
  EXPECT_TRUE(std::isnan(statistics.standardDeviation()));
}

TEST(NumericFunctionsTest, MagnitudeAndPhaseOfAnInPhaseQuadraturePair) {
  const struct {
    double x;
    double y;
    double magnitude;
    double phase;
  } cases[] = {
      {3, 4, 5, std::atan2(4.0, 3.0)},
      {-1, 0, 1, std::numbers::pi},
      {0, -2, 2, -std::numbers::pi / 2},
      {0, 0, 0, 0},
  };
  for (const auto& pair : cases) {
    SCOPED_TRACE(::testing::Message() << pair.x << ", " << pair.y);
    EXPECT_DOUBLE_EQ(magnitude(pair.x, pair.y), pair.magnitude);
    EXPECT_DOUBLE_EQ(phase(pair.x, pair.y), pair.phase);
  }
}

}  // namespace
}  // namespace orvane
