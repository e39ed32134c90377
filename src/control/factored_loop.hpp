#pragma once

// An open loop held as the product of its factors, and the characteristic polynomial of its
// closed loop evaluated from them. Multiplied out, a product of factors with roots close
// together (a narrow filter of high order, integrators at z = 1) holds its roots only to a
// fraction of the precision of a double; evaluated factor by factor, it keeps full precision.

#include <algorithm>
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "control/polynomial.hpp"
#include "control/root_refinement.hpp"

namespace orvane::control {

// One factor of an open loop: num/den raised to `exponent` (0 makes it 1). Both polynomials
// highest power first, as a TransferFn holds them; a sampled factor written in ascending powers
// of z^-1 reads the same when its numerator and denominator have one length.
struct OpenLoopFactor {
  Coefficients num;
  Coefficients den;
  unsigned exponent = 1;
};

// The closed loop L/(1 + L) of the open loop L = N/D, the product of its factors: N and the
// characteristic polynomial D + N, multiplied out, and D + N evaluated from the factors.
class FactoredClosedLoop {
 public:
  // Throws VQException when a factor holds no coefficients.
  explicit FactoredClosedLoop(std::span<const OpenLoopFactor> openLoop);

  // N and D + N, highest power first, of one length.
  const Coefficients& numerator() const { return numerator_; }
  const Coefficients& denominator() const { return denominator_; }
  // The roots at the origin that N and D have in common, each an exact factor of D + N. The
  // numerator of a loop that passes nothing (N = 0) shares none.
  std::size_t commonOriginRoots() const {
    return passesNothing_ ? 0 : std::min(numeratorOriginRoots_, denominatorOriginRoots_);
  }
  // Whether N = 0: a factor's numerator is zeros alone.
  bool passesNothing() const { return passesNothing_; }
  // The factors, each with numerator and denominator of one length.
  const std::vector<OpenLoopFactor>& factors() const { return factors_; }

  // (D + N)(x) / x^(commonOriginRoots() + moreOriginRoots), its derivative and a bound of its
  // rounding error, all from the factors, their roots at the origin divided out exactly (a
  // value near the origin never underflows on their account). `moreOriginRoots` are further
  // roots at the origin that D + N has beyond the common ones.
  PolynomialValue characteristicAt(std::complex<double> x, std::size_t moreOriginRoots) const;

 private:
  std::vector<OpenLoopFactor> factors_;
  // The factors with their roots at the origin taken out, and how many there were.
  std::vector<OpenLoopFactor> reduced_;
  std::size_t numeratorOriginRoots_ = 0;
  std::size_t denominatorOriginRoots_ = 0;
  bool passesNothing_ = false;
  Coefficients numerator_;
  Coefficients denominator_;
};

}  // namespace orvane::control
