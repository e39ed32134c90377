#include "control/root_refinement.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "foundation/float_constants.hpp"

namespace orvane::control {
namespace {

constexpr double kRoundoff = std::numeric_limits<double>::epsilon();
// Simultaneous iterations converge within a few dozen steps from approximations of the roots
// themselves; far more than that means a root that cannot be resolved.
constexpr int kIterationLimit = 100;

bool finiteStep(std::complex<double> z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

// Approximations of a real polynomial's roots that lie on the real axis stay there under the
// iteration, so complex roots would never be reached from them; equal ones have no direction
// between them. Every approximation therefore starts a little apart, each in another direction.
void spreadApproximations(std::vector<std::complex<double>>& roots) {
  for (std::size_t k = 0; k < roots.size(); ++k) {
    roots[k] += std::polar(std::max(std::abs(roots[k]), 1.0) * 1e-7, 1.0 + static_cast<double>(k));
  }
}

}  // namespace

std::optional<std::vector<double>> refineRoots(std::vector<std::complex<double>>& roots,
                                               const std::function<PolynomialValue(std::complex<double>)>& evaluate) {
  spreadApproximations(roots);
  // A value within its own rounding, or within what the point's own rounding moves it by,
  // cannot be brought closer to zero.
  const auto resolution = [](const PolynomialValue& p, std::complex<double> z) {
    return p.error + std::abs(p.slope) * std::abs(z) * kRoundoff;
  };
  for (int iteration = 0; iteration < kIterationLimit; ++iteration) {
    bool converged = true;
    for (std::size_t k = 0; k < roots.size(); ++k) {
      const std::complex<double> z = roots[k];
      const PolynomialValue p = evaluate(z);
      if (std::abs(p.value) <= resolution(p, z)) continue;
      const std::complex<double> newton = p.value / p.slope;
      std::complex<double> repulsion = 0.0;
      for (std::size_t j = 0; j < roots.size(); ++j) {
        if (j != k) repulsion += 1.0 / (z - roots[j]);
      }
      const std::complex<double> step = newton / (1.0 - newton * repulsion);
      if (!finiteStep(step)) return std::nullopt;
      roots[k] = z - step;
      if (std::abs(step) > 4.0 * kRoundoff * std::abs(roots[k])) converged = false;
    }
    if (!converged) continue;
    std::vector<double> uncertainty;
    uncertainty.reserve(roots.size());
    for (const std::complex<double> z : roots) {
      const PolynomialValue p = evaluate(z);
      const double slope = std::abs(p.slope);
      uncertainty.push_back(slope == 0.0 ? kInfinity : resolution(p, z) / slope + 4.0 * kRoundoff * std::abs(z));
    }
    return uncertainty;
  }
  return std::nullopt;
}

}  // namespace orvane::control
