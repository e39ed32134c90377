// Complex PCHIP against GNU Octave's pchip on real and purely imaginary data, against the
// formulas recomputed in numpy on general complex data, and the bandwidth index.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "foundation/exceptions.hpp"
#include "foundation/testing/command_output.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "modules/impedance/calib/calib_data.hpp"
#include "modules/impedance/calib/interpolator_complex_pchip.hpp"

using orvane::testing::TempDirectory;

namespace orvane::test {
namespace {

using C = std::complex<double>;

// Queries on every node, inside every interval and a little beyond both ends.
std::vector<double> queries(const std::vector<double>& x) {
  std::vector<double> q = {x.front() - 0.25 * (x[1] - x[0])};
  for (std::size_t i = 0; i + 1 < x.size(); ++i) {
    q.push_back(x[i]);
    q.push_back(x[i] + 0.3 * (x[i + 1] - x[i]));
    q.push_back(x[i] + 0.75 * (x[i + 1] - x[i]));
  }
  q.push_back(x.back());
  q.push_back(x.back() + 0.5 * (x[x.size() - 1] - x[x.size() - 2]));
  return q;
}

// The interval a query falls in, the first or last one beyond the ends.
std::size_t intervalOf(const std::vector<double>& x, double xq) {
  std::size_t k = 1;
  while (k + 1 < x.size() && xq >= x[k]) ++k;
  return k;
}

std::vector<C> evaluate(const std::vector<double>& x, const std::vector<C>& y) {
  ComplexPchip pchip;
  std::vector<C> out;
  for (const double xq : queries(x)) out.push_back(pchip.interpolate(x, y, intervalOf(x, xq), xq));
  return out;
}

std::string list(const std::vector<double>& values) {
  std::string text = "[";
  for (const double v : values) text += fmt::format("{:.17g}, ", v);
  return text + "]";
}

std::vector<std::vector<double>> parseLines(const std::string& text) {
  std::vector<std::vector<double>> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Tools may add lines of their own (Octave's notes at exit): only lines of numbers count.
    std::istringstream numbers(line);
    std::vector<double> values;
    bool allNumbers = true;
    for (std::string token; allNumbers && numbers >> token;) {
      char* end = nullptr;
      values.push_back(std::strtod(token.c_str(), &end));
      allNumbers = *end == '\0';
    }
    if (allNumbers && !values.empty()) lines.push_back(values);
  }
  return lines;
}

void expectClose(double ours, double theirs) {
  EXPECT_LE(std::abs(ours - theirs), 1e-12 * std::max(1.0, std::abs(theirs))) << ours << " vs " << theirs;
}

struct RealCase {
  const char* name;
  std::vector<double> x, y;
};

const RealCase kRealCases[] = {
    {"extremum", {0, 1, 2}, {0, 1, 0}},
    {"plateau", {0, 1, 2, 3, 4, 5}, {0, 1, 1, 1, 2, 2}},
    {"two points", {1, 3}, {2, -4}},
    {"monotone on an uneven grid", {1e3, 2e3, 5e3, 1e4, 3e4, 1e5}, {0.1, 0.15, 0.4, 0.41, 2.5, 10}},
    {"oscillating", {0, 0.5, 1.5, 2, 3.5, 4, 6}, {1, -2, 3, 3, -1, 0.5, 0.25}},
    {"end slope limited", {0, 1, 2, 3}, {0, 3, 3.1, 0}},
};

TEST(ComplexPchip, RealAndImaginaryDataMatchOctave) {
  TempDirectory directory;
  std::string script;
  for (const RealCase& c : kRealCases) {
    script += fmt::format("printf('%.17g ', pchip({}, {}, {})); printf('\\n');\n", list(c.x), list(c.y),
                          list(queries(c.x)));
  }
  std::ofstream(directory.path() / "cases.m") << script;
  const auto octave = parseLines(orvane::testing::commandOutput(
      "cd " + directory.path().string() + " && octave-cli --no-gui --quiet --norc cases.m 2>&1"));
  ASSERT_EQ(octave.size(), std::size(kRealCases));
  for (std::size_t i = 0; i < std::size(kRealCases); ++i) {
    const RealCase& c = kRealCases[i];
    SCOPED_TRACE(c.name);
    std::vector<C> real, imaginary;
    for (const double v : c.y) {
      real.emplace_back(v, 0.0);
      imaginary.emplace_back(0.0, v);
    }
    const auto ours = evaluate(c.x, real);
    const auto oursImaginary = evaluate(c.x, imaginary);
    ASSERT_EQ(ours.size(), octave[i].size());
    for (std::size_t q = 0; q < ours.size(); ++q) {
      expectClose(ours[q].real(), octave[i][q]);
      EXPECT_EQ(ours[q].imag(), 0.0);
      expectClose(oursImaginary[q].imag(), octave[i][q]);
      EXPECT_EQ(oursImaginary[q].real(), 0.0);
    }
  }
}

TEST(ComplexPchip, GeneralComplexDataMatchesTheFormulasInNumpy) {
  const std::vector<double> x = {1, 2, 4, 4.5, 7, 8, 10};
  const std::vector<C> y = {{1, 0}, {2, 1}, {2.5, -1}, {4, -1.5}, {3, 2}, {3, 2}, {-1, 0.5}};
  const auto ours = evaluate(x, y);

  std::vector<double> re, im;
  for (const C& v : y) {
    re.push_back(v.real());
    im.push_back(v.imag());
  }
  TempDirectory directory;
  std::ofstream(directory.path() / "pchip.py") << fmt::format(R"(import math
import numpy as np
x = np.array({}); y = np.array({}) + 1j * np.array({}); q = np.array({})
n = len(x); m = n - 1
h = np.diff(x); delta = np.diff(y) / h
# Both parts divided by the real magnitude, as the exact comparison of signs needs.
def sign(z):
    r = math.hypot(z.real, z.imag)
    return complex(z.real / r, z.imag / r) if r > 2.0 ** -52 else 0j
def end(h1, h2, d1, d2):
    e = ((2 * h1 + h2) * d1 - h1 * d2) / (h1 + h2)
    if sign(e) != sign(d1): return 0j
    if sign(d1) != sign(d2) and abs(e) > abs(3 * d1): return 3 * d1
    return e
d = np.zeros(n, dtype=complex)
for i in range(1, m):
    a, b = delta[i - 1], delta[i]
    if a == 0 or b == 0 or a.real * b.real < 0 or a.imag * b.imag < 0: continue
    w1 = 2 * h[i] + h[i - 1]; w2 = h[i] + 2 * h[i - 1]
    den = w1 / a + w2 / b
    if den != 0: d[i] = (w1 + w2) / den
d[0] = end(h[0], h[1], delta[0], delta[1]); d[m] = end(h[m - 1], h[m - 2], delta[m - 1], delta[m - 2])
for xq in q:
    j = min(max(np.searchsorted(x, xq, side='right') - 1, 0), m - 1)
    t = xq - x[j]
    b = (3 * delta[j] - 2 * d[j] - d[j + 1]) / h[j]; a = (d[j] - 2 * delta[j] + d[j + 1]) / h[j] ** 2
    v = y[j] + t * (d[j] + t * (b + t * a))
    print('%.17g %.17g' % (v.real, v.imag))
)",
                                                              list(x), list(re), list(im), list(queries(x)));
  const auto numpy = parseLines(
      orvane::testing::commandOutput("/usr/bin/python3 " + (directory.path() / "pchip.py").string() + " 2>&1"));
  ASSERT_EQ(numpy.size(), ours.size());
  for (std::size_t q = 0; q < ours.size(); ++q) {
    ASSERT_EQ(numpy[q].size(), 2u);
    expectClose(ours[q].real(), numpy[q][0]);
    expectClose(ours[q].imag(), numpy[q][1]);
  }
}

TEST(ComplexPchip, ShapeRulesAndNodes) {
  ComplexPchip pchip;
  const std::vector<double> x = {0, 1, 2};
  const std::vector<C> y = {{0, 0}, {1, 0}, {0, 0}};
  pchip.build(x, y);
  EXPECT_EQ(pchip.derivatives(), (std::vector<C>{{2, 0}, {0, 0}, {-2, 0}}));
  // Every node is met exactly from its right interval.
  for (std::size_t k = 1; k < x.size(); ++k) EXPECT_EQ(pchip.interpolate(x, y, k, x[k - 1]), y[k - 1]);

  // Two points: the straight line.
  ComplexPchip line;
  EXPECT_EQ(line.interpolate({0, 2}, {{0, 0}, {2, -4}}, 1, 0.5), C(0.5, -1));

  // Fewer than two points leave the interpolator empty; a bad interval is refused.
  ComplexPchip single;
  single.build({1}, {{1, 1}});
  EXPECT_TRUE(single.empty());
  EXPECT_THROW(single.interpolate({1}, {{1, 1}}, 1, 1.0), VQException);
  EXPECT_THROW(pchip.interpolate(x, y, 0, 0.5), VQException);
  EXPECT_THROW(pchip.interpolate(x, y, 3, 0.5), VQException);
}

TEST(ComplexPchip, TraceBuildsFiveInterpolators) {
  CalibTrace trace(3);
  trace.frequency = {1, 2, 3};
  for (std::size_t list = 0; list < kCalibStepLists; ++list) {
    trace.stepValues[list] = {C(1.0 * list, 0), C(2.0 * list, 1), C(4.0 * list, 0)};
  }
  trace.buildInterpolators();
  const std::size_t lists[] = {0, 1, 2, 4, 5};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(trace.interpolators[i].interpolate(trace.frequency, trace.stepValues[lists[i]], 2, 3.0),
              C(4.0 * lists[i], 0));
  }
}

TEST(ComputeBandwidth, Index) {
  struct Case {
    const char* name;
    std::vector<double> avg, orig;
    double level;
    bool unique;
    std::int32_t index;
  };
  const Case cases[] = {
      {"one clean drop", {5, 4, 3, 2}, {5, 4, 3, 2}, 3.5, true, 1},
      {"comes back up", {5, 2, 5, 2}, {5, 1.5, 5, 2}, 3, false, 3},
      {"comes back up, minimum not reached", {5, 2, 5, 2}, {5, 6, 5, 2}, 3, false, 2},
      {"never below", {4, 5, 6}, {4, 5, 6}, 3, true, -1},
      {"always below", {1, 2}, {1, 2}, 3, false, -1},
      {"empty", {}, {}, 3, true, -1},
      {"NaN is neither", {5, NAN, 2}, {5, 5, 2}, 3, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BandwidthIndex result = ComputeBandwidth::computeIndex(c.avg, c.orig, c.level);
    EXPECT_EQ(result.unique, c.unique);
    EXPECT_EQ(result.index, c.index);
  }
  orvane::testing::LogCapture log;
  const BandwidthIndex unequal = ComputeBandwidth::computeIndex({1, 2}, {1}, 0);
  EXPECT_FALSE(unequal.unique);
  EXPECT_EQ(unequal.index, -1);
  EXPECT_TRUE(log.contains(logging::warning, "ComputeBandwidth::computeIndex needs avgVals and origVals of same size."));
}

}  // namespace
}  // namespace orvane::test
