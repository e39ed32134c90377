#pragma once

// The three-stage Jenkins-Traub search for the zeros of a real polynomial: deflation one real
// zero or one quadratic factor at a time, a stage without shift, fixed shifts on a circle the
// size of the smallest zeros, then variable-shift iterations. The root finder's search; `rpoly`
// (rpoly.hpp) checks what it finds and is the entry to use.

namespace orvane::control::detail {

// Seeks the zeros of p[0] x^degree + ... + p[degree] (finite coefficients, p[0] not zero,
// degree from 1 to MAXDEGREE) and writes them, in the order found, to `zeroReal` and
// `zeroImag` (room for `degree` entries each): zeros at the origin first, a complex pair in two
// consecutive entries with the positive imaginary part first. Returns the number written, less
// than `degree` when 20 shifts in a row failed to converge. The zeros fit the deflated
// polynomials they were found on, not necessarily p: polishing and checking them is the
// caller's.
int jenkinsTraub(const double* p, int degree, double* zeroReal, double* zeroImag);

}  // namespace orvane::control::detail
