// The root finder and the polynomial helpers on the cases whose zeros are known exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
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
    // The largest degree accepted delivers every zero; accuracy is checked where deflation
    // keeps it (x^30 - 1, zeros on the unit circle).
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
