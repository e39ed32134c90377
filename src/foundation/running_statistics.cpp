#include "foundation/running_statistics.hpp"

#include <chrono>
#include <cmath>

#include "foundation/float_constants.hpp"

namespace orvane {

void RunningStatistics::reset() noexcept { *this = RunningStatistics{}; }

void RunningStatistics::add(double x) noexcept {
  const std::uint64_t n = count_ + 1;
  const double oldMean = mean_;
  mean_ = oldMean + (x - oldMean) / static_cast<double>(n);
  sumOfSquares_ += x * x;
  m2_ += (x - mean_) * (x - oldMean);
  count_ = n;
}

double RunningStatistics::mean() const noexcept { return count_ == 0 ? kNaN : mean_; }

double RunningStatistics::meanOfSquares() const noexcept {
  return count_ == 0 ? kNaN : sumOfSquares_ / static_cast<double>(count_);
}

double RunningStatistics::standardDeviation() const noexcept {
  return count_ < 2 ? kNaN : std::sqrt(m2_ / static_cast<double>(count_ - 1));
}

double magnitude(double x, double y) noexcept { return std::sqrt(x * x + y * y); }

double phase(double x, double y) noexcept { return std::atan2(y, x); }

std::mt19937_64 makeRandomEngine() {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  // Absolute value in unsigned arithmetic, so that even the most negative count has one.
  const auto bits = static_cast<std::uint64_t>(now);
  const std::uint64_t seed = now < 0 ? 0 - bits : bits;
  return std::mt19937_64(seed);
}

}  // namespace orvane
