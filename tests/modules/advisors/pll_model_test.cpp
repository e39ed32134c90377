// The PLL advisor's loop model, its scans and its gain search, without a module.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <regex>

#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "modules/advisors/pll/pll_gain_search.hpp"
#include "modules/advisors/pll/pll_loop_model.hpp"

namespace orvane::pll {
namespace {

using orvane::testing::LogCapture;
using orvane::testing::thrownMessage;

TEST(PllLoopModel, RatesAndDelaysByRateIndex) {
  struct Case {
    std::uint32_t t;
    double rate;
    std::uint32_t delay;
  };
  const Case cases[] = {{0, 14062500, 27},  {1, 7031250, 15},    {2, 3515625, 9},       {3, 1757812.5, 6},
                        {4, 878906.25, 4}, {5, 439453.125, 3}, {6, 219726.5625, 3}, {7, 109863.28125, 3}};
  for (const Case& c : cases) {
    const PllLoopModel model(1.0, 0.0, 0.0, 1, 20000.0, c.t);
    EXPECT_EQ(model.loopRate, c.rate) << c.t;
    EXPECT_EQ(model.loopDelay.numerator.size(), c.delay + 1) << c.t;
    EXPECT_EQ(model.loopDelay.numerator.back(), 1.0);
    EXPECT_EQ(model.loopDelay.denominator.front(), 1.0);
    EXPECT_EQ(model.integrator.numerator, (std::vector<double>{2.0 / c.rate, 0.0}));
    for (const LoopBlock* block : {&model.loopDelay, &model.controller, &model.closedLoopBlock})
      EXPECT_EQ(block->samplingTime, 1.0 / c.rate);
  }
}

TEST(PllLoopModel, DelayBlockIsAPurePhaseEvenJustOffTheUnitCircle) {
  const PllLoopModel model(1.0, 0.0, 0.0, 1, 20000.0, 0);
  for (const double w : {0.0, 0.1, 1.0, 2.5, std::numbers::pi, -2.0}) {
    for (const double radius : {1.0, 1.0 + 2e-16}) {
      const std::complex<double> z = std::polar(radius, w);
      const std::complex<double> expected = std::polar(1.0, -27.0 * w);
      EXPECT_NEAR(std::abs(model.loopDelay.valueAt(z) - expected), 0.0, 1e-13) << w;
    }
  }
}

TEST(PllLoopModel, ControllerFormsAndTheirScaling) {
  // t = 2: ki' = 4 ki, kd' = kd / 4.
  struct Case {
    double kp, ki, kd;
    std::vector<double> num, den;
  };
  const Case cases[] = {
      {2, 0, 0, {2}, {1}},
      {2, 0, 8, {4, -2}, {1, 0}},
      {2, 3, 0, {14, -2}, {1, -1}},
      {2, 3, 8, {16, -6, 2}, {1, -1, 0}},
  };
  for (const Case& c : cases) {
    const PllLoopModel model(c.kp, c.ki, c.kd, 1, 20000.0, 2);
    EXPECT_EQ(model.controller.numerator, c.num);
    EXPECT_EQ(model.controller.denominator, c.den);
  }
}

TEST(PllLoopModel, OrderZeroFilterIsOneAndIllegalOrdersThrow) {
  const PllLoopModel model(1.0, 0.0, 0.0, 0, 1000.0, 0);
  EXPECT_EQ(model.demodulatorFilter.numerator, std::vector<double>{1.0});
  EXPECT_EQ(model.demodulatorFilter.denominator, std::vector<double>{1.0});
  // The section still uses factor 1: tau = 1 / (2 pi 1000).
  const double alpha = std::exp(-2.0 * std::numbers::pi * 1000.0 / 14062500.0);
  EXPECT_DOUBLE_EQ(model.demodulatorSection.numerator[0], 1.0 - alpha);

  for (const std::int64_t order : {-1, 9, 12})
    EXPECT_EQ(thrownMessage<VQAPIException>([&] { PllLoopModel(1.0, 0.0, 0.0, order, 1000.0, 0); }),
              "Illegal order for demodulator.")
        << order;
}

TEST(PllLoopModel, ZeroGainsGiveAZeroLoopAndTheLowestScanFrequency) {
  const PllLoopModel model(0.0, 0.0, 0.0, 2, 20000.0, 0);
  EXPECT_EQ(model.closedLoopBlock.valueAtFrequency(1000.0), std::complex<double>(0.0, 0.0));
  EXPECT_EQ(closedLoopMagnitudeDrop(model.openLoopFactors(), std::pow(10.0, -0.15)), 1e-4);
  EXPECT_EQ(blockMagnitudeDrop(model.closedLoopBlock, 0.5), 1e-4);
  const PhaseMarginResult margin = phaseMarginOf(model.openLoopFactors());
  EXPECT_TRUE(margin.found);
  ASSERT_EQ(margin.margins.size(), 1U);
  EXPECT_EQ(margin.frequencies.front(), 1e-4);
}

TEST(PllLoopModel, ScanThatNeverDropsEndsJustAboveOneMegahertz) {
  LoopBlock one{{1.0}, {1.0}, 1.0 / 14062500.0};
  EXPECT_NEAR(blockMagnitudeDrop(one, 0.5), 1000001.11111, 1e-6);
}

TEST(PllLoopModel, ScanSaysWhetherItFoundACrossingOnFiniteValues) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double ts = 1.0 / 14062500.0;
  struct Case {
    const char* name;
    double gain;  // of a constant open loop
    double level;
    bool found, finite;
    double frequency;
  };
  const Case cases[] = {
      // |L/(1 + L)| is 0, 0.5 and NaN at every frequency.
      {"zero loop", 0.0, 0.5, true, true, 1e-4},
      {"below the level from the start", 1.0, 0.6, true, true, 1e-4},
      {"never below the level", 1.0, 0.5, false, true, 1000001.11111},
      {"not finite", kInf, 0.5, false, false, 1000001.11111},
  };
  for (const Case& c : cases) {
    const LoopFactors loop{{LoopBlock{{c.gain}, {1.0}, ts}, 1}};
    const MagnitudeDrop drop = closedLoopMagnitudeScan(loop, c.level);
    EXPECT_EQ(drop.found, c.found) << c.name;
    EXPECT_EQ(drop.finite, c.finite) << c.name;
    EXPECT_NEAR(drop.frequency, c.frequency, 1e-5) << c.name;
    EXPECT_EQ(closedLoopMagnitudeDrop(loop, c.level), drop.frequency) << c.name;
  }
  // The phase margin is taken where the closed loop falls below 1: never for a loop of gain -2,
  // whose closed loop is 2.
  const PhaseMarginResult twice = phaseMarginOf({{LoopBlock{{-2.0}, {1.0}, ts}, 1}});
  EXPECT_FALSE(twice.found);
  EXPECT_TRUE(twice.finite);
  const PhaseMarginResult infinite = phaseMarginOf({{LoopBlock{{kInf}, {1.0}, ts}, 1}});
  EXPECT_FALSE(infinite.found);
  EXPECT_FALSE(infinite.finite);
}

TEST(PllLoopModel, ScanFindsACrossingWithinATenThousandthOfAHertz) {
  // A first-order low-pass at 10 kHz sampling: its magnitude falls monotonically.
  const double ts = 1.0 / 1e7;
  const double a = 1e-3;
  const LoopBlock lowPass{{a, 0.0}, {1.0, -(1.0 - a)}, ts};
  for (const double level : {0.9, 0.7, 0.3}) {
    double lo = 0.0, hi = 1e6;
    for (int k = 0; k < 200; ++k) {
      const double mid = 0.5 * (lo + hi);
      (std::abs(lowPass.valueAtFrequency(mid)) < level ? hi : lo) = mid;
    }
    const double found = blockMagnitudeDrop(lowPass, level);
    EXPECT_GE(found, hi - 1e-9) << level;
    EXPECT_LE(found, hi + 1.2e-4) << level;
  }
}

// L/(1 + L) with every block summed term by term in long double: a reference with 11 more bits.
std::complex<long double> referenceClosedLoop(const LoopFactors& factors, double f) {
  using C = std::complex<long double>;
  C l(1.0L, 0.0L);
  for (const LoopFactor& factor : factors) {
    const long double w = -2.0L * std::numbers::pi_v<long double> * f * factor.block.samplingTime;
    C n(0.0L, 0.0L), d(0.0L, 0.0L);
    for (std::size_t k = 0; k < factor.block.numerator.size(); ++k)
      n += static_cast<long double>(factor.block.numerator[k]) * std::polar(1.0L, w * k);
    for (std::size_t k = 0; k < factor.block.denominator.size(); ++k)
      d += static_cast<long double>(factor.block.denominator[k]) * std::polar(1.0L, w * k);
    for (std::uint64_t e = 0; e < factor.exponent; ++e) l *= n / d;
  }
  return l / (l + C(1.0L, 0.0L));
}

TEST(PllLoopModel, ClosedLoopFromFactorsKeepsItsDigitsWhereTheExpandedFormLosesThem) {
  // The gains the search advises for 10 kHz at order 8; near DC the loop multiplied out has
  // lost its digits, the factors have not.
  PllSearchState s;
  s.order = 8;
  searchGains(s);
  const PllLoopModel model(s.kp, s.ki, 0.0, 8, s.demodBandwidth, s.rateIndex);
  const LoopFactors factors = model.openLoopFactors();
  const std::vector<double> low = {0.54, 1.0, 10.0, 1000.0};
  const auto fromFactors = closedLoopResponse(factors, low);
  const auto expanded = model.closedLoopBlock.response(low);
  double worst = 0.0;
  for (std::size_t k = 0; k < low.size(); ++k) {
    const std::complex<long double> ref = referenceClosedLoop(factors, low[k]);
    const std::complex<double> reference(static_cast<double>(ref.real()), static_cast<double>(ref.imag()));
    EXPECT_LT(std::abs(fromFactors[k] - reference), 1e-9 * std::abs(reference)) << low[k];
    worst = std::max(worst, std::abs(expanded[k] - reference) / std::abs(reference));
  }
  EXPECT_GT(worst, 0.1);
}

TEST(PllLoopModel, GridsAndConversions) {
  EXPECT_EQ(makeLinearGrid(1.0, 2.0, 5), (std::vector<double>{1.0, 1.25, 1.5, 1.75, 2.0}));
  const auto log = makeLogGrid(-1.0, 2.0, 4);
  ASSERT_EQ(log.size(), 4U);
  EXPECT_DOUBLE_EQ(log[0], 0.1);
  EXPECT_DOUBLE_EQ(log[3], 100.0);
  const std::vector<std::complex<double>> values = {{0.0, 1.0}, {-1.0, -0.0}, {10.0, 0.0}, {0.0, 0.0}};
  EXPECT_EQ(toDegrees(values), (std::vector<double>{90.0, 180.0, 0.0, 0.0}));
  const auto db = toDecibels(values);
  EXPECT_DOUBLE_EQ(db[2], 20.0);
  EXPECT_TRUE(std::isinf(db[3]) && db[3] < 0);
}

TEST(PllGainSearch, DemodulatorBandwidthTable) {
  struct Case {
    std::int64_t order;
    double target;
    double bandwidth;
  };
  const Case cases[] = {
      {1, 10000.0, 17027.2142},
      {1, 1e6, 805718.08},  // capped at the last bound
      {2, 700.0, 1177.40785},
      {12, 10000.0, 17027.2142},  // illegal orders use the order-1 table
      {1, 0.0, 10.0},             // row 0 gives 0: 10 Hz instead
      {1, -5.0, 10.0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(demodBandwidthForTarget(c.order, c.target), c.bandwidth, 1e-6 * std::max(1.0, c.bandwidth))
        << c.order << " " << c.target;
}

TEST(PllGainSearch, OrderOneAtTenKilohertz) {
  LogCapture log;
  PllSearchState s;
  s.kd = 5.0;
  searchGains(s);
  EXPECT_NEAR(s.demodBandwidth, 17367.758484, 1e-5);
  EXPECT_EQ(s.rateIndex, 2U);
  EXPECT_EQ(s.rate, 3515625.0);
  EXPECT_EQ(s.kd, 0.0);
  EXPECT_GT(s.kp, 0.0);
  EXPECT_GT(s.ki, 0.0);
  // The search's lines, each in its fixed form.
  const std::string number = R"([-+0-9.e]+)";
  const std::regex lines[] = {std::regex("Kp search: " + number + R"( at \d+)"),
                              std::regex(R"(Start Ki loop 0, Kp )" + number + ", Kitmp " + number),
                              std::regex("End of loops, Kp " + number + ", Ki_i " + number)};
  for (const std::regex& line : lines) {
    bool found = false;
    for (const auto& record : log.records()) found |= std::regex_match(record.message, line);
    EXPECT_TRUE(found);
  }

  // The advised loop reaches about its target bandwidth with the phase target's margin.
  const PllLoopModel model(s.kp, s.ki, 0.0, 1, s.demodBandwidth, s.rateIndex);
  const double bandwidth = closedLoopMagnitudeDrop(model.openLoopFactors(), std::pow(10.0, -0.15));
  EXPECT_GT(bandwidth, 5000.0);
  EXPECT_LT(bandwidth, 20000.0);
  EXPECT_GT(phaseMarginOf(model.openLoopFactors()).margins.front(), 55.0);
}

TEST(PllGainSearch, EveryLegalOrderFindsGains) {
  std::size_t corrections = 0;
  std::size_t windows = 0;
  for (std::int64_t order = 1; order <= 8; ++order) {
    for (const double target : {500.0, 10000.0, 50000.0}) {
      LogCapture log;
      PllSearchState s;
      s.order = order;
      s.targetBandwidth = target;
      searchGains(s);
      EXPECT_EQ(s.order, order);
      EXPECT_EQ(s.kd, 0.0);
      EXPECT_TRUE(log.contains(logging::debug, "End of loops, Kp ")) << order << " " << target;
      // Every correction is logged in its fixed format.
      const std::regex correction(R"(Correcting the winning Ki by \d+\.\d{4} on \d+)");
      for (const auto& record : log.records()) {
        if (record.message.rfind("Correcting", 0) == 0) {
          EXPECT_TRUE(std::regex_match(record.message, correction)) << record.message;
          ++corrections;
        }
        if (record.message.rfind("Idx search: ", 0) == 0) ++windows;
      }
    }
  }
  EXPECT_GT(corrections, 0U);
  EXPECT_GT(windows, 0U);
}

TEST(PllGainSearch, IllegalOrdersSearchAsOrderOne) {
  for (const std::int64_t order : {0, -1, 9, 12}) {
    LogCapture log;
    PllSearchState s;
    s.order = order;
    searchGains(s);
    EXPECT_EQ(s.order, 1);
    EXPECT_TRUE(log.contains(logging::warning, "Illegal demodulator order " + std::to_string(order) + "."));
  }
}

TEST(PllGainSearch, TargetWithoutCrossingKeepsTheHeldGains) {
  for (const double target : {0.0, -100.0, std::nan("")}) {
    LogCapture log;
    PllSearchState s;
    s.kp = 7.0;
    s.ki = 3.0;
    s.kd = 2.0;
    s.targetBandwidth = target;
    searchGains(s);
    EXPECT_EQ(s.kp, 7.0);
    EXPECT_EQ(s.ki, 3.0);
    EXPECT_EQ(s.kd, 0.0);
    EXPECT_FALSE(log.contains(logging::debug, "End of loops"));
    EXPECT_EQ(s.rate, kBaseLoopRate / std::ldexp(1.0, static_cast<int>(s.rateIndex)));
  }
  PllSearchState zero;
  zero.targetBandwidth = 0.0;
  searchGains(zero);
  EXPECT_NEAR(zero.demodBandwidth, 10.2, 1e-12);
}

}  // namespace
}  // namespace orvane::pll
