// The stability test of a closed loop: where its poles lie and whether its step response grows.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "control/loop_stability.hpp"

namespace orvane::control {
namespace {

TEST(PlacePoles, LeftHalfPlaneOrUnitCircle) {
  struct Case {
    const char* name;
    control::Coefficients num;
    control::Coefficients den;
    bool sampled;
    PolePlacement placement;
    std::complex<double> outermost;  // checked when its real part is not NaN
    const char* reason;
  };
  const Case cases[] = {
      {"(s + 1)(s + 2)", {0, 0, 1}, {1, 3, 2}, false, PolePlacement::stable, {-1, 0}, ""},
      {"(s - 1)(s + 2)", {0, 0, 1}, {1, 1, -2}, false, PolePlacement::unstable, {1, 0},
       "the closed loop has a pole at s = 1+0j, not in the left half-plane"},
      {"s^2 + 2s + 5", {0, 0, 1}, {1, 2, 5}, false, PolePlacement::stable, {-1, NAN}, ""},
      {"s^2 - 2s + 5", {0, 0, 1}, {1, -2, 5}, false, PolePlacement::unstable, {1, NAN}, nullptr},
      // On the imaginary axis the oscillation never decays.
      {"s^2 + 1", {0, 0, 1}, {1, 0, 1}, false, PolePlacement::unstable, {0, 1}, nullptr},
      // A root at the origin common to both cancels, as in a controller without integral gain.
      {"s/(s(s + 1))", {0, 1, 0}, {1, 1, 0}, false, PolePlacement::stable, {-1, 0}, ""},
      {"1/(s(s + 1))", {0, 0, 1}, {1, 1, 0}, false, PolePlacement::unstable, {0, 0}, nullptr},
      // A loop that passes nothing keeps its modes.
      {"0/(s(s + 1))", {0, 0, 0}, {1, 1, 0}, false, PolePlacement::unstable, {0, 0}, nullptr},
      {"no pole", {1}, {2}, false, PolePlacement::stable, {NAN, NAN}, ""},
      {"(z - 0.5)(z + 0.5)", {0, 0, 1}, {1, 0, -0.25}, true, PolePlacement::stable, {NAN, 0}, ""},
      {"(z - 1.5)(z - 0.2)", {0, 0, 1}, {1, -1.7, 0.3}, true, PolePlacement::unstable, {1.5, 0},
       "the closed loop has a pole at z = 1.5+0j, not inside the unit circle"},
      // Stable in s, not in z, and the other way round.
      {"z + 1.5 sampled", {0, 1}, {1, 1.5}, true, PolePlacement::unstable, {-1.5, 0}, nullptr},
      {"s - 0.5 sampled", {0, 1}, {1, -0.5}, true, PolePlacement::stable, {0.5, 0}, ""},
      {"on the unit circle", {0, 1}, {1, -1}, true, PolePlacement::unstable, {1, 0}, nullptr},
      {"coefficient not finite", {0, 1}, {1, NAN}, false, PolePlacement::unknown, {NAN, NAN},
       "the denominator of the closed loop is not finite"},
      {"no denominator", {1}, {0, 0}, false, PolePlacement::unknown, {NAN, NAN},
       "the closed loop has no denominator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PoleVerdict verdict = placePoles(c.num, c.den, c.sampled);
    EXPECT_EQ(verdict.placement, c.placement);
    if (!std::isnan(c.outermost.real())) EXPECT_NEAR(verdict.outermost.real(), c.outermost.real(), 1e-12);
    if (!std::isnan(c.outermost.imag())) EXPECT_NEAR(std::fabs(verdict.outermost.imag()), c.outermost.imag(), 1e-12);
    if (c.reason != nullptr) EXPECT_EQ(verdict.reason, c.reason);
    EXPECT_EQ(verdict.reason.empty(), c.placement == PolePlacement::stable);
  }
}

// A degree beyond the root finder's proves nothing either way.
TEST(PlacePoles, PolesNotAllFoundAreUnknown) {
  control::Coefficients den(202, 0.0);
  den.front() = 1.0;
  den.back() = 1.0;
  const PoleVerdict verdict = placePoles({1}, den, false);
  EXPECT_EQ(verdict.placement, PolePlacement::unknown);
  EXPECT_EQ(verdict.reason, "the poles of the closed loop could not all be found");
}

TEST(StepResponseGrows, MovingAwayFromTheFinalValue) {
  const auto sampled = [](const std::function<double(double)>& y, std::size_t n = 250) {
    std::vector<std::pair<double, double>> step;
    for (std::size_t k = 0; k < n; ++k) {
      const double t = 10.0 * static_cast<double>(k) / static_cast<double>(n - 1);
      step.emplace_back(t, y(t));
    }
    return step;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> step;
    double finalValue;
    bool grows;
  };
  const Case cases[] = {
      {"first-order rise", sampled([](double t) { return 2.0 * (1.0 - std::exp(-t)); }), 2.0, false},
      {"decaying ringing", sampled([](double t) { return 1.0 - std::exp(-0.5 * t) * std::cos(5.0 * t); }), 1.0,
       false},
      // Below zero first, as behind a delay's Pade factor, then settling.
      {"undershoot", sampled([](double t) { return 1.0 - (1.0 + 3.0 * t) * std::exp(-t); }), 1.0, false},
      {"rising exponential", sampled([](double t) { return std::exp(t) - 1.0; }), -1.0, true},
      {"growing ringing", sampled([](double t) { return 1.0 - std::exp(0.3 * t) * std::cos(5.0 * t); }), 1.0, true},
      {"not finite", sampled([](double t) { return t > 5.0 ? INFINITY : t; }), 1.0, true},
      {"NaN", sampled([](double t) { return t > 5.0 ? NAN : t; }), 1.0, true},
      {"three points", sampled([](double t) { return std::exp(t); }, 3), 1.0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(stepResponseGrows(c.step, c.finalValue), c.grows) << c.name;
}

}  // namespace
}  // namespace orvane::control
