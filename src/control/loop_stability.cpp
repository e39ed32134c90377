#include "control/loop_stability.hpp"

#include <algorithm>
#include <cmath>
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

// The largest distance of the values in [first, last) from `target`.
double largestDistance(std::vector<std::pair<double, double>>::const_iterator first,
                       std::vector<std::pair<double, double>>::const_iterator last, double target) {
  double largest = 0.0;
  for (; first != last; ++first) largest = std::max(largest, std::fabs(first->second - target));
  return largest;
}

}  // namespace

PoleVerdict placePoles(const Coefficients& numerator, const Coefficients& denominator, bool sampled) {
  if (!std::all_of(denominator.begin(), denominator.end(), [](double c) { return std::isfinite(c); })) {
    return unknown("the denominator of the closed loop is not finite");
  }
  Coefficients d = denominator;
  // A common root at the origin is an exact factor of both: trailing zeros. A numerator of
  // zeros alone shares nothing: the loop passes no signal, but its modes stay.
  const auto trailingZeros = [](const Coefficients& c) {
    const auto last = std::find_if(c.rbegin(), c.rend(), [](double v) { return v != 0.0; });
    return last == c.rend() ? std::size_t{0} : static_cast<std::size_t>(last - c.rbegin());
  };
  const std::size_t common = std::min(trailingZeros(numerator), trailingZeros(d));
  if (common < d.size()) d.resize(d.size() - common);
  stripLeadingZeros(d);
  if (d.empty()) return unknown("the closed loop has no denominator");
  const auto degree = static_cast<std::ptrdiff_t>(d.size()) - 1;
  const std::vector<std::complex<double>> poles = polyRoots(d);
  const auto notFinite = [](std::complex<double> p) { return !std::isfinite(p.real()) || !std::isfinite(p.imag()); };
  if (static_cast<std::ptrdiff_t>(poles.size()) != degree || std::any_of(poles.begin(), poles.end(), notFinite)) {
    return unknown("the poles of the closed loop could not all be found");
  }
  PoleVerdict verdict{PolePlacement::stable, {kNaN, kNaN}, {}};
  if (poles.empty()) return verdict;
  const auto reach = [sampled](std::complex<double> p) { return sampled ? std::abs(p) : p.real(); };
  verdict.outermost =
      *std::max_element(poles.begin(), poles.end(), [&](auto a, auto b) { return reach(a) < reach(b); });
  if (reach(verdict.outermost) < (sampled ? 1.0 : 0.0)) return verdict;
  verdict.placement = PolePlacement::unstable;
  verdict.reason = "the closed loop has a pole at " + poleText(verdict.outermost, sampled) +
                   (sampled ? ", not inside the unit circle" : ", not in the left half-plane");
  return verdict;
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
