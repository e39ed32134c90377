#pragma once

// Polynomial helpers of the transfer-function model. A coefficient vector holds doubles (or
// complex doubles) highest power first: [a0, a1, ..., an] stands for a0 x^n + ... + an.
// "Exactly zero" is IEEE equality with 0 (false for NaN, true for -0).

#include <complex>
#include <cstddef>
#include <vector>

namespace orvane::control {

using Coefficients = std::vector<double>;
using ComplexCoefficients = std::vector<std::complex<double>>;

// Below this a coefficient counts as zero in the near-zero tests: 2^-52.
inline constexpr double kNearZero = 2.220446049250313e-16;

// Numerator and denominator of the order-(N, N) Pade approximant of exp(-sT).
struct PadeCoefficients {
  Coefficients num;
  Coefficients den;
};

// The product of two polynomials (length m + n - 1). Both must hold at least one coefficient.
Coefficients polyMult(const Coefficients& a, const Coefficients& b);
ComplexCoefficients polyMult(const ComplexCoefficients& a, const ComplexCoefficients& b);

// Appends zeros to the shorter vector up to the longer length.
void eqPolySize(Coefficients& a, Coefficients& b);
void eqPolySize(ComplexCoefficients& a, ComplexCoefficients& b);

// alpha·p + beta·q after eqPolySize; p and q are left empty.
Coefficients polyLinComb(double alpha, Coefficients& p, double beta, Coefficients& q);
ComplexCoefficients polyLinComb(std::complex<double> alpha, ComplexCoefficients& p, std::complex<double> beta,
                                ComplexCoefficients& q);

// Pads the shorter of the two with leading zeros, then removes the leading positions at which
// both are exactly zero. The leading coefficients are not scaled.
void normalizeNumDen(Coefficients& num, Coefficients& den);

// True when |v - x| < 2^-52 for every entry (true for an empty vector).
bool isAllNear(const Coefficients& values, double x);

// Removes the leading exactly-zero entries; returns the length before the removal minus one.
std::ptrdiff_t stripLeadingZeros(Coefficients& values);

// The number of exact zeros at the end: the roots at the origin. A vector of zeros alone has
// none, as it shares no root with another polynomial.
std::size_t originRoots(const Coefficients& values);

// num(x)/den(x) by Horner's scheme: 0 for an all-near-zero numerator, +infinity (real) for
// an all-near-zero denominator or a denominator that vanishes at x.
std::complex<double> evalPolyRatio(const Coefficients& num, const Coefficients& den, std::complex<double> x);

std::vector<double> realParts(const ComplexCoefficients& values);
std::vector<double> imagParts(const ComplexCoefficients& values);

// The roots of a polynomial after its leading zeros are stripped; an empty or all-zero
// polynomial has none. Root-finding failures are logged and leave roots out (see `rpoly`).
std::vector<std::complex<double>> polyRoots(const Coefficients& coefficients);

// Fills `roots` with polyRoots and returns the leading non-zero coefficient; an empty vector
// gives NaN and leaves `roots` untouched.
double rootsWithLeading(const Coefficients& coefficients, std::vector<std::complex<double>>& roots);

// The order-(N, N) Pade approximant of exp(-sT), denominator monic; T exactly 0 gives [1]/[1].
PadeCoefficients padeCoefficients(double T, unsigned N);

// The Pade order used for a delay: 0 unless it is positive, else ceil(delay + 3) up to 10.
unsigned autoPadeOrder(double delay);

}  // namespace orvane::control
