#pragma once

#include <cstdint>

namespace orvane {

// The second-order Butterworth low-pass that level and pulse triggers apply to their source
// signal before the trigger criterion. It designs itself from the sample spacing it observes:
// after three samples with a stable timestamp step it computes its coefficients (bilinear
// transform with pre-warping), and its output counts as settled once it has run for a few
// cutoff periods.
//
// A caller must know: the bandwidth is read through the pointer at every step, so a new
// "bandwidth" applies without rebuilding the trigger; a changed bandwidth or a change of the
// timestamp step by 16 ticks or more restarts the warm-up. A bandwidth of 0 or less passes
// the signal unfiltered, and so does a design with no positive cutoff (a time base of 0).
class TriggerLowPass {
 public:
  // `timeBase` in seconds per tick; `bandwidth` (Hz) must outlive the filter.
  TriggerLowPass(double timeBase, const double* bandwidth) : timeBase_(timeBase), bandwidth_(bandwidth) {}

  // Feeds one value at tick `t`; true when a settled filtered value is available (`output`).
  bool step(double x, std::uint64_t t);

  // The filtered value (y1).
  double output() const { return y1_; }
  // 0 on every decimation-th step: the samples a trigger publishes.
  std::uint64_t decimationCounter() const { return decimationCounter_; }
  std::uint64_t decimation() const { return decimation_; }

  // The coefficients of the last design, {b0, b1, b2} and {a0, a1, a2}.
  struct Coefficients {
    double b0 = 0, b1 = 0, b2 = 0, a0 = 0, a1 = 0, a2 = 0;
  };
  const Coefficients& coefficients() const { return c_; }

 private:
  void design();

  double timeBase_;
  std::uint64_t warmUpCount_ = 3;
  std::uint64_t settleCount_ = 3;
  std::uint64_t sampleCount_ = 0;
  std::uint64_t lastTimestamp_ = 0;
  std::uint64_t timestampStep_ = 1;
  std::int64_t stepTolerance_ = 16;
  double designedBandwidth_ = 0.0;
  std::uint64_t decimation_ = 1;
  std::uint64_t decimationCounter_ = 0;
  std::uint64_t samplesPerCutoff_ = 0;
  bool passThrough_ = false;  // the last design found no positive cutoff
  Coefficients c_;
  double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
  const double* bandwidth_;
};

}  // namespace orvane
