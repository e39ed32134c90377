// The waveform functions that build a one-channel signal from numbers.

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "foundation/operation_callbacks.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/front/resources.hpp"
#include "sequencer/waves/generator_arguments.hpp"
#include "sequencer/waves/waveform_generator.hpp"

namespace orvane::sequencer {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kFourPi = 12.566370614359172;

using Arguments = WaveformGenerator::Arguments;

using detail::expectCount;

void expectCounts(const Arguments& a, std::size_t low, std::size_t high, const char* function) {
  if (a.size() < low || a.size() > high) {
    throw WaveformGeneratorException(formatCompilerMessage(88, function, low, a.size()));
  }
}

std::string argumentName(std::size_t position, const char* role) {
  return std::to_string(position) + " (" + role + ")";
}

Signal filled(std::uint32_t n, double value) { return Signal(std::vector<double>(n, value), 1); }

// Whether a pulse position lies beyond the length: the position truncated toward zero, compared
// as an unsigned 32-bit number (so negative positions are beyond too).
bool positionBeyond(double position, std::uint32_t n) {
  if (!std::isfinite(position) || std::fabs(position) >= 4294967296.0) return true;
  const auto truncated = static_cast<std::uint32_t>(static_cast<std::int64_t>(position));
  return truncated > n;
}

// A uniform number in [0, 1) from two 32-bit draws.
double uniform(std::mt19937& engine) {
  const double low = engine();
  const double high = engine();
  return (low + high * 4294967296.0) / 18446744073709551616.0;
}

double uniform(std::mt19937_64& engine) { return static_cast<double>(engine()) * 0x1p-64; }

// Normal numbers by the polar method, in pairs: the second of a pair is kept for the next draw.
class PolarNormal {
 public:
  template <class Engine>
  double operator()(Engine& engine) {
    if (saved_) {
      saved_ = false;
      return second_;
    }
    double x = 0.0;
    double y = 0.0;
    double s = 0.0;
    for (;;) {
      x = 2.0 * uniform(engine) - 1.0;
      y = 2.0 * uniform(engine) - 1.0;
      s = y * y + x * x;
      if (s < 1.0 && x != 0.0 && y != 0.0) break;
    }
    double f = 0.0;
    if (s > 1e-4) {
      f = std::sqrt(-2.0 * std::log(s) / s);
    } else {
      // Scaled so that the squares do not lose precision near the origin.
      const int k = std::ilogb(std::fabs(x) > std::fabs(y) ? x : y);
      x = std::ldexp(x, -k);
      y = std::ldexp(y, -k);
      const double t = y * y + x * x;
      const double logS = std::log(t) + k * 1.3862943611198906;
      f = std::sqrt(-2.0 * logS / t);
    }
    second_ = f * y;
    saved_ = true;
    return f * x;
  }

 private:
  bool saved_ = false;
  double second_ = 0.0;
};

// Polls the cancel callback before sample 0 and every 65536th sample after it.
class CancelPoll {
 public:
  explicit CancelPoll(const std::weak_ptr<CancelCallback>& callback) : callback_(callback.lock()) {}
  bool stop(std::uint32_t i) { return callback_ && (i & 0xFFFFu) == 0 && callback_->cancelled(); }

 private:
  std::shared_ptr<CancelCallback> callback_;
};

}  // namespace

Signal WaveformGenerator::zeros(const Arguments& a) {
  expectCount(a, 1, "zeros");
  return filled(lengthArgument(a[0], "1 (length)", "zeros"), 0.0);
}

Signal WaveformGenerator::ones(const Arguments& a) {
  expectCount(a, 1, "ones");
  return filled(lengthArgument(a[0], "1 (length)", "ones"), 1.0);
}

Signal WaveformGenerator::rect(const Arguments& a) {
  expectCount(a, 2, "rect");
  const std::uint32_t n = lengthArgument(a[0], "1 (length)", "rect");
  return filled(n, amplitudeArgument(a[1], "2 (value)", "rect"));
}

Signal WaveformGenerator::ramp(const Arguments& a) {
  expectCount(a, 3, "ramp");
  const std::uint32_t n = lengthArgument(a[0], "1 (length)", "ramp");
  const double start = doubleArgument(a[1], "2 (start level)", "ramp");
  if (start > 1.0 || start < -1.0) throw WaveformGeneratorValueException(formatCompilerMessage(84, "2", "ramp"), 2);
  const double end = doubleArgument(a[2], "3 (end level)", "ramp");
  if (end > 1.0 || end < -1.0) throw WaveformGeneratorValueException(formatCompilerMessage(84, "3", "ramp"), 3);
  Signal s(n);
  if (n == 1) s.append(end, 0);
  const double span = static_cast<double>(n) - 1.0;
  for (std::uint32_t i = 0; n > 1 && i < n; ++i) s.append(i * (end - start) / span + start, 0);
  return s;
}

Signal WaveformGenerator::vect(const Arguments& a) {
  if (a.size() > 100) warn(formatCompilerMessage(219, 100));
  std::vector<double> samples;
  samples.reserve(a.size());
  for (std::size_t j = 0; j < a.size(); ++j) samples.push_back(doubleArgument(a[j], argumentName(j + 1, "amplitude"), "vect"));
  return Signal(std::move(samples), 1);
}

Signal WaveformGenerator::sinusoid(const Arguments& a, const std::string& function, bool useCosine) {
  expectCounts(a, 3, 4, function.c_str());
  const bool amplitudeGiven = a.size() == 4;
  const std::uint32_t n = lengthArgument(a[0], "1 (length)", function);
  const double amplitude = amplitudeGiven ? amplitudeArgument(a[1], "2 (amplitude)", function) : 1.0;
  const std::size_t k = amplitudeGiven ? 1 : 0;
  const double phase = doubleArgument(a[1 + k], argumentName(2 + k, "phase offset"), function);
  const std::string periodsName = argumentName(3 + k, "number of periods");
  const double periods = doubleArgument(a[2 + k], periodsName, function);
  if (periods < 0.0) {
    throw WaveformGeneratorValueException(formatCompilerMessage(91, periodsName, function), static_cast<int>(3 + k));
  }
  Signal s(n);
  const double cycle = 2.0 * periods * kPi;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double x = i * cycle / n + phase;
    s.append(amplitude * (useCosine ? std::cos(x) : std::sin(x)), 0);
  }
  return s;
}

Signal WaveformGenerator::sine(const Arguments& a) { return sinusoid(a, "sine", false); }
Signal WaveformGenerator::cosine(const Arguments& a) { return sinusoid(a, "cosine", true); }

Signal WaveformGenerator::periodic(const Arguments& a, const std::string& function, double riseFraction) {
  expectCounts(a, 3, 4, function.c_str());
  const bool amplitudeGiven = a.size() == 4;
  const std::uint32_t n = lengthArgument(a[0], "1 (length)", function);
  const double amplitude = amplitudeGiven ? amplitudeArgument(a[1], "2 (amplitude)", function) : 1.0;
  const std::size_t k = amplitudeGiven ? 1 : 0;
  const double phase = doubleArgument(a[1 + k], argumentName(2 + k, "phase offset"), function);
  const std::string periodsName = argumentName(3 + k, "number of periods");
  const double periods = doubleArgument(a[2 + k], periodsName, function);
  const int position = static_cast<int>(3 + k);
  if (periods < 0.0) throw WaveformGeneratorValueException(formatCompilerMessage(91, periodsName, function), position);
  // A period of n / 0 samples has no shape: every sample would be 0 / 0.
  if (periods == 0.0 && n > 0) {
    throw WaveformGeneratorValueException(formatCompilerMessage(95, periodsName, function), position);
  }
  const double period = n / periods;
  const double rise = period * riseFraction / 2.0;
  const double fall = period * (1.0 - riseFraction);
  const double offset = phase / kTwoPi * period;
  Signal s(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const double u = std::fmod(i + offset, period);
    double v = 0.0;
    if (u < rise) {
      v = amplitude * u / rise;
    } else if (u < rise + fall) {
      v = (1.0 - (u - rise) / fall) * 2.0 * amplitude - amplitude;
    } else {
      v = (u - rise - fall) / rise * amplitude - amplitude;
    }
    s.append(v, 0);
  }
  return s;
}

Signal WaveformGenerator::sawtooth(const Arguments& a) { return periodic(a, "sawtooth", 1.0); }
Signal WaveformGenerator::triangle(const Arguments& a) { return periodic(a, "triangle", 0.5); }

Signal WaveformGenerator::chirp(const Arguments& a) {
  if (a.size() < 3 || a.size() > 5) throw WaveformGeneratorException(formatCompilerMessage(89, "chirp", 3, 4, a.size()));
  const bool amplitudeGiven = a.size() == 5;
  const std::uint32_t n = lengthArgument(a[0], "1 (length)", "chirp");
  const double amplitude = amplitudeGiven ? amplitudeArgument(a[1], "2 (amplitude)", "chirp") : 1.0;
  const std::size_t k = amplitudeGiven ? 1 : 0;
  const double f0 = doubleArgument(a[1 + k], argumentName(2 + k, "start frequency"), "chirp");
  const double f1 = doubleArgument(a[2 + k], argumentName(3 + k, "stop frequency"), "chirp");
  const double phase = a.size() >= 4 ? doubleArgument(a[3 + k], argumentName(4 + k, "initial phase"), "chirp") : 0.0;
  const double rate = (f1 - f0) / n * kTwoPi * 0.5;
  const double w0 = f0 * kTwoPi;
  Signal s(std::uint64_t{n} + 15);
  for (std::uint32_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i);
    s.append(amplitude * std::sin(x * x * rate + (w0 * x + phase)), 0);
  }
  while (s.samples.size() % 16 != 0) s.append(0.0, 0);
  return s;
}

WaveformGenerator::PulseArguments WaveformGenerator::pulseArguments(const Arguments& a, const char* function) const {
  expectCounts(a, 3, 4, function);
  const bool amplitudeGiven = a.size() == 4;
  const std::uint32_t n = lengthArgument(a[0], "1 (length)", function);
  const double amplitude = amplitudeGiven ? amplitudeArgument(a[1], "2 (amplitude)", function) : 1.0;
  const std::size_t k = amplitudeGiven ? 1 : 0;
  const std::string positionName = argumentName(2 + k, "position");
  const double position = doubleArgument(a[1 + k], positionName, function);
  const std::string sigmaName = argumentName(3 + k, "sigma");
  const double sigma = doubleArgument(a[2 + k], sigmaName, function);
  if (sigma == 0.0) throw WaveformGeneratorException(formatCompilerMessage(95, sigmaName, function));
  if (positionBeyond(position, n)) warn(formatCompilerMessage(92, positionName, function));
  return {n, amplitude, position, sigma};
}

Signal WaveformGenerator::gauss(const Arguments& a) {
  const auto [n, amplitude, position, sigma] = pulseArguments(a, "gauss");
  Signal s(n);
  const double twoSigmaSquared = 2.0 * sigma * sigma;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double d = i - position;
    s.append(amplitude * std::exp(-(d * d) / twoSigmaSquared), 0);
  }
  return s;
}

Signal WaveformGenerator::drag(const Arguments& a) {
  const auto [n, amplitude, position, sigma] = pulseArguments(a, "drag");
  Signal s(n);
  const double scale = amplitude * sigma / std::exp(-0.5);
  const double sigmaSquared = sigma * sigma;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double u = position - i;
    s.append(std::exp(-(u * u) / (2.0 * sigmaSquared)) * (u / sigmaSquared * scale), 0);
  }
  return s;
}

Signal WaveformGenerator::sinc(const Arguments& a) {
  expectCounts(a, 3, 4, "sinc");
  const bool amplitudeGiven = a.size() == 4;
  const std::uint32_t n = lengthArgument(a[0], "1 (length)", "sinc");
  const double amplitude = amplitudeGiven ? amplitudeArgument(a[1], "2 (amplitude)", "sinc") : 1.0;
  const std::size_t k = amplitudeGiven ? 1 : 0;
  const std::string positionName = argumentName(2 + k, "position");
  const std::uint32_t position = uintArgument(a[1 + k], positionName, static_cast<int>(2 + k), "sinc");
  const std::string betaName = argumentName(3 + k, "beta");
  const double beta = doubleArgument(a[2 + k], betaName, "sinc");
  if (beta == 0.0) {
    throw WaveformGeneratorValueException(formatCompilerMessage(95, betaName, "sinc"), static_cast<int>(3 + k));
  }
  if (position > n) warn(formatCompilerMessage(92, positionName, "sinc"));
  Signal s(n);
  const double cycle = 2.0 * beta * kPi;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (i == position) {
      s.append(amplitude, 0);
      continue;
    }
    const double x = (static_cast<double>(i) - position) * cycle / n;
    s.append(amplitude * std::sin(x) / x, 0);
  }
  return s;
}

Signal WaveformGenerator::rrc(const Arguments& a) {
  expectCounts(a, 3, 5, "rrc");
  const bool amplitudeGiven = a.size() >= 4;
  const std::uint32_t n = lengthArgument(a[0], "1 (length)", "rrc");
  const double amplitude = amplitudeGiven ? amplitudeArgument(a[1], "2 (amplitude)", "rrc") : 1.0;
  const std::size_t k = amplitudeGiven ? 1 : 0;
  const std::string positionName = argumentName(2 + k, "position");
  const double position = doubleArgument(a[1 + k], positionName, "rrc");
  const double beta = doubleArgument(a[2 + k], argumentName(3 + k, "beta"), "rrc");
  const double width = a.size() == 5 ? doubleArgument(a[4], "5 (width)", "rrc") : 1.0;
  if (positionBeyond(position, n)) warn(formatCompilerMessage(92, positionName, "rrc"));
  Signal s(n);
  const double edge = 1.0 / (4.0 * beta);
  const double atEdge = beta / std::sqrt(2.0) *
                        (1.6366197723675815 * std::sin(kPi / (4.0 * beta)) +
                         0.3633802276324186 * std::cos(kPi / (4.0 * beta)));
  for (std::uint32_t i = 0; i < n; ++i) {
    const double t = (i - position) * width;
    double v = 0.0;
    if (t == 0.0) {
      v = 4.0 * beta / kPi + (1.0 - beta);
    } else if (t == edge || t == -edge) {
      v = atEdge;
    } else {
      const double fourBetaT = 4.0 * beta * t;
      v = (fourBetaT * std::cos(kPi * t * (1.0 + beta)) + std::sin(kPi * t * (1.0 - beta))) /
          ((1.0 - fourBetaT * fourBetaT) * kPi * t);
    }
    s.append(v * amplitude, 0);
  }
  return s;
}

namespace {

// The window functions divide by n - 1: a window of one sample has no defined value.
void refuseSingleSampleWindow(std::uint32_t n, const char* function) {
  if (n == 1) throw WaveformGeneratorValueException(formatCompilerMessage(91, "1 (length)", function), 1);
}

}  // namespace

Signal WaveformGenerator::blackman(const Arguments& a) {
  expectCounts(a, 2, 3, "blackman");
  const bool amplitudeGiven = a.size() == 3;
  const std::uint32_t n = lengthArgument(a[0], "1 (length)", "blackman");
  const double amplitude = amplitudeGiven ? amplitudeArgument(a[1], "2 (amplitude)", "blackman") : 1.0;
  const std::size_t k = amplitudeGiven ? 1 : 0;
  const double alpha = doubleArgument(a[1 + k], argumentName(2 + k, "alpha"), "blackman");
  refuseSingleSampleWindow(n, "blackman");
  const double last = static_cast<double>(n) - 1.0;
  Signal s(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    s.append(amplitude * ((1.0 - alpha) * 0.5 - 0.5 * std::cos(i * kTwoPi / last) +
                          alpha * 0.5 * std::cos(i * kFourPi / last)),
             0);
  }
  return s;
}

Signal WaveformGenerator::hamming(const Arguments& a) {
  expectCounts(a, 1, 2, "hamming");
  const std::uint32_t n = lengthArgument(a[0], "1 (length)", "hamming");
  const double amplitude = a.size() == 2 ? amplitudeArgument(a[1], "2 (amplitude)", "hamming") : 1.0;
  refuseSingleSampleWindow(n, "hamming");
  const double last = static_cast<double>(n) - 1.0;
  Signal s(n);
  for (std::uint32_t i = 0; i < n; ++i) s.append(amplitude * (0.54 - 0.45999999999999996 * std::cos(i * kTwoPi / last)), 0);
  return s;
}

Signal WaveformGenerator::hann(const Arguments& a) {
  expectCounts(a, 1, 2, "hann");
  const std::uint32_t n = lengthArgument(a[0], "1 (length)", "hann");
  const double amplitude = a.size() == 2 ? amplitudeArgument(a[1], "2 (amplitude)", "hann") : 1.0;
  refuseSingleSampleWindow(n, "hann");
  const double last = static_cast<double>(n) - 1.0;
  Signal s(n);
  for (std::uint32_t i = 0; i < n; ++i) s.append((1.0 - std::cos(i * kTwoPi / last)) * (amplitude * 0.5), 0);
  return s;
}

Signal WaveformGenerator::randomNormal(const Arguments& a, const std::string& function, bool threadEngine) {
  expectCounts(a, 3, 4, function.c_str());
  const bool amplitudeGiven = a.size() == 4;
  const std::uint32_t n = lengthArgument(a[0], "1 (length)", function);
  const double amplitude = amplitudeGiven ? amplitudeArgument(a[1], "2 (amplitude)", function) : 1.0;
  const std::size_t k = amplitudeGiven ? 1 : 0;
  const double mean = doubleArgument(a[1 + k], argumentName(2 + k, "mean"), function);
  const double deviation = doubleArgument(a[2 + k], argumentName(3 + k, "standard deviation"), function);
  Signal s(n);
  PolarNormal normal;
  if (!threadEngine) {
    std::mt19937 engine(5489u);
    for (std::uint32_t i = 0; i < n; ++i) s.append((normal(engine) * deviation + mean) * amplitude, 0);
    return s;
  }
  CancelPoll poll(cancel_);
  std::mt19937_64& engine = waveformRandomEngine();
  for (std::uint32_t i = 0; i < n; ++i) {
    if (poll.stop(i)) break;
    s.append((normal(engine) * deviation + mean) * amplitude, 0);
  }
  return s;
}

Signal WaveformGenerator::rand(const Arguments& a) { return randomNormal(a, "rand", false); }
Signal WaveformGenerator::randomGauss(const Arguments& a) { return randomNormal(a, "randomGauss", true); }

Signal WaveformGenerator::randomUniform(const Arguments& a) {
  expectCounts(a, 1, 2, "randomUniform");
  const std::uint32_t n = lengthArgument(a[0], "1 (length)", "randomUniform");
  const double amplitude = a.size() == 2 ? amplitudeArgument(a[1], "2 (amplitude)", "randomUniform") : 1.0;
  Signal s(n);
  CancelPoll poll(cancel_);
  std::mt19937_64& engine = waveformRandomEngine();
  for (std::uint32_t i = 0; i < n; ++i) {
    if (poll.stop(i)) break;
    s.append(amplitude * 2.0 * uniform(engine) - amplitude, 0);
  }
  return s;
}

Signal WaveformGenerator::marker(const Arguments& a, const std::string& function, const char* lengthName,
                                 const char* valueName) {
  expectCount(a, 2, function.c_str());
  const std::uint32_t n = lengthArgument(a[0], lengthName, function);
  std::int32_t value = intArgument(a[1], valueName, 2, function);
  if (static_cast<std::uint32_t>(value) >= 4) {
    warn(formatCompilerMessage(96, value, value & 3, function));
    value &= 3;
  }
  const auto byte = static_cast<std::uint8_t>(value);
  Signal s(std::vector<double>(n, 0.0), std::vector<std::uint8_t>(n, byte), std::vector<std::uint8_t>{byte});
  s.length = n;
  return s;
}

Signal WaveformGenerator::marker(const Arguments& a) { return marker(a, "marker", "1 (samples)", "2 (markerValue)"); }
Signal WaveformGenerator::mask(const Arguments& a) { return marker(a, "mask", "1 (length)", "2 (mask)"); }

Signal WaveformGenerator::lfsrGaloisMarker(const Arguments& a) {
  expectCount(a, 4, "lfsrGaloisMarker");
  const std::uint32_t n = lengthArgument(a[0], "1 (samples)", "lfsrGaloisMarker");
  const std::uint32_t bit = uintArgument(a[1], "2 (markerBit)", 2, "lfsrGaloisMarker");
  if (bit != 1 && bit != 2) throw WaveformGeneratorException(formatCompilerMessage(97, bit, "2 (markerBit)"));
  const std::uint32_t polynomial = uintArgument(a[2], "3 (polynomial)", 3, "lfsrGaloisMarker");
  std::uint32_t state = uintArgument(a[3], "4 (initial)", 4, "lfsrGaloisMarker");
  if (state == 0) throw WaveformGeneratorException(formatCompilerMessage(98, "4 (initial)"));
  Signal s(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const bool out = (state & 1u) != 0;
    s.append(0.0, out ? static_cast<std::uint8_t>(bit) : 0);
    state >>= 1;
    if (out) state ^= polynomial;
  }
  return s;
}

Signal WaveformGenerator::placeholder(const Arguments& a) {
  if (a.empty() || a.size() > 3) throw WaveformGeneratorException(formatCompilerMessage(88, "placeholder", "1 to 3", a.size()));
  const std::uint32_t n = lengthArgument(a[0], "1 (samples)", "placeholder");
  const std::int32_t marker0 = a.size() >= 2 ? intArgument(a[1], "2 (marker0)", 2, "placeholder") : 0;
  const std::int32_t marker1 = a.size() >= 3 ? intArgument(a[2], "3 (marker1)", 3, "placeholder") : 0;
  Signal s;
  s.channelMarkers = {static_cast<std::uint8_t>((marker1 != 0 ? 2 : 0) + (marker0 != 0 ? 1 : 0))};
  s.channels = 1;
  s.placeholder = true;
  s.length = n;
  return s;
}

}  // namespace orvane::sequencer
