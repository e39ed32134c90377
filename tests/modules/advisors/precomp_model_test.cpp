// The precompensation filter model and the AWG waveform input, without a module.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "modules/advisors/precomp/awg_descriptors.hpp"
#include "modules/advisors/precomp/precomp_filter_model.hpp"

namespace orvane::precomp {
namespace {

constexpr double kFs = 2.4e9;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> ramp(std::size_t n) {
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = std::sin(0.37 * static_cast<double>(i)) + 0.01 * static_cast<double>(i);
  return x;
}

TEST(PrecompQuantizer, CoefficientFormat) {
  struct Case {
    double in, out;
  };
  const Case cases[] = {
      {1.0, 0.9999923706054688},        {-1.0, -1.0},
      {0.001, 0.0009999871253967285},   {std::ldexp(1.0, -31), 0.0},
      {1.0 / 16, 131071.0 / (1 << 21)}, {0.0, 0.0},
      {kNaN, 0.0},                      {1e300, 131071.0 / 131072.0},
      {-std::numeric_limits<double>::infinity(), -1.0},
  };
  for (const Case& c : cases) EXPECT_EQ(quantizeCoefficient(c.in), c.out) << c.in;
}

TEST(PrecompExponential, CoefficientsAndRealisableSettings) {
  const auto [alphaQ, kQ] = exponentialCoefficients(1e-6, 0.1, kFs);
  EXPECT_DOUBLE_EQ(alphaQ, 0.000378727912902832);
  EXPECT_EQ(kQ, 0.0909423828125);
  const auto [tau, amplitude] = realisableExponential(1e-6, 0.1, kFs);
  EXPECT_NEAR(tau, 9.9997e-7, 1e-11);
  EXPECT_NEAR(amplitude, 0.1000024, 1e-7);

  // A time constant too long for the format runs at the shortest one.
  EXPECT_EQ(exponentialCoefficients(1e3, 0.1, kFs).first, 1.0 / 16);
  // Amplitudes at or below -1 are taken as -0.999999; NaN as 0.
  EXPECT_EQ(exponentialCoefficients(1e-6, -2.0, kFs), exponentialCoefficients(1e-6, -0.999999, kFs));
  EXPECT_EQ(exponentialCoefficients(1e-6, kNaN, kFs), exponentialCoefficients(1e-6, 0.0, kFs));
}

TEST(PrecompExponential, ZeroAmplitudeIsTheIdentityBothWays) {
  FilterSettings s;
  s.exponentials[3] = {true, 2e-7, 0.0};
  std::vector<double> x = ramp(100);
  const std::vector<double> original = x;
  forwardChain(s, x);
  EXPECT_EQ(x, original);
  // The inverse is 1 in exact arithmetic; its two taps cancel only up to rounding.
  inverseChain(s, x);
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], original[i], 1e-14) << i;
}

TEST(PrecompExponential, SignalShorterThanOneBlock) {
  // One partial block: the states stay 0, so every sample is scaled by 1 - g.
  const double g = quantizeCoefficient(0.5 / (1.5 - (1.0 - std::exp(-1.0 / (kFs * 1e-8 * 1.5)))));
  std::vector<double> x = {1.0, 2.0, -3.0, 0.5, 4.0};
  const std::vector<double> original = x;
  applyExponential(x, 1e-8, 0.5, kFs);
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_DOUBLE_EQ(x[i], original[i] * (1.0 - g));
}

TEST(PrecompHighpass, ConstantInputClosedForm) {
  // For a constant c the running sum at block b is 8 (b + 1) c.
  const double tau = 1e-8;
  const double scale = 1.0 / (2.0 * kFs * tau);
  std::vector<double> x(21, 0.25);
  applyHighpass(x, tau, kFs);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double sum = 8.0 * static_cast<double>(std::min<std::size_t>(i / 8 * 8 + 8, 21)) / 8.0 * 0.25;
    EXPECT_DOUBLE_EQ(x[i], 0.25 + (2.0 * sum - 0.25) * scale) << i;
  }
  EXPECT_NEAR(realisableHighpassTimeConstant(1e-6, kFs), 1.00000095e-6, 1e-13);
  EXPECT_NEAR(realisableHighpassTimeConstant(1.0, kFs), 2.6844e8 / kFs, 1e-4 * 2.6844e8 / kFs);
}

TEST(PrecompBounce, DelaysAndGains) {
  EXPECT_EQ(bounceSamples(5e-9, kFs), 12U);
  EXPECT_EQ(realisableBounceDelay(5e-9, kFs), 12.0 / kFs);
  EXPECT_EQ(realisableBounceDelay(1e-6, kFs), 248.0 / kFs);
  EXPECT_EQ(bounceSamples(kNaN, kFs), 0U);

  FilterSettings s;
  s.bounce = {true, 0.0, 0.5};
  std::vector<double> x = {1.0, 2.0, 4.0};
  forwardChain(s, x);
  EXPECT_EQ(x, (std::vector<double>{1.5, 3.0, 6.0}));
  inverseChain(s, x);
  EXPECT_EQ(x, (std::vector<double>{1.0, 2.0, 4.0}));

  s.bounce = {true, 10.0 / kFs, 0.5};
  std::vector<double> shortSignal = {1.0, 2.0};
  forwardChain(s, shortSignal);
  EXPECT_EQ(shortSignal, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(bounceInverse(0, 0.5).denominator, std::vector<double>{1.5});
}

TEST(PrecompFir, StoredCoefficientsAndTaps) {
  std::vector<double> in = {kNaN, 5.0, -5.0, 0.1, 1.0 / 65536.0};
  const auto stored = realisableFirCoefficients(in);
  ASSERT_EQ(stored.size(), 40U);
  EXPECT_EQ(stored[0], 0.0);
  EXPECT_EQ(stored[1], 4.0);
  EXPECT_EQ(stored[2], -4.0);
  EXPECT_EQ(stored[3], 3277.0 / 32768.0);
  EXPECT_EQ(stored[4], 1.0 / 32768.0);  // a half rounds away from zero
  EXPECT_EQ(realisableFirCoefficients(std::vector<double>(100, 0.5)).size(), 40U);

  std::vector<double> c(40);
  for (std::size_t k = 0; k < 40; ++k) c[k] = static_cast<double>(k);
  const auto taps = firTaps(c);
  ASSERT_EQ(taps.size(), 72U);
  EXPECT_EQ(taps[7], 7.0);
  EXPECT_EQ(taps[8], 8.0);
  EXPECT_EQ(taps[9], 8.0);
  EXPECT_EQ(taps[71], 39.0);
}

TEST(PrecompChain, DefaultsLeaveTheSignalAndAddNoLatency) {
  FilterSettings s;
  s.fir.coefficients = realisableFirCoefficients({1.0});
  std::vector<double> x = ramp(50);
  const auto original = x;
  forwardChain(s, x);
  inverseChain(s, x);
  EXPECT_EQ(x, original);
  EXPECT_EQ(latencySamples(s), 0);

  s.fir.enabled = true;  // the identity FIR is the identity in both chains
  forwardChain(s, x);
  EXPECT_EQ(x, original);
  inverseChain(s, x);
  EXPECT_EQ(x, original);
  EXPECT_EQ(latencySamples(s), 208);
  s.exponentials[0].enabled = s.exponentials[5].enabled = true;
  s.highpass.enabled = s.bounce.enabled = true;
  EXPECT_EQ(latencySamples(s), 72 + 2 * 88 + 96 + 32 + 136);
}

TEST(PrecompChain, InverseUndoesTheUnblockedForwardStages) {
  // The bounce and FIR inverses are exact inverses of their forward stages.
  FilterSettings s;
  s.bounce = {true, 3.0 / kFs, -0.3};
  s.fir.enabled = true;
  s.fir.coefficients = realisableFirCoefficients({1.0, 0.25, -0.125, 0, 0, 0, 0, 0, 0.0625});
  std::vector<double> x = ramp(300);
  const auto original = x;
  applyBounce(x, 3, -0.3);
  applyFilter({firTaps(s.fir.coefficients), {1.0}}, x);
  applyFilter(firInverse(s.fir.coefficients), x);
  applyFilter(bounceInverse(3, -0.3), x);
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], original[i], 1e-12) << i;
}

TEST(PrecompChain, ARaisedInterruptEndsEveryChain) {
  FilterSettings s;
  s.fir.enabled = true;
  s.fir.coefficients = realisableFirCoefficients({1.0, 0.5});
  const std::atomic<bool> raised{true};
  std::vector<double> x = ramp(100);
  EXPECT_THROW(forwardChain(s, x, raised), VQInterruptException);
  EXPECT_THROW(inverseChain(s, x, raised), VQInterruptException);
  EXPECT_THROW(applyFilter(firInverse(s.fir.coefficients), x, raised), VQInterruptException);
  // With all stages off there is still nothing to wait for: the flag is read before each.
  EXPECT_THROW(forwardChain(FilterSettings{}, x, raised), VQInterruptException);
  EXPECT_NO_THROW(forwardChain(s, x));
}

TEST(PrecompFilter, NormalisationByTheLeadingDenominator) {
  std::vector<double> x = {1.0, 0.0, 0.0, 0.0};
  applyFilter({{2.0}, {2.0, -1.0}}, x);  // 1 / (1 - 0.5 z^-1)
  EXPECT_EQ(x, (std::vector<double>{1.0, 0.5, 0.25, 0.125}));
  std::vector<double> y = {1.0, 1.0, 1.0};
  applyFilter({{3.0}, {0.0, 1.0}}, y);  // a[0] = 0: no normalisation, a[0] takes no part
  EXPECT_EQ(y, (std::vector<double>{3.0, 0.0, 3.0}));
}

TEST(AwgDescriptors, ParsesEntriesAsNumbersOrDecimalText) {
  const auto entries = parseAwgDescriptors(
      R"({"waveforms":[{"channels":"2","length":"150","marker_bits":"0;0"},{"channels":1,"length":7,"marker_bits":"1;0"},{"x":1}]})");
  ASSERT_EQ(entries.size(), 3U);
  EXPECT_EQ(entries[0].channels, 2);
  EXPECT_EQ(entries[0].length, 150);
  EXPECT_FALSE(frameFormatOf(entries[0]).markers);
  EXPECT_EQ(frameFormatOf(entries[1]).frameWords(), 2);
  EXPECT_THROW(frameFormatOf(entries[2]), AwgInputError);
}

TEST(AwgDescriptors, RefusesBadDocumentsAndChannelCounts) {
  EXPECT_THROW(parseAwgDescriptors("not json"), AwgJsonError);
  EXPECT_THROW(parseAwgDescriptors(R"({"other":[]})"), AwgInputError);
  EXPECT_THROW(parseAwgDescriptors(R"([1,2])"), AwgInputError);
  EXPECT_TRUE(parseAwgDescriptors(R"({"waveforms":[]})").empty());
  for (const char* channels : {"0", "-1", "1000", "\"2x\"", "1.5"}) {
    const auto entries = parseAwgDescriptors(std::string(R"({"waveforms":[{"channels":)") + channels +
                                             R"(,"length":1,"marker_bits":"0"}]})");
    EXPECT_THROW(frameFormatOf(entries.at(0)), AwgInputError) << channels;
  }
}

TEST(AwgFrames, ChannelsMarkersAndOddBytes) {
  // Two channels and a marker word: frames of three words.
  const std::vector<std::uint8_t> bytes = {0xff, 0x7f, 0x00, 0x80, 0x01, 0x00,   // 32767, -32768, 1
                                           0x00, 0x00, 0x01, 0x00, 0x02, 0x00,   // 0, 1, 2
                                           0x05};                                 // odd byte
  AwgFrameFormat format{2, true};
  EXPECT_EQ(decodeAwgFrames(bytes, format, 0), (std::vector<double>{1.0, 0.0}));
  EXPECT_EQ(decodeAwgFrames(bytes, format, 1), (std::vector<double>{-32768.0 / 32767.0, 1.0 / 32767.0}));
  EXPECT_THROW(decodeAwgFrames(std::vector<std::uint8_t>{1, 2, 3, 4, 5}, format, 0), AwgInputError);
  EXPECT_THROW(decodeAwgFrames(bytes, format, 3), AwgInputError);
  EXPECT_THROW(decodeAwgFrames({}, AwgFrameFormat{1, false}, 0), AwgInputError);
}

}  // namespace
}  // namespace orvane::precomp
