// The moving average, the limit search of one current range and of a whole table.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "foundation/testing/log_capture.hpp"
#include "modules/impedance/module/freq_limits.hpp"

namespace orvane {
namespace {

using testing::LogCapture;

TEST(MovingAverageFilter, KeepsALineAndItsEnds) {
  ComplexList x;
  for (int i = 0; i < 10; ++i) x.emplace_back(i, -i);
  ComplexList y;
  MovingAverageFilter().apply(x, y);
  ASSERT_EQ(y.size(), x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_NEAR(y[i].real(), x[i].real(), 1e-12);
    EXPECT_NEAR(y[i].imag(), x[i].imag(), 1e-12);
  }
  // A spike spreads over its window of five, less at the ends.
  ComplexList spike(7, {0, 0});
  spike[3] = {5, 0};
  MovingAverageFilter().apply(spike, y);
  EXPECT_DOUBLE_EQ(y[0].real(), 0.0);
  EXPECT_DOUBLE_EQ(y[1].real(), 0.0);
  EXPECT_DOUBLE_EQ(y[2].real(), 1.0);
  EXPECT_DOUBLE_EQ(y[3].real(), 1.0);
  EXPECT_DOUBLE_EQ(y[5].real(), 0.0);
}

TEST(MovingAverageFilter, CopiesFewerThanFiveValues) {
  LogCapture log;
  const ComplexList x{{1, 0}, {7, 0}, {3, 0}, {2, 0}};
  ComplexList y;
  MovingAverageFilter().apply(x, y);
  EXPECT_EQ(y, x);
  EXPECT_TRUE(log.contains(logging::Severity::error, "Filter.hpp: Vector x is smaller than the order"));
}

// A LOAD list flat up to `corner` Hz and dropping after it, on a log grid of `points` points.
struct Trace {
  ComplexList values;
  std::vector<double> grid;
};
Trace dropping(double corner, double start = 1e3, double stop = 5e6, int points = 201) {
  Trace t;
  for (int i = 0; i < points; ++i) {
    const double f = start * std::pow(stop / start, static_cast<double>(i) / (points - 1));
    t.grid.push_back(f);
    t.values.emplace_back(f <= corner ? 1000.0 : 1000.0 * std::pow(corner / f, 2), 0.0);
  }
  return t;
}

TEST(ComputeFreqLimitsMinRange, FindsWhereTheMagnitudeLeavesItsMaximum) {
  const Trace t = dropping(4e5);
  const double limit = computeFreqLimitsMinRange(t.values, t.grid, 1e7);
  EXPECT_GT(limit, 3e5);
  EXPECT_LE(limit, 4e5);
}

TEST(ComputeFreqLimitsMinRange, FallsBackToTheStandardLimit) {
  LogCapture log;
  const Trace t = dropping(4e5);
  EXPECT_EQ(computeFreqLimitsMinRange({}, {}, 1e6), 1e6);
  EXPECT_TRUE(log.contains(logging::Severity::error, "input not usable"));
  // Up to 5 kHz only half a decade above 1 kHz is covered.
  EXPECT_EQ(computeFreqLimitsMinRange(t.values, t.grid, 5e3), 5e3);
  EXPECT_TRUE(log.contains(logging::Severity::warning, "Less than 1 decade covered"));
  // No grid point at or below the limit.
  EXPECT_EQ(computeFreqLimitsMinRange(t.values, t.grid, 10), 10);
}

CalibData compensation(int points, double corner, double start = 1e3) {
  CalibData data;
  data.start = start;
  data.stop = 5e6;
  data.points = points;
  data.setDefaultFreqLimits();
  const Trace t = dropping(corner, start, 5e6, points);
  for (float range : {0.01f, 0.001f, 1e-4f, 1e-5f}) {
    CalibTrace trace(static_cast<std::size_t>(points));
    trace.frequency = t.grid;
    trace.stepValues[CALIB_LIST_LOAD] = t.values;
    trace.currentRanges = {range};
    data.traces.push_back(trace);
  }
  return data;
}

TEST(FindFreqLimitsMinRange, NeedsTwentyFivePointsPerDecade) {
  LogCapture log;
  CalibData few = compensation(92, 2e6);  // 3.7 decades need 93 points
  const ComplexList before = few.freqLimit4T;
  EXPECT_FALSE(findFreqLimitsMinRange(few, false, 5e6));
  EXPECT_EQ(few.freqLimit4T, before);
  EXPECT_TRUE(log.contains(logging::Severity::warning, "Not enough points (need 25pts/decade minimum)"));
}

TEST(FindFreqLimitsMinRange, LowersTheLimitsBetweenNeighbouringRanges) {
  CalibData data = compensation(201, 4e5);
  ASSERT_TRUE(findFreqLimitsMinRange(data, false, 5e6));
  // Below entry 1's 1 MHz and above entry 2's 1 kHz: entries 0 and 1 both take the limit.
  EXPECT_GT(data.freqLimit4T[0].imag(), 3e5);
  EXPECT_LE(data.freqLimit4T[0].imag(), 4e5);
  EXPECT_EQ(data.freqLimit4T[1].imag(), data.freqLimit4T[0].imag());
  EXPECT_EQ(data.freqLimit4T[2].imag(), 1000.0);
}

TEST(FindFreqLimitsMinRange, LeavesTheTableWhenALimitFallsBelowTheNextOnes) {
  LogCapture log;
  // The 1 mA range drops from 500 Hz on, below entry 2's 1 kHz.
  CalibData data = compensation(201, 500, 100);
  const ComplexList before = data.freqLimit4T;
  EXPECT_FALSE(findFreqLimitsMinRange(data, false, 5e6));
  EXPECT_EQ(data.freqLimit4T, before);
  EXPECT_TRUE(log.contains(logging::Severity::warning, "Seems like a strong low pass efffect"));
}

TEST(OpenFreqLimits, DifferFromTheStandardOnlyWhereTheOpenNeedsIt) {
  EXPECT_EQ(openFreqLimits4T()[1], (std::pair<double, double>{0.001, 3e5}));
  EXPECT_EQ(openFreqLimits4T()[2], (std::pair<double, double>{1e-5, 2000}));
  EXPECT_EQ(openFreqLimits4T()[3], (std::pair<double, double>{0, 0}));
  EXPECT_EQ(openFreqLimits2T()[2], (std::pair<double, double>{1e-4, 5e4}));
  EXPECT_EQ(openFreqLimits2T()[3], (std::pair<double, double>{1e-5, 2000}));
}

}  // namespace
}  // namespace orvane
