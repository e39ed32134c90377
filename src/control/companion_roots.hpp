#pragma once

// The zeros of a real polynomial as the eigenvalues of its companion matrix: slower than the
// three-stage search and less accurate before polishing, but free of deflation, so it reaches
// the zeros that the search's deflated polynomials have lost. The root finder's second way;
// `rpoly` (rpoly.hpp) is the entry to use.

namespace orvane::control::detail {

// The eigenvalues of the balanced companion matrix of p[0] x^degree + ... + p[degree] (finite
// coefficients, p[0] not zero, degree from 1 to MAXDEGREE), written to `zeroReal` and
// `zeroImag` (room for `degree` entries each), a complex pair in two consecutive entries with
// the positive imaginary part first. Returns `degree`, or 0 when the matrix cannot be formed in
// doubles or the eigenvalue iteration fails.
int companionRoots(const double* p, int degree, double* zeroReal, double* zeroImag);

}  // namespace orvane::control::detail
