// Writing sweep points into sweeper waves: the statistics of a point become one row of every
// signal of the wave.

#include <cmath>
#include <string>

#include "foundation/logging.hpp"
#include "samples/module_waves.hpp"

namespace orvane {
namespace {

constexpr uint8_t kGenericType = 0;
constexpr uint8_t kDemodType = 1;
constexpr uint8_t kImpedanceType = 2;
constexpr uint8_t kTrvWithCenterType = 3;
constexpr uint8_t kTrvType = 4;

// Stores `value` at `row` of the named signal; a missing name is logged and skipped.
template <class Map, class T>
void storeAt(Map& signals, const std::string& name, std::size_t row, T value) {
  const auto found = signals.find(name);
  if (found == signals.end()) {
    ORVANE_LOG(error) << "Signal '" << name << "' not found.";
    return;
  }
  found->second.at(row) = static_cast<typename Map::mapped_type::value_type>(value);
}

// One quantity as its three signals: mean under `name`, then "stddev" and "pwr" appended.
void storeQuantity(CoreSweeperWave& wave, const std::string& name, const RunningStatistics& statistic,
                   std::size_t row) {
  storeAt(wave.signals, name, row, statistic.mean());
  storeAt(wave.signals, name + "stddev", row, statistic.standardDeviation());
  storeAt(wave.signals, name + "pwr", row, statistic.meanOfSquares());
}

// The values every sample kind shares after "grid", "bandwidth" and "count".
void storeSampleTiming(CoreSweeperWave& wave, const SweeperPointSettings& point, std::size_t row) {
  storeAt(wave.signals, "tc", row, point.tc);
  storeAt(wave.signals, "tcmeas", row, point.tcmeas);
  storeAt(wave.signals, "settling", row, point.settling);
  storeAt(wave.integerSignals, "settimestamp", row, point.settimestamp);
  storeAt(wave.integerSignals, "nexttimestamp", row, point.nexttimestamp);
}

// Writes the kind-specific rows; one overload per statistics kind.
struct PointWriter {
  CoreSweeperWave& wave;
  const SweeperPointSettings& point;
  std::size_t row;

  void common(const RunningStatistics& first) const {
    storeAt(wave.integerSignals, "count", row, static_cast<int64_t>(first.count()));
  }

  void operator()(const DemodSampleStatistics& s) const {
    using S = DemodSampleStatistics;
    common(s.statistics[S::kX]);
    storeSampleTiming(wave, point, row);
    storeQuantity(wave, "x", s.statistics[S::kX], row);
    storeQuantity(wave, "y", s.statistics[S::kY], row);
    storeQuantity(wave, "r", s.statistics[S::kR], row);
    // The measured phase of the signal, atan2(y, x), not the oscillator's phase field.
    storeQuantity(wave, "phase", s.statistics[S::kTheta], row);
    storeQuantity(wave, "frequency", s.statistics[S::kFrequency], row);
    storeQuantity(wave, "auxin0", s.statistics[S::kAuxIn0], row);
    storeQuantity(wave, "auxin1", s.statistics[S::kAuxIn1], row);
  }

  void operator()(const ImpedanceSampleStatistics& s) const {
    using S = ImpedanceSampleStatistics;
    common(s.statistics[S::kReal]);
    storeSampleTiming(wave, point, row);
    storeQuantity(wave, "realz", s.statistics[S::kReal], row);
    storeQuantity(wave, "imagz", s.statistics[S::kImag], row);
    storeQuantity(wave, "absz", s.statistics[S::kAbs], row);
    storeQuantity(wave, "phasez", s.statistics[S::kTheta], row);
    storeQuantity(wave, "frequency", s.statistics[S::kFrequency], row);
    storeQuantity(wave, "param0", s.statistics[S::kParam0], row);
    storeQuantity(wave, "param1", s.statistics[S::kParam1], row);
    storeQuantity(wave, "drive", s.statistics[S::kDrive], row);
    storeQuantity(wave, "bias", s.statistics[S::kBias], row);
    storeAt(wave.integerSignals, "flags", row, static_cast<int64_t>(s.flags));
  }

  void operator()(const TrvDemodVectorStatistics& s) const {
    using S = TrvDemodVectorStatistics;
    common(s.statistics[S::kReal]);
    storeSampleTiming(wave, point, row);
    storeQuantity(wave, "x", s.statistics[S::kReal], row);
    storeQuantity(wave, "y", s.statistics[S::kImag], row);
    storeQuantity(wave, "r", s.statistics[S::kAbs], row);
    storeQuantity(wave, "phase", s.statistics[S::kTheta], row);
    if (!std::isnan(point.centerFrequency)) storeAt(wave.signals, "centerfrequency", row, point.centerFrequency);
  }

  // Auxiliary inputs are swept as a generic value: their first channel.
  void operator()(const AuxInSampleStatistics& s) const { generic(s.statistics[AuxInSampleStatistics::kCh0]); }
  void operator()(const GenericValueStatistics& s) const { generic(s.statistics); }

  void generic(const RunningStatistics& statistic) const {
    common(statistic);
    storeAt(wave.signals, "value", row, statistic.mean());
    storeAt(wave.signals, "stddev", row, statistic.standardDeviation());
    storeAt(wave.signals, "pwr", row, statistic.meanOfSquares());
  }
};

}  // namespace

void CoreSweeperWave::storePoint(uint64_t timestamp_, double grid, const SweeperPointStatistics& statistics,
                                 const SweeperPointSettings& point, std::size_t row) {
  // Checked before anything is written, so that a holder without a kind changes nothing.
  if (statistics.valueless_by_exception()) throw std::bad_variant_access();
  timestamp = timestamp_;
  storeAt(signals, "grid", row, grid);
  storeAt(signals, "bandwidth", row, point.bandwidth);
  std::visit(PointWriter{*this, point, row}, statistics);
}

CoreSweeperWave makeSweeperWave(const SweeperPointStatistics& statistics, uint64_t sampleCount, uint8_t options,
                                uint8_t sweepMode, uint8_t bandwidthMode, bool hasCenterFrequency) {
  struct TypeOf {
    bool center;
    uint8_t operator()(const DemodSampleStatistics&) const { return kDemodType; }
    uint8_t operator()(const ImpedanceSampleStatistics&) const { return kImpedanceType; }
    uint8_t operator()(const TrvDemodVectorStatistics&) const { return center ? kTrvWithCenterType : kTrvType; }
    uint8_t operator()(const AuxInSampleStatistics&) const { return kGenericType; }
    uint8_t operator()(const GenericValueStatistics&) const { return kGenericType; }
  };
  return CoreSweeperWave(std::visit(TypeOf{hasCenterFrequency}, statistics), sampleCount, options, sweepMode,
                         bandwidthMode);
}

}  // namespace orvane
