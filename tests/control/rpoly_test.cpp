// The root finder and the polynomial helpers on the cases whose zeros are known exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "control/polynomial.hpp"
#include "control/rpoly.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"

namespace orvane::control {
namespace {

using Roots = std::vector<std::complex<double>>;

Roots sorted(Roots roots) {
  std::sort(roots.begin(), roots.end(), [](auto a, auto b) {
    return a.real() != b.real() ? a.real() < b.real() : a.imag() < b.imag();
  });
  return roots;
}

void expectRoots(const Roots& actual, const Roots& expected, double tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  const Roots a = sorted(actual);
  const Roots e = sorted(expected);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_NEAR(a[i].real(), e[i].real(), tolerance) << i;
    EXPECT_NEAR(a[i].imag(), e[i].imag(), tolerance) << i;
  }
}

TEST(PolyRoots, KnownZeros) {
  struct Case {
    const char* name;
    Coefficients coefficients;
    Roots zeros;
  };
  const Case cases[] = {
      {"cubic", {1, -6, 11, -6}, {1.0, 2.0, 3.0}},
      {"scaled cubic", {10, -60, 110, -60}, {1.0, 2.0, 3.0}},
      {"pair on the imaginary axis", {1, 0, 1}, {{0, 1}, {0, -1}}},
      {"zeros at the origin", {1, 0, 0, 0, 0}, {0.0, 0.0, 0.0, 0.0}},
      {"linear", {2, -1}, {0.5}},
      {"leading zeros stripped", {0, 0, 1, -3, 2}, {1.0, 2.0}},
      {"quintic with a complex pair", {1, -3, 5, -7, 6, -2}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Roots roots = polyRoots(c.coefficients);
    if (!c.zeros.empty()) {
      expectRoots(roots, c.zeros, 1e-12);
      continue;
    }
    // Without a closed form: every root must make the polynomial vanish.
    ASSERT_EQ(roots.size(), c.coefficients.size() - 1);
    for (const auto& r : roots) {
      std::complex<double> value = 0.0;
      for (const double a : c.coefficients) value = value * r + a;
      EXPECT_LT(std::abs(value), 1e-9);
    }
  }
}

// |p(z)| / sum |p_i| |z|^(n-i): how far the coefficients must move for z to be an exact zero,
// relative to their size; rounding level is a few times 2^-52. Beyond the unit circle it is
// taken from the reversed polynomial in 1/z, so that no power overflows.
double relativeResidual(const Coefficients& p, std::complex<double> z) {
  const bool outside = std::abs(z) > 1.0;
  const std::complex<double> x = outside ? 1.0 / z : z;
  std::complex<double> value = 0.0;
  double bound = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const double c = outside ? p[p.size() - 1 - i] : p[i];
    value = value * x + c;
    bound = bound * std::abs(x) + std::fabs(c);
  }
  return std::abs(value) / bound;
}

// Each zero found matches a distinct expected one within `relative` of the expected one's size.
void expectMatching(const Roots& roots, Roots expected, double relative) {
  if (roots.size() != expected.size()) {
    ADD_FAILURE() << roots.size() << " zeros found, " << expected.size() << " expected";
    return;
  }
  for (const auto& r : roots) {
    const auto nearest = std::min_element(expected.begin(), expected.end(), [&](auto a, auto b) {
      return std::abs(r - a) < std::abs(r - b);
    });
    EXPECT_LT(std::abs(r - *nearest), relative * std::abs(*nearest)) << r;
    expected.erase(nearest);
  }
}

TEST(PolyRoots, WidelyScaledCoefficientsKeepEveryZero) {
  const std::complex<double> j(0.0, 1.0);
  const auto star = [&](double radius) {
    Roots zeros;
    for (int k = 0; k < 4; ++k) zeros.push_back(radius * std::exp(j * (0.25 + 0.5 * k) * 3.141592653589793));
    return zeros;
  };
  struct Case {
    const char* name;
    Coefficients coefficients;
    Roots zeros;
  };
  const Case cases[] = {
      {"tiny constant term", {1, 0, 0, 0, 1e-300}, star(1e-75)},
      {"tiny leading coefficient", {1e-300, 0, 0, 0, 1}, star(1e75)},
      {"the cubic scaled down", {1e-300, -6e-300, 11e-300, -6e-300}, {1.0, 2.0, 3.0}},
      {"the cubic scaled up", {1e300, -6e300, 11e300, -6e300}, {1.0, 2.0, 3.0}},
      // (x - 1e-100)(x - 1)(x - 1e100) to double precision.
      {"zeros 200 decades apart", {1, -1e100, 1e100, -1}, {1e-100, 1.0, 1e100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectMatching(polyRoots(c.coefficients), c.zeros, 1e-13);
  }
}

TEST(PolyRoots, HighDegreeZerosFitTheGivenPolynomial) {
  // x^100 - 1: the hundredth roots of unity.
  Coefficients unity(101, 0.0);
  unity[0] = 1.0;
  unity[100] = -1.0;
  Roots roots = polyRoots(unity);
  ASSERT_EQ(roots.size(), 100u);
  std::vector<double> angles;
  for (const auto& r : roots) {
    EXPECT_NEAR(std::abs(r), 1.0, 1e-14) << r;
    angles.push_back(std::arg(r) < -1e-9 ? std::arg(r) + 2 * 3.141592653589793 : std::arg(r));
  }
  std::sort(angles.begin(), angles.end());
  for (int k = 0; k < 100; ++k) EXPECT_NEAR(angles[k], 2 * 3.141592653589793 * k / 100, 1e-13) << k;

  // Coefficients in [-1, 1) from a fixed linear congruential sequence: zeros cluster near the
  // unit circle, where deflation spreads its rounding errors most.
  for (const int degree : {50, 100}) {
    SCOPED_TRACE(degree);
    std::uint64_t state = 20261215;
    Coefficients p(degree + 1);
    for (double& c : p) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      c = static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
    }
    roots = polyRoots(p);
    ASSERT_EQ(roots.size(), static_cast<std::size_t>(degree));
    std::complex<double> sum = 0.0;
    for (std::size_t k = 0; k < roots.size(); ++k) {
      EXPECT_LT(relativeResidual(p, roots[k]), 1e-14) << k << " " << roots[k];
      for (std::size_t m = 0; m < k; ++m) EXPECT_GT(std::abs(roots[k] - roots[m]), 1e-6) << k << " " << m;
      sum += roots[k];
    }
    // The zeros add up to -p1/p0, and no zero is missing a conjugate.
    EXPECT_NEAR(sum.real(), -p[1] / p[0], 1e-10);
    EXPECT_NEAR(sum.imag(), 0.0, 1e-10);
  }
}

// The n zeros of x^n + c, evenly spread on the circle of radius |c|^(1/n).
Roots circleZeros(int n, double c) {
  const double radius = std::pow(std::fabs(c), 1.0 / n);
  const double first = c > 0 ? 3.141592653589793 / n : 0.0;
  Roots zeros;
  for (int k = 0; k < n; ++k) zeros.push_back(std::polar(radius, first + 2 * 3.141592653589793 * k / n));
  return zeros;
}

TEST(PolyRoots, EveryZeroDeliveredIsAZeroOfTheGivenPolynomial) {
  // Zeros of one modulus: deflating them one pair after another lets the quotient drift until
  // its zeros are no zeros of the given polynomial (two real ones near -1 for x^100 + 1).
  struct Case {
    std::string name;
    Coefficients coefficients;
    Roots zeros;
  };
  std::vector<Case> cases;
  for (int n = 60; n <= 100; ++n) {
    for (const double c : {-1.0, 1.0, 2.0}) {
      Coefficients p(n + 1, 0.0);
      p[0] = 1.0;
      p[n] = c;
      const std::string constant = std::to_string(static_cast<int>(std::fabs(c)));
      cases.push_back({"x^" + std::to_string(n) + (c < 0 ? " - " : " + ") + constant, p, circleZeros(n, c)});
    }
  }
  Coefficients large(101, 0.0);
  large[0] = 1.0;
  large[100] = -1e300;
  cases.push_back({"x^100 - 1e300", large, circleZeros(100, -1e300)});
  // Coefficients over 616 decades; the zeros are those of 1e308 x^3 + 1 to double precision.
  cases.push_back({"1e308 x^3 + x^2 + 1e-308 x + 1", {1e308, 1, 1e-308, 1}, circleZeros(3, 1e-308)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Roots roots = polyRoots(c.coefficients);
    double worst = 0.0;
    for (const auto& r : roots) worst = std::max(worst, relativeResidual(c.coefficients, r));
    EXPECT_LT(worst, 1e-10);
    expectMatching(roots, c.zeros, 1e-12);
  }
}

TEST(PolyRoots, ZerosThatCannotBeFoundAreLeftOutNeverDeliveredWrong) {
  // x^76 + 1e29 x + 1: one zero near -1e-29 and 75 around the circle of radius 10^(29/75);
  // neither deflation nor the companion matrix (numpy's way too) gets all of them to fit.
  Coefficients p(77, 0.0);
  p[0] = 1.0;
  p[75] = 1e29;
  p[76] = 1.0;
  testing::LogCapture log;
  const Roots roots = polyRoots(p);
  for (const auto& r : roots) EXPECT_LT(relativeResidual(p, r), 1e-10) << r;
  ASSERT_GE(roots.size(), 70u);
  const bool nearOrigin = std::any_of(roots.begin(), roots.end(), [](auto r) { return std::abs(r + 1e-29) < 1e-40; });
  EXPECT_TRUE(nearOrigin);
  if (roots.size() < 76) {
    EXPECT_EQ(log.count(logging::warning, "Polynom root finding"), 1u);
    EXPECT_EQ(log.count(logging::warning, std::to_string(76 - roots.size()) + " of the 76 zeros found do not fit"), 1u);
  }
}

TEST(PolyRoots, ZerosAtTheOriginComeFirstAndPairsAreAdjacent) {
  // x^2 (x^2 + 1): the two zeros at the origin, then the pair, positive imaginary part first.
  const double op[] = {1, 0, 1, 0, 0};
  int degree = 4;
  double re[4], im[4];
  rpoly(op, degree, re, im);
  ASSERT_EQ(degree, 4);
  EXPECT_EQ(re[0], 0.0);
  EXPECT_EQ(im[0], 0.0);
  EXPECT_EQ(re[1], 0.0);
  EXPECT_EQ(im[1], 0.0);
  EXPECT_NEAR(im[2], 1.0, 1e-15);
  EXPECT_NEAR(im[3], -1.0, 1e-15);
}

TEST(PolyRoots, RefusalsAreLoggedAndGiveNoRoots) {
  struct Case {
    const char* name;
    Coefficients coefficients;
    logging::Severity severity;
    const char* message;
  };
  const Case cases[] = {
      {"degree above the maximum", Coefficients(102, 1.0), logging::error,
       "Polynom root finding terminated. The entered Degree is greater than MAXDEGREE."},
      {"not a number", {1, NAN, 2}, logging::error, "Polynom root finding terminated. The coefficients are not all finite."},
      {"infinite", {1, 2, INFINITY}, logging::error, "Polynom root finding terminated. The coefficients are not all finite."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    EXPECT_TRUE(polyRoots(c.coefficients).empty());
    EXPECT_EQ(log.count(c.severity, c.message), 1u);
  }
  // Nothing to find in an empty or all-zero polynomial, and nothing to complain about.
  testing::LogCapture log;
  EXPECT_TRUE(polyRoots({}).empty());
  EXPECT_TRUE(polyRoots({0, 0, 0}).empty());
  EXPECT_TRUE(polyRoots({5}).empty());
  EXPECT_TRUE(log.records().empty());
}

TEST(PolyRoots, DirectCallReportsThroughTheDegree) {
  double re[MAXDEGREE + 1], im[MAXDEGREE + 1];
  {
    testing::LogCapture log;
    const double op[] = {0, 1, 2};
    int degree = 2;
    rpoly(op, degree, re, im);
    EXPECT_EQ(degree, 0);
    EXPECT_EQ(log.count(logging::warning,
                        "Polynom root finding terminated. The leading coefficient is zero. No further action taken."),
              1u);
  }
  {
    testing::LogCapture log;
    std::vector<double> op(102, 1.0);
    int degree = 101;
    rpoly(op.data(), degree, re, im);
    EXPECT_EQ(degree, -1);
  }
  {
    // The largest degree accepted delivers every zero (their accuracy at that degree is
    // checked above), and so does x^30 - 1, zeros on the unit circle.
    std::vector<double> op(101, 0.0);
    op[0] = 1.0;
    op[100] = -1.0;
    int degree = 100;
    rpoly(op.data(), degree, re, im);
    EXPECT_EQ(degree, 100);
    std::vector<double> op30(31, 0.0);
    op30[0] = 1.0;
    op30[30] = -1.0;
    degree = 30;
    rpoly(op30.data(), degree, re, im);
    ASSERT_EQ(degree, 30);
    for (int i = 0; i < degree; ++i) EXPECT_NEAR(std::hypot(re[i], im[i]), 1.0, 1e-12) << i;
  }
}

TEST(Polynomials, HelpersFollowTheirDefinitions) {
  EXPECT_EQ(polyMult(Coefficients{1, 1}, Coefficients{1, -1}), (Coefficients{1, 0, -1}));
  EXPECT_THROW(polyMult(Coefficients{}, Coefficients{1}), VQException);

  Coefficients p{1, 2};
  Coefficients q{3};
  EXPECT_EQ(polyLinComb(2.0, p, -1.0, q), (Coefficients{-1, 4}));
  EXPECT_TRUE(p.empty());
  EXPECT_TRUE(q.empty());

  struct Normalisation {
    Coefficients num, den, expectedNum, expectedDen;
  };
  const Normalisation normalisations[] = {
      {{1}, {1, 2, 1}, {0, 0, 1}, {1, 2, 1}},
      {{0, 1}, {0, 2}, {1}, {2}},
      {{0, 0, 1}, {0, 1, 1}, {0, 1}, {1, 1}},
      {{0, 0}, {0, 0}, {}, {}},
  };
  for (auto n : normalisations) {
    normalizeNumDen(n.num, n.den);
    EXPECT_EQ(n.num, n.expectedNum);
    EXPECT_EQ(n.den, n.expectedDen);
  }

  Coefficients leading{0, 0, 3, 0};
  EXPECT_EQ(stripLeadingZeros(leading), 3);
  EXPECT_EQ(leading, (Coefficients{3, 0}));

  EXPECT_TRUE(isAllNear({}, 0.0));
  EXPECT_TRUE(isAllNear({1e-17, -1e-17}, 0.0));
  EXPECT_FALSE(isAllNear({1e-15}, 0.0));

  EXPECT_EQ(evalPolyRatio({0, 0}, {1, 1}, 2.0), std::complex<double>(0.0));
  EXPECT_EQ(evalPolyRatio({1}, {0}, 2.0).real(), INFINITY);
  EXPECT_EQ(evalPolyRatio({1}, {1, 1}, -1.0).real(), INFINITY);

  std::vector<std::complex<double>> roots{{7, 7}};
  EXPECT_TRUE(std::isnan(rootsWithLeading({}, roots)));
  EXPECT_EQ(roots.size(), 1u);
  EXPECT_EQ(rootsWithLeading({0, 4, -8}, roots), 4.0);
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_NEAR(roots[0].real(), 2.0, 1e-15);
}

TEST(Pade, CoefficientsAndOrders) {
  const PadeCoefficients first = padeCoefficients(2.0, 1);
  EXPECT_EQ(first.num, (Coefficients{-1, 1}));
  EXPECT_EQ(first.den, (Coefficients{1, 1}));
  const PadeCoefficients none = padeCoefficients(0.0, 5);
  EXPECT_EQ(none.num, (Coefficients{1}));
  EXPECT_EQ(none.den, (Coefficients{1}));
  const PadeCoefficients zeroOrder = padeCoefficients(1.0, 0);
  EXPECT_EQ(zeroOrder.num, (Coefficients{1}));
  EXPECT_EQ(zeroOrder.den, (Coefficients{1}));

  const std::pair<double, unsigned> orders[] = {{0.0, 0}, {-1.0, 0}, {NAN, 0}, {0.5, 4}, {1.0, 4},
                                                {6.5, 10}, {7.2, 10}, {1e300, 10}, {INFINITY, 10}};
  for (const auto& [delay, order] : orders) EXPECT_EQ(autoPadeOrder(delay), order) << delay;
}

}  // namespace
}  // namespace orvane::control
