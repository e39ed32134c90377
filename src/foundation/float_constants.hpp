#pragma once

#include <limits>

namespace orvane {

// The two special values of a double that computations and parsers name again and again.
inline constexpr double kInfinity = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace orvane
