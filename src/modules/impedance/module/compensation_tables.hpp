#pragma once

// The measurement conditions of an impedance compensation per instrument family: which input
// ranges are swept in which step, and from which conditions the others are derived.

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "modules/impedance/calib/calib_data.hpp"

namespace orvane {

// One measurement condition: the input ranges and amplifier gains the instrument is set to,
// and how each of its six compensation lists is obtained.
struct CompensationRange {
  // The PZ form: gains 1, input range = current range.
  CompensationRange(float voltageRange, float currentRange);
  // The VRN form: input range = current range x current gain x voltage gain in single
  // precision.
  CompensationRange(float voltageRange, float currentRange, std::int64_t currentGain, std::int64_t voltageGain);

  float voltageRange;  // V
  float currentRange;  // A
  float inputRange;    // range of signal input 0
  std::int64_t currentGain = 1;
  std::int64_t voltageGain = 1;
  double taOffset = 0.0;
  // short4T, open4T, load4T, short2T, open2T, load2T: empty means measured for this condition.
  std::vector<CalculationRule> rules = std::vector<CalculationRule>(6);
  std::int64_t loadStep4T = 2;
  std::int64_t loadStep2T = 2;
};

// Positions in `CompensationRange::rules`.
enum CompensationRule : std::size_t {
  RULE_SHORT_4T = 0,
  RULE_OPEN_4T = 1,
  RULE_LOAD_4T = 2,
  RULE_SHORT_2T = 3,
  RULE_OPEN_2T = 4,
  RULE_LOAD_2T = 5,
};

using CompensationTable = std::vector<CompensationRange>;

// The conditions of one family. VRN: 16 internal, 1 user, no high-impedance conditions; PZ:
// 36, 3 and 6.
CompensationTable vrnInternalRanges();
CompensationTable vrnUserRanges();
CompensationTable pzInternalRanges();
CompensationTable pzUserRanges();
CompensationTable pzHighImpedanceRanges();

// Whether condition `range` takes part in step `step` and has its list measured there:
// steps 0 and 1 always take part, a load step when it is the condition's load step of the
// pass; the list is measured when its rule is empty.
bool isMeasuredInStep(const CompensationRange& range, std::int64_t step, bool twoTerminal);

// The open reference of a PZ internal calibration per board generation, one complex value per
// point of a 201-point trace. Points 0, 100 and 200 are the instrument's calibrated values;
// the points between are interpolated geometrically through them (real and imaginary parts
// each keep their sign, their magnitudes follow straight lines in log scale over the index).
std::vector<std::complex<double>> internalOpenCurveA();
std::vector<std::complex<double>> internalOpenCurveB();

// The status bits of a complete compensation in `mode`, with the high-impedance fourth load
// (bit 3) for the modes with a load step.
std::int64_t expectedStatusFor(std::int64_t mode, bool highImpedance);

// Whether `revision` begins with `pattern`, letters compared in ASCII upper case.
bool boardRevisionMatches(const std::string& revision, const std::string& pattern);

}  // namespace orvane
