#pragma once

#include <cstdint>
#include <random>

namespace orvane {

// Running mean, spread and power of a stream of values, summarised without keeping them.
// A caller must know that nothing is rejected: one NaN added makes every result NaN until
// `reset`.
class RunningStatistics {
public:
  // Back to empty: every query returns NaN afterwards.
  void reset() noexcept;

  // Adds one value (Welford's update of mean and M2, plus the plain sum of squares).
  void add(double x) noexcept;

  // Number of values added since construction or the last reset.
  std::uint64_t count() const noexcept { return count_; }

  // Mean of the values; NaN when none was added.
  double mean() const noexcept;

  // Mean of the squared values; NaN when none was added.
  double meanOfSquares() const noexcept;

  // Sample standard deviation, sqrt(M2 / (count - 1)); NaN for fewer than two values.
  double standardDeviation() const noexcept;

private:
  std::uint64_t count_ = 0;
  double mean_ = 0.0;
  double m2_ = 0.0;
  double sumOfSquares_ = 0.0;
};

// Magnitude of the in-phase/quadrature pair (x, y): sqrt(x^2 + y^2), without overflow scaling.
double magnitude(double x, double y) noexcept;

// Phase of (x, y) in radians, atan2(y, x).
double phase(double x, double y) noexcept;

// A 64-bit Mersenne twister seeded once from the steady clock in nanoseconds. The seed is
// guessable: never draw secrets (session ids, nonces, keys) from it.
std::mt19937_64 makeRandomEngine();

}  // namespace orvane
