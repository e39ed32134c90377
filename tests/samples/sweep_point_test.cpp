// Sweep points written into sweeper waves, checked against numpy's statistics of the same
// values.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "foundation/testing/command_output.hpp"
#include "foundation/testing/log_capture.hpp"
#include "samples/module_waves.hpp"

namespace orvane {
namespace {

// Values fed to every quantity; numpy gives mean, sample standard deviation and mean of
// squares of exactly these.
const std::vector<double> kValues = {0.5, -1.25, 2.0, 3.5, 0.75};

struct Reference {
  double mean = 0, stddev = 0, pwr = 0;
};

std::string repr(double v) {
  std::ostringstream out;
  out.precision(17);
  out << v;
  return out.str();
}

Reference numpyReference(const std::vector<double>& values) {
  std::ostringstream list;
  for (double v : values) list << repr(v) << ",";
  const std::string output = testing::commandOutput(
      "/usr/bin/python3 -c \"import numpy as np\nv = np.array([" + list.str() +
      "])\nprint(repr(v.mean()), repr(v.std(ddof=1)), repr((v * v).mean()))\"");
  std::istringstream in(output);
  Reference r;
  in >> r.mean >> r.stddev >> r.pwr;
  return r;
}

void expectQuantity(CoreSweeperWave& wave, const std::string& name, const Reference& r, std::size_t row) {
  EXPECT_NEAR(wave.doubleSignal(name).at(row), r.mean, 1e-12) << name;
  EXPECT_NEAR(wave.doubleSignal(name + "stddev").at(row), r.stddev, 1e-12) << name;
  EXPECT_NEAR(wave.doubleSignal(name + "pwr").at(row), r.pwr, 1e-12) << name;
}

class SweepPoint : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { reference_ = numpyReference(kValues); }

  static SweeperPointSettings point() {
    SweeperPointSettings p;
    p.bandwidth = 10;
    p.tc = 0.01;
    p.tcmeas = 0.011;
    p.settling = 0.05;
    p.settimestamp = 1000;
    p.nexttimestamp = 4000;
    return p;
  }

  // The timing rows every sample kind writes.
  static void expectTiming(CoreSweeperWave& wave, std::size_t row) {
    EXPECT_EQ(wave.doubleSignal("grid").at(row), 123.0);
    EXPECT_EQ(wave.doubleSignal("bandwidth").at(row), 10.0);
    EXPECT_EQ(wave.doubleSignal("tc").at(row), 0.01);
    EXPECT_EQ(wave.doubleSignal("tcmeas").at(row), 0.011);
    EXPECT_EQ(wave.doubleSignal("settling").at(row), 0.05);
    EXPECT_EQ(wave.integerSignal("settimestamp").at(row), 1000);
    EXPECT_EQ(wave.integerSignal("nexttimestamp").at(row), 4000);
    EXPECT_EQ(wave.integerSignal("count").at(row), static_cast<int64_t>(kValues.size()));
  }

  static Reference reference_;
};

Reference SweepPoint::reference_;

TEST_F(SweepPoint, DemodulatorStatisticsFillTypeOne) {
  SweeperPointStatistics statistics = DemodSampleStatistics(false);
  for (double v : kValues) {
    CoreDemodSample s;
    s.x = v;
    s.y = 0.0;  // so that r is |x| and the phase 0 or pi
    s.frequency = v;
    s.auxin0 = v;
    s.auxin1 = v;
    s.phase = 0;
    std::get<DemodSampleStatistics>(statistics).add(s);
  }
  CoreSweeperWave wave = makeSweeperWave(statistics, 3, 0, 0, 0, false);
  ASSERT_EQ(wave.type, 1);
  wave.storePoint(77, 123.0, statistics, point(), 1);
  EXPECT_EQ(wave.timestamp, 77u);
  expectTiming(wave, 1);
  for (const char* name : {"x", "frequency", "auxin0", "auxin1"}) expectQuantity(wave, name, reference_, 1);
  std::vector<double> magnitudes;
  for (double v : kValues) magnitudes.push_back(std::abs(v));
  expectQuantity(wave, "r", numpyReference(magnitudes), 1);
  EXPECT_DOUBLE_EQ(wave.doubleSignal("y").at(1), 0.0);
  // Rows not written stay NaN.
  EXPECT_TRUE(std::isnan(wave.doubleSignal("x").at(0)));
  EXPECT_TRUE(std::isnan(wave.doubleSignal("x").at(2)));
}

TEST_F(SweepPoint, ImpedanceStatisticsFillTypeTwoWithFlags) {
  SweeperPointStatistics statistics = ImpedanceSampleStatistics(false);
  uint32_t flag = 1;
  for (double v : kValues) {
    CoreImpedanceSample s;
    s.realz = v;
    s.imagz = 0.0;
    s.frequency = s.param0 = s.param1 = s.drive = s.bias = v;
    s.phase = 0;
    s.flags = flag;
    flag <<= 1;
    std::get<ImpedanceSampleStatistics>(statistics).add(s);
  }
  CoreSweeperWave wave = makeSweeperWave(statistics, 2, 0, 0, 0, false);
  ASSERT_EQ(wave.type, 2);
  wave.storePoint(5, 123.0, statistics, point(), 0);
  expectTiming(wave, 0);
  for (const char* name : {"realz", "frequency", "param0", "param1", "drive", "bias"}) {
    expectQuantity(wave, name, reference_, 0);
  }
  EXPECT_EQ(wave.integerSignal("flags").at(0), 0x1f);
  EXPECT_DOUBLE_EQ(wave.doubleSignal("imagz").at(0), 0.0);
}

TEST_F(SweepPoint, TrvVectorsFillTypeThreeOrFour) {
  // Raw pairs (v * 4, 0) scaled by 1/4 give x = v.
  std::vector<int64_t> raw;
  for (double v : kValues) {
    raw.push_back(static_cast<int64_t>(v * 4));
    raw.push_back(0);
  }
  TrvDemodulatorVectorData vector;
  vector.scaling = 0.25;
  vector.data = std::make_shared<ByteVector>(raw.size() * sizeof(int64_t));
  std::memcpy(vector.data->data(), raw.data(), raw.size() * sizeof(int64_t));

  for (const bool center : {true, false}) {
    SCOPED_TRACE(center);
    SweeperPointStatistics statistics = TrvDemodVectorStatistics(false);
    std::get<TrvDemodVectorStatistics>(statistics).add(vector);
    CoreSweeperWave wave = makeSweeperWave(statistics, 1, 0, 0, 0, center);
    ASSERT_EQ(wave.type, center ? 3 : 4);
    SweeperPointSettings p = point();
    p.centerFrequency = center ? 5e6 : std::nan("");
    testing::LogCapture log;
    wave.storePoint(5, 123.0, statistics, p, 0);
    expectTiming(wave, 0);
    expectQuantity(wave, "x", reference_, 0);
    if (center) {
      EXPECT_EQ(wave.doubleSignal("centerfrequency").at(0), 5e6);
    }
    // Without a centre frequency nothing is looked up, so nothing is missing.
    EXPECT_FALSE(log.contains(logging::Severity::error, "centerfrequency"));
  }
}

TEST_F(SweepPoint, GenericAndAuxInputValuesFillTypeZero) {
  SweeperPointStatistics generic = GenericValueStatistics{};
  SweeperPointStatistics auxIn = AuxInSampleStatistics{};
  for (double v : kValues) {
    std::get<GenericValueStatistics>(generic).add(v);
    CoreAuxInSample s;
    s.ch0 = v;
    s.ch1 = -v;
    std::get<AuxInSampleStatistics>(auxIn).add(s);
  }
  for (const SweeperPointStatistics* statistics : {&generic, &auxIn}) {
    CoreSweeperWave wave = makeSweeperWave(*statistics, 1, 0, 0, 0, false);
    ASSERT_EQ(wave.type, 0);
    wave.storePoint(5, 123.0, *statistics, point(), 0);
    EXPECT_EQ(wave.doubleSignal("grid").at(0), 123.0);
    EXPECT_EQ(wave.integerSignal("count").at(0), static_cast<int64_t>(kValues.size()));
    EXPECT_NEAR(wave.doubleSignal("value").at(0), reference_.mean, 1e-12);
    EXPECT_NEAR(wave.doubleSignal("stddev").at(0), reference_.stddev, 1e-12);
    EXPECT_NEAR(wave.doubleSignal("pwr").at(0), reference_.pwr, 1e-12);
  }
}

TEST_F(SweepPoint, RowBeyondTheWaveThrowsOutOfRange) {
  const SweeperPointStatistics statistics = GenericValueStatistics{};
  CoreSweeperWave wave = makeSweeperWave(statistics, 2, 0, 0, 0, false);
  EXPECT_THROW(wave.storePoint(5, 1.0, statistics, point(), 2), std::out_of_range);
}

// A conversion that fails while a holder is being re-assigned, which leaves it without a kind.
struct FailingFlag {
  operator bool() const { throw std::runtime_error("no flag"); }
};

TEST_F(SweepPoint, AHolderWithoutAKindThrowsBadVariantAccess) {
  SweeperPointStatistics statistics = GenericValueStatistics{};
  EXPECT_THROW(statistics.emplace<DemodSampleStatistics>(FailingFlag{}), std::runtime_error);
  ASSERT_TRUE(statistics.valueless_by_exception());
  EXPECT_THROW(makeSweeperWave(statistics, 2, 0, 0, 0, false), std::bad_variant_access);
  CoreSweeperWave wave(0, 2, 0, 0, 0);
  EXPECT_THROW(wave.storePoint(5, 1.0, statistics, point(), 0), std::bad_variant_access);
  EXPECT_EQ(wave.timestamp, 0u);
  EXPECT_TRUE(std::isnan(wave.doubleSignal("grid").at(0)));
}

}  // namespace
}  // namespace orvane
