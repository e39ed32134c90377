#pragma once

// The model of an AWG output's real-time precompensation filters as the hardware computes
// them: coefficients quantised to its fixed-point format, exponential and high-pass stages
// that work on blocks of eight samples, the inverse chain that describes the distortion a
// setting compensates, the snapping of settings to realisable values, and the added delay.
// Plain loops over vectors of doubles; every signal is filtered in place from a zero state.

#include <array>
#include <atomic>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace orvane::precomp {

inline constexpr std::size_t kBlockLength = 8;       // M: samples per hardware step
inline constexpr std::size_t kInterleave = 2;        // P: interleaved low-pass states
inline constexpr std::size_t kFirCoefficients = 40;  // 8 single + 32 paired
inline constexpr std::size_t kFirTaps = 72;
inline constexpr std::size_t kExponentials = 8;
inline constexpr std::size_t kMaxBounceSamples = 248;

// A flag that is never raised, for callers that cannot be interrupted.
inline const std::atomic<bool> kNeverInterrupted{false};

// Stage latencies in samples.
inline constexpr int kLatencyBase = 72;
inline constexpr int kLatencyExponential = 88;
inline constexpr int kLatencyHighpass = 96;
inline constexpr int kLatencyBounce = 32;
inline constexpr int kLatencyFir = 136;

struct ExponentialStage {
  bool enabled = false;
  double timeConstant = 1e-6;  // s
  double amplitude = 0.0;
};
struct HighpassStage {
  bool enabled = false;
  double timeConstant = 1e-6;  // s
};
struct BounceStage {
  bool enabled = false;
  double delay = 5e-9;  // s
  double amplitude = 0.0;
};
struct FirStage {
  bool enabled = false;
  std::vector<double> coefficients;  // 40, as stored (see realisableFirCoefficients)
};

// Every stage setting and the sampling frequency (Hz, above 0) they run at.
struct FilterSettings {
  double samplingFrequency = 2.4e9;
  std::array<ExponentialStage, kExponentials> exponentials{};
  HighpassStage highpass;
  BounceStage bounce;
  FirStage fir;
};

// A recursive filter: numerator b and denominator a, ascending powers of z^-1.
struct FilterCoefficients {
  std::vector<double> numerator;
  std::vector<double> denominator;
};

// The nearest value of the 18-bit coefficient format: a mantissa -131072..131071 at one of
// the scales 2^-17, 2^-21, 2^-25, 2^-29 (finer for smaller magnitudes). 1.0 gives
// 131071/131072; magnitudes below 2^-30 and NaN give 0.
double quantizeCoefficient(double x);

// The quantised coefficients (alpha_q, k_q) of an exponential stage.
std::pair<double, double> exponentialCoefficients(double timeConstant, double amplitude, double fs);

// The settings the hardware realises for requested ones.
std::pair<double, double> realisableExponential(double timeConstant, double amplitude, double fs);  // (tau, A)
double realisableHighpassTimeConstant(double timeConstant, double fs);
double realisableBounceDelay(double delay, double fs);
// Cut or zero-padded to 40; NaN to 0, limited to +-4, rounded to multiples of 2^-15.
std::vector<double> realisableFirCoefficients(std::vector<double> coefficients);
// [c0 .. c7, c8, c8, c9, c9, .., c39, c39]: 72 taps from 40 coefficients.
std::vector<double> firTaps(const std::vector<double>& coefficients);

// The bounce delay in whole samples (rounded, halves away from zero); negative or not finite
// products give 0.
std::size_t bounceSamples(double delay, double fs);

// Forward stages, in place.
void applyExponential(std::span<double> x, double timeConstant, double amplitude, double fs);
void applyHighpass(std::span<double> x, double timeConstant, double fs);
void applyBounce(std::span<double> x, std::size_t delaySamples, double amplitude);
// y[n] = sum b[j] x[n - j] - sum_{j >= 1} a[j] y[n - j], after b and a were divided by a[0]
// when a[0] is neither 1 nor 0; earlier values are 0. `interrupt` is read first and every
// 65536 samples: once it is raised, VQInterruptException ends the filter with x half done.
void applyFilter(FilterCoefficients filter, std::span<double> x,
                 const std::atomic<bool>& interrupt = kNeverInterrupted);

// Inverse stages.
std::vector<FilterCoefficients> exponentialInverses(const FilterSettings& settings);
FilterCoefficients highpassInverse(double timeConstant, double fs);
FilterCoefficients bounceInverse(std::size_t delaySamples, double amplitude);
FilterCoefficients firInverse(const std::vector<double>& coefficients);

// The forward chain (high-pass, bounce, exponentials 0..7, FIR; enabled stages only) and the
// inverse chain (exponential inverses, high-pass, bounce, FIR), each in place. `interrupt` is
// read before every stage and inside the filters: once it is raised, VQInterruptException ends
// the chain with x half done.
void forwardChain(const FilterSettings& settings, std::span<double> x,
                  const std::atomic<bool>& interrupt = kNeverInterrupted);
void inverseChain(const FilterSettings& settings, std::span<double> x,
                  const std::atomic<bool>& interrupt = kNeverInterrupted);

// The delay of the enabled stages in samples: 0 with none enabled, else 72 plus each stage's.
int latencySamples(const FilterSettings& settings);

}  // namespace orvane::precomp
