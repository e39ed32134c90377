#include "modules/fft/demod_filter_response.hpp"

#include <cmath>
#include <numbers>

namespace orvane {

void DemodFilterResponse::update(double tc, std::uint64_t newOrder, double newBinWidth, std::uint64_t newLength) {
  const bool same = !gains.empty() && tc == timeConstant && newOrder == order && newBinWidth == binWidth &&
                    newLength == length;
  if (same) return;
  timeConstant = tc;
  order = newOrder;
  binWidth = newBinWidth;
  length = newLength;
  gains.resize(newLength);
  const double exponent = -0.5 * static_cast<double>(newOrder);
  for (std::uint64_t k = 0; k < newLength; ++k) {
    const double w = 2.0 * std::numbers::pi * static_cast<double>(k) * newBinWidth * tc;
    gains[k] = std::pow(1.0 + w * w, exponent);
  }
}

double DemodFilterResponse::gainAt(std::uint64_t k) const noexcept {
  return k < gains.size() ? gains[k] : std::nan("");
}

}  // namespace orvane
