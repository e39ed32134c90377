#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace orvane {

// Doubles never reach an integer by an undefined cast: a value beyond the target's range
// (infinities included) saturates to its nearest bound and a NaN becomes 0, for callers that
// have not refused it first.

// x truncated toward zero, saturated to the signed 64-bit range; NaN gives 0.
inline std::int64_t saturatingToInt64(double x) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (std::isnan(x)) return 0;
  if (x >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (x <= -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

// x truncated toward zero, saturated to 0 ... 2^64 - 1; NaN gives 0.
inline std::uint64_t saturatingToUint64(double x) {
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (std::isnan(x) || x <= 0.0) return 0;
  if (x >= kTwoTo64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

}  // namespace orvane
