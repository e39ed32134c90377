#pragma once

// The impedance compensation's calibration data: the conditions under which the compensation
// sweeps were taken, their values per grid point and compensation step, and the calculations
// that derive the compensation of one condition from others. Text file, binary image and
// interpolation of the same data live beside it (calib_trace_json.hpp, calib_binary.hpp,
// interpolator_complex_pchip.hpp). No module code: these are values and pure functions.

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "modules/impedance/calib/interpolator_complex_pchip.hpp"

namespace orvane {

// Which compensation steps a calibration holds. Bits 1, 2 and 4 stand for short, open and
// load; LLL (three loads) and INTERNAL (the instrument's own calibration) are modes of their
// own.
enum CalibMode : std::uint32_t {
  CALIB_MODE_NONE = 0,
  CALIB_MODE_S = 1,
  CALIB_MODE_O = 2,
  CALIB_MODE_SO = 3,
  CALIB_MODE_L = 4,
  CALIB_MODE_SL = 5,
  CALIB_MODE_OL = 6,
  CALIB_MODE_SOL = 7,
  CALIB_MODE_LLL = 8,
  CALIB_MODE_INTERNAL = 16,
};

// Whether a mode has the open bit, the load bit: a combination of short, open and load that
// includes the open step, the load step. LLL and INTERNAL have neither bit.
constexpr bool hasOpenBit(std::int64_t mode) { return (mode & CALIB_MODE_O) != 0; }
constexpr bool hasLoadBit(std::int64_t mode) { return (mode & CALIB_MODE_L) != 0; }

// The number of a compensation step. Steps 0 to 2 are the four-terminal short, open and load
// (three loads in mode LLL), 8 the common-mode measurement, 9 and 10 the two-terminal short and
// load; 3 and 4 name the second and third load. 5 to 7 are unused.
enum CalibStepIndex : std::uint32_t {
  CALIB_STEP_SHORT = 0,
  CALIB_STEP_OPEN = 1,
  CALIB_STEP_LOAD = 2,
  CALIB_STEP_LOAD1 = 3,
  CALIB_STEP_LOAD2 = 4,
  CALIB_STEP_COMMON_MODE = 8,
  CALIB_STEP_SHORT_2T = 9,
  CALIB_STEP_LOAD_2T = 10,
};

// How the compensation lists of a trace were obtained; every calculation sets its own bit and
// leaves the others. The one-entry rule of the two-terminal short shares 0x4000 with the
// two-terminal load: the receiving instrument knows no other bit for it.
enum CalibTraceFlags : std::uint32_t {
  CALIB_FLAG_SHORT_DERIVED = 0x1,
  CALIB_FLAG_OPEN_DERIVED = 0x2,
  CALIB_FLAG_LOAD_DERIVED = 0x4,
  CALIB_FLAG_SHORT_COPIED = 0x10,
  CALIB_FLAG_OPEN_COPIED = 0x20,
  CALIB_FLAG_LOAD_COPIED = 0x40,
  CALIB_FLAG_SHORT_2T_DERIVED = 0x100,
  CALIB_FLAG_LOAD_2T_DERIVED = 0x400,
  CALIB_FLAG_2T_COPIED = 0x4000,
};

// Trace indices naming where one compensation list comes from: none (nothing to do), one (a
// copy of that trace's list) or three (s, a, b: the list of s scaled by a / b point by point).
using CalculationRule = std::vector<std::uint64_t>;

// The number of step lists a trace holds, and the step number of each, in storage order.
inline constexpr std::size_t kCalibStepLists = 6;
inline constexpr std::array<std::uint32_t, kCalibStepLists> kCalibListSteps = {
    CALIB_STEP_SHORT, CALIB_STEP_OPEN, CALIB_STEP_LOAD, CALIB_STEP_COMMON_MODE, CALIB_STEP_SHORT_2T,
    CALIB_STEP_LOAD_2T};

// Storage positions of the step lists.
enum CalibList : std::size_t {
  CALIB_LIST_SHORT = 0,  // LOAD0 in mode LLL
  CALIB_LIST_OPEN = 1,   // LOAD1 in mode LLL
  CALIB_LIST_LOAD = 2,   // LOAD2 in mode LLL
  CALIB_LIST_COMMON_MODE = 3,
  CALIB_LIST_SHORT_2T = 4,
  CALIB_LIST_LOAD_2T = 5,
};

using ComplexList = std::vector<std::complex<double>>;
using ComplexPchip = InterpolatorComplexPchip<double, std::complex<double>>;

// The compensation of one measurement condition: which inputs, ranges and outputs were used,
// the reference components, and for every grid frequency one complex value per step. A value
// not measured or computed is (NaN, NaN); a list is complete when no element has a NaN real
// part.
//
// A caller must know: in a trace built for a sweep, `frequency` and the six step lists have
// the same length. The calculations and the binary image index them by grid position; the
// calculations check the lengths, the image writer relies on them.
struct CalibTrace {
  // Gains 1.0, everything else zero or empty.
  CalibTrace() = default;
  // A trace for a sweep of `points` grid points: NaN frequencies and (NaN, NaN) step values.
  explicit CalibTrace(std::size_t points);

  // Builds the five interpolators over `frequency` from the lists SHORT, OPEN, LOAD, SHORT2PT
  // and LOAD2PT, in this order; COMMONMODE has none.
  void buildInterpolators();

  std::uint32_t flags = 0;  // CalibTraceFlags
  std::uint32_t voltageChannel = 0;
  std::uint32_t currentChannel = 0;
  std::uint32_t outputChannel = 0;
  std::vector<float> voltageRanges;
  std::vector<float> currentRanges;
  float extVoltageGain = 1.0f;
  float extCurrentGain = 1.0f;
  // Reference components: (resistance, inductance) for shorts, (resistance, capacitance) else.
  std::pair<double, double> shortRL{0.0, 0.0};
  std::pair<double, double> openRC{0.0, 0.0};
  std::pair<double, double> loadRC{0.0, 0.0};
  std::pair<double, double> short2TRL{0.0, 0.0};
  std::pair<double, double> open2TRC{0.0, 0.0};
  std::pair<double, double> load2TRC{0.0, 0.0};
  std::vector<double> frequency;  // the grid (Hz)
  std::array<ComplexList, kCalibStepLists> stepValues;  // by CalibList
  double voltageOffset = 0.0;
  double currentOffset = 0.0;
  // Over lists 0, 1, 2, 4 and 5; empty until built.
  std::array<ComplexPchip, 5> interpolators;
};

// The calibration data of one instrument: the header common to all traces and one trace per
// measurement condition.
struct CalibData {
  // Version 1, start 1000 Hz, stop 10000 Hz, 2 points, mode NONE, everything else empty.
  CalibData() = default;

  // Replaces both frequency-limit tables by their 8-entry defaults and logs so at debug
  // severity.
  void setDefaultFreqLimits();

  // Fill one compensation list of trace `target` from the traces `rule` names (see
  // CalculationRule). The lists copied with it: SHORT4T also `frequency` and COMMONMODE,
  // OPEN4T and LOAD4T also `frequency`; the reference pair always. Throws VQException
  // "Illegal calculation rule for impedance trace." for a rule of 2 or more than 3 entries, an
  // index outside `traces`, or three-entry lists shorter than the target's; the data is then
  // unchanged.
  void calculateShort4T(std::uint64_t target, const CalculationRule& rule);
  void calculateOpen4T(std::uint64_t target, const CalculationRule& rule);
  void calculateLoad4T(std::uint64_t target, const CalculationRule& rule);
  void calculateShort2T(std::uint64_t target, const CalculationRule& rule);
  void calculateLoad2T(std::uint64_t target, const CalculationRule& rule);

  std::uint32_t version = 1;
  std::string device;
  std::string time;
  std::string comment;
  std::string preamp;
  std::string lastInternalCalib;
  std::uint32_t mode = CALIB_MODE_NONE;  // CalibMode
  double start = 1000.0;
  double stop = 10000.0;
  std::int64_t points = 2;
  std::vector<double> compDelay;
  // (current range, limit frequency) pairs: the range in the real part.
  ComplexList freqLimit4T;
  ComplexList freqLimit2T;
  std::uint64_t currentInput = 0;
  std::uint64_t voltageInput = 0;
  std::vector<CalibTrace> traces;
};

// The header fields of `from` (everything but the traces) copied into `to`.
void copyCalibHeader(const CalibData& from, CalibData& to);

// "NONE", "S", ... "SOL", "LLL", "INTERNAL". Throws VQException "Unknown compensation mode."
// for any other value.
std::string impedanceCalibrationModeToString(std::uint32_t mode);

// Input numbers 0, 8, 9: "CURRENTINPUT1" / "VOLTAGEINPUT1", "AUXIN1", "AUXIN2". Throws
// VQException "Invalid number for impedance input." for any other number.
std::string impedanceCurrentInputNumberToString(std::uint64_t number);
std::string impedanceVoltageInputNumberToString(std::uint64_t number);

// The name of a step in a mode: steps 0 to 2 are "SHORT", "OPEN", "LOAD" ("LOAD0", "LOAD1",
// "LOAD2" in mode LLL), 3 "LOAD1", 4 "LOAD2", 8 "COMMONMODE", 9 "SHORT2PT", 10 "LOAD2PT".
// Throws VQException "Unhandled zIndex when making POINTS XY identifier." for any other step.
std::string impedanceStep2String(std::uint32_t mode, std::uint32_t step);

}  // namespace orvane
