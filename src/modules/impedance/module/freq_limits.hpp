#pragma once

// The impedance unit's frequency limits for setting the minimum current range: the standard
// and open-measurement tables, and the search that derives better limits from a LOAD
// compensation before it is transferred.

#include <array>
#include <complex>
#include <utility>
#include <vector>

#include "modules/impedance/calib/calib_data.hpp"

namespace orvane {

// (current range in A, limit frequency in Hz) of the eight entries of one table.
using FreqLimitTable = std::array<std::pair<double, double>, 8>;

// The limits written while the OPEN step is measured: the standard limits with 3e5 Hz for
// 1 mA and 2000 Hz for the lowest range of each table.
const FreqLimitTable& openFreqLimits4T();
const FreqLimitTable& openFreqLimits2T();

// A centred moving average over five values, the window shrinking symmetrically at both ends
// so the first and last values stay as they are.
class MovingAverageFilter {
 public:
  // `y` takes the smoothed `x` (sized to it). Fewer than five values are copied unchanged and
  // logged at error severity.
  void apply(const ComplexList& x, ComplexList& y) const;

 private:
  int order_ = 5;
  int halfWidth_ = 2;
  int slideStart_ = 3;
};

// The frequency up to which the smoothed magnitude of `values` stays at its maximum (within
// 0.04 %), looking only at grid points up to `standardLimit`; `standardLimit` when the input
// is unusable, covers less than a decade, starts above the limit or gives no drop.
double computeFreqLimitsMinRange(const ComplexList& values, const std::vector<double>& frequencies,
                                 double standardLimit);

// Lowers the four-terminal (`twoTerminal` false) or two-terminal limits of `data` from its
// LOAD traces, for a compensation that reaches up to `sweepStop` Hz. True when the table was
// replaced; the data changes only then, in one replacement.
bool findFreqLimitsMinRange(CalibData& data, bool twoTerminal, double sweepStop);

}  // namespace orvane
