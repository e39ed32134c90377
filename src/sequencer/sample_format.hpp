#pragma once

#include <cstdint>

namespace orvane::sequencer {

// The word layout of wave memory, as the device properties give it: 1 selects the Pelmar words,
// every other value (0 and 2 alike) the Ostrand words.
enum class SampleFormat : std::int32_t {
  ostrand = 0,
  pelmar = 1,
  ostrandQa = 2,
};

}  // namespace orvane::sequencer
