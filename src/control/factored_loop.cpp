#include "control/factored_loop.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/exceptions.hpp"

namespace orvane::control {
namespace {

using Complex = std::complex<double>;

// Horner's scheme with the derivative alongside and the classic bound of its rounding: a few
// units of roundoff per coefficient, times the sum of the terms' magnitudes.
PolynomialValue evaluateFactor(const Coefficients& c, Complex x) {
  PolynomialValue e{c.front(), 0.0, std::fabs(c.front())};
  for (std::size_t i = 1; i < c.size(); ++i) {
    e.slope = e.slope * x + e.value;
    e.value = e.value * x + c[i];
    e.error = e.error * std::abs(x) + std::fabs(c[i]);
  }
  e.error *= 4.0 * static_cast<double>(c.size()) * std::numeric_limits<double>::epsilon();
  return e;
}

// The product of the factors' values raised to their exponents, with its derivative by the
// product rule and its error bound to first order: each factor's error times the product of all
// the other values, so that a factor that vanishes at x still bounds the error.
PolynomialValue productOf(const std::vector<PolynomialValue>& values, const std::vector<OpenLoopFactor>& factors) {
  PolynomialValue product{1.0, 0.0, 0.0};
  for (std::size_t k = 0; k < values.size(); ++k) {
    for (unsigned n = 0; n < factors[k].exponent; ++n) {
      product.slope = product.slope * values[k].value + product.value * values[k].slope;
      product.value *= values[k].value;
    }
  }
  for (std::size_t k = 0; k < values.size(); ++k) {
    const unsigned e = factors[k].exponent;
    if (e == 0) continue;
    double others = static_cast<double>(e) * values[k].error * std::pow(std::abs(values[k].value), e - 1.0);
    for (std::size_t j = 0; j < values.size(); ++j) {
      if (j != k) others *= std::pow(std::abs(values[j].value), static_cast<double>(factors[j].exponent));
    }
    product.error += others;
  }
  return product;
}

// x^n times `f`, with the derivative of the product.
PolynomialValue timesPower(const PolynomialValue& f, Complex x, std::size_t n) {
  if (n == 0) return f;
  Complex power = 1.0;
  for (std::size_t k = 1; k < n; ++k) power *= x;  // x^(n-1)
  return {power * x * f.value, power * (static_cast<double>(n) * f.value + x * f.slope),
          std::abs(power * x) * f.error};
}

Coefficients withoutOriginRoots(const Coefficients& c) {
  return Coefficients(c.begin(), c.end() - static_cast<std::ptrdiff_t>(originRoots(c)));
}

Coefficients multipliedOut(const std::vector<OpenLoopFactor>& factors, Coefficients OpenLoopFactor::*part) {
  Coefficients product{1.0};
  for (const OpenLoopFactor& factor : factors) {
    for (unsigned n = 0; n < factor.exponent; ++n) product = polyMult(product, factor.*part);
  }
  return product;
}

}  // namespace

FactoredClosedLoop::FactoredClosedLoop(std::span<const OpenLoopFactor> openLoop)
    : factors_(openLoop.begin(), openLoop.end()) {
  for (OpenLoopFactor& factor : factors_) {
    if (factor.num.empty() || factor.den.empty()) {
      ORVANE_THROW(VQException("An open-loop factor without coefficients cannot be used."));
    }
    normalizeNumDen(factor.num, factor.den);
    reduced_.push_back({withoutOriginRoots(factor.num), withoutOriginRoots(factor.den), factor.exponent});
    if (reduced_.back().num.empty()) {
      reduced_.back().num = {0.0};
      passesNothing_ = passesNothing_ || factor.exponent > 0;
    }
    numeratorOriginRoots_ += factor.exponent * originRoots(factor.num);
    denominatorOriginRoots_ += factor.exponent * originRoots(factor.den);
  }
  numerator_ = multipliedOut(factors_, &OpenLoopFactor::num);
  denominator_ = multipliedOut(factors_, &OpenLoopFactor::den);
  for (std::size_t i = 0; i < denominator_.size(); ++i) denominator_[i] += numerator_[i];
}

PolynomialValue FactoredClosedLoop::characteristicAt(Complex x, std::size_t moreOriginRoots) const {
  std::vector<PolynomialValue> nums, dens;
  nums.reserve(reduced_.size());
  dens.reserve(reduced_.size());
  for (const OpenLoopFactor& factor : reduced_) {
    nums.push_back(evaluateFactor(factor.num, x));
    dens.push_back(evaluateFactor(factor.den, x));
  }
  const std::size_t common = commonOriginRoots();
  const PolynomialValue n = timesPower(productOf(nums, reduced_), x, numeratorOriginRoots_ - common);
  const PolynomialValue d = timesPower(productOf(dens, reduced_), x, denominatorOriginRoots_ - common);
  const Complex value = d.value + n.value;
  const Complex slope = d.slope + n.slope;
  const double error = d.error + n.error;
  if (moreOriginRoots == 0) return {value, slope, error};
  Complex scale = 1.0;
  for (std::size_t k = 0; k < moreOriginRoots; ++k) scale *= x;
  const auto m = static_cast<double>(moreOriginRoots);
  return {value / scale, (slope - m * value / x) / scale, error / std::abs(scale)};
}

}  // namespace orvane::control
