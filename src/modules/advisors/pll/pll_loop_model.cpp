#include "modules/advisors/pll/pll_loop_model.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>

#include "control/polynomial.hpp"
#include "modules/framework/demodulator_filter.hpp"

namespace orvane::pll {
namespace {

using Complex = std::complex<double>;

// z^n for a whole n by repeated squaring.
Complex integerPower(Complex z, std::ptrdiff_t n) {
  const bool invert = n < 0;
  std::size_t e = static_cast<std::size_t>(invert ? -n : n);
  Complex result(1.0, 0.0);
  while (e != 0) {
    if ((e & 1U) != 0) result *= z;
    z *= z;
    e >>= 1U;
  }
  return invert ? Complex(1.0, 0.0) / result : result;
}

// First and last exactly non-zero index of `c`; first > last when every entry is 0.
struct Span {
  std::ptrdiff_t first = 0;
  std::ptrdiff_t last = -1;
  bool empty() const { return first > last; }
};

Span nonZeroSpan(const std::vector<double>& c) {
  Span s;
  s.first = 0;
  s.last = static_cast<std::ptrdiff_t>(c.size()) - 1;
  while (s.first <= s.last && c[static_cast<std::size_t>(s.first)] == 0.0) ++s.first;
  while (s.last >= s.first && c[static_cast<std::size_t>(s.last)] == 0.0) --s.last;
  return s;
}

// The trimmed coefficients evaluated by Horner's rule, the first one as the highest power.
Complex horner(const std::vector<double>& c, Span s, Complex z) {
  Complex acc(c[static_cast<std::size_t>(s.first)], 0.0);
  for (std::ptrdiff_t k = s.first + 1; k <= s.last; ++k) acc = acc * z + c[static_cast<std::size_t>(k)];
  return acc;
}

Complex unitPoint(double f, double samplingTime) {
  const double w = 2.0 * std::numbers::pi * f * samplingTime;
  return {std::cos(w), std::sin(w)};
}

// Removes the positions at which both lists (of equal length) are exactly 0: trailing ones,
// then leading ones.
void removeCommonZeros(LoopBlock& block) {
  auto& n = block.numerator;
  auto& d = block.denominator;
  while (!n.empty() && n.back() == 0.0 && d.back() == 0.0) {
    n.pop_back();
    d.pop_back();
  }
  std::size_t lead = 0;
  while (lead < n.size() && n[lead] == 0.0 && d[lead] == 0.0) ++lead;
  n.erase(n.begin(), n.begin() + static_cast<std::ptrdiff_t>(lead));
  d.erase(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(lead));
}

// The four passes of the magnitude scans: `magnitude(f)` below `level` ends a pass.
template <class Magnitude>
MagnitudeDrop magnitudeDrop(Magnitude&& magnitude, double level) {
  constexpr double kLowest = 1e-4;
  double lo = kLowest;
  double hi = 1e6;
  double step = 10.0;
  MagnitudeDrop result;
  for (bool firstPass = true;; firstPass = false) {
    double found = hi;
    for (double f = lo; f <= hi; f += step) {
      const double m = magnitude(f);
      result.finite = result.finite && std::isfinite(m);
      if (m < level) {
        found = f;
        // Only the first pass spans the whole range; the later ones refine what it found.
        result.found = result.found || firstPass;
        break;
      }
    }
    if (std::abs(found - lo) < kLowest) {
      result.frequency = lo;
      return result;
    }
    // The step shrinks by multiplication with 0.1, not division by 10: the products run
    // slightly above the decimal values, so the fifth step stays above 1e-4 and one more pass
    // refines the result (a loop that never drops ends at 1 000 001.11111 Hz).
    const double newStep = step * 0.1;
    lo = std::max(found - step, kLowest);
    hi = found + newStep;
    step = newStep;
    if (!(newStep > kLowest)) {
      result.frequency = hi;
      return result;
    }
  }
}

}  // namespace

Complex LoopBlock::valueAt(Complex z) const {
  const Span n = nonZeroSpan(numerator);
  if (n.empty()) return {0.0, 0.0};
  const Span d = nonZeroSpan(denominator);
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (d.empty()) return {kNaN, kNaN};
  const Complex den = horner(denominator, d, z);
  if (den == Complex(0.0, 0.0)) return {kNaN, kNaN};
  return integerPower(z, d.last - n.last) * (horner(numerator, n, z) / den);
}

Complex LoopBlock::valueAtFrequency(double f) const { return valueAt(unitPoint(f, samplingTime)); }

std::vector<Complex> LoopBlock::response(const std::vector<double>& frequencies) const {
  std::vector<Complex> out;
  out.reserve(frequencies.size());
  for (const double f : frequencies) out.push_back(valueAtFrequency(f));
  return out;
}

double loopRateOf(std::uint32_t rateIndex) { return kBaseLoopRate / std::ldexp(1.0, static_cast<int>(rateIndex)); }

std::uint32_t loopDelaySamples(std::uint32_t rateIndex) {
  const std::uint32_t divisor = 1U << rateIndex;
  return (25U + divisor - 1U) / divisor + 2U;
}

PllLoopModel::PllLoopModel(double kp, double ki, double kd, std::int64_t order_, double demodBandwidth,
                           std::uint32_t rateIndex_)
    : rateIndex(rateIndex_), order(order_) {
  const double scale = std::ldexp(1.0, static_cast<int>(rateIndex));
  loopRate = loopRateOf(rateIndex);
  const double ts = 1.0 / loopRate;

  const std::uint32_t v = loopDelaySamples(rateIndex);
  loopDelay.numerator.assign(v + 1, 0.0);
  loopDelay.numerator.back() = 1.0;
  loopDelay.denominator.assign(v + 1, 0.0);
  loopDelay.denominator.front() = 1.0;

  // Throws for an illegal order before anything else is built.
  const double tau = DemodulatorFilter(order).timeConstantToBandwidth3dB(demodBandwidth);
  const double alpha = std::exp(-1.0 / (tau * loopRate));
  const double a = 1.0 - alpha;
  demodulatorSection.numerator = {a, 0.0};
  demodulatorSection.denominator = {1.0, -(1.0 - a)};

  demodulatorFilter.numerator = {1.0};
  demodulatorFilter.denominator = {1.0};
  for (std::int64_t k = 0; k < order; ++k) {
    demodulatorFilter.numerator = control::polyMult(demodulatorFilter.numerator, demodulatorSection.numerator);
    demodulatorFilter.denominator = control::polyMult(demodulatorFilter.denominator, demodulatorSection.denominator);
  }

  // The integral gain is given per 14.0625 MHz sample and grows with the decimation; the
  // derivative gain shrinks with it.
  const double kiScaled = ki * scale;
  const double kdScaled = kd / scale;
  if (ki == 0.0 && kd == 0.0) {
    controller.numerator = {kp};
    controller.denominator = {1.0};
  } else if (ki == 0.0) {
    controller.numerator = {kp + kdScaled, -kdScaled};
    controller.denominator = {1.0, 0.0};
  } else if (kd == 0.0) {
    controller.numerator = {kp + kiScaled, -kp};
    controller.denominator = {1.0, -1.0};
  } else {
    controller.numerator = {kp + kiScaled + kdScaled, -kp - 2.0 * kdScaled, kdScaled};
    controller.denominator = {1.0, -1.0, 0.0};
  }

  integrator.numerator = {2.0 / loopRate, 0.0};
  integrator.denominator = {1.0, -1.0};

  openLoopBlock.numerator = control::polyMult(control::polyMult(integrator.numerator, loopDelay.numerator),
                                              control::polyMult(demodulatorFilter.numerator, controller.numerator));
  openLoopBlock.denominator =
      control::polyMult(control::polyMult(integrator.denominator, loopDelay.denominator),
                        control::polyMult(demodulatorFilter.denominator, controller.denominator));
  removeCommonZeros(openLoopBlock);

  closedLoopBlock = openLoopBlock;
  for (std::size_t k = 0; k < closedLoopBlock.denominator.size(); ++k)
    closedLoopBlock.denominator[k] += closedLoopBlock.numerator[k];
  removeCommonZeros(closedLoopBlock);

  for (LoopBlock* block : {&loopDelay, &demodulatorSection, &demodulatorFilter, &controller, &integrator,
                           &openLoopBlock, &closedLoopBlock})
    block->samplingTime = ts;
}

LoopFactors PllLoopModel::plantFactors() const {
  return {{integrator, 1}, {loopDelay, 1}, {demodulatorSection, static_cast<std::uint64_t>(order)}};
}

LoopFactors PllLoopModel::openLoopFactors() const {
  LoopFactors factors = plantFactors();
  factors.push_back({controller, 1});
  return factors;
}

std::vector<control::OpenLoopFactor> polynomialFactors(const LoopFactors& factors) {
  std::vector<control::OpenLoopFactor> polynomials;
  polynomials.reserve(factors.size());
  for (const LoopFactor& factor : factors) {
    polynomials.push_back({factor.block.numerator, factor.block.denominator, static_cast<unsigned>(factor.exponent)});
  }
  return polynomials;
}

MagnitudePhase factorResponseAt(const LoopFactors& factors, double f) {
  MagnitudePhase r;
  for (const LoopFactor& factor : factors) {
    const Complex h = factor.block.valueAtFrequency(f);
    const double n = static_cast<double>(factor.exponent);
    r.magnitude *= factor.exponent == 1 ? std::abs(h) : std::pow(std::abs(h), n);
    r.phase += n * std::atan2(h.imag(), h.real());
  }
  return r;
}

void factorResponse(const LoopFactors& factors, const std::vector<double>& frequencies,
                    std::vector<double>& magnitudes, std::vector<double>& phases) {
  magnitudes.clear();
  phases.clear();
  magnitudes.reserve(frequencies.size());
  phases.reserve(frequencies.size());
  for (const double f : frequencies) {
    const MagnitudePhase r = factorResponseAt(factors, f);
    magnitudes.push_back(r.magnitude);
    phases.push_back(r.phase);
  }
}

namespace {
Complex closedLoopAt(const LoopFactors& openLoop, double f) {
  const MagnitudePhase r = factorResponseAt(openLoop, f);
  const Complex l = std::polar(r.magnitude, r.phase);
  return l / (l + 1.0);
}
}  // namespace

std::vector<Complex> closedLoopResponse(const LoopFactors& openLoop, const std::vector<double>& frequencies) {
  std::vector<Complex> out;
  out.reserve(frequencies.size());
  for (const double f : frequencies) out.push_back(closedLoopAt(openLoop, f));
  return out;
}

MagnitudeDrop closedLoopMagnitudeScan(const LoopFactors& openLoop, double level) {
  return magnitudeDrop([&](double f) { return std::abs(closedLoopAt(openLoop, f)); }, level);
}

double closedLoopMagnitudeDrop(const LoopFactors& openLoop, double level) {
  return closedLoopMagnitudeScan(openLoop, level).frequency;
}

double blockMagnitudeDrop(const LoopBlock& block, double level) {
  return magnitudeDrop([&](double f) { return std::abs(block.valueAtFrequency(f)); }, level).frequency;
}

PhaseMarginResult phaseMarginOf(const LoopFactors& openLoop) {
  const MagnitudeDrop crossover = closedLoopMagnitudeScan(openLoop, 1.0);
  const double f1 = crossover.frequency;
  double phi = factorResponseAt(openLoop, f1).phase;
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  phi -= kTwoPi * std::floor(phi / kTwoPi);
  PhaseMarginResult result;
  result.found = crossover.found;
  result.finite = crossover.finite && std::isfinite(phi);
  result.margins.push_back((phi - std::numbers::pi) * 180.0 / std::numbers::pi);
  result.frequencies.push_back(f1);
  return result;
}

std::vector<double> makeLinearGrid(double a, double b, std::size_t n) {
  std::vector<double> out(n);
  const double step = n > 1 ? (b - a) / static_cast<double>(n - 1) : 0.0;
  for (std::size_t k = 0; k < n; ++k) out[k] = a + static_cast<double>(k) * step;
  return out;
}

std::vector<double> makeLogGrid(double a, double b, std::size_t n) {
  std::vector<double> out = makeLinearGrid(a, b, n);
  for (double& v : out) v = std::pow(10.0, v);
  return out;
}

std::vector<double> toDecibels(const std::vector<Complex>& values) {
  std::vector<double> out;
  out.reserve(values.size());
  for (const Complex& c : values) out.push_back(20.0 * std::log10(std::abs(c)));
  return out;
}

std::vector<double> toDegrees(const std::vector<Complex>& values) {
  std::vector<double> out;
  out.reserve(values.size());
  for (const Complex& c : values) {
    const double degrees = std::atan2(c.imag(), c.real()) * 180.0 / std::numbers::pi;
    out.push_back(degrees == -180.0 ? 180.0 : degrees);
  }
  return out;
}

}  // namespace orvane::pll
