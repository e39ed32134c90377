#include "sequencer/waves/waveform_bound.hpp"

#include <algorithm>

#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {

WaveformBound largestWaveform(const DeviceConstants& constants, std::uint64_t maxImageSize, std::uint64_t channels) {
  const std::uint64_t bitsPerFrame = std::max<std::uint64_t>(std::uint64_t{constants.bitsPerSample} * channels, 1);
  // floor(maxImageSize * 8 / bitsPerFrame), without a product that could overflow.
  const std::uint64_t image = maxImageSize / bitsPerFrame * 8 + maxImageSize % bitsPerFrame * 8 / bitsPerFrame;
  if (!constants.cacheIsWaveMemory) return {image, 248};
  // The wave table pads a waveform to a multiple of the granularity, and the planner measures what
  // the padded waveform takes against the cache: the longest is the largest such multiple whose
  // bits fit.
  const std::uint64_t granularity = std::max<std::uint64_t>(constants.waveLengthGranularity, 1);
  const std::uint64_t memory = std::uint64_t{constants.cacheSize} * 8 / bitsPerFrame / granularity * granularity;
  return memory < image ? WaveformBound{memory, 249} : WaveformBound{image, 248};
}

std::string waveformTooLarge(const WaveformBound& bound, const std::string& name, std::uint64_t length) {
  return formatCompilerMessage(bound.message, name, length, bound.frames);
}

}  // namespace orvane::sequencer
