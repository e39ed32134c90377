#pragma once

// The linear model of the advisors: a single-input single-output rational transfer function in
// s (continuous time) or z (discrete time) with an input-output delay, its interconnections,
// its evaluation on the frequency axis, its stability margins and its bandwidth.

#include <complex>
#include <string>
#include <vector>

#include "control/polynomial.hpp"

namespace orvane::control {

// What a transfer function carries beside its polynomials; copied as a unit.
struct TransferFnProperties {
  // Sampling period in seconds; exactly 0 means continuous time.
  double samplingTime = 0.0;
  // Input-output delay: seconds for a continuous system, sampling periods for a discrete one.
  double delay = 0.0;
  std::string inputName;
  std::string outputName;
  // The system's own name ("Demodulator", "PID", ...).
  std::string name;
};

// Magnitude (a ratio, not decibels) and phase (radians in (-pi, pi], not unwrapped).
struct BodeData {
  std::vector<double> magnitude;
  std::vector<double> phase;
};

struct ZpkData {
  std::vector<std::complex<double>> zeros;
  std::vector<std::complex<double>> poles;
  double gain = 0.0;
};

// Stability margins of a loop. Frequencies in rad/s, phase margins in degrees in (-180, 180],
// gain margins as ratios (1/|L| at a phase crossover).
struct MarginSet {
  // False when some phase margin is negative, or when the margins are incomplete.
  bool stable = true;
  // False when the root search of a crossover polynomial failed (a coefficient that is not
  // finite, a degree above the root finder's, no convergence): margins may then be missing, so
  // neither their absence nor their signs prove anything.
  bool complete = true;
  std::vector<double> gainMargins;
  std::vector<double> phaseMargins;
  std::vector<double> gmFrequencies;
  std::vector<double> pmFrequencies;
};

// The longest discrete delay, in sampling periods, that `TransferFn::withPadeDelay` folds into
// the polynomials as z^-n.
inline constexpr int kMaxFoldedDelay = 100;

// A transfer function num/den with coefficients highest power first.
//
// A caller must know: after every construction and operation `num` and `den` have the same
// length and their first entries are not both exactly zero; the leading coefficient is not
// scaled (1/(s^2 + 2s + 1) is [0, 0, 1] over [1, 2, 1]). A default-constructed TransferFn is
// empty and only a target for assignment: every operation on it throws VQException.
class TransferFn {
 public:
  TransferFn() = default;
  TransferFn(Coefficients num, Coefficients den, TransferFnProperties properties = {});
  // Copies and normalises.
  TransferFn(const TransferFn& other);
  TransferFn(TransferFn&&) noexcept = default;
  TransferFn& operator=(const TransferFn&) = default;
  TransferFn& operator=(TransferFn&&) noexcept = default;
  virtual ~TransferFn() = default;

  // True only for the temporary Pade factor inside `withPadeDelay`; decides how `mult` passes
  // on the signal names.
  virtual bool isPadeApproximation() const { return false; }

  // The same system with its delay folded into the polynomials and delay 0: a continuous delay
  // as a Pade factor of `order`, a discrete one as z^-n for its integer part n (the fraction
  // is dropped); a discrete delay of exactly 0 stays. A discrete delay of more than
  // kMaxFoldedDelay periods throws VQException: its polynomials would be longer than any root
  // search takes, and at 1e15 periods longer than memory holds. So does a delay, continuous or
  // discrete, that is NaN or negative, which no causal loop has (0 and -0 are no delay).
  static TransferFn withPadeDelay(const TransferFn& system, unsigned order);
  // withPadeDelay with the order `autoPadeOrder` of the system's own delay.
  static TransferFn withAutoPadeDelay(const TransferFn& system);
  // The system in the inverted variable: its value at x is the system's value at 1/x.
  static TransferFn invertVariable(const TransferFn& system);

  // Raises the system to the power n in place (n = 0 gives 1/1 keeping the delay); the name
  // becomes empty.
  TransferFn& pow(unsigned n);

  // The complex value at a point of the s- or z-plane, delay included.
  std::complex<double> evaluateAt(std::complex<double> point) const;
  // Values at real frequencies (rad/s, or Hz with `inHz`), in the order given.
  std::vector<std::complex<double>> freqResponse(const std::vector<double>& frequencies, bool inHz) const;
  BodeData bode(const std::vector<double>& frequencies, bool inHz) const;
  // The gain at s = 0 (z = 1), common roots at the origin cancelled: +infinity for a remaining
  // integrator, 0 for a remaining zero at the origin.
  double dcGain() const;
  ZpkData zpkData() const;

  // Every gain and phase margin of the loop L, found as roots of crossover polynomials; a
  // delay enters through its Pade approximation. A delay that withPadeDelay refuses is refused
  // here (and by margin and bandwidth) with the same VQException.
  static MarginSet allMargins(const TransferFn& loop);
  // The most critical gain margin (nearest to 1 in octaves) and phase margin (smallest in
  // magnitude); +infinity at NaN frequency where there is none. `stable` and `complete` as
  // allMargins gives them.
  static MarginSet margin(const TransferFn& loop);
  // The same choice among margins allMargins has found.
  static MarginSet mostCritical(const MarginSet& all);
  // The -3 dB bandwidth (level 10^-0.15 of the DC gain): the lowest gain crossover of
  // L/(10^-0.15 |dcGain|). NaN for an infinite DC gain or when the crossovers could not all be
  // found, +infinity for a vanishing DC gain or none.
  static double bandwidth(const TransferFn& loop, bool inHz);

  const Coefficients& num() const { return num_; }
  const Coefficients& den() const { return den_; }
  const TransferFnProperties& properties() const { return properties_; }
  double samplingTime() const { return properties_.samplingTime; }
  double delay() const { return properties_.delay; }
  bool isContinuous() const { return properties_.samplingTime == 0.0; }
  bool empty() const { return num_.empty() || den_.empty(); }

  void setDelay(double delay) { properties_.delay = delay; }
  void setName(std::string name) { properties_.name = std::move(name); }

  // Throws VQException when the system is empty; `operation` names what was asked of it.
  void requireCoefficients(const char* operation) const;

 private:
  friend TransferFn mult(const TransferFn& left, const TransferFn& right);
  friend TransferFn feedback(const TransferFn& forward, const TransferFn& back, double sign);

  Coefficients num_;
  Coefficients den_;
  TransferFnProperties properties_;
};

// The series connection left·right (right acts first). Throws VQException "Sampling times must
// agree." when the sampling times differ.
TransferFn mult(const TransferFn& left, const TransferFn& right);

// The closed loop of `forward` with `back` in the return path, forward/(1 - sign·forward·back);
// the delays add to the result's input-output delay. Throws VQException "Feedback
// interconnection has infinite gain at all frequencies due to singular algebraic loops." when
// the closed-loop denominator vanishes.
TransferFn feedback(const TransferFn& forward, const TransferFn& back, double sign);
inline TransferFn feedbackNegative(const TransferFn& forward, const TransferFn& back) {
  return feedback(forward, back, -1.0);
}

}  // namespace orvane::control
