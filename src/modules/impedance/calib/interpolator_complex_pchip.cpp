#include "modules/impedance/calib/interpolator_complex_pchip.hpp"

#include <algorithm>
#include <cmath>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"

namespace orvane {
namespace {

using Complex = std::complex<double>;

// z / |z|, or 0 for |z| up to 2^-52.
Complex unitSign(Complex z) {
  const double magnitude = std::hypot(z.real(), z.imag());
  return magnitude > 2.220446049250313e-16 ? z / magnitude : Complex{};
}

// Exact inequality, a NaN part counting as different.
bool differs(Complex a, Complex b) { return !(a.real() == b.real()) || !(a.imag() == b.imag()); }

// The three-point end derivative, held to the shape of the data: 0 when it points against the
// first secant, at most three times that secant where the secants turn.
Complex endDerivative(double h1, double h2, Complex delta1, Complex delta2) {
  const Complex e = ((2.0 * h1 + h2) * delta1 - h1 * delta2) / (h1 + h2);
  const Complex signDelta1 = unitSign(delta1);
  if (differs(unitSign(e), signDelta1)) return {};
  if (differs(signDelta1, unitSign(delta2)) && std::abs(e) > std::abs(3.0 * delta1)) return 3.0 * delta1;
  return e;
}

// The secants turn in a component: one rises where the other falls.
bool turns(Complex before, Complex after) {
  return before.real() * after.real() < 0.0 || before.imag() * after.imag() < 0.0;
}

}  // namespace

template <class X, class Y>
void InterpolatorComplexPchip<X, Y>::build(const std::vector<X>& x, const std::vector<Y>& y) {
  const std::size_t n = std::min(x.size(), y.size());
  if (n < 2) return;
  const std::size_t m = n - 1;
  a_.assign(m, Y{});
  b_.assign(m, Y{});
  d_.assign(n, Y{});

  std::vector<X> h(m);
  std::vector<Y> delta(m);
  for (std::size_t j = 0; j < m; ++j) {
    h[j] = x[j + 1] - x[j];
    delta[j] = (y[j + 1] - y[j]) / h[j];
  }

  if (m == 1) {
    // Two points: the straight line.
    d_[0] = d_[1] = delta[0];
  } else {
    for (std::size_t i = 1; i < m; ++i) {
      const Y before = delta[i - 1];
      const Y after = delta[i];
      if (before == Y{} || after == Y{} || turns(before, after)) continue;  // extremum or plateau
      const X w1 = 2.0 * h[i] + h[i - 1];
      const X w2 = h[i] + 2.0 * h[i - 1];
      const Y denominator = w1 / before + w2 / after;
      if (denominator == Y{}) continue;
      d_[i] = (w1 + w2) / denominator;
    }
    d_[0] = endDerivative(h[0], h[1], delta[0], delta[1]);
    d_[m] = endDerivative(h[m - 1], h[m - 2], delta[m - 1], delta[m - 2]);
  }

  for (std::size_t j = 0; j < m; ++j) {
    b_[j] = (3.0 * delta[j] - 2.0 * d_[j] - d_[j + 1]) / h[j];
    a_[j] = (d_[j] - 2.0 * delta[j] + d_[j + 1]) / (h[j] * h[j]);
  }
}

namespace detail {
void throwIntervalOutOfRange() { ORVANE_THROW(VQException("Interpolation interval out of range.")); }
}  // namespace detail

template class InterpolatorComplexPchip<double, std::complex<double>>;

BandwidthIndex ComputeBandwidth::computeIndex(const std::vector<double>& avgVals, const std::vector<double>& origVals,
                                              double compareValue) {
  if (avgVals.size() != origVals.size()) {
    ORVANE_LOG(warning) << "ComputeBandwidth::computeIndex needs avgVals and origVals of same size.";
    return {false, -1};
  }
  if (avgVals.empty()) return {true, -1};
  const auto n = static_cast<std::int32_t>(avgVals.size());

  std::int32_t first = -1;  // first position below the level
  for (std::int32_t i = 0; i < n; ++i) {
    if (avgVals[static_cast<std::size_t>(i)] < compareValue) {
      first = i;
      break;
    }
  }
  if (first < 0) return {true, -1};

  std::int32_t last = -1;  // last position at or above the level
  for (std::int32_t i = n - 1; i >= 0; --i) {
    if (avgVals[static_cast<std::size_t>(i)] >= compareValue) {
      last = i;
      break;
    }
  }
  if (last < 0) return {false, -1};
  if (last == first - 1) return {true, last};

  ORVANE_LOG(debug) << "During bandwidth computation: found multiple points at which signal drops below compare Value.";
  double smallest = origVals[0];
  for (std::int32_t i = 1; i < last; ++i) smallest = std::min(smallest, origVals[static_cast<std::size_t>(i)]);
  for (std::int32_t i = n - 1; i >= 0; --i) {
    if (avgVals[static_cast<std::size_t>(i)] >= smallest) return {false, i};
  }
  return {false, -1};
}

}  // namespace orvane
