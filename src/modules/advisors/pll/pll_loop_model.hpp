#pragma once

// The discrete-time model of an instrument's phase-locked loop at one of eight loop rates, and
// the frequency-domain evaluations the PLL advisor and its gain search rely on.

#include <complex>
#include <cstdint>
#include <vector>

#include "control/factored_loop.hpp"

namespace orvane::pll {

// The fastest loop rate, 1.8 GHz / 128; rate index t runs the loop at kBaseLoopRate / 2^t.
inline constexpr double kBaseLoopRate = 14062500.0;

// One discrete block N(z)/D(z), both lists in ascending powers of z^-1: c0 + c1 z^-1 + ...
// A plain value.
struct LoopBlock {
  std::vector<double> numerator;
  std::vector<double> denominator;
  double samplingTime = 0.0;  // seconds

  // N(z)/D(z). A numerator of only zeros gives 0; a zero denominator value gives NaN in both
  // parts. Leading and trailing zero coefficients are skipped, so a pure delay costs nothing.
  std::complex<double> valueAt(std::complex<double> z) const;
  // The value at z = exp(j 2 pi f samplingTime) for each frequency f (Hz), in order.
  std::vector<std::complex<double>> response(const std::vector<double>& frequencies) const;
  // The value at the frequency f (Hz).
  std::complex<double> valueAtFrequency(double f) const;
};

// A block raised to a whole power; a list of factors stands for the product of its blocks.
struct LoopFactor {
  LoopBlock block;
  std::uint64_t exponent = 1;
};
using LoopFactors = std::vector<LoopFactor>;

// The loop of kp, ki, kd (the advisor's internal gains), a demodulator filter of `order`
// first-order sections of 3 dB bandwidth `demodBandwidth` (Hz) and the loop rate of index
// `rateIndex`. Every block samples at 1 / loopRate.
//
// A caller must know: construction throws VQAPIException "Illegal order for demodulator." for
// an order below 0 or above 8. `closedLoopBlock` multiplies the loop out; its coefficients
// lose digits near DC at high orders, so responses of the closed loop are computed from the
// factors (`closedLoopResponse`) instead.
class PllLoopModel {
 public:
  PllLoopModel(double kp, double ki, double kd, std::int64_t order, double demodBandwidth, std::uint32_t rateIndex);

  std::uint32_t rateIndex = 0;
  double loopRate = 0.0;  // Hz
  std::int64_t order = 0;
  LoopBlock loopDelay;
  LoopBlock demodulatorSection;
  LoopBlock demodulatorFilter;
  LoopBlock controller;
  LoopBlock integrator;
  LoopBlock openLoopBlock;
  LoopBlock closedLoopBlock;

  // integrator, loopDelay and demodulatorSection^order: the plant the controller drives.
  LoopFactors plantFactors() const;
  // The plant factors and the controller: the open loop L.
  LoopFactors openLoopFactors() const;
};

// The loop rate at rate index t: kBaseLoopRate / 2^t (Hz).
double loopRateOf(std::uint32_t rateIndex);
// The loop delay in samples at rate index t: ceil(25 / 2^t) + 2.
std::uint32_t loopDelaySamples(std::uint32_t rateIndex);

// The factors as the control library takes an open loop: a block's lists, ascending powers of
// z^-1 of one length, read the same as polynomials in z, highest power first.
std::vector<control::OpenLoopFactor> polynomialFactors(const LoopFactors& factors);

// Magnitude and phase (radians, a sum of principal values, not unwrapped) of a product of
// factors at frequency f.
struct MagnitudePhase {
  double magnitude = 1.0;
  double phase = 0.0;
};
MagnitudePhase factorResponseAt(const LoopFactors& factors, double f);
// factorResponseAt on every frequency; replaces the contents of both outputs.
void factorResponse(const LoopFactors& factors, const std::vector<double>& frequencies,
                    std::vector<double>& magnitudes, std::vector<double>& phases);

// The closed loop L/(1 + L) of the open-loop factors on each frequency.
std::vector<std::complex<double>> closedLoopResponse(const LoopFactors& openLoop,
                                                     const std::vector<double>& frequencies);

// Where a magnitude scan ended, and whether that frequency means anything.
struct MagnitudeDrop {
  double frequency = 0.0;  // Hz
  // The magnitude fell below the level inside the scanned range. False when it never did up to
  // 1 MHz: the frequency is then the top of the range, not a crossing.
  bool found = false;
  // Every magnitude the scan evaluated was finite; one that was not (a gain overflowing, say)
  // counts as not below the level, so the frequency cannot be trusted.
  bool finite = true;
};

// The lowest frequency (Hz) at which |L/(1 + L)| falls below `level`: a scan from 1e-4 Hz to
// 1 MHz in steps of 10 Hz, refined around the crossing with steps ten times finer down to
// 1e-4 Hz. A loop below the level at 1e-4 Hz gives exactly 1e-4; one that never falls below it
// gives about 1 000 001.11111, and `found` false.
MagnitudeDrop closedLoopMagnitudeScan(const LoopFactors& openLoop, double level);
// The frequency of closedLoopMagnitudeScan.
double closedLoopMagnitudeDrop(const LoopFactors& openLoop, double level);
// The same scan on a block's own magnitude; its frequency.
double blockMagnitudeDrop(const LoopBlock& block, double level);

struct PhaseMarginResult {
  // The closed loop fell below magnitude 1 inside the scanned range (see MagnitudeDrop).
  bool found = false;
  // The scan and the loop's phase at its frequency were finite.
  bool finite = true;
  std::vector<double> margins;      // degrees
  std::vector<double> frequencies;  // Hz
};
// The phase margin at the lowest frequency where the closed loop falls below magnitude 1:
// one margin in [-180, 180) degrees and its frequency. Both are computed also when `found` or
// `finite` is false, and then prove nothing.
PhaseMarginResult phaseMarginOf(const LoopFactors& openLoop);

// n values a + k (b - a) / (n - 1).
std::vector<double> makeLinearGrid(double a, double b, std::size_t n);
// n values 10^(a + k (b - a) / (n - 1)); a and b are decimal logarithms.
std::vector<double> makeLogGrid(double a, double b, std::size_t n);
// 20 log10 |c| each (0 gives -inf).
std::vector<double> toDecibels(const std::vector<std::complex<double>>& values);
// atan2(imag, real) in degrees each, in (-180, 180].
std::vector<double> toDegrees(const std::vector<std::complex<double>>& values);

}  // namespace orvane::pll
