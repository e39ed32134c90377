#include "modules/impedance/calib/calib_data.hpp"

#include "foundation/exceptions.hpp"
#include "foundation/float_constants.hpp"
#include "foundation/logging.hpp"

namespace orvane {
namespace {

// What one calculation works on: the step list it fills, the reference pair it takes over,
// what else is copied from the first trace of a rule, and its flag bits.
struct Calculation {
  CalibList list;
  std::pair<double, double> CalibTrace::*reference;
  bool copiesGrid;
  bool copiesCommonMode;
  std::uint32_t copiedBit;
  std::uint32_t derivedBit;
};

constexpr Calculation kShort4T{CALIB_LIST_SHORT, &CalibTrace::shortRL, true, true, CALIB_FLAG_SHORT_COPIED,
                               CALIB_FLAG_SHORT_DERIVED};
constexpr Calculation kOpen4T{CALIB_LIST_OPEN, &CalibTrace::openRC, true, false, CALIB_FLAG_OPEN_COPIED,
                              CALIB_FLAG_OPEN_DERIVED};
constexpr Calculation kLoad4T{CALIB_LIST_LOAD, &CalibTrace::loadRC, true, false, CALIB_FLAG_LOAD_COPIED,
                              CALIB_FLAG_LOAD_DERIVED};
constexpr Calculation kShort2T{CALIB_LIST_SHORT_2T, &CalibTrace::short2TRL, false, false, CALIB_FLAG_2T_COPIED,
                               CALIB_FLAG_SHORT_2T_DERIVED};
constexpr Calculation kLoad2T{CALIB_LIST_LOAD_2T, &CalibTrace::load2TRC, false, false, CALIB_FLAG_2T_COPIED,
                              CALIB_FLAG_LOAD_2T_DERIVED};

[[noreturn]] void throwIllegalRule() {
  ORVANE_THROW(VQException("Illegal calculation rule for impedance trace."));
}

// Checks everything first, so a bad rule changes nothing.
void calculate(std::vector<CalibTrace>& traces, std::uint64_t target, const CalculationRule& rule,
               const Calculation& c) {
  if (rule.empty()) return;
  if (rule.size() != 1 && rule.size() != 3) throwIllegalRule();
  if (target >= traces.size()) throwIllegalRule();
  for (const std::uint64_t index : rule) {
    if (index >= traces.size()) throwIllegalRule();
  }
  const CalibTrace& source = traces[rule[0]];
  const std::size_t length = source.stepValues[c.list].size();
  if (rule.size() == 3) {
    if (traces[rule[1]].stepValues[c.list].size() < length || traces[rule[2]].stepValues[c.list].size() < length) {
      throwIllegalRule();
    }
  }

  CalibTrace& t = traces[target];
  t.*c.reference = source.*c.reference;
  if (rule[0] != target) {
    t.stepValues[c.list] = source.stepValues[c.list];
    if (c.copiesGrid) t.frequency = source.frequency;
    if (c.copiesCommonMode) t.stepValues[CALIB_LIST_COMMON_MODE] = source.stepValues[CALIB_LIST_COMMON_MODE];
  }
  if (rule.size() == 1) {
    t.flags |= c.copiedBit;
    return;
  }
  t.flags |= c.derivedBit;
  ComplexList& x = t.stepValues[c.list];
  const ComplexList& numerator = traces[rule[1]].stepValues[c.list];
  const ComplexList& denominator = traces[rule[2]].stepValues[c.list];
  for (std::size_t i = 0; i < x.size(); ++i) x[i] *= numerator[i] / denominator[i];
}

}  // namespace

CalibTrace::CalibTrace(std::size_t points) : frequency(points, kNaN) {
  for (ComplexList& list : stepValues) list.assign(points, {kNaN, kNaN});
}

void CalibTrace::buildInterpolators() {
  static constexpr std::array<CalibList, 5> lists = {CALIB_LIST_SHORT, CALIB_LIST_OPEN, CALIB_LIST_LOAD,
                                                     CALIB_LIST_SHORT_2T, CALIB_LIST_LOAD_2T};
  for (std::size_t i = 0; i < lists.size(); ++i) {
    interpolators[i] = ComplexPchip();
    interpolators[i].build(frequency, stepValues[lists[i]]);
  }
}

void CalibData::setDefaultFreqLimits() {
  freqLimit4T = {{0.01, 1e7}, {0.001, 1e6}, {1e-5, 1000.0}, {}, {}, {}, {}, {}};
  freqLimit2T = {{0.01, 1e7}, {0.001, 1e6}, {1e-4, 5e4}, {1e-5, 1000.0}, {}, {}, {}, {}};
  ORVANE_LOG(debug) << "Wrote default frequency limits for setting min current range to calib data.";
}

void CalibData::calculateShort4T(std::uint64_t target, const CalculationRule& rule) {
  calculate(traces, target, rule, kShort4T);
}
void CalibData::calculateOpen4T(std::uint64_t target, const CalculationRule& rule) {
  calculate(traces, target, rule, kOpen4T);
}
void CalibData::calculateLoad4T(std::uint64_t target, const CalculationRule& rule) {
  calculate(traces, target, rule, kLoad4T);
}
void CalibData::calculateShort2T(std::uint64_t target, const CalculationRule& rule) {
  calculate(traces, target, rule, kShort2T);
}
void CalibData::calculateLoad2T(std::uint64_t target, const CalculationRule& rule) {
  calculate(traces, target, rule, kLoad2T);
}

void copyCalibHeader(const CalibData& from, CalibData& to) {
  to.version = from.version;
  to.device = from.device;
  to.time = from.time;
  to.comment = from.comment;
  to.preamp = from.preamp;
  to.lastInternalCalib = from.lastInternalCalib;
  to.mode = from.mode;
  to.start = from.start;
  to.stop = from.stop;
  to.points = from.points;
  to.compDelay = from.compDelay;
  to.freqLimit4T = from.freqLimit4T;
  to.freqLimit2T = from.freqLimit2T;
  to.currentInput = from.currentInput;
  to.voltageInput = from.voltageInput;
}

std::string impedanceCalibrationModeToString(std::uint32_t mode) {
  switch (mode) {
    case CALIB_MODE_NONE: return "NONE";
    case CALIB_MODE_S: return "S";
    case CALIB_MODE_O: return "O";
    case CALIB_MODE_SO: return "SO";
    case CALIB_MODE_L: return "L";
    case CALIB_MODE_SL: return "SL";
    case CALIB_MODE_OL: return "OL";
    case CALIB_MODE_SOL: return "SOL";
    case CALIB_MODE_LLL: return "LLL";
    case CALIB_MODE_INTERNAL: return "INTERNAL";
    default: ORVANE_THROW(VQException("Unknown compensation mode."));
  }
}

namespace {
std::string inputNumberToString(std::uint64_t number, const char* first) {
  switch (number) {
    case 0: return first;
    case 8: return "AUXIN1";
    case 9: return "AUXIN2";
    default: ORVANE_THROW(VQException("Invalid number for impedance input."));
  }
}
}  // namespace

std::string impedanceCurrentInputNumberToString(std::uint64_t number) {
  return inputNumberToString(number, "CURRENTINPUT1");
}

std::string impedanceVoltageInputNumberToString(std::uint64_t number) {
  return inputNumberToString(number, "VOLTAGEINPUT1");
}

std::string impedanceStep2String(std::uint32_t mode, std::uint32_t step) {
  const bool threeLoads = mode == CALIB_MODE_LLL;
  switch (step) {
    case CALIB_STEP_SHORT: return threeLoads ? "LOAD0" : "SHORT";
    case CALIB_STEP_OPEN: return threeLoads ? "LOAD1" : "OPEN";
    case CALIB_STEP_LOAD: return threeLoads ? "LOAD2" : "LOAD";
    case CALIB_STEP_LOAD1: return "LOAD1";
    case CALIB_STEP_LOAD2: return "LOAD2";
    case CALIB_STEP_COMMON_MODE: return "COMMONMODE";
    case CALIB_STEP_SHORT_2T: return "SHORT2PT";
    case CALIB_STEP_LOAD_2T: return "LOAD2PT";
    default: ORVANE_THROW(VQException("Unhandled zIndex when making POINTS XY identifier."));
  }
}

}  // namespace orvane
