#pragma once

// Refinement of the roots of a polynomial against values computed more precisely than its
// coefficients allow: a polynomial multiplied out of factors with roots close together (a
// narrow filter of high order, integrators near z = 1) keeps its roots only to a fraction of
// the precision of a double, while the factors themselves give its values to full precision.

#include <complex>
#include <functional>
#include <optional>
#include <vector>

namespace orvane::control {

// A polynomial's value at a point, its derivative there, and a bound of the rounding error of
// the value.
struct PolynomialValue {
  std::complex<double> value;
  std::complex<double> slope;
  double error = 0.0;
};

// Refines `roots`, approximations of every root of a polynomial whose degree is their count
// (with multiplicity; distinct approximations of a multiple root), by simultaneous
// Ehrlich-Aberth iterations on the values `evaluate` gives. A root has converged once its value
// lies within the error bound, widened by the rounding of the point itself, or once its step
// falls below what a double resolves there.
//
// Returns, when every root has converged within the iteration limit, how far each may lie from
// its approximation: the error bound over the slope, at least the resolution of a double there,
// infinite where the slope vanishes. Nothing when a root has not converged or a step was not
// finite; `roots` then hold the last approximations and prove nothing.
std::optional<std::vector<double>> refineRoots(std::vector<std::complex<double>>& roots,
                                               const std::function<PolynomialValue(std::complex<double>)>& evaluate);

}  // namespace orvane::control
