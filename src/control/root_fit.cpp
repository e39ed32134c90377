#include "control/root_fit.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <complex>
#include <limits>
#include <tuple>
#include <utility>

#include "control/rpoly.hpp"

namespace orvane::control::detail {
namespace {

using C = std::complex<double>;
constexpr double kStepFloor = 4.0 * std::numeric_limits<double>::epsilon();  // below it a step has settled
// Scaled coefficients stay below 2^kTop, so that sums of a hundred terms cannot overflow.
constexpr int kTop = 1000;

// p(z)/p'(z) and the relative residual |p(z)| / sum |p_i| |z|^(n-i) of p (degree n) at z.
// Beyond the unit circle both come from the reversed polynomial in 1/z, so that no power of a
// large zero overflows.
struct NewtonStep {
  C ratio;
  double residual;
  // The sums stayed well inside the range of doubles, where whatever underflowed on the way is
  // negligible beside their total: the residual is the backward error.
  bool measured;
};

NewtonStep newtonStep(const double* p, int n, C z) {
  const bool outside = std::abs(z) > 1.0;
  const C x = outside ? 1.0 / z : z;
  const double mx = std::abs(x);
  C value = outside ? p[n] : p[0];
  C slope = 0.0;
  double bound = std::fabs(value.real());
  for (int i = 1; i <= n; ++i) {
    const double c = outside ? p[n - i] : p[i];
    slope = slope * x + value;
    value = value * x + c;
    bound = bound * mx + std::fabs(c);
  }
  const double residual = bound > 0.0 ? std::abs(value) / bound : 0.0;
  const bool measured = bound >= 0x1p-900 && bound <= 0x1p900 && std::isfinite(value.real()) &&
                        std::isfinite(value.imag());
  if (!outside) return {value / slope, residual, measured};
  // p(z) = z^n r(x) and p'(z) = z^(n-1) (n r(x) - x r'(x)) with x = 1/z.
  return {z * value / (static_cast<double>(n) * value - x * slope), residual, measured};
}

// The largest and the smallest binary exponent of the non-zero terms p_i 2^(e (n-i)).
std::pair<int, int> exponentSpan(const double* p, int n, int e) {
  int top = INT_MIN;
  int bottom = INT_MAX;
  for (int i = 0; i <= n; ++i) {
    if (p[i] == 0.0) continue;
    const int t = std::ilogb(p[i]) + e * (n - i);
    top = std::max(top, t);
    bottom = std::min(bottom, t);
  }
  return {top, bottom};
}

// The relative backward error of z as a zero of p: |p(z)| / sum |p_i| |z|^(n-i), the smallest
// relative change of the coefficients that makes z an exact zero. Evaluated in a scaled form
// where the plain sums leave the safe range, so that no power of z overflows or vanishes
// whatever the moduli of z and of the coefficients.
double backwardError(const double* p, int degree, C z) {
  if (!std::isfinite(z.real()) || !std::isfinite(z.imag())) return std::numeric_limits<double>::infinity();
  if (z == 0.0) return p[degree] == 0.0 ? 0.0 : 1.0;
  if (const NewtonStep plain = newtonStep(p, degree, z); plain.measured) return plain.residual;
  // Otherwise z = 2^e y with the larger part of y in [1, 2), and every term p_i 2^(e (n-i))
  // divided by the largest power of two among them: no term exceeds 2, and the largest is at
  // least 1.
  const auto exponent = [](double part) { return part != 0.0 ? std::ilogb(part) : INT_MIN; };
  const int e = std::max(exponent(z.real()), exponent(z.imag()));
  const C y(std::ldexp(z.real(), -e), std::ldexp(z.imag(), -e));
  const double my = std::abs(y);
  const int top = exponentSpan(p, degree, e).first;
  C value = 0.0;
  double bound = 0.0;
  for (int i = 0; i <= degree; ++i) {
    const double c = std::ldexp(p[i], e * (degree - i) - top);
    value = value * y + c;
    bound = bound * my + std::fabs(c);
  }
  return std::abs(value) / bound;
}

}  // namespace

int centringExponent(const double* c, int count) {
  double max = 0.0;
  double min = std::numeric_limits<double>::max();
  for (int i = 0; i < count; ++i) {
    const double x = std::fabs(c[i]);
    if (x > max) max = x;
    if (x != 0.0 && x < min) min = x;
  }
  if (max == 0.0) return 0;
  const int l = -static_cast<int>(std::lround(0.5 * (std::log2(max) + std::log2(min))));
  return std::min(l, kTop - std::ilogb(max));
}

int scaleVariable(const double* p, int degree, double* scaled) {
  int e = static_cast<int>(std::lround((std::log2(std::fabs(p[degree])) - std::log2(std::fabs(p[0]))) / degree));
  auto [top, bottom] = exponentSpan(p, degree, e);
  if (top - bottom > 2 * kTop) {
    e = 0;
    std::tie(top, bottom) = exponentSpan(p, degree, 0);
  }
  const int shift = std::min(-(top + bottom) / 2, kTop - top);
  for (int i = 0; i <= degree; ++i) scaled[i] = std::ldexp(p[i], e * (degree - i) + shift);
  return e;
}

void scaleZeros(int e, int count, double* zeroReal, double* zeroImag) {
  if (e == 0) return;
  for (int k = 0; k < count; ++k) {
    zeroReal[k] = std::ldexp(zeroReal[k], e);
    zeroImag[k] = std::ldexp(zeroImag[k], e);
  }
}

// Deflation passes the rounding errors of every zero found on to the quotient, so the zeros
// found last fit the deflated polynomial but not the given one (at degree 100 their residuals
// reach 1e-5). A few Aberth-Ehrlich sweeps on the given polynomial bring every zero back to
// rounding level; the other zeros repel each correction, so two estimates never settle on one
// zero.
void polishZeros(const double* p, int degree, int count, double* zeroReal, double* zeroImag,
                 double* backwardErrors) {
  constexpr int kSweeps = 8;
  // Centred, so that no sum of terms overflows.
  const int l = centringExponent(p, degree + 1);
  std::array<double, MAXDEGREE + 1> centred;
  for (int i = 0; i <= degree; ++i) centred[i] = std::ldexp(p[i], l);
  std::array<C, MAXDEGREE> z;
  for (int k = 0; k < count; ++k) z[k] = C(zeroReal[k], zeroImag[k]);
  // Each zero's residual where it stands, NaN where the sums left the safe range: the sweeps
  // measure the fit on the way, so that it is known without evaluating p once more.
  std::array<double, MAXDEGREE> fit;
  fit.fill(std::numeric_limits<double>::quiet_NaN());
  const auto record = [&](int k, bool pair, const NewtonStep& at) {
    fit[k] = at.measured ? at.residual : std::numeric_limits<double>::quiet_NaN();
    if (pair) fit[k + 1] = fit[k];
  };
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    bool moved = false;
    for (int k = 0; k < count; ++k) {
      const bool pair = z[k].imag() != 0.0 && k + 1 < count && z[k + 1] == std::conj(z[k]);
      const NewtonStep here = newtonStep(centred.data(), degree, z[k]);
      record(k, pair, here);
      if (here.residual == 0.0 || !std::isfinite(here.ratio.real()) || !std::isfinite(here.ratio.imag())) {
        if (pair) ++k;
        continue;
      }
      C repulsion = 0.0;
      for (int j = 0; j < count; ++j) {
        if (j != k && z[j] != z[k]) repulsion += 1.0 / (z[k] - z[j]);
      }
      C step = here.ratio / (1.0 - here.ratio * repulsion);
      if (!pair) step = step.real();
      const C next = z[k] - step;
      if (std::isfinite(next.real()) && std::isfinite(next.imag()) && next != z[k]) {
        const NewtonStep there = newtonStep(centred.data(), degree, next);
        if (there.residual < here.residual) {
          moved |= std::abs(step) > kStepFloor * std::abs(next);
          z[k] = next;
          if (pair) z[k + 1] = std::conj(next);
          record(k, pair, there);
        }
      }
      if (pair) ++k;
    }
    if (!moved) break;
  }
  for (int k = 0; k < count; ++k) {
    zeroReal[k] = z[k].real();
    zeroImag[k] = z[k].imag();
    backwardErrors[k] = std::isnan(fit[k]) ? backwardError(p, degree, z[k]) : fit[k];
  }
}

}  // namespace orvane::control::detail
