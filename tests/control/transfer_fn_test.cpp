// Transfer functions: construction, interconnection, evaluation, margins and bandwidth on the
// cases whose answers are known in closed form.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>

#include "control/transfer_fn.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/thrown_message.hpp"

namespace orvane::control {
namespace {

using orvane::testing::thrownMessage;

TransferFn tf(Coefficients num, Coefficients den, double samplingTime = 0.0, double delay = 0.0) {
  return TransferFn(std::move(num), std::move(den), {samplingTime, delay, "in", "out", "sys"});
}

TEST(TransferFn, ConstructionNormalises) {
  const TransferFn a = tf({1}, {1, 2, 1});
  EXPECT_EQ(a.num(), (Coefficients{0, 0, 1}));
  EXPECT_EQ(a.den(), (Coefficients{1, 2, 1}));
  const TransferFn b = tf({0, 1}, {0, 2});
  EXPECT_EQ(b.num(), (Coefficients{1}));
  EXPECT_EQ(b.den(), (Coefficients{2}));
}

TEST(TransferFn, InterconnectionsAndTheirErrors) {
  const TransferFn integrator = tf({1}, {1, 0});
  const TransferFn unity = tf({1}, {1});
  const TransferFn closed = feedbackNegative(integrator, unity);
  EXPECT_EQ(closed.num(), (Coefficients{0, 1}));
  EXPECT_EQ(closed.den(), (Coefficients{1, 1}));

  EXPECT_EQ(thrownMessage<VQException>([&] { feedback(unity, unity, 1.0); }),
            "Feedback interconnection has infinite gain at all frequencies due to singular algebraic loops.");

  const TransferFn discrete = tf({1}, {1, -0.5}, 0.1);
  EXPECT_EQ(thrownMessage<VQException>([&] { mult(integrator, discrete); }), "Sampling times must agree.");
  EXPECT_EQ(feedbackNegative(integrator, discrete).samplingTime(), 0.0);

  const TransferFn product = mult(tf({1}, {1, 1}, 0, 0.5), tf({2}, {1, 3}, 0, 0.25));
  EXPECT_EQ(product.num(), (Coefficients{0, 0, 2}));
  EXPECT_EQ(product.den(), (Coefficients{1, 4, 3}));
  EXPECT_DOUBLE_EQ(product.delay(), 0.75);
  EXPECT_TRUE(product.properties().name.empty());
}

TEST(TransferFn, EmptySystemsAreRefused) {
  const TransferFn empty;
  const TransferFn unity = tf({1}, {1});
  const std::function<void()> uses[] = {
      [&] { mult(empty, unity); },
      [&] { feedbackNegative(unity, empty); },
      [&] { empty.evaluateAt(1.0); },
      [&] { empty.freqResponse({1.0}, false); },
      [&] { empty.dcGain(); },
      [&] { empty.zpkData(); },
      [&] { TransferFn::withPadeDelay(empty, 3); },
      [&] { TransferFn::invertVariable(empty); },
      [&] { TransferFn::allMargins(empty); },
      [&] { TransferFn::bandwidth(empty, true); },
      [&] { TransferFn(empty).pow(2); },
  };
  for (const auto& use : uses) {
    EXPECT_NE(thrownMessage<VQException>(use).find("Transfer function without coefficients"), std::string::npos);
  }
}

TEST(TransferFn, PowerKeepsTheDelayRule) {
  TransferFn zeroth = tf({1}, {1, 1}, 0, 2.0);
  zeroth.pow(0);
  EXPECT_EQ(zeroth.num(), (Coefficients{1}));
  EXPECT_EQ(zeroth.den(), (Coefficients{1}));
  EXPECT_EQ(zeroth.delay(), 2.0);
  EXPECT_TRUE(zeroth.properties().name.empty());

  TransferFn cube = tf({1}, {1, 1}, 0, 2.0);
  cube.pow(3);
  EXPECT_EQ(cube.den(), (Coefficients{1, 3, 3, 1}));
  EXPECT_EQ(cube.delay(), 6.0);
  EXPECT_EQ(cube.properties().inputName, "in");
}

TEST(TransferFn, DelaysAsPadeFactors) {
  const TransferFn delayed = tf({1}, {1, 1}, 0, 2.0);
  const TransferFn pade = TransferFn::withPadeDelay(delayed, 1);
  EXPECT_EQ(pade.delay(), 0.0);
  EXPECT_EQ(pade.num(), (Coefficients{0, -1, 1}));
  EXPECT_EQ(pade.den(), (Coefficients{1, 2, 1}));
  EXPECT_EQ(pade.properties().name, "sys");

  const TransferFn discrete = TransferFn::withPadeDelay(tf({1}, {1, -0.5}, 0.1, 2.7), 4);
  EXPECT_EQ(discrete.delay(), 0.0);
  EXPECT_EQ(discrete.num(), (Coefficients{0, 0, 0, 1}));
  EXPECT_EQ(discrete.den(), (Coefficients{1, -0.5, 0, 0}));

  // z^-n takes n coefficients: a delay of 1e15 periods is refused before anything is allocated,
  // and so are the margins that would fold it. A delay that is not a number, or negative (a
  // phase advance no causal loop has), is refused the same way instead of giving margins.
  const TransferFn longest = TransferFn::withPadeDelay(tf({1}, {1, -0.5}, 0.1, kMaxFoldedDelay + 0.5), 0);
  EXPECT_EQ(longest.num().size(), static_cast<std::size_t>(kMaxFoldedDelay) + 2);
  const std::pair<double, const char*> refusals[] = {
      {kMaxFoldedDelay + 1.0, "is too long to fold into the polynomials (at most 100)."},
      {1e15, "is too long to fold into the polynomials (at most 100)."},
      {INFINITY, "is too long to fold into the polynomials (at most 100)."},
      {NAN, "cannot be folded into the polynomials (it is not a number)."},
      {-1.0, "cannot be folded into the polynomials (it is negative)."},
      {-0.25, "cannot be folded into the polynomials (it is negative)."},
  };
  for (const auto& [delay, reason] : refusals) {
    const TransferFn system = tf({0.5, 0.1}, {1, -1.2, 0.5}, 0.01, delay);
    std::ostringstream expected;
    expected << "A discrete delay of " << delay << " sampling periods " << reason;
    EXPECT_EQ(thrownMessage<VQException>([&] { TransferFn::withPadeDelay(system, 0); }), expected.str());
    EXPECT_EQ(thrownMessage<VQException>([&] { TransferFn::margin(system); }), expected.str());
    EXPECT_EQ(thrownMessage<VQException>([&] { TransferFn::bandwidth(system, false); }), expected.str());
  }
  // -0 is exactly zero: nothing to fold.
  EXPECT_EQ(TransferFn::withPadeDelay(tf({1}, {1, -0.5}, 0.1, -0.0), 0).num(), (Coefficients{0, 1}));
  EXPECT_TRUE(TransferFn::margin(tf({0.5, 0.1}, {1, -1.2, 0.5}, 0.01, -0.0)).complete);
}

// A continuous delay that is not a number, or negative, has no Pade factor: dropped, it would
// leave margins that read as complete for a loop whose delay is unknown or a phase advance. It
// is refused as a discrete one is, whatever the order asked for.
TEST(TransferFn, ContinuousDelaysWithoutPadeFactor) {
  const std::pair<double, const char*> refusals[] = {
      {NAN, "cannot be replaced by a Pade factor (it is not a number)."},
      {-1.0, "cannot be replaced by a Pade factor (it is negative)."},
      {-1e-9, "cannot be replaced by a Pade factor (it is negative)."},
      {-INFINITY, "cannot be replaced by a Pade factor (it is negative)."},
  };
  for (const auto& [delay, reason] : refusals) {
    const TransferFn system = tf({2}, {1, 2, 1}, 0.0, delay);
    std::ostringstream expected;
    expected << "A continuous delay of " << delay << " s " << reason;
    for (const unsigned order : {0u, 4u}) {
      EXPECT_EQ(thrownMessage<VQException>([&] { TransferFn::withPadeDelay(system, order); }), expected.str());
    }
    EXPECT_EQ(thrownMessage<VQException>([&] { TransferFn::withAutoPadeDelay(system); }), expected.str());
    EXPECT_EQ(thrownMessage<VQException>([&] { TransferFn::margin(system); }), expected.str());
    EXPECT_EQ(thrownMessage<VQException>([&] { TransferFn::bandwidth(system, false); }), expected.str());
  }
  // 0 and -0 are no delay at all: 2/(s + 1)^2 crosses 1 at 1 rad/s with 90 degrees of margin.
  for (const double none : {0.0, -0.0}) {
    const TransferFn system = tf({2}, {1, 2, 1}, 0.0, none);
    EXPECT_EQ(TransferFn::withPadeDelay(system, 4).den(), system.den());
    const MarginSet margins = TransferFn::margin(system);
    EXPECT_TRUE(margins.complete);
    EXPECT_NEAR(margins.phaseMargins[0], 90.0, 1e-9);
    EXPECT_NEAR(margins.pmFrequencies[0], 1.0, 1e-9);
  }
}

TEST(TransferFn, Evaluation) {
  // e^(-0.5 s)/(s + 1) at 2 rad/s: the rational part's magnitude, its phase less w·tau.
  const TransferFn delayed = tf({1}, {1, 1}, 0, 0.5);
  const auto h = delayed.evaluateAt({0.0, 2.0});
  EXPECT_NEAR(std::abs(h), 1.0 / std::sqrt(5.0), 1e-15);
  EXPECT_NEAR(std::arg(h), -std::atan(2.0) - 1.0, 1e-15);

  const BodeData bode = tf({1}, {1, 0, 0, 0}).bode({1.0}, false);  // 1/s^3: phase +pi/2 wrapped
  EXPECT_NEAR(bode.phase[0], std::numbers::pi / 2, 1e-15);
  EXPECT_NEAR(bode.magnitude[0], 1.0, 1e-15);

  const auto inHz = tf({1}, {1, 0}).freqResponse({1.0}, true);
  EXPECT_NEAR(inHz[0].imag(), -1.0 / (2 * std::numbers::pi), 1e-15);

  EXPECT_EQ(tf({1}, {1, -0.5}, 0.1, 1.0).evaluateAt(0.0).real(), INFINITY);
}

TEST(TransferFn, DcGainAndZpk) {
  EXPECT_EQ(tf({1}, {1, 0}).dcGain(), INFINITY);
  EXPECT_EQ(tf({1, 0}, {1, 1}).dcGain(), 0.0);
  EXPECT_DOUBLE_EQ(tf({1, 1}, {1, -0.5}, 0.1).dcGain(), 4.0);
  EXPECT_DOUBLE_EQ(tf({3, 0}, {1, 0}).dcGain(), 3.0);

  const ZpkData zpk = tf({2, -2}, {4, 12, 8}).zpkData();
  ASSERT_EQ(zpk.zeros.size(), 1u);
  EXPECT_NEAR(zpk.zeros[0].real(), 1.0, 1e-15);
  EXPECT_EQ(zpk.poles.size(), 2u);
  EXPECT_DOUBLE_EQ(zpk.gain, 0.5);

  const ZpkData zero = tf({0}, {1, 1}).zpkData();
  EXPECT_EQ(zero.gain, 0.0);
  EXPECT_TRUE(zero.poles.empty());
}

TEST(TransferFn, InvertVariable) {
  const TransferFn system = tf({1, 2}, {1, 3, 5});
  const TransferFn inverted = TransferFn::invertVariable(system);
  const std::complex<double> x{0.3, 0.7};
  const auto expected = system.evaluateAt(1.0 / x);
  const auto actual = inverted.evaluateAt(x);
  EXPECT_NEAR(std::abs(actual - expected), 0.0, 1e-14);
}

TEST(Margins, ClosedFormCases) {
  const MarginSet integrator = TransferFn::margin(tf({1}, {1, 0}));
  EXPECT_EQ(integrator.gainMargins[0], INFINITY);
  EXPECT_TRUE(std::isnan(integrator.gmFrequencies[0]));
  EXPECT_NEAR(integrator.phaseMargins[0], 90.0, 1e-12);
  EXPECT_NEAR(integrator.pmFrequencies[0], 1.0, 1e-12);
  EXPECT_TRUE(integrator.stable);

  const MarginSet third = TransferFn::margin(tf({2}, {1, 3, 3, 1}));
  EXPECT_NEAR(third.gainMargins[0], 4.0, 1e-12);
  EXPECT_NEAR(third.gmFrequencies[0], std::sqrt(3.0), 1e-12);
  EXPECT_NEAR(third.phaseMargins[0], 67.598, 1e-3);
  EXPECT_NEAR(third.pmFrequencies[0], 0.76642, 1e-5);
  EXPECT_TRUE(third.stable);

  // Gain 10 on the same plant: a phase crossover with Re L < -1 and a negative phase margin.
  const MarginSet unstable = TransferFn::allMargins(tf({10}, {1, 3, 3, 1}));
  ASSERT_EQ(unstable.gainMargins.size(), 1u);
  EXPECT_NEAR(unstable.gainMargins[0], 0.8, 1e-12);
  ASSERT_EQ(unstable.phaseMargins.size(), 1u);
  EXPECT_LT(unstable.phaseMargins[0], 0.0);
  EXPECT_FALSE(unstable.stable);

  // A delay enters through its Pade factor of order 4: e^(-0.5 s)/s crosses at 1 rad/s with
  // 90 - 0.5 rad of phase margin.
  const MarginSet delayed = TransferFn::margin(tf({1}, {1, 0}, 0, 0.5));
  EXPECT_NEAR(delayed.pmFrequencies[0], 1.0, 1e-9);
  EXPECT_NEAR(delayed.phaseMargins[0], 90.0 - 0.5 * 180.0 / std::numbers::pi, 1e-6);
}

TEST(Margins, DiscreteLoop) {
  // K/(z - 1) with K = 0.5, T = 1: |L| = 1 at |e^{jw} - 1| = 0.5.
  const MarginSet set = TransferFn::margin(tf({0.5}, {1, -1}, 1.0));
  const double w = 2.0 * std::asin(0.25);
  EXPECT_NEAR(set.pmFrequencies[0], w, 1e-9);
  const auto h = tf({0.5}, {1, -1}, 1.0).evaluateAt(std::polar(1.0, w));
  EXPECT_NEAR(set.phaseMargins[0], std::arg(h) * 180 / std::numbers::pi + 180, 1e-9);
  // Phase crossover at w = pi, where L = -0.25: gain margin 4.
  EXPECT_NEAR(set.gainMargins[0], 4.0, 1e-9);
  EXPECT_NEAR(set.gmFrequencies[0], std::numbers::pi, 1e-6);
}

TEST(Margins, AFailedRootSearchProvesNothing) {
  // Coefficients that are not finite (a filter of infinite time constant), and a loop whose
  // gain-crossover polynomial has degree 120, above what the root finder takes.
  struct Case {
    const char* name;
    TransferFn loop;
  };
  Coefficients slow(61);
  for (int k = 0; k <= 60; ++k) slow[k] = std::tgamma(61.0) / (std::tgamma(k + 1.0) * std::tgamma(61.0 - k));
  const Case cases[] = {
      {"infinite time constant", tf({1}, {INFINITY, 1})},
      {"not a number", tf({NAN}, {1, 1})},
      {"degree above the root finder's", tf({2}, slow)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MarginSet set = TransferFn::margin(c.loop);
    EXPECT_FALSE(set.complete);
    EXPECT_FALSE(set.stable);
    EXPECT_TRUE(std::isnan(TransferFn::bandwidth(c.loop, false)));
  }
  EXPECT_TRUE(TransferFn::margin(tf({2}, {1, 3, 3, 1})).complete);
  // Nothing to search: a flat loop has no crossover polynomial, and that is no failure.
  EXPECT_TRUE(TransferFn::margin(tf({2}, {1})).complete);
}

TEST(Bandwidth, LevelAndSpecialCases) {
  EXPECT_NEAR(TransferFn::bandwidth(tf({1}, {1, 1}), false), 0.99763, 1e-5);
  EXPECT_NEAR(TransferFn::bandwidth(tf({1}, {1, 1}), true), 0.15878, 1e-5);
  EXPECT_TRUE(std::isnan(TransferFn::bandwidth(tf({1}, {1, 0}), false)));
  EXPECT_EQ(TransferFn::bandwidth(tf({1, 0}, {1, 1}), false), INFINITY);
  EXPECT_EQ(TransferFn::bandwidth(tf({2}, {1}), false), INFINITY);  // flat: no crossover
}

}  // namespace
}  // namespace orvane::control
