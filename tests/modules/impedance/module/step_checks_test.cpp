// The load-value check and the trace validation: texts and both sides of every bound.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "modules/impedance/module/step_checks.hpp"

namespace orvane {
namespace {

LoadCheckInput lll(double r0, double r1, double r2) {
  LoadCheckInput in;
  in.effectiveMode = 8;
  in.loads = {{{r0, 0}, {r1, 0}, {r2, 0}, {1e6, 0}}};
  return in;
}

TEST(CheckLoadValues, JudgesTheLoadsOfThreeLoadCompensations) {
  struct Case {
    LoadCheckInput input;
    std::vector<std::string> messages;
  };
  LoadCheckInput capacitive = lll(10, 50, 1000);
  capacitive.loads[1].second = 2e-10;
  LoadCheckInput atCapacitanceBound = lll(10, 50, 1000);
  atCapacitanceBound.loads[1].second = 1e-10;
  LoadCheckInput userMode = lll(10, 10, 10);
  userMode.effectiveMode = 5;
  const std::vector<Case> cases{
      {lll(10, 100000, 1000), {}},
      {lll(10, 50, 1000), {"Load values R1 and R2 are too close to each other."}},
      {lll(0.05, 100000, 1000),
       {"Load R1 is too close to the Short. Please set it above 100m&#8486;."}},
      {lll(0.1, 100000, 1000), {}},
      {lll(10, 2e8, 1000), {"Load R2 is too close to the Open. Please set it below 100M&#8486;."}},
      {lll(10, 1e8, 1000), {}},
      // Ratios of exactly 10 and 0.1 are far enough apart.
      {lll(10, 1000, 150), {"Load values R2 and R3 are too close to each other."}},
      {lll(100, 1000, 10), {}},
      {lll(10, 1000, 20),
       {"Load values R1 and R3 are too close to each other."}},
      {capacitive, {}},
      {atCapacitanceBound, {"Load values R1 and R2 are too close to each other."}},
      {userMode, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkLoadValues(c.input), c.messages)
        << c.input.loads[0].first << ", " << c.input.loads[1].first << ", " << c.input.loads[2].first;
  }
}

TEST(CheckLoadValues, HighImpedanceLoadNeedsAFourthLoadOfAbout100kOhm) {
  LoadCheckInput in;
  in.effectiveMode = 4;
  in.highImpedance = true;
  in.loads[3] = {97000, 0};
  EXPECT_EQ(checkLoadValues(in),
            std::vector<std::string>{"Second load is too small. Please use a resistor >= 100k&#8486; for second load."});
  in.loads[3] = {98000, 0};
  EXPECT_TRUE(checkLoadValues(in).empty());
  in.loads[3] = {std::nan(""), 0};
  EXPECT_TRUE(checkLoadValues(in).empty());
  // With the current on an auxiliary input the fourth load is not used: the loads are judged
  // as for three loads.
  in.currentInputIsAux = true;
  in.loads = {{{10, 0}, {50, 0}, {1000, 0}, {1, 0}}};
  EXPECT_EQ(checkLoadValues(in), std::vector<std::string>{"Load values R1 and R2 are too close to each other."});
}

// A sweep of a resistor R parallel to C from 100 Hz to 100 kHz, or a series R-L.
struct Sweep {
  std::vector<double> grid, real, imag;
  std::vector<std::int64_t> flags;
};

Sweep parallelSweep(double r, double c, std::int64_t flag = 0) {
  Sweep s;
  for (double f = 100; f <= 2e5; f *= 1.25) {
    const std::complex<double> z = r / std::complex<double>(1, 2 * std::numbers::pi * f * r * c);
    s.grid.push_back(f);
    s.real.push_back(z.real());
    s.imag.push_back(z.imag());
    s.flags.push_back(flag);
  }
  return s;
}

Sweep seriesSweep(double r, double l) {
  Sweep s;
  for (double f = 100; f <= 2e5; f *= 1.25) {
    s.grid.push_back(f);
    s.real.push_back(r);
    s.imag.push_back(2 * std::numbers::pi * f * l);
    s.flags.push_back(0);
  }
  return s;
}

TraceCheckResult check(const Sweep& s, double R, double X, std::int64_t mode, std::int64_t step, bool twoTerminal = false,
                       bool tolerance = true) {
  TraceCheckContext ctx;
  ctx.effectiveMode = mode;
  ctx.step = step;
  ctx.twoTerminal = twoTerminal;
  ctx.checkTolerance = tolerance;
  ctx.lastInputRange = 1e-3f;
  ctx.lastVoltageRange = 1.0f;
  return validateTrace(s.grid, s.real, s.imag, {R, X}, s.flags, ctx);
}

TEST(ValidateTrace, AcceptsWithinFivePercentAndRejectsBeyond) {
  struct Case {
    const char* what;
    Sweep sweep;
    double R;
    std::int64_t mode, step;
    bool twoTerminal;
    std::optional<std::string> rejection;
  };
  const std::string outOfTolerance = "Measurement value out of tolerance. ";
  const std::vector<Case> cases{
      {"load 1060 of 1000", parallelSweep(1060, 0), 1000, 5, 2, false, outOfTolerance},
      {"load 1040 of 1000", parallelSweep(1040, 0), 1000, 5, 2, false, std::nullopt},
      {"load 940 of 1000", parallelSweep(940, 0), 1000, 5, 2, false, outOfTolerance},
      {"load 500 of 470", parallelSweep(500, 0), 470, 5, 2, false,
       outOfTolerance + "Try to use a calibration resistor > 1k&#8486;."},
      {"short 10.4", seriesSweep(10.4, 1e-9), 0, 5, 0, false, std::nullopt},
      {"short 10.6", seriesSweep(10.6, 1e-9), 0, 5, 0, false, "Too big measurement value during calibration."},
      {"2T internal short 115", seriesSweep(115, 1e-9), 0, 16, 0, true, std::nullopt},
      {"2T internal short 116", seriesSweep(116, 1e-9), 0, 16, 0, true, "Too big measurement value during calibration."},
      {"open 949k", parallelSweep(949e3, 1e-13), 1e18, 3, 1, false, "Too small measurement value during calibration."},
      {"open 950k", parallelSweep(950.5e3, 1e-13), 1e18, 3, 1, false, std::nullopt},
      {"open with underflow", parallelSweep(1e9, 1e-13, 0x40), 1e18, 3, 1, false,
       "Detected a voltage underflow indicating an open terminal on the DUT.Often observed if a 4T carrier is used for "
       "open calibration by mistake."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check(c.sweep, c.R, 0, c.mode, c.step, c.twoTerminal).rejection, c.rejection) << c.what;
  }
}

TEST(ValidateTrace, ReportsTheEstimateWithSiPrefixes) {
  EXPECT_EQ(check(parallelSweep(1.0023e6, 2e-12), 1e6, 0, 5, 2).message,
            "Measurement Rp = 1.00 M&#8486;, (target 1 M&#8486;), Cp = 2.000 pF");
  EXPECT_EQ(check(seriesSweep(0.5, 2e-6), 0, 0, 16, 0, true).message,
            "2T measurement Rs = 500.00 m&#8486;, (target 0 &#8486;), Ls = 2.000 &#956;H, (1.00mA / 1.00V).");
  // Without points between the split frequency and ten times it, no capacitance.
  EXPECT_EQ(check(parallelSweep(1002.3, 1e-12), 1000, 0, 5, 2).message,
            "Measurement Rp = 1.00 k&#8486;, (target 1 k&#8486;), Cp = NaN");
}

TEST(ValidateTrace, LeavesLargeCapacitancesAndUncheckedSweepsAlone) {
  // 10 pF or more: neither reported nor judged.
  const TraceCheckResult big = check(parallelSweep(2000, 0), 1000, 2e-11, 5, 2);
  EXPECT_TRUE(big.message.empty());
  EXPECT_FALSE(big.rejection);
  // Validation off: the estimate is still reported, nothing is rejected.
  const TraceCheckResult off = check(parallelSweep(2000, 0), 1000, 0, 5, 2, false, false);
  EXPECT_FALSE(off.message.empty());
  EXPECT_FALSE(off.rejection);
  // No grid point below the split frequency: NaN and no judgement.
  Sweep high = parallelSweep(2000, 0);
  for (double& f : high.grid) f *= 1000;
  const TraceCheckResult none = check(high, 1000, 0, 5, 2);
  EXPECT_EQ(none.message.rfind("Measurement Rp = NaN (target", 0), 0u) << none.message;
  EXPECT_FALSE(none.rejection);
}

TEST(ValidateTrace, RejectsSignalsShorterThanTheGrid) {
  Sweep s = parallelSweep(1000, 0);
  s.real.resize(3);
  EXPECT_TRUE(check(s, 1000, 0, 5, 2).rejection);
  Sweep flags = parallelSweep(1000, 0);
  flags.flags.clear();
  EXPECT_TRUE(check(flags, 1000, 0, 5, 2).rejection);
}

}  // namespace
}  // namespace orvane
