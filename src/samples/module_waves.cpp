#include "samples/module_waves.hpp"

#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "samples/event_reading.hpp"

namespace orvane {

namespace {

constexpr std::size_t kPwaHeaderBytes = 48;
constexpr std::size_t kPwaBinBytes = 32;

constexpr uint8_t kSweeperTypes = 5;

// A named signal, or the caller's scratch vector sized to the wave's rows when the name is
// missing: callers keep a valid vector to read and write, and the log tells them why it is
// not the wave's own.
template <class Map, class Value>
typename Map::mapped_type& findSignal(Map& signals, const std::string& name,
                                      typename Map::mapped_type& scratch, uint64_t sampleCount, Value fill) {
  const auto found = signals.find(name);
  if (found != signals.end()) return found->second;
  ORVANE_LOG(error) << "Signal '" << name << "' not found.";
  scratch.resize(sampleCount, fill);
  return scratch;
}

std::vector<std::string> withStatistics(std::vector<std::string> names, std::initializer_list<const char*> quantities) {
  for (const char* q : quantities) {
    names.emplace_back(q);
    names.emplace_back(std::string(q) + "stddev");
    names.emplace_back(std::string(q) + "pwr");
  }
  return names;
}

const std::vector<std::string> kCommonSignals{"grid", "bandwidth", "tc", "tcmeas", "settling"};

std::vector<std::vector<std::string>> makeDoubleSignalNames() {
  std::vector<std::vector<std::string>> sets(kSweeperTypes);
  sets[0] = {"grid", "bandwidth", "value", "stddev", "pwr"};
  sets[1] = withStatistics(kCommonSignals, {"x", "y", "r", "phase", "frequency", "auxin0", "auxin1"});
  sets[2] = withStatistics(kCommonSignals,
                           {"realz", "imagz", "absz", "phasez", "frequency", "param0", "param1", "drive", "bias"});
  sets[4] = withStatistics(kCommonSignals, {"x", "y", "r", "phase"});
  sets[3] = sets[4];
  sets[3].emplace_back("centerfrequency");
  return sets;
}

std::vector<std::vector<std::string>> makeIntegerSignalNames() {
  const std::vector<std::string> timed{"count", "settimestamp", "nexttimestamp"};
  std::vector<std::vector<std::string>> sets{{"count"}, timed, timed, timed, timed};
  sets[2].emplace_back("flags");
  return sets;
}

const std::vector<std::string>& noNames() {
  static const std::vector<std::string> empty;
  return empty;
}

}  // namespace

double CorePwaWave::selectSignal(uint64_t index) const {
  switch (index) {
    case 0: return static_cast<double>(timestamp);
    case 1: return static_cast<double>(samplecount);
    case 2: return frequency;
    case 3: return inputselect;
    case 4: return oscselect;
    case 5: return harmonic;
    case 6: return type;
    case 7: return mode;
    case 8: return overflow;
    case 9: return commensurable;
    default: ORVANE_THROW(VQAPIException("Illegal signal index."));
  }
}

CoreAdvisorWave::CoreAdvisorWave(uint8_t type_, uint8_t option_, std::vector<double> grid, std::vector<double> x,
                                 std::vector<double> y)
    : sampleCount(grid.size()), option(option_), type(type_) {
  if (x.size() != grid.size() || y.size() != grid.size()) {
    ORVANE_THROW(VQAPIException("Illegal size of vectors in CoreAdvisorWave."));
  }
  signals["grid"] = std::move(grid);
  signals["x"] = std::move(x);
  signals["y"] = std::move(y);
}

std::vector<double>& CoreAdvisorWave::getSignal(const std::string& name) {
  return findSignal(signals, name, scratchDoubles, sampleCount, kNoValue);
}

CoreSpectrumWave::CoreSpectrumWave(uint8_t type_, uint64_t sampleCount_) : sampleCount(sampleCount_), type(type_) {
  if (type != 1) ORVANE_THROW(VQAPIException("Unknown type for spectrum wave."));
  for (const char* name : {"grid", "filter", "x", "y", "r"}) signals.emplace(name, std::vector<double>(sampleCount, kNoValue));
}

std::vector<double>& CoreSpectrumWave::getSignal(const std::string& name) {
  return findSignal(signals, name, scratchDoubles, sampleCount, kNoValue);
}

void CoreSpectrumWave::resize(uint64_t n) {
  for (auto& [name, values] : signals) values.resize(n, kNoValue);
  for (auto& [name, values] : integerSignals) values.resize(n, 0);
  sampleCount = n;
}

CoreSweeperWave::CoreSweeperWave(uint8_t type_, uint64_t sampleCount_, uint8_t options_, uint8_t sweepMode_,
                                 uint8_t bandwidthMode_)
    : sampleCount(sampleCount_), options(options_), type(type_), sweepMode(sweepMode_), bandwidthMode(bandwidthMode_) {
  if (type >= kSweeperTypes) throwUnknownType();
  for (const std::string& name : doubleSignalNames(type)) signals.emplace(name, std::vector<double>(sampleCount, kNoValue));
  for (const std::string& name : integerSignalNames(type)) integerSignals.emplace(name, std::vector<int64_t>(sampleCount, 0));
}

std::vector<double>& CoreSweeperWave::doubleSignal(const std::string& name) {
  return findSignal(signals, name, scratchDoubles, sampleCount, kNoValue);
}

std::vector<int64_t>& CoreSweeperWave::integerSignal(const std::string& name) {
  return findSignal(integerSignals, name, scratchIntegers, sampleCount, int64_t{0});
}

void CoreSweeperWave::unwrapPhase(const std::string& name) {
  const auto found = signals.find(name);
  if (found == signals.end()) {
    ORVANE_LOG(error) << "Signal '" << name << "' not found.";
    return;
  }
  constexpr double kTwoPi = 2 * std::numbers::pi;
  double previous = 0.0;
  double offset = 0.0;
  for (double& v : found->second) {
    if (std::isnan(v)) continue;
    const double b = std::remainder(v, kTwoPi);
    if (b - previous < -std::numbers::pi) offset += kTwoPi;
    if (b - previous > std::numbers::pi) offset -= kTwoPi;
    v = b + offset;
    previous = b;
  }
}

const std::vector<std::string>& CoreSweeperWave::doubleSignalNames(uint8_t type) {
  static const std::vector<std::vector<std::string>> sets = makeDoubleSignalNames();
  return type < kSweeperTypes ? sets[type] : noNames();
}

const std::vector<std::string>& CoreSweeperWave::integerSignalNames(uint8_t type) {
  static const std::vector<std::vector<std::string>> sets = makeIntegerSignalNames();
  return type < kSweeperTypes ? sets[type] : noNames();
}

void CoreSweeperWave::throwUnknownType() { ORVANE_THROW(VQAPIException("Unknown type for sweeper wave.")); }

CorePwaWave::CorePwaWave(const VQEvent& event) {
  using detail::readLittleEndian;
  if (event.valueType != VQ_VALUE_TYPE_PWA_WAVE) detail::throwWrongValueType("CorePwaWave", event.valueType);
  const auto area = eventValueArea(event);
  const auto binCount = readLittleEndian<uint32_t>(area, 28);
  if (binCount > (area.size() - kPwaHeaderBytes) / kPwaBinBytes) {
    ORVANE_THROW(VQOutOfRangeException("PWA wave of " + std::to_string(binCount) +
                                       " bins exceeds the event's value area."));
  }
  timestamp = readLittleEndian<uint64_t>(area, 0);
  samplecount = readLittleEndian<uint64_t>(area, 8);
  inputselect = readLittleEndian<uint32_t>(area, 16);
  oscselect = readLittleEndian<uint32_t>(area, 20);
  harmonic = readLittleEndian<uint32_t>(area, 24);
  frequency = readLittleEndian<double>(area, 32);
  type = area[40];
  mode = area[41];
  overflow = area[42];
  commensurable = area[43];
  bins.resize(binCount);
  for (std::size_t i = 0; i < binCount; ++i) {
    const std::size_t at = kPwaHeaderBytes + i * kPwaBinBytes;
    PwaBin& bin = bins[i];
    bin.binphase = readLittleEndian<double>(area, at);
    bin.x = readLittleEndian<double>(area, at + 8);
    bin.y = readLittleEndian<double>(area, at + 16);
    bin.countbin = readLittleEndian<uint32_t>(area, at + 24);
  }
}

}  // namespace orvane
