#include "control/loop_stability.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <sstream>

#include "control/state_space.hpp"

namespace orvane::control {
namespace {

std::string poleText(std::complex<double> pole, bool sampled) {
  std::ostringstream text;
  text << (sampled ? "z = " : "s = ") << pole.real() << (std::signbit(pole.imag()) ? "-" : "+")
       << std::fabs(pole.imag()) << "j";
  return text.str();
}

PoleVerdict unknown(std::string reason) { return {PolePlacement::unknown, {kNaN, kNaN}, std::move(reason)}; }

const char* const kNotAllFound = "the poles of the closed loop could not all be found";

bool allFinite(const Coefficients& c) {
  return std::all_of(c.begin(), c.end(), [](double v) { return std::isfinite(v); });
}

bool finite(std::complex<double> p) { return std::isfinite(p.real()) && std::isfinite(p.imag()); }

// Removes `count` roots at the origin from `c`, as many trailing zeros.
void removeOriginRoots(Coefficients& c, std::size_t count) {
  if (count < c.size()) c.resize(c.size() - count);
}

// The verdict on `poles`, every pole of the closed loop, each known to within its
// `uncertainty` (none when empty): a pole that could lie on the boundary counts as on it.
PoleVerdict verdictOn(const std::vector<std::complex<double>>& poles, bool sampled,
                      const std::vector<double>& uncertainty = {}) {
  PoleVerdict verdict{PolePlacement::stable, {kNaN, kNaN}, {}};
  if (poles.empty()) return verdict;
  const auto reach = [&](std::size_t k) {
    const double within = uncertainty.empty() ? 0.0 : uncertainty[k];
    return (sampled ? std::abs(poles[k]) : poles[k].real()) + within;
  };
  std::size_t outermost = 0;
  for (std::size_t k = 1; k < poles.size(); ++k) {
    if (reach(k) > reach(outermost)) outermost = k;
  }
  verdict.outermost = poles[outermost];
  // Of a pair of complex poles, which comes first is the root search's business: name the one
  // above the real axis.
  if (verdict.outermost.imag() < 0.0) verdict.outermost = std::conj(verdict.outermost);
  if (reach(outermost) < (sampled ? 1.0 : 0.0)) return verdict;
  verdict.placement = PolePlacement::unstable;
  verdict.reason = "the closed loop has a pole at " + poleText(verdict.outermost, sampled) +
                   (sampled ? ", not inside the unit circle" : ", not in the left half-plane");
  return verdict;
}

// The roots of `c`, all of them or none.
std::optional<std::vector<std::complex<double>>> allRoots(const Coefficients& c) {
  Coefficients stripped = c;
  stripLeadingZeros(stripped);
  std::vector<std::complex<double>> roots = polyRoots(stripped);
  if (stripped.empty() || roots.size() + 1 != stripped.size() || !std::all_of(roots.begin(), roots.end(), finite)) {
    return std::nullopt;
  }
  return roots;
}

// A loop that passes nothing keeps the modes of every factor.
PoleVerdict placeFactorPoles(const std::vector<OpenLoopFactor>& factors, bool sampled) {
  std::vector<std::complex<double>> poles;
  for (const OpenLoopFactor& factor : factors) {
    if (factor.exponent == 0) continue;
    const auto roots = allRoots(factor.den);
    if (!roots) return unknown(kNotAllFound);
    for (unsigned n = 0; n < factor.exponent; ++n) poles.insert(poles.end(), roots->begin(), roots->end());
  }
  return verdictOn(poles, sampled);
}

// Approximations of the `degree` roots of `c` (leading zeros stripped, no root at the origin):
// those the root finder delivers, and for any it leaves out, points on the circle of the roots'
// mean magnitude.
std::vector<std::complex<double>> startingRoots(const Coefficients& c, std::size_t degree) {
  std::vector<std::complex<double>> roots = polyRoots(c);
  std::erase_if(roots, [](std::complex<double> r) { return !finite(r); });
  const std::size_t missing = degree - std::min(degree, roots.size());
  double radius = std::pow(std::fabs(c.back() / c.front()), 1.0 / static_cast<double>(degree));
  if (!std::isfinite(radius) || radius == 0.0) radius = 1.0;
  for (std::size_t k = 0; k < missing; ++k) {
    roots.push_back(std::polar(radius, 0.7 + 2.0 * std::numbers::pi * static_cast<double>(k) / missing));
  }
  return roots;
}

// The largest distance of the values in [first, last) from `target`.
double largestDistance(std::vector<std::pair<double, double>>::const_iterator first,
                       std::vector<std::pair<double, double>>::const_iterator last, double target) {
  double largest = 0.0;
  for (; first != last; ++first) largest = std::max(largest, std::fabs(first->second - target));
  return largest;
}

}  // namespace

PoleVerdict placePoles(const Coefficients& numerator, const Coefficients& denominator, bool sampled) {
  if (!allFinite(denominator)) return unknown("the denominator of the closed loop is not finite");
  Coefficients d = denominator;
  // A common root at the origin is an exact factor of both: trailing zeros. A numerator of
  // zeros alone shares nothing: the loop passes no signal, but its modes stay.
  removeOriginRoots(d, std::min(originRoots(numerator), originRoots(d)));
  stripLeadingZeros(d);
  if (d.empty()) return unknown("the closed loop has no denominator");
  const auto poles = allRoots(d);
  if (!poles) return unknown(kNotAllFound);
  return verdictOn(*poles, sampled);
}

PoleVerdict placeClosedLoopPoles(std::span<const OpenLoopFactor> openLoop, bool sampled) {
  const FactoredClosedLoop loop(openLoop);
  if (!allFinite(loop.numerator()) || !allFinite(loop.denominator())) {
    return unknown("the denominator of the closed loop is not finite");
  }
  if (loop.passesNothing()) return placeFactorPoles(loop.factors(), sampled);
  Coefficients d = loop.denominator();
  removeOriginRoots(d, loop.commonOriginRoots());
  // Roots exactly at the origin are known; the refinement takes the others.
  const std::size_t atOrigin = originRoots(d);
  removeOriginRoots(d, atOrigin);
  stripLeadingZeros(d);
  if (d.empty()) return unknown("the closed loop has no denominator");
  std::vector<std::complex<double>> poles;
  std::vector<double> uncertainty;
  if (const std::size_t degree = d.size() - 1; degree > 0) {
    poles = startingRoots(d, degree);
    const auto characteristic = [&](std::complex<double> x) { return loop.characteristicAt(x, atOrigin); };
    auto refined = refineRoots(poles, characteristic);
    if (!refined || !std::all_of(refined->begin(), refined->end(), [](double r) { return std::isfinite(r); })) {
      return unknown(kNotAllFound);
    }
    uncertainty = std::move(*refined);
  }
  poles.insert(poles.end(), atOrigin, std::complex<double>(0.0, 0.0));
  uncertainty.insert(uncertainty.end(), atOrigin, 0.0);
  return verdictOn(poles, sampled, uncertainty);
}

bool stepResponseGrows(const std::vector<std::pair<double, double>>& step, double finalValue) {
  const auto notFinite = [](const std::pair<double, double>& point) { return !std::isfinite(point.second); };
  if (std::any_of(step.begin(), step.end(), notFinite)) return true;
  if (step.size() < 4) return false;
  const auto quarter = static_cast<std::ptrdiff_t>(step.size() / 4);
  return largestDistance(step.end() - quarter, step.end(), finalValue) >
         largestDistance(step.begin(), step.begin() + quarter, finalValue);
}

std::string closedLoopInstability(const TransferFn& closed, double stepStop, std::size_t stepPoints,
                                  const std::atomic<bool>& interrupt) {
  const PoleVerdict poles = placePoles(closed.num(), closed.den(), !closed.isContinuous());
  if (poles.placement != PolePlacement::stable) return poles.reason;
  if (!closed.isContinuous()) return {};
  const auto step = integrateStateSpace(StateSpace(closed), 0.0, stepStop, stepPoints, 0.0, interrupt);
  if (stepResponseGrows(step, closed.dcGain())) return "the step response of the closed loop grows";
  return {};
}

}  // namespace orvane::control
