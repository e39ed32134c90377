#pragma once

// The real-coefficient polynomial root finder under every root set of the control-system
// mathematics: the three-stage Jenkins-Traub algorithm (deflation one real zero or one
// quadratic factor at a time, a stage without shift, fixed shifts on a circle the size of the
// smallest zeros, then variable-shift iterations), followed by a polish of every zero on the
// given polynomial and a check that it is a zero of it.

namespace orvane::control {

// The largest degree `rpoly` accepts; its work arrays have this size plus one.
inline constexpr int MAXDEGREE = 100;

// Finds the zeros of op[0] x^degree + ... + op[degree] (highest power first).
//
// `zeroReal` and `zeroImag` need room for `degree` entries. Zeros at the origin come first,
// then the zeros in the order found (a complex pair in two consecutive entries, the one with
// the positive imaginary part first). On return `degree` holds the number of zeros delivered.
//
// Every zero delivered is a zero of the given polynomial: polished on it, and kept only if its
// relative backward error |p(z)| / sum |op_i| |z|^(degree-i) is at most 1e-10 (rounding level
// is 1e-16 to 1e-14). Where the three-stage search misses zeros or delivers some that fail the
// check, it is repeated in a variable scaled to the zeros' mean modulus, and then the zeros are
// taken as the eigenvalues of the companion matrix; the way that fits most zeros is kept.
//
// Nothing is thrown: a refusal or a shortfall is logged and reported through `degree`:
// - degree above MAXDEGREE, or a coefficient that is not finite: logged at error severity,
//   degree -1;
// - op[0] exactly 0: logged at warning severity, degree 0;
// - the search stopped after 20 shifts without convergence and no other way found more:
//   logged at warning severity, degree = the zeros that fit;
// - zeros found that do not fit the polynomial: left out, logged at warning severity, degree =
//   the zeros that fit. A zero is never delivered wrong.
void rpoly(const double* op, int& degree, double* zeroReal, double* zeroImag);

}  // namespace orvane::control
