#pragma once

// The real-coefficient polynomial root finder under every root set of the control-system
// mathematics: the three-stage Jenkins-Traub algorithm (deflation one real zero or one
// quadratic factor at a time, a stage without shift, fixed shifts on a circle the size of the
// smallest zeros, then variable-shift iterations), followed by a polish of every zero on the
// given polynomial.

namespace orvane::control {

// The largest degree `rpoly` accepts; its work arrays have this size plus one, so it never
// allocates.
inline constexpr int MAXDEGREE = 100;

// Finds the zeros of op[0] x^degree + ... + op[degree] (highest power first).
//
// `zeroReal` and `zeroImag` need room for `degree` entries. Zeros at the origin come first,
// then the zeros in the order found (a complex pair in two consecutive entries, the one with
// the positive imaginary part first). Every zero delivered is polished on the given
// polynomial, so it fits that polynomial to rounding level at every degree up to the largest,
// not only the deflated one it was found on. On return `degree` holds the number of zeros
// delivered. Nothing is thrown: a refusal is logged and reported through `degree`:
// - degree above MAXDEGREE, or a coefficient that is not finite: logged at error severity,
//   degree -1;
// - op[0] exactly 0: logged at warning severity, degree 0;
// - no convergence after 20 shifts: logged at warning severity, degree = the zeros found.
void rpoly(const double* op, int& degree, double* zeroReal, double* zeroImag);

}  // namespace orvane::control
