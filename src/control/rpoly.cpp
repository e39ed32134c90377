// The root finder's entry: refusals, zeros at the origin, the search, and the check that every
// zero delivered is a zero of the polynomial given.

#include "control/rpoly.hpp"

#include <array>
#include <cmath>
#include <complex>

#include "control/companion_roots.hpp"
#include "control/jenkins_traub.hpp"
#include "control/root_fit.hpp"
#include "foundation/logging.hpp"

namespace orvane::control {
namespace {

// A zero is delivered only if changing the coefficients by this fraction of their size makes
// it exact. Polished zeros lie at rounding level, 1e-16 to 1e-14; a search that went astray
// leaves zeros at 1e-3 to 1.
constexpr double kMaxBackwardError = 1e-10;

// The zeros of p (degree n, no zero at the origin) found one way, polished on p, with those
// that do not fit p left out.
struct ZeroSet {
  std::array<double, MAXDEGREE> real;
  std::array<double, MAXDEGREE> imag;
  // Zeros the search delivered, and those of them that fit.
  int found = 0;
  int fitting = 0;
};

// Polishes the first `found` zeros of `set` on p and moves those that fit p to the front, a pair
// staying together and the order kept.
void keepFitting(const double* p, int n, ZeroSet& set) {
  std::array<double, MAXDEGREE> errors;
  detail::polishZeros(p, n, set.found, set.real.data(), set.imag.data(), errors.data());
  int kept = 0;
  for (int k = 0; k < set.found; ++k) {
    const bool pair = set.imag[k] != 0.0 && k + 1 < set.found && set.imag[k + 1] == -set.imag[k] &&
                      set.real[k + 1] == set.real[k];
    const int size = pair ? 2 : 1;
    if (errors[k] <= kMaxBackwardError) {
      for (int j = 0; j < size; ++j) {
        set.real[kept + j] = set.real[k + j];
        set.imag[kept + j] = set.imag[k + j];
      }
      kept += size;
    }
    k += size - 1;
  }
  set.fitting = kept;
}

}  // namespace

void rpoly(const double* op, int& degree, double* zeroReal, double* zeroImag) {
  if (degree > MAXDEGREE) {
    ORVANE_LOG(error) << "Polynom root finding terminated. The entered Degree is greater than MAXDEGREE.";
    degree = -1;
    return;
  }
  if (degree < 1) {
    degree = 0;
    return;
  }
  // A NaN or an infinity would keep the bound's Newton iteration from ever settling.
  for (int i = 0; i <= degree; ++i) {
    if (!std::isfinite(op[i])) {
      ORVANE_LOG(error) << "Polynom root finding terminated. The coefficients are not all finite.";
      degree = -1;
      return;
    }
  }
  if (op[0] == 0.0) {
    ORVANE_LOG(warning) << "Polynom root finding terminated. The leading coefficient is zero. No further action taken.";
    degree = 0;
    return;
  }
  // Zeros at the origin come first; the rest are those of p = op / x^origin.
  int origin = 0;
  while (op[degree - origin] == 0.0) {
    zeroReal[origin] = 0.0;
    zeroImag[origin] = 0.0;
    ++origin;
  }
  const double* p = op;  // its coefficients are op's first n + 1
  const int n = degree - origin;
  if (n == 0) return;

  // The search on p as given delivers, for all but a few polynomials, every zero at rounding
  // level. Where a zero is missing or does not fit, the search is repeated in a variable
  // scaled to the zeros' mean modulus (1e308 x^3 + x^2 + 1e-308 x + 1 overflows otherwise),
  // and then the zeros are taken as the companion matrix's eigenvalues: zeros of one modulus
  // can make the deflated polynomials drift until their zeros are no zeros of p (two real ones
  // near -1 for x^100 + 1), and eigenvalues know no deflation. The way that fits most zeros
  // wins, the earliest on ties.
  ZeroSet ways[3];
  ways[0].found = detail::jenkinsTraub(p, n, ways[0].real.data(), ways[0].imag.data());
  keepFitting(p, n, ways[0]);
  const ZeroSet* best = &ways[0];
  if (best->fitting < n) {
    std::array<double, MAXDEGREE + 1> scaled;
    const int e = detail::scaleVariable(p, n, scaled.data());
    if (e != 0) {
      ways[1].found = detail::jenkinsTraub(scaled.data(), n, ways[1].real.data(), ways[1].imag.data());
      detail::scaleZeros(e, ways[1].found, ways[1].real.data(), ways[1].imag.data());
      keepFitting(p, n, ways[1]);
      if (ways[1].fitting > best->fitting) best = &ways[1];
    }
    if (best->fitting < n) {
      ways[2].found = detail::companionRoots(scaled.data(), n, ways[2].real.data(), ways[2].imag.data());
      detail::scaleZeros(e, ways[2].found, ways[2].real.data(), ways[2].imag.data());
      keepFitting(p, n, ways[2]);
      if (ways[2].fitting > best->fitting) best = &ways[2];
    }
  }
  for (int k = 0; k < best->fitting; ++k) {
    zeroReal[origin + k] = best->real[k];
    zeroImag[origin + k] = best->imag[k];
  }
  degree = origin + best->fitting;
  if (best->fitting == n) return;
  if (best->found < n) {
    ORVANE_LOG(warning) << "Polynom root finding terminated. No convergence after 20 shifts.";
  } else {
    ORVANE_LOG(warning) << "Polynom root finding incomplete. " << n - best->fitting << " of the " << n
                        << " zeros found do not fit the polynomial and are left out.";
  }
}

}  // namespace orvane::control
