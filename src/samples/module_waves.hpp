#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "samples/sample_records.hpp"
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
};

}  // namespace orvane
