#include "modules/advisors/precomp/precomp_filter_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "foundation/exceptions.hpp"

namespace orvane::precomp {
namespace {

constexpr double kTwoM = 2.0 * kBlockLength;  // 16: an exponential state updates every second block

// Rounds to the nearest whole number, halves away from zero.
double roundHalfAway(double v) { return std::round(v); }

// Samples between two reads of the interrupt flag inside a filter: a few milliseconds of the
// longest filters.
constexpr std::size_t kInterruptStride = 65536;

void throwIfInterrupted(const std::atomic<bool>& interrupt) {
  if (interrupt.load(std::memory_order_relaxed)) ORVANE_THROW(VQInterruptException());
}

}  // namespace

double quantizeCoefficient(double x) {
  if (std::isnan(x)) return 0.0;
  double c = 0.0;
  if (std::abs(x) != 0.0) c = std::clamp(std::trunc(std::floor(-std::log2(std::abs(x))) * 0.25), 0.0, 3.0);
  const double d = std::ldexp(1.0, 17 + 4 * static_cast<int>(c));
  const double v = std::clamp(roundHalfAway(d * x), -131072.0, 131071.0);
  return v / d;
}

std::pair<double, double> exponentialCoefficients(double timeConstant, double amplitude, double fs) {
  double a = std::isnan(amplitude) ? 0.0 : amplitude;
  a = std::max(a, -0.999999);
  const double tau = std::fmax(timeConstant, 1e-32);
  double alpha = 1.0 - std::exp(-1.0 / (fs * tau * (1.0 + a)));
  alpha = std::fmin(alpha, 0.999999);
  double quantizerInput = std::max(-kTwoM * alpha, -1.0);
  if (kTwoM * alpha > 1.0) {
    alpha = 1.0 / kTwoM;
    quantizerInput = -1.0;
  }
  const double k = a > 0.0 ? a / (1.0 + a - alpha) : a / ((1.0 - alpha) * (1.0 + a));
  double alphaQ = quantizeCoefficient(quantizerInput) / -kTwoM;
  // A time constant too long for the format runs at the shortest one, never at 0.
  if (alphaQ == 0.0) alphaQ = quantizeCoefficient(-1.0) / -kTwoM;
  return {alphaQ, quantizeCoefficient(k)};
}

std::pair<double, double> realisableExponential(double timeConstant, double amplitude, double fs) {
  const auto [alphaQ, kQ] = exponentialCoefficients(timeConstant, amplitude, fs);
  const double amplitudeR =
      kQ >= 0.0 ? (1.0 - alphaQ) * kQ / (1.0 - kQ) : (1.0 - alphaQ) * kQ / (alphaQ * kQ + 1.0 - kQ);
  const double tauR = -1.0 / (fs * std::log(1.0 - alphaQ) * (1.0 + amplitudeR));
  return {tauR, amplitudeR};
}

double realisableHighpassTimeConstant(double timeConstant, double fs) {
  const double t = std::fmin(2.6844e8 / fs, std::fmax(2.083e-10, timeConstant));
  const double q = quantizeCoefficient(1.0 / (2.0 * fs * t));
  return (1.0 / q) / (2.0 * fs);
}

std::size_t bounceSamples(double delay, double fs) {
  const double d = roundHalfAway(fs * delay);
  if (!(d > 0.0)) return 0;
  return static_cast<std::size_t>(std::fmin(d, 4294967295.0));
}

double realisableBounceDelay(double delay, double fs) {
  return static_cast<double>(std::min(kMaxBounceSamples, bounceSamples(delay, fs))) / fs;
}

std::vector<double> realisableFirCoefficients(std::vector<double> coefficients) {
  coefficients.resize(kFirCoefficients, 0.0);
  for (double& c : coefficients) {
    if (std::isnan(c)) c = 0.0;
    else if (c > 4.0) c = 4.0;
    else if (c < -4.0) c = -4.0;
    else c = roundHalfAway(32768.0 * c) / 32768.0;
  }
  return coefficients;
}

std::vector<double> firTaps(const std::vector<double>& coefficients) {
  std::vector<double> taps;
  taps.reserve(kFirTaps);
  for (std::size_t k = 0; k < coefficients.size(); ++k) {
    taps.push_back(coefficients[k]);
    if (k >= kBlockLength) taps.push_back(coefficients[k]);
  }
  return taps;
}

void applyExponential(std::span<double> x, double timeConstant, double amplitude, double fs) {
  const double alpha = 1.0 - std::exp(-1.0 / (fs * timeConstant * (1.0 + amplitude)));
  const double k =
      amplitude >= 0.0 ? amplitude / (1.0 + amplitude - alpha) : amplitude / ((1.0 - alpha) * (1.0 + amplitude));
  // Each state is updated every second block from the mean of the 16 samples before the
  // current block: hence its coefficient of 16 alpha.
  const double h = quantizeCoefficient(static_cast<double>(kBlockLength * kInterleave) * alpha);
  const double g = quantizeCoefficient(k);
  double state[kInterleave] = {0.0, 0.0};
  double previousMean = 0.0;  // q[b - 1]
  double earlierMean = 0.0;   // q[b - 2]
  const std::size_t n = x.size();
  for (std::size_t start = 0, b = 0; start < n; start += kBlockLength, ++b) {
    const std::size_t end = std::min(start + kBlockLength, n);
    double sum = 0.0;
    for (std::size_t i = start; i < end; ++i) sum += x[i];
    const double mean = sum / static_cast<double>(end - start);
    double& s = state[b % kInterleave];
    s += h * ((previousMean + earlierMean) / static_cast<double>(kInterleave) - s);
    for (std::size_t i = start; i < end; ++i) x[i] += g * (s - x[i]);
    earlierMean = previousMean;
    previousMean = mean;
  }
}

void applyHighpass(std::span<double> x, double timeConstant, double fs) {
  const double scale = 1.0 / (2.0 * fs * timeConstant);
  double sum = 0.0;  // every input sample up to the end of the current block
  const std::size_t n = x.size();
  for (std::size_t start = 0; start < n; start += kBlockLength) {
    const std::size_t end = std::min(start + kBlockLength, n);
    for (std::size_t i = start; i < end; ++i) sum += x[i];
    for (std::size_t i = start; i < end; ++i) x[i] += (2.0 * sum - x[i]) * scale;
  }
}

void applyBounce(std::span<double> x, std::size_t delaySamples, double amplitude) {
  if (delaySamples >= x.size()) return;
  // Backwards, so that x[n - D] is still the input when x[n] is written.
  for (std::size_t n = x.size(); n-- > delaySamples;) x[n] += amplitude * x[n - delaySamples];
}

void applyFilter(FilterCoefficients filter, std::span<double> x, const std::atomic<bool>& interrupt) {
  throwIfInterrupted(interrupt);
  auto& b = filter.numerator;
  auto& a = filter.denominator;
  if (!a.empty() && a[0] != 1.0 && a[0] != 0.0) {
    const double a0 = a[0];
    for (double& v : a) v /= a0;
    for (double& v : b) v /= a0;
  }
  const std::size_t n = x.size();
  // The numerator backwards in place: x[n - j] for j >= 1 is still the input.
  if (b.empty()) {
    std::fill(x.begin(), x.end(), 0.0);
  } else if (!(b.size() == 1 && b[0] == 1.0)) {
    const std::size_t nb = b.size();
    for (std::size_t i = n; i-- > 0;) {
      if (i % kInterruptStride == 0) throwIfInterrupted(interrupt);
      const std::size_t terms = std::min(i + 1, nb);
      double acc = 0.0;
      const double* in = &x[i];
      for (std::size_t j = 0; j < terms; ++j) acc += b[j] * in[-static_cast<std::ptrdiff_t>(j)];
      x[i] = acc;
    }
  }
  // The denominator forwards: x[n - j] for j >= 1 is already the output.
  const std::size_t na = a.size();
  if (na <= 1) return;
  for (std::size_t i = 1; i < n; ++i) {
    if (i % kInterruptStride == 0) throwIfInterrupted(interrupt);
    const std::size_t terms = std::min(i + 1, na);
    double acc = 0.0;
    const double* out = &x[i];
    for (std::size_t j = 1; j < terms; ++j) acc += a[j] * out[-static_cast<std::ptrdiff_t>(j)];
    x[i] -= acc;
  }
}

std::vector<FilterCoefficients> exponentialInverses(const FilterSettings& settings) {
  std::vector<FilterCoefficients> out;
  for (const ExponentialStage& stage : settings.exponentials) {
    if (!stage.enabled) continue;
    const auto [alphaQ, kQ] = exponentialCoefficients(stage.timeConstant, stage.amplitude, settings.samplingFrequency);
    // The exact inverse of (1 - k) + k alpha / (1 - (1 - alpha) z^-1), the stage without its
    // block processing.
    out.push_back({{1.0, -(1.0 - alphaQ)}, {kQ * alphaQ + 1.0 - kQ, -(1.0 - kQ) * (1.0 - alphaQ)}});
  }
  return out;
}

FilterCoefficients highpassInverse(double timeConstant, double fs) {
  const double x = 2.0 * fs * timeConstant;
  return {{1.0, -1.0}, {(x + 1.0) / x, -(x - 1.0) / x}};
}

FilterCoefficients bounceInverse(std::size_t delaySamples, double amplitude) {
  FilterCoefficients f{{1.0}, std::vector<double>(delaySamples + 1, 0.0)};
  f.denominator[0] = 1.0;
  f.denominator[delaySamples] += amplitude;
  return f;
}

FilterCoefficients firInverse(const std::vector<double>& coefficients) { return {{1.0}, firTaps(coefficients)}; }

void forwardChain(const FilterSettings& s, std::span<double> x, const std::atomic<bool>& interrupt) {
  const double fs = s.samplingFrequency;
  throwIfInterrupted(interrupt);
  if (s.highpass.enabled) applyHighpass(x, s.highpass.timeConstant, fs);
  throwIfInterrupted(interrupt);
  if (s.bounce.enabled) applyBounce(x, bounceSamples(s.bounce.delay, fs), s.bounce.amplitude);
  for (const ExponentialStage& stage : s.exponentials) {
    throwIfInterrupted(interrupt);
    if (stage.enabled) applyExponential(x, stage.timeConstant, stage.amplitude, fs);
  }
  if (s.fir.enabled) applyFilter({firTaps(s.fir.coefficients), {1.0}}, x, interrupt);
}

void inverseChain(const FilterSettings& s, std::span<double> x, const std::atomic<bool>& interrupt) {
  const double fs = s.samplingFrequency;
  throwIfInterrupted(interrupt);
  for (FilterCoefficients& f : exponentialInverses(s)) applyFilter(std::move(f), x, interrupt);
  if (s.highpass.enabled) applyFilter(highpassInverse(s.highpass.timeConstant, fs), x, interrupt);
  if (s.bounce.enabled) {
    const std::size_t d = bounceSamples(s.bounce.delay, fs);
    // A delay at or past the end of the signal reaches no sample: the inverse is the identity
    // there, and its denominator need not be built.
    if (d == 0 || d < x.size()) applyFilter(bounceInverse(d, s.bounce.amplitude), x, interrupt);
  }
  if (s.fir.enabled) applyFilter(firInverse(s.fir.coefficients), x, interrupt);
}

int latencySamples(const FilterSettings& s) {
  int samples = 0;
  for (const ExponentialStage& stage : s.exponentials) samples += stage.enabled ? kLatencyExponential : 0;
  if (s.highpass.enabled) samples += kLatencyHighpass;
  if (s.bounce.enabled) samples += kLatencyBounce;
  if (s.fir.enabled) samples += kLatencyFir;
  return samples == 0 ? 0 : samples + kLatencyBase;
}

}  // namespace orvane::precomp
