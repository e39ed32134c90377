#include "control/polynomial.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "control/rpoly.hpp"
#include "foundation/exceptions.hpp"

namespace orvane::control {
namespace {

template <class T>
std::vector<T> multiply(const std::vector<T>& a, const std::vector<T>& b) {
  const std::size_t m = a.size();
  const std::size_t n = b.size();
  if (m == 0 || n == 0) ORVANE_THROW(VQException("Polynomial product of an empty coefficient vector."));
  std::vector<T> result(m + n - 1, T{});
  for (std::size_t k = 0; k < result.size(); ++k) {
    const std::size_t first = k + 1 >= n ? k + 1 - n : 0;
    const std::size_t last = std::min(k, m - 1);
    T sum{};
    for (std::size_t j = first; j <= last; ++j) sum += a[j] * b[k - j];
    result[k] = sum;
  }
  return result;
}

template <class T>
void equalize(std::vector<T>& a, std::vector<T>& b) {
  const std::size_t size = std::max(a.size(), b.size());
  a.resize(size, T{});
  b.resize(size, T{});
  if (a.size() != b.size()) ORVANE_THROW(VQException("After equalization, vectors are not same size."));
}

template <class T, class S>
std::vector<T> linearCombination(S alpha, std::vector<T>& p, S beta, std::vector<T>& q) {
  equalize(p, q);
  std::vector<T> result(p.size());
  for (std::size_t k = 0; k < p.size(); ++k) result[k] = alpha * p[k] + beta * q[k];
  p.clear();
  q.clear();
  return result;
}

std::complex<double> horner(const Coefficients& c, std::complex<double> x) {
  std::complex<double> value = c.front();
  for (std::size_t i = 1; i < c.size(); ++i) value = value * x + c[i];
  return value;
}

}  // namespace

Coefficients polyMult(const Coefficients& a, const Coefficients& b) { return multiply(a, b); }
ComplexCoefficients polyMult(const ComplexCoefficients& a, const ComplexCoefficients& b) { return multiply(a, b); }

void eqPolySize(Coefficients& a, Coefficients& b) { equalize(a, b); }
void eqPolySize(ComplexCoefficients& a, ComplexCoefficients& b) { equalize(a, b); }

Coefficients polyLinComb(double alpha, Coefficients& p, double beta, Coefficients& q) {
  return linearCombination(alpha, p, beta, q);
}
ComplexCoefficients polyLinComb(std::complex<double> alpha, ComplexCoefficients& p, std::complex<double> beta,
                                ComplexCoefficients& q) {
  return linearCombination(alpha, p, beta, q);
}

void normalizeNumDen(Coefficients& num, Coefficients& den) {
  if (num.size() < den.size()) num.insert(num.begin(), den.size() - num.size(), 0.0);
  if (den.size() < num.size()) den.insert(den.begin(), num.size() - den.size(), 0.0);
  std::size_t k = 0;
  while (k < num.size() && num[k] == 0.0 && den[k] == 0.0) ++k;
  num.erase(num.begin(), num.begin() + static_cast<std::ptrdiff_t>(k));
  den.erase(den.begin(), den.begin() + static_cast<std::ptrdiff_t>(k));
}

bool isAllNear(const Coefficients& values, double x) {
  return std::all_of(values.begin(), values.end(), [x](double v) { return std::fabs(v - x) < kNearZero; });
}

std::ptrdiff_t stripLeadingZeros(Coefficients& values) {
  const auto before = static_cast<std::ptrdiff_t>(values.size()) - 1;
  const auto first = std::find_if(values.begin(), values.end(), [](double v) { return v != 0.0; });
  values.erase(values.begin(), first);
  return before;
}

std::complex<double> evalPolyRatio(const Coefficients& num, const Coefficients& den, std::complex<double> x) {
  constexpr double infinity = std::numeric_limits<double>::infinity();
  if (isAllNear(num, 0.0)) return 0.0;
  if (isAllNear(den, 0.0)) return infinity;
  Coefficients n = num;
  Coefficients d = den;
  const std::ptrdiff_t dn = stripLeadingZeros(n);
  const std::ptrdiff_t dd = stripLeadingZeros(d);
  const std::complex<double> numerator = horner(n, x);
  const std::complex<double> denominator = horner(d, x);
  if (denominator.real() == 0.0 && denominator.imag() == 0.0) return infinity;
  if (dd == dn) return numerator / denominator;
  return numerator * std::pow(x, static_cast<double>(dd - dn)) / denominator;
}

std::vector<double> realParts(const ComplexCoefficients& values) {
  std::vector<double> parts(values.size());
  std::transform(values.begin(), values.end(), parts.begin(), [](auto v) { return v.real(); });
  return parts;
}

std::vector<double> imagParts(const ComplexCoefficients& values) {
  std::vector<double> parts(values.size());
  std::transform(values.begin(), values.end(), parts.begin(), [](auto v) { return v.imag(); });
  return parts;
}

std::vector<std::complex<double>> polyRoots(const Coefficients& coefficients) {
  Coefficients c = coefficients;
  stripLeadingZeros(c);
  if (c.size() < 2) return {};
  // rpoly refuses what it cannot take (and logs why) before it touches the arrays.
  int degree = c.size() - 1 > static_cast<std::size_t>(MAXDEGREE) ? MAXDEGREE + 1 : static_cast<int>(c.size() - 1);
  std::array<double, MAXDEGREE> real{};
  std::array<double, MAXDEGREE> imag{};
  rpoly(c.data(), degree, real.data(), imag.data());
  std::vector<std::complex<double>> roots;
  roots.reserve(static_cast<std::size_t>(std::max(degree, 0)));
  for (int i = 0; i < degree; ++i) roots.emplace_back(real[i], imag[i]);
  return roots;
}

std::size_t originRoots(const Coefficients& values) {
  const auto last = std::find_if(values.rbegin(), values.rend(), [](double v) { return v != 0.0; });
  return last == values.rend() ? 0 : static_cast<std::size_t>(last - values.rbegin());
}

double rootsWithLeading(const Coefficients& coefficients, std::vector<std::complex<double>>& roots) {
  if (coefficients.empty()) return std::numeric_limits<double>::quiet_NaN();
  roots = polyRoots(coefficients);
  const std::size_t a = coefficients.size() - roots.size();
  return coefficients[a >= 1 ? a - 1 : 0];
}

PadeCoefficients padeCoefficients(double T, unsigned N) {
  if (T == 0.0) return {{1.0}, {1.0}};
  PadeCoefficients pade{Coefficients(N + 1, 0.0), Coefficients(N + 1, 0.0)};
  pade.num[N] = 1.0;
  pade.den[N] = 1.0;
  for (unsigned k = 0; k < N; ++k) {
    const double h = ((N - k) * T) / (2.0 * N - k) / (k + 1.0);
    pade.num[N - k - 1] = -h * pade.num[N - k];
    pade.den[N - k - 1] = h * pade.den[N - k];
  }
  const double leading = pade.den[0];
  for (double& c : pade.num) c /= leading;
  for (double& c : pade.den) c /= leading;
  return pade;
}

unsigned autoPadeOrder(double delay) {
  if (!(delay > 0.0)) return 0;
  const double order = std::ceil(delay + 3.0);
  return order >= 10.0 ? 10u : static_cast<unsigned>(order);
}

}  // namespace orvane::control
