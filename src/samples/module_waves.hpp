#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "foundation/running_statistics.hpp"
#include "samples/sample_records.hpp"
#include "samples/sample_statistics.hpp"
#include "samples/vq_event.hpp"

// Waves that hold whole curves rather than single samples. All are held by value: copying a
// wave copies its bins, vectors and maps; moving hands them over.

namespace orvane {

// Named curves of a module wave: signal name to one value per sample, ordered by name.
using DoubleSignals = std::map<std::string, std::vector<double>>;
using IntegerSignals = std::map<std::string, std::vector<int64_t>>;

// One histogram bin of a periodic-waveform-analyser wave.
struct PwaBin {
  double binphase = 0.0;
  double x = 0.0;
  double y = 0.0;
  uint32_t countbin = 0;
  double extra0 = kNoValue;  // not carried by the event; NaN when decoded
  double extra1 = kNoValue;  // not carried by the event; NaN when decoded
};

// The histogram wave of the instrument's periodic-waveform analyser (value type 8).
struct CorePwaWave {
  uint64_t timestamp = 0;
  uint64_t samplecount = 0;  // samples that went into the histogram
  double frequency = 0.0;
  uint32_t inputselect = 0;
  uint32_t oscselect = 0;
  uint32_t harmonic = 1;
  uint8_t type = 0;
  uint8_t mode = 0;
  uint8_t overflow = 0;
  uint8_t commensurable = 0;
  std::vector<PwaBin> bins;

  CorePwaWave() = default;
  // Decodes the one element of an event of value type 8: the header fields, then one bin per
  // element bin in order (the two further doubles NaN). Throws `VQTypeMismatchException` for
  // another value type and `VQOutOfRangeException` when the bins reach beyond the value area.
  explicit CorePwaWave(const VQEvent& event);

  // A header value as a number, for readers that pick it by index: 0 `timestamp`,
  // 1 `samplecount`, 2 `frequency`, 3 `inputselect`, 4 `oscselect`, 5 `harmonic`, 6 `type`,
  // 7 `mode`, 8 `overflow`, 9 `commensurable`. Any other index throws `VQAPIException`
  // "Illegal signal index.".
  double selectSignal(uint64_t index) const;
};

// A result curve of the PID and precompensation advisors: signals "grid", "x" and "y" of
// `sampleCount` entries each. A default wave holds the three names with empty curves.
struct CoreAdvisorWave {
  std::vector<double> scratchDoubles;    // handed out for a missing signal name
  std::vector<int64_t> scratchIntegers;  // reserved like the scratch doubles
  uint64_t timestamp = 0;
  uint64_t sampleCount = 0;              // entries of every signal
  uint8_t option = 0;                    // second creation argument, stored unchanged
  uint8_t type = 0;                      // first creation argument, stored unchanged
  uint64_t headerValue = 0;              // not interpreted; 0 in a default wave
  DoubleSignals signals{{"grid", {}}, {"x", {}}, {"y", {}}};

  CoreAdvisorWave() = default;
  // The curves `grid`, `x` and `y` as signals of that name; `sampleCount` is the number of
  // grid entries. Throws `VQAPIException` "Illegal size of vectors in CoreAdvisorWave." when
  // x or y has another length than grid. Curves handed over as rvalues are moved in, not
  // copied: a module's waves run to ten million samples.
  CoreAdvisorWave(uint8_t type, uint8_t option, std::vector<double> grid, std::vector<double> x, std::vector<double> y);

  // The signal of that exact name. A missing name logs "Signal '<name>' not found." at error
  // severity and returns the scratch vector, resized to `sampleCount` entries (new ones NaN):
  // writes through it reach no signal.
  std::vector<double>& getSignal(const std::string& name);
};

// A zoom-FFT spectrum: double and integer signals of `sampleCount` entries each. The header
// fields after `type` belong to the zoom-FFT module, which fills them.
struct CoreSpectrumWave {
  std::vector<double> scratchDoubles;
  std::vector<int64_t> scratchIntegers;
  uint64_t timestamp = 0;
  uint64_t sampleCount = 0;
  uint8_t option = 0;
  uint8_t type = 0;  // 1 for every spectrum made by the module
  uint8_t spectrumMode = 0;
  uint8_t window = 0;
  double bandwidth = 0.0;
  double rate = 0.0;
  double center = 0.0;
  double resolution = 0.0;
  double aliasingReject = 0.0;
  double nenbw = 0.0;
  double overlap = 0.0;
  DoubleSignals signals;
  IntegerSignals integerSignals;

  // An empty wave: no signals, every number 0; the node series uses it as its blank value.
  CoreSpectrumWave() = default;
  // A spectrum of `sampleCount` entries in the double signals "grid", "filter", "x", "y" and
  // "r", all NaN. `type` must be 1, else `VQAPIException` "Unknown type for spectrum wave.".
  CoreSpectrumWave(uint8_t type, uint64_t sampleCount);

  // As `CoreAdvisorWave::getSignal`, on the double signals.
  std::vector<double>& getSignal(const std::string& name);

  // Gives every signal `n` entries: cut, or extended with NaN (double signals) or 0 (integer
  // signals); `sampleCount` becomes n. The scratch vectors stay as they are.
  void resize(uint64_t n);
};

// Statistics of a swept value that is none of the sample records: one quantity.
struct GenericValueStatistics {
  RunningStatistics statistics;

  void add(double value) { statistics.add(value); }
};

// The statistics a sweeper collects for one sweep point of one node; the kind decides the
// signal set of the node's wave. A holder left without a kind by a failed assignment makes
// `makeSweeperWave` and `storePoint` throw std::bad_variant_access.
using SweeperPointStatistics = std::variant<DemodSampleStatistics, ImpedanceSampleStatistics, AuxInSampleStatistics,
                                            TrvDemodVectorStatistics, GenericValueStatistics>;

// What the sweeper knew about one point besides the samples: the demodulator bandwidth and
// time constant it asked for, the time constant it measured, how long it settled, the device
// timestamps of the set and of the first sample taken, and the centre frequency of TRV data
// (NaN when it has none).
struct SweeperPointSettings {
  double bandwidth = kNoValue;
  double tc = kNoValue;
  double tcmeas = kNoValue;
  double settling = kNoValue;
  int64_t settimestamp = 0;
  int64_t nexttimestamp = 0;
  double centerFrequency = kNoValue;
};

// The result of a frequency or parameter sweep: one row per sweep point in every signal.
// `type` selects the signal set (0 generic, 1 demodulator, 2 impedance, 3 and 4 TRV
// demodulator data with and without a centre frequency). A default wave has every number 0
// and two empty maps.
struct CoreSweeperWave {
  std::vector<double> scratchDoubles;
  std::vector<int64_t> scratchIntegers;
  uint64_t sampleCount = 0;
  uint8_t options = 0;        // option bits of the creating sweeper
  uint8_t type = 0;           // the signal set, 0 to 4
  uint8_t sweepMode = 0;      // setting of the creator, stored and copied
  uint8_t bandwidthMode = 0;  // setting of the creator, stored and copied
  uint64_t timestamp = 0;
  DoubleSignals signals;
  IntegerSignals integerSignals;

  CoreSweeperWave() = default;
  // A wave of `sampleCount` rows with the signal set of `type` (double signals NaN, integer
  // signals 0) and the creator's header values. A type other than 0 to 4 throws
  // `VQAPIException` "Unknown type for sweeper wave.".
  CoreSweeperWave(uint8_t type, uint64_t sampleCount, uint8_t options, uint8_t sweepMode, uint8_t bandwidthMode);

  // The signal of that exact name, or, for a missing name, the error line "Signal '<name>' not
  // found." and the scratch vector of the same kind resized to `sampleCount` entries (new
  // entries NaN, respectively 0).
  std::vector<double>& doubleSignal(const std::string& name);
  std::vector<int64_t>& integerSignal(const std::string& name);

  // Makes the phases in the named double signal continuous: each value is reduced to
  // [-pi, pi] and shifted by the multiple of 2 pi that keeps it within pi of the previous
  // reduced value. NaN entries stay and are skipped. A missing name logs the not-found line.
  void unwrapPhase(const std::string& name);

  // The double and integer signal names of a type's signal set, in order; empty lists for a
  // type other than 0 to 4. Built once and shared.
  static const std::vector<std::string>& doubleSignalNames(uint8_t type);
  static const std::vector<std::string>& integerSignalNames(uint8_t type);

  // Throws `VQAPIException` "Unknown type for sweeper wave.".
  [[noreturn]] static void throwUnknownType();

  // Writes one sweep point into row `row` of every signal and sets `timestamp`: "grid",
  // "bandwidth" and "count" (values in the first quantity's statistic); for sample kinds also
  // "tc", "tcmeas", "settling", "settimestamp" and "nexttimestamp"; then mean, "stddev" and
  // "pwr" of every quantity the kind has ("x", "xstddev", "xpwr", ...), the impedance flags
  // and, when not NaN, the TRV centre frequency. A name the wave's type lacks logs the
  // not-found line and is skipped; a row beyond the signals throws std::out_of_range.
  void storePoint(uint64_t timestamp, double grid, const SweeperPointStatistics& statistics,
                  const SweeperPointSettings& point, std::size_t row);
};

// A wave of `sampleCount` rows whose type follows the statistics' kind: demodulator samples 1,
// impedance samples 2, TRV demodulator vectors 3 with a centre frequency and 4 without, any
// other kind (generic values, auxiliary inputs) 0.
CoreSweeperWave makeSweeperWave(const SweeperPointStatistics& statistics, uint64_t sampleCount, uint8_t options,
                                uint8_t sweepMode, uint8_t bandwidthMode, bool hasCenterFrequency);

}  // namespace orvane
