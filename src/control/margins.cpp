// Stability margins and bandwidth of a transfer function. The crossover frequencies are the
// roots of polynomials built from the coefficients, so no crossover between two samples of
// a frequency grid can be missed.

#include <cmath>
#include <numbers>

#include "control/transfer_fn.hpp"
#include "foundation/float_constants.hpp"

namespace orvane::control {
namespace {

// A root counts as real, or as lying on the unit circle, within 2^-26.
constexpr double kTolerance = 1.4901161193847656e-8;

using Candidates = std::vector<std::complex<double>>;

// The point of the s- or z-plane at real frequency w.
std::complex<double> pointAt(const TransferFn& system, double w) {
  return system.isContinuous() ? std::complex<double>(0.0, w) : std::polar(1.0, w * system.samplingTime());
}

bool isPositiveRealFrequency(std::complex<double> candidate) {
  return std::fabs(candidate.imag()) < kTolerance && candidate.real() > 0.0;
}

// Gain margins at the phase crossovers: margins of at least 1 first, then those below 1,
// each group in candidate order; crossovers where L is positive real are no margins.
void gainMarginsAt(const Candidates& candidates, const TransferFn& p, std::vector<double>& margins,
                   std::vector<double>& frequencies) {
  std::vector<double> marginsA, frequenciesA, marginsB, frequenciesB;
  for (const auto& c : candidates) {
    if (!isPositiveRealFrequency(c)) continue;
    const double w = c.real();
    const std::complex<double> h = p.evaluateAt(pointAt(p, w));
    if (h.real() >= -1.0 && h.real() < 0.0) {
      marginsA.push_back(1.0 / std::abs(h));
      frequenciesA.push_back(w);
    } else if (h.real() < -1.0) {
      marginsB.push_back(1.0 / std::abs(h));
      frequenciesB.push_back(w);
    }
  }
  if (marginsA.empty() && marginsB.empty()) return;
  margins = std::move(marginsA);
  margins.insert(margins.end(), marginsB.begin(), marginsB.end());
  frequencies = std::move(frequenciesA);
  frequencies.insert(frequencies.end(), frequenciesB.begin(), frequenciesB.end());
}

// Phase margins at the gain crossovers, in degrees in (-180, 180], in candidate order.
void phaseMarginsAt(const Candidates& candidates, const TransferFn& p, std::vector<double>& margins,
                    std::vector<double>& frequencies) {
  for (const auto& c : candidates) {
    if (!isPositiveRealFrequency(c)) continue;
    const double w = c.real();
    const std::complex<double> h = p.evaluateAt(pointAt(p, w));
    double pm = std::atan2(h.imag(), h.real()) / std::numbers::pi * 180.0 + 180.0;
    if (std::fabs(pm) > 180.0) pm -= 360.0;
    margins.push_back(pm);
    frequencies.push_back(w);
  }
}

// num(jw) as a complex polynomial in the real variable w.
ComplexCoefficients onImaginaryAxis(const Coefficients& c) {
  static const std::complex<double> powers[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  const std::size_t k = c.size();
  ComplexCoefficients result(k);
  for (std::size_t i = 0; i < k; ++i) result[i] = c[i] * powers[(k - 1 - i) % 4];
  return result;
}

ComplexCoefficients conjugated(ComplexCoefficients c) {
  for (auto& v : c) v = std::conj(v);
  return c;
}

// The roots of a crossover polynomial; `complete` turns false when the search did not deliver
// all of them. A polynomial that vanishes identically has no roots to find.
Candidates crossoverRoots(const Coefficients& polynomial, bool& complete) {
  Coefficients stripped = polynomial;
  stripLeadingZeros(stripped);
  Candidates roots = polyRoots(stripped);
  if (!stripped.empty() && roots.size() + 1 != stripped.size()) complete = false;
  return roots;
}

// The frequencies w = log(z)/(j T) of the roots on the unit circle, in root order.
Candidates unitCircleFrequencies(const Coefficients& polynomial, double samplingTime, bool& complete) {
  Candidates frequencies;
  for (const auto& z : crossoverRoots(polynomial, complete)) {
    if (std::fabs(std::abs(z) - 1.0) < kTolerance) {
      frequencies.push_back(std::log(z) / std::complex<double>(0.0, samplingTime));
    }
  }
  return frequencies;
}

}  // namespace

MarginSet TransferFn::allMargins(const TransferFn& loop) {
  loop.requireCoefficients("allMargins");
  const TransferFn p = withPadeDelay(loop, autoPadeOrder(loop.delay()));
  MarginSet set;
  if (loop.isContinuous()) {
    const ComplexCoefficients nc = onImaginaryAxis(p.num());
    const ComplexCoefficients dc = onImaginaryAxis(p.den());
    const Coefficients phaseCrossing = imagParts(polyMult(nc, conjugated(dc)));
    gainMarginsAt(crossoverRoots(phaseCrossing, set.complete), p, set.gainMargins, set.gmFrequencies);
    ComplexCoefficients numSquared = polyMult(nc, conjugated(nc));
    ComplexCoefficients denSquared = polyMult(dc, conjugated(dc));
    const Coefficients gainCrossing = realParts(polyLinComb(1.0, numSquared, -1.0, denSquared));
    phaseMarginsAt(crossoverRoots(gainCrossing, set.complete), p, set.phaseMargins, set.pmFrequencies);
  } else {
    const TransferFn q = invertVariable(p);
    Coefficients a = polyMult(p.num(), q.den());
    Coefficients b = polyMult(q.num(), p.den());
    const Candidates phaseCrossings =
        unitCircleFrequencies(polyLinComb(1.0, a, -1.0, b), loop.samplingTime(), set.complete);
    if (!phaseCrossings.empty()) gainMarginsAt(phaseCrossings, p, set.gainMargins, set.gmFrequencies);
    Coefficients c = polyMult(p.num(), q.num());
    Coefficients d = polyMult(p.den(), q.den());
    const Candidates gainCrossings =
        unitCircleFrequencies(polyLinComb(1.0, c, -1.0, d), loop.samplingTime(), set.complete);
    if (!gainCrossings.empty()) phaseMarginsAt(gainCrossings, p, set.phaseMargins, set.pmFrequencies);
  }
  for (const double pm : set.phaseMargins) {
    if (pm < 0.0) set.stable = false;
  }
  // Margins that were never found cannot vouch for the loop.
  if (!set.complete) set.stable = false;
  return set;
}

MarginSet TransferFn::margin(const TransferFn& loop) { return mostCritical(allMargins(loop)); }

MarginSet TransferFn::mostCritical(const MarginSet& all) {
  MarginSet set;
  set.stable = all.stable;
  set.complete = all.complete;
  double gm = kInfinity;
  double gmFrequency = kNaN;
  double bestDistance = kInfinity;
  for (std::size_t i = 0; i < all.gainMargins.size(); ++i) {
    const double g = all.gainMargins[i];
    if (!(g > 0.0)) continue;
    const double distance = std::fabs(std::log(g) / std::log(2.0));
    if (distance < bestDistance) {
      bestDistance = distance;
      gm = g;
      gmFrequency = all.gmFrequencies[i];
    }
  }
  set.gainMargins = {gm};
  set.gmFrequencies = {gmFrequency};
  double pm = kInfinity;
  double pmFrequency = kNaN;
  for (std::size_t i = 0; i < all.phaseMargins.size(); ++i) {
    if (i == 0 || std::fabs(all.phaseMargins[i]) < std::fabs(pm)) {
      pm = all.phaseMargins[i];
      pmFrequency = all.pmFrequencies[i];
    }
  }
  set.phaseMargins = {pm};
  set.pmFrequencies = {pmFrequency};
  return set;
}

double TransferFn::bandwidth(const TransferFn& loop, bool inHz) {
  const double g = loop.dcGain();
  if (g == kInfinity) return kNaN;
  if (std::fabs(g) < kNearZero) return kInfinity;
  const double level = 0.7079457843841379 * std::fabs(g);  // 10^-0.15: -3 dB in amplitude
  Coefficients num = loop.num();
  for (double& c : num) c /= level;
  const MarginSet all = allMargins(TransferFn(std::move(num), loop.den(), loop.properties()));
  // The lowest crossover may be among those the search missed.
  if (!all.complete) return kNaN;
  if (all.pmFrequencies.empty()) return kInfinity;
  double lowest = all.pmFrequencies.front();
  for (const double w : all.pmFrequencies) lowest = std::min(lowest, w);
  return inHz ? lowest / (2.0 * std::numbers::pi) : lowest;
}

}  // namespace orvane::control
