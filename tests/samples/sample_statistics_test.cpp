#include "samples/sample_statistics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace orvane {
namespace {

constexpr double kPiForStatistics = std::numbers::pi;

CoreDemodSample demod(double x, double y) {
  CoreDemodSample s;
  s.x = x;
  s.y = y;
  s.frequency = 100;
  s.phase = 0.5;
  s.auxin0 = 1;
  s.auxin1 = 2;
  return s;
}

TEST(DemodSampleStatistics, FeedsEveryQuantityAndSkipsSamplesWithoutXOrY) {
  DemodSampleStatistics set(true);
  set.add(demod(-1, 0.1));
  set.add(demod(std::nan(""), 1));
  set.add(demod(1, std::nan("")));
  set.add(demod(-1, -0.1));
  using S = DemodSampleStatistics;
  for (const RunningStatistics& statistic : set.statistics) EXPECT_EQ(statistic.count(), 2u);
  EXPECT_DOUBLE_EQ(set.statistics[S::kX].mean(), -1);
  EXPECT_DOUBLE_EQ(set.statistics[S::kFrequency].mean(), 100);
  EXPECT_DOUBLE_EQ(set.statistics[S::kAuxIn1].mean(), 2);
  EXPECT_DOUBLE_EQ(set.statistics[S::kR].mean(), std::hypot(1, 0.1));
  // atan2 jumps from about +pi to about -pi; unwrapped, theta stays near +pi.
  const double theta0 = std::atan2(0.1, -1);
  const double theta1 = std::atan2(-0.1, -1) + 2 * kPiForStatistics;
  EXPECT_DOUBLE_EQ(set.statistics[S::kTheta].mean(), (theta0 + theta1) / 2);

  DemodSampleStatistics wrapped(false);
  wrapped.add(demod(-1, 0.1));
  wrapped.add(demod(-1, -0.1));
  EXPECT_NEAR(wrapped.statistics[S::kTheta].mean(), 0.0, 1e-12);
}

TEST(ImpedanceSampleStatistics, OrsTheFlagsAndSkipsSamplesWithoutRealOrImaginaryPart) {
  ImpedanceSampleStatistics set(false);
  CoreImpedanceSample s;
  s.realz = 3;
  s.imagz = 4;
  s.flags = 0x1;
  s.bias = 7;
  set.add(s);
  s.flags = 0x4;
  set.add(s);
  s.realz = std::nan("");
  s.flags = 0x100;
  set.add(s);
  using S = ImpedanceSampleStatistics;
  EXPECT_EQ(set.flags, 0x5u);
  EXPECT_EQ(set.statistics[S::kReal].count(), 2u);
  EXPECT_DOUBLE_EQ(set.statistics[S::kAbs].mean(), 5);
  EXPECT_DOUBLE_EQ(set.statistics[S::kTheta].mean(), std::atan2(4.0, 3.0));
  EXPECT_DOUBLE_EQ(set.statistics[S::kBias].mean(), 7);
}

TEST(AuxInSampleStatistics, AddsBothChannelsWithoutANaNTest) {
  AuxInSampleStatistics set;
  CoreAuxInSample s;
  s.ch0 = 1;
  set.add(s);
  EXPECT_EQ(set.statistics[AuxInSampleStatistics::kCh0].count(), 1u);
  EXPECT_DOUBLE_EQ(set.statistics[AuxInSampleStatistics::kCh0].mean(), 1);
  EXPECT_TRUE(std::isnan(set.statistics[AuxInSampleStatistics::kCh1].mean()));
}

TEST(TrvDemodVectorStatistics, ScalesEveryComplexElement) {
  TrvDemodulatorVectorData vector;
  vector.scaling = 2;
  const int64_t raw[] = {3, 4, -3, -4};  // (in-phase, quadrature) pairs of raw integers
  vector.data = std::make_shared<ByteVector>(sizeof raw);
  std::memcpy(vector.data->data(), raw, sizeof raw);
  TrvDemodVectorStatistics set(false);
  set.add(vector);
  using S = TrvDemodVectorStatistics;
  EXPECT_EQ(set.statistics[S::kReal].count(), 2u);
  EXPECT_DOUBLE_EQ(set.statistics[S::kReal].meanOfSquares(), 36);
  EXPECT_DOUBLE_EQ(set.statistics[S::kAbs].mean(), 10);
  EXPECT_DOUBLE_EQ(set.statistics[S::kTheta].mean(),
                   (std::atan2(8.0, 6.0) + std::atan2(-8.0, -6.0)) / 2);
}

}  // namespace
}  // namespace orvane
