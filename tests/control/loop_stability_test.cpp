// The stability test of a closed loop: where its poles lie and whether its step response grows.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "control/loop_stability.hpp"
#include "foundation/exceptions.hpp"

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

// Loops whose poles the multiplied-out polynomial holds well: the factors place them as
// placePoles places those of the multiplied-out closed loop.
TEST(PlaceClosedLoopPoles, AsTheMultipliedOutLoopWhereItHoldsThePoles) {
  struct Case {
    const char* name;
    std::vector<OpenLoopFactor> openLoop;
    bool sampled;
    PolePlacement placement;
  };
  const Case cases[] = {
      {"2/(s(s + 1))", {{{2}, {1, 1}, 1}, {{1}, {1, 0}, 1}}, false, PolePlacement::stable},
      // 1 + 10/(s + 1)^3: s^3 + 3s^2 + 3s + 11, beyond the Routh bound of 9.
      {"10/(s + 1)^3", {{{1}, {1, 1}, 3}, {{10}, {1}, 1}}, false, PolePlacement::unstable},
      {"7/(s + 1)^3", {{{1}, {1, 1}, 3}, {{7}, {1}, 1}}, false, PolePlacement::stable},
      // The origin common to both cancels, as in a controller without integral gain.
      {"s/(s(s + 1))", {{{1, 0}, {1, 1}, 1}, {{1}, {1, 0}, 1}}, false, PolePlacement::stable},
      {"0.5 z^-1/(1 - z^-1)", {{{0, 0.5}, {1, -1}, 1}}, true, PolePlacement::stable},
      {"2.5 z^-1/(1 - z^-1)", {{{0, 2.5}, {1, -1}, 1}}, true, PolePlacement::unstable},
      {"a factor of exponent 0 is 1", {{{0, 0.5}, {1, -1}, 1}, {{0, 9}, {1, 0.5}, 0}}, true, PolePlacement::stable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PoleVerdict factored = placeClosedLoopPoles(c.openLoop, c.sampled);
    EXPECT_EQ(factored.placement, c.placement);
    const FactoredClosedLoop loop(c.openLoop);
    const PoleVerdict multipliedOut = placePoles(loop.numerator(), loop.denominator(), c.sampled);
    EXPECT_EQ(factored.placement, multipliedOut.placement);
    EXPECT_NEAR(factored.outermost.real(), multipliedOut.outermost.real(), 1e-12);
    EXPECT_NEAR(std::fabs(factored.outermost.imag()), std::fabs(multipliedOut.outermost.imag()), 1e-12);
    EXPECT_EQ(factored.reason, multipliedOut.reason);
  }
}

// Eight equal sections 1/(z - a) closed around the gain r^8 have the characteristic polynomial
// (z - a)^8 + r^8, whose roots lie on the circle of radius r about a: a + r e^(j pi (2k + 1)/8).
// Multiplied out, the polynomial moves them by far more than their distance from the unit
// circle (numpy's roots put every one of these loops outside it); the factors hold them.
TEST(PlaceClosedLoopPoles, ClusteredPolesNearTheUnitCircle) {
  struct Case {
    double a, r;
    PolePlacement placement;
  };
  const Case cases[] = {
      {0.99, 0.01, PolePlacement::stable},
      {0.995, 0.01, PolePlacement::unstable},
      {0.9995, 1e-4, PolePlacement::stable},
      {0.9905, 1e-3, PolePlacement::stable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    const std::vector<OpenLoopFactor> openLoop = {{{0, 1}, {1, -c.a}, 8}, {{std::pow(c.r, 8)}, {1}, 1}};
    const PoleVerdict verdict = placeClosedLoopPoles(openLoop, true);
    EXPECT_EQ(verdict.placement, c.placement) << verdict.reason;
    const std::complex<double> outermost = c.a + std::polar(c.r, std::numbers::pi / 8);
    EXPECT_NEAR(std::abs(verdict.outermost), std::abs(outermost), 1e-12);
  }
}

TEST(PlaceClosedLoopPoles, LoopsThatPassNothingOrAreNotFinite) {
  // No signal passes: the factors' own modes stay, an integrator on the boundary among them.
  const std::vector<OpenLoopFactor> nothing = {{{0, 0}, {1, -1}, 1}, {{0, 1}, {1, -0.5}, 8}};
  const PoleVerdict sampled = placeClosedLoopPoles(nothing, true);
  EXPECT_EQ(sampled.placement, PolePlacement::unstable);
  EXPECT_NEAR(std::abs(sampled.outermost - 1.0), 0.0, 1e-12);
  EXPECT_EQ(sampled.reason.rfind("the closed loop has a pole at z = 1+", 0), 0u) << sampled.reason;
  const std::vector<OpenLoopFactor> filtered = {{{0}, {1, 1}, 1}, {{1}, {1, 2}, 8}};
  EXPECT_EQ(placeClosedLoopPoles(filtered, false).placement, PolePlacement::stable);

  const std::vector<OpenLoopFactor> notFinite = {{{0, 1}, {1, NAN}, 1}};
  const PoleVerdict verdict = placeClosedLoopPoles(notFinite, true);
  EXPECT_EQ(verdict.placement, PolePlacement::unknown);
  EXPECT_EQ(verdict.reason, "the denominator of the closed loop is not finite");

  const std::vector<OpenLoopFactor> empty = {{{}, {1}, 1}};
  EXPECT_THROW(placeClosedLoopPoles(empty, true), VQException);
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
