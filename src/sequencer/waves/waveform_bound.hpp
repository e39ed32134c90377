#pragma once

#include <cstdint>
#include <string>

namespace orvane::sequencer {

struct DeviceConstants;

// The longest waveform a device can ever hold, by the tighter of its two bounds: its wave memory
// where the cache is the whole of it (message 249), else the largest program image it takes
// (message 248). A waveform beyond it can never be played, so it is refused before its samples
// are made or read.
struct WaveformBound {
  // Frames (samples per channel).
  std::uint64_t frames = 0;
  // The message that refuses a longer waveform: 248 or 249.
  std::int32_t message = 248;
};

// The bound for waveforms of `channels` channels (not 0) on a device whose largest program image
// is `maxImageSize` bytes. On a device whose cache is its whole wave memory the bound counts the
// frames as the wave table pads them to the length granularity, as the planner measures them.
WaveformBound largestWaveform(const DeviceConstants& constants, std::uint64_t maxImageSize, std::uint64_t channels);

// The refusal of a waveform `name` of `length` frames beyond `bound`.
std::string waveformTooLarge(const WaveformBound& bound, const std::string& name, std::uint64_t length);

}  // namespace orvane::sequencer
