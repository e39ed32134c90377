#pragma once

// Piecewise cubic Hermite interpolation of complex values over a real grid, and the search for
// where a magnitude curve first drops below a level, both for the impedance compensation.

#include <complex>
#include <cstdint>
#include <vector>

namespace orvane {

// Interpolation of Y values over an X grid, one interval at a time.
template <class X, class Y>
class InterpolatorComplexBase {
 public:
  virtual ~InterpolatorComplexBase() = default;

  // The value at `xq` on the interval between grid points k - 1 and k. The caller finds k;
  // a query outside the grid extends the first or last interval. Throws VQException
  // "Interpolation interval out of range." for a k outside 1 to x.size() - 1.
  virtual Y interpolate(const std::vector<X>& x, const std::vector<Y>& y, std::size_t k, X xq) = 0;
};

// Shape-preserving piecewise cubic Hermite interpolation (Fritsch and Carlson's scheme, with
// the weighted harmonic mean of Fritsch and Butland at interior nodes and a three-point formula
// at the ends) of complex values, in complex arithmetic with real weights.
//
// A caller must know: the interpolator keeps only coefficients, not the grid or the values;
// every call passes the same lists again. The node derivative is 0 where the neighbouring
// secants change sign in either component or the weighted mean's denominator vanishes, so
// finite input gives finite output, and two points give the straight line. For real-valued
// (or purely imaginary) data the result is the classic real PCHIP.
template <class X, class Y>
class InterpolatorComplexPchip final : public InterpolatorComplexBase<X, Y> {
 public:
  // Computes the coefficients from the ascending grid `x` and the values `y` (at least as many
  // as `x`). Fewer than two points leave the interpolator empty.
  void build(const std::vector<X>& x, const std::vector<Y>& y);

  // Builds first when empty.
  Y interpolate(const std::vector<X>& x, const std::vector<Y>& y, std::size_t k, X xq) override;

  bool empty() const { return a_.empty(); }
  const std::vector<Y>& cubic() const { return a_; }       // one per interval
  const std::vector<Y>& quadratic() const { return b_; }   // one per interval
  const std::vector<Y>& derivatives() const { return d_; } // one per grid point

 private:
  std::vector<Y> a_;
  std::vector<Y> b_;
  std::vector<Y> d_;
};

namespace detail {
[[noreturn]] void throwIntervalOutOfRange();
}  // namespace detail

// Inline: a compensation evaluates millions of points, and the call would cost as much as the
// cubic itself.
template <class X, class Y>
inline Y InterpolatorComplexPchip<X, Y>::interpolate(const std::vector<X>& x, const std::vector<Y>& y,
                                                     std::size_t k, X xq) {
  if (a_.empty()) build(x, y);
  if (k == 0 || k > a_.size() || k >= x.size() || k >= y.size()) detail::throwIntervalOutOfRange();
  const std::size_t j = k - 1;
  const X t = xq - x[j];
  // Part by part in Horner order, so the real and imaginary curves are each the real cubic.
  const Y& y0 = y[j];
  const Y& d = d_[j];
  const Y& b = b_[j];
  const Y& a = a_[j];
  return Y(y0.real() + t * (d.real() + t * (b.real() + t * a.real())),
           y0.imag() + t * (d.imag() + t * (b.imag() + t * a.imag())));
}

extern template class InterpolatorComplexPchip<double, std::complex<double>>;

// The result of `ComputeBandwidth::computeIndex`.
struct BandwidthIndex {
  bool unique = false;      // the curve drops below the level once and stays there
  std::int32_t index = -1;  // -1 for none
};

struct ComputeBandwidth {
  // The last position of `avgVals` before it drops below `compareValue`: (true, L) for one
  // clean drop after position L; (true, -1) when the curve never drops or is empty; (false,
  // -1) for lists of unequal length (logged) or a curve that is below from the start. A curve
  // that comes back above the level gives (false, M), M the last position at or above the
  // smallest of origVals[0 .. L-1]. A NaN is neither below nor above.
  static BandwidthIndex computeIndex(const std::vector<double>& avgVals, const std::vector<double>& origVals,
                                     double compareValue);
};

}  // namespace orvane
