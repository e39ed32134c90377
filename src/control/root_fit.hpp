#pragma once

// How zeros are made to fit the polynomial they were sought for, and how their fit is
// measured: the root finder's work after a search (`rpoly` in rpoly.hpp is the entry). A
// polynomial here is p[0] x^degree + ... + p[degree], highest power first, with finite
// coefficients, p[0] and p[degree] not zero, and degree at most MAXDEGREE.

namespace orvane::control::detail {

// The power of two by which the largest and the smallest non-zero of `count` coefficients
// come to lie as far above 1 as below; lowered where that would take the largest past 2^1000,
// so that scaling by it never overflows.
int centringExponent(const double* c, int count);

// Writes to `scaled` the coefficients of p(2^e y), centred as by centringExponent, and returns
// e: the power of two nearest the geometric mean of the zeros' moduli,
// |p[degree] / p[0]|^(1/degree). The zeros of `scaled` times 2^e are the zeros of p. A
// polynomial whose zeros lie around one circle far from 1 (x^100 - 1e300 around 1000,
// 1e308 x^3 + 1 around 2e-103) thus comes to have them around the unit circle, and its powers
// no longer overflow or vanish. e is 0 where the scaled coefficients would span more than
// doubles hold.
int scaleVariable(const double* p, int degree, double* scaled);

// Multiplies `count` zeros by 2^e.
void scaleZeros(int e, int count, double* zeroReal, double* zeroImag);

// Brings `count` zeros (a pair in two consecutive entries, the one with the positive imaginary
// part first) to rounding level on p by a few Aberth-Ehrlich sweeps. A pair stays conjugate
// and a real zero real; a correction that does not lower the zero's residual is dropped.
//
// Writes to `backwardErrors` (room for `count` entries) the relative backward error of each
// polished zero, |p(z)| / sum |p[i]| |z|^(degree-i): the smallest relative change of the
// coefficients that makes z an exact zero, a few times 2^-52 times the degree at rounding
// level. It is measured without overflow or underflow whatever the moduli of z and of the
// coefficients.
void polishZeros(const double* p, int degree, int count, double* zeroReal, double* zeroImag,
                 double* backwardErrors);

}  // namespace orvane::control::detail
