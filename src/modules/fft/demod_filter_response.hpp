#pragma once

// The magnitude response of a demodulator's low-pass filter at the bins of a spectrum, for
// compensating or showing the filter's roll-off.

#include <cstdint>
#include <vector>

namespace orvane {

// |(1 + j 2 pi f tc)^-order| at f = k * binWidth for k < length; recomputed only when one of
// the four inputs changes.
struct DemodFilterResponse {
  double timeConstant = 0.0;
  std::uint64_t order = 1;
  double binWidth = 1.0;
  std::uint64_t length = 1;
  std::vector<double> gains;  // empty until the first update

  // Recomputes the gains for these inputs unless they are the ones of the last update.
  void update(double timeConstant, std::uint64_t order, double binWidth, std::uint64_t length);
  // The gain of bin k; NaN for a bin beyond the computed ones.
  double gainAt(std::uint64_t k) const noexcept;
};

}  // namespace orvane
