#include "modules/advisors/pid/pid_device_model.hpp"

#include <algorithm>
#include <cmath>

#include "device/device_type_code.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"

namespace orvane {
namespace {

struct Family {
  double inputFilterDelay, inputFilterBandwidth, outputFilterDelay, outputFilterBandwidth, inputDelay,
      demodulatorDelay, outputDelay, oscillatorDelay, maxDFilterBandwidth, maxPidRate, systemBandwidth;
  bool invertPhase;
  std::map<std::int64_t, int> inputKinds;
  std::map<std::int64_t, int> outputKinds;
};

const Family kKex{1e-6, 100000, 1.1e-6, 7000000, 2e-7, 1.2e-6, 2e-7, 1.6e-7, 14000000, 14062500, 600000000, true,
                  {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 2}, {6, 8}, {7, 9}},
                  {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {5, 3}, {7, 4}, {11, 0}}};
const Family kPz{8e-7, 5000000, 4e-6, 120000, 2.5e-7, 8.5e-7, 5e-7, 3.1e-7, 4280000, 15e6 / 7, 5000000, true,
                 {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 2}, {6, 8}, {7, 9}},
                 {{0, 0}, {2, 1}, {3, 2}, {5, 3}, {7, 4}}};
const Family kVrnPll{4.89e-6, 100000, 1.1e-6, 200000, 1.01e-7, 1.533e-6, 2e-6, 2e-7, 1000000, 35e6 / 19, 50000000,
                     false, {{3, 0}}, {{0, 1}}};
const Family kVrn{1e-6, 100000, 1.1e-6, 200000, 2e-7, 4.8e-6, 2e-6, 3e-7, 1000000, 426000, 50000000, true,
                  {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 5}, {9, 6}, {10, 7}},
                  {{0, 0}, {1, 0}, {2, 1}, {3, 3}, {4, 5}}};

const Family* familyOf(const std::string& typeName) {
  if (typeName.starts_with("KEX") || toDeviceFamily(typeName) == DeviceFamily::KEX) return &kKex;
  if (typeName.starts_with("PZ")) return &kPz;
  if (equalsIgnoringAsciiCase(typeName, "VRNPLL")) return &kVrnPll;
  if (startsWithIgnoringAsciiCase(typeName, "VRN") || equalsIgnoringAsciiCase(typeName, "DEFAULT")) return &kVrn;
  return nullptr;
}

// Nearest integer, halves away from zero.
double roundHalfAway(double v) { return std::round(v); }

}  // namespace

void setDeviceType(PidDeviceModel& model, const std::string& typeName) {
  model.typeName = typeName;
  model.inputKinds.clear();
  model.outputKinds.clear();
  const Family* family = familyOf(typeName);
  if (family == nullptr) {
    ORVANE_LOG(error) << "Device has unknown device type '" << typeName << "'.";
    ORVANE_THROW(VQAPIException("Unknown device type."));
  }
  model.inputFilterDelay = family->inputFilterDelay;
  model.inputFilterBandwidth = family->inputFilterBandwidth;
  model.outputFilterDelay = family->outputFilterDelay;
  model.outputFilterBandwidth = family->outputFilterBandwidth;
  model.inputDelay = family->inputDelay;
  model.demodulatorDelay = family->demodulatorDelay;
  model.outputDelay = family->outputDelay;
  model.oscillatorDelay = family->oscillatorDelay;
  model.maxDFilterBandwidth = family->maxDFilterBandwidth;
  model.maxPidRate = family->maxPidRate;
  model.systemBandwidth = family->systemBandwidth;
  model.invertPhase = family->invertPhase;
  model.inputKinds = family->inputKinds;
  model.outputKinds = family->outputKinds;
}

double quantizePllP(double v) {
  constexpr double scale = 920.35;
  constexpr double top = 131071.0;  // 2^17 - 1
  if (v < 1e-20) return 0.0;
  if (v < 1.0 / scale) return 1.0 / scale;
  if (v <= top / scale) return roundHalfAway(scale * v) / scale;
  if (v <= 256.0 * top / scale) return 256.0 * roundHalfAway(scale * v / 256.0) / scale;
  return 256.0 * top / scale;
}

double quantizePllI(double v) {
  constexpr double c = 1.02322;
  constexpr double fine = 65536.0 * c;  // 67057.74592
  constexpr double top = 131071.0;
  if (v < 1e-20) return 0.0;
  if (v < 1.0 / fine) return 1.0 / fine;
  if (v < 131072.0 / fine) return roundHalfAway(fine * v) / fine;
  if (v <= top / c) return roundHalfAway(c * v) / c;
  if (v < 64.0 * top / c) return 64.0 * roundHalfAway(c * v / 64.0) / c;
  return 64.0 * top / c;
}

double quantizePllD(double v) {
  constexpr double f = 6.7815271e9;
  constexpr double fine = 256.0 * f;  // 1.7360709376e12
  constexpr double top = 131071.0;
  if (v < 1e-20) return 0.0;
  if (v < 1.0 / fine) return 1.0 / fine;
  if (v < 3.774960952379e-8) return roundHalfAway(fine * v) / fine;
  if (v <= top / f) return roundHalfAway(f * v) / f;
  return top / f;
}

double clampDLimitTimeConstant(double value, const PidDeviceModel& model) {
  return std::min(std::max(value, 1.4426950408889 / model.maxPidRate), 32767.499997457 / model.maxPidRate);
}

}  // namespace orvane
