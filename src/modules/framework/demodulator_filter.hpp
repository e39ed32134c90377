#pragma once

#include <cstdint>

namespace orvane {

// The figures of an instrument demodulator's low-pass filter of order 1 to 8: its 3 dB and
// noise-equivalent bandwidth factors and its settling times. Order 0 stands for a filter of
// factor 1 whose settling time equals the accuracy it is asked for.
//
// A caller must know: the order is checked when a figure is asked for, not at construction;
// every figure of an order outside 0 to 8 (a negative one included) throws VQAPIException
// "Illegal order for demodulator.".
class DemodulatorFilter {
 public:
  explicit DemodulatorFilter(std::int64_t order) : order_(order) {}

  std::int64_t order() const { return order_; }

  // The 3 dB bandwidth factor: sqrt(2^(1/order) - 1).
  double getFactor() const;

  // The noise-equivalent bandwidth factor.
  double getNepFactor() const;

  // A 3 dB bandwidth as noise-equivalent bandwidth: bandwidth × getNepFactor ÷ getFactor.
  double bandwidth3dBToNep(double bandwidth) const;

  // getFactor ÷ (2π × time constant), the time constant taken as at least 1e-15 s. The same
  // formula turns a 3 dB bandwidth into a time constant.
  double timeConstantToBandwidth3dB(double timeConstant) const;

  // getNepFactor ÷ (2π × time constant), the time constant taken as at least 1e-15 s.
  double timeConstantToBandwidthNep(double timeConstant) const;

  // The time, in time constants, after which a step has settled to within `inaccuracy`
  // (a fraction, taken as at least 1e-15): interpolated linearly in -ln(inaccuracy) over the
  // table of the order, held at the table's ends.
  double settlingTimeFactor(double inaccuracy) const;

 private:
  std::int64_t order_;
};

// Whether the sweeper treats frequency `f` as low against the reference `x`: true when f is
// below 2e-7, or when x ÷ f, truncated to a whole number (at least 1), is above 999.
bool isLowFrequency(double f, double x);

}  // namespace orvane
