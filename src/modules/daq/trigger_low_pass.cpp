#include "modules/daq/trigger_low_pass.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/logging.hpp"
#include "foundation/saturating_cast.hpp"

namespace orvane {

bool TriggerLowPass::step(double x, std::uint64_t t) {
  decimationCounter_ = decimationCounter_ + 1 < decimation_ ? decimationCounter_ + 1 : 0;

  const double bw = *bandwidth_;
  if (!(bw > 0.0)) {
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = x;
    sampleCount_ = 0;
    return true;
  }
  if (bw != designedBandwidth_) {
    sampleCount_ = 0;
    designedBandwidth_ = bw;
  }

  const std::uint64_t d = t - lastTimestamp_;
  lastTimestamp_ = t;
  const auto change = static_cast<std::int64_t>(timestampStep_ - d);
  if (change >= stepTolerance_ || change <= -stepTolerance_) {
    timestampStep_ = d;
    sampleCount_ = 0;
    return false;
  }

  if (sampleCount_ == warmUpCount_) {
    design();
    ++sampleCount_;
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = x;
    return false;
  }

  const bool settled = sampleCount_ > settleCount_;
  if (!settled) ++sampleCount_;
  const double y = passThrough_ ? x : c_.b0 * x + c_.b1 * x1_ + c_.b2 * x2_ - c_.a1 * y1_ - c_.a2 * y2_;
  x2_ = x1_;
  x1_ = x;
  y2_ = y1_;
  y1_ = y;
  return settled;
}

void TriggerLowPass::design() {
  // The cutoff as a fraction of the Nyquist frequency.
  double l = 2.0 * static_cast<double>(timestampStep_) * designedBandwidth_ * timeBase_;
  if (l >= 0.8) {
    ORVANE_LOG(warning) << "Bandwidth should be smaller than the 0.8 * Nyquist frequency to avoid "
                           "instabilities.Will clamp the value.";
    l = 0.8;
  }
  passThrough_ = !(l > 0.0);
  if (!passThrough_) {
    samplesPerCutoff_ = saturatingToUint64(1.0 / l);
    const double c = 2.0 / (2.0 * std::tan(l * std::numbers::pi / 2.0));
    const double d = c * c + std::numbers::sqrt2 * c + 1.0;
    c_ = {1.0 / d, 2.0 / d, 1.0 / d, 1.0, 2.0 * (1.0 - c * c) / d, (c * c - std::numbers::sqrt2 * c + 1.0) / d};
  }
  settleCount_ = std::max<std::uint64_t>({3, samplesPerCutoff_, 5});
  decimation_ = passThrough_ ? 1 : std::max<std::uint64_t>(1, saturatingToUint64(std::floor(0.25 / l)));
}

}  // namespace orvane
