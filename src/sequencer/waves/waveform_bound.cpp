#include "sequencer/waves/waveform_bound.hpp"

#include <elf.h>

#include <algorithm>

#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/wave_allocation.hpp"

namespace orvane::sequencer {

namespace {

// The least an image holds beside a waveform: its file header and the program header of the
// waveform's segment.
constexpr std::uint64_t kLeastImageHeaders = sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr);

}  // namespace

std::uint64_t framesInBytes(const DeviceConstants& constants, std::uint64_t bytes, std::uint64_t channels) {
  const std::uint64_t bits = std::max<std::uint64_t>(std::uint64_t{constants.bitsPerSample} * channels, 1);
  // floor(bytes * 8 / bits), without a product that could overflow.
  return bytes / bits * 8 + bytes % bits * 8 / bits;
}

WaveformBound largestWaveform(const DeviceConstants& constants, std::uint64_t maxImageSize, std::uint64_t channels) {
  const std::uint64_t image = framesInBytes(constants, maxImageSize, channels);
  if (!constants.cacheIsWaveMemory) return {image, 248};
  // The wave table pads a waveform to a multiple of the granularity, and the planner measures what
  // the padded waveform takes against the cache: the longest is the largest such multiple whose
  // bits fit.
  const std::uint64_t granularity = std::max<std::uint64_t>(constants.waveLengthGranularity, 1);
  const std::uint64_t memory = framesInBytes(constants, constants.cacheSize, channels) / granularity * granularity;
  return memory < image ? WaveformBound{memory, 249} : WaveformBound{image, 248};
}

std::uint64_t waveMemorySize(const DeviceConstants& constants, std::uint64_t maxImageSize) {
  if (!constants.cacheIsWaveMemory) return maxImageSize;
  return std::min<std::uint64_t>(constants.cacheSize, maxImageSize);
}

std::uint64_t waveformTableSize(const DeviceConstants& constants, std::uint64_t count) {
  return roundUp(32 * count + 84, constants.cachePageSize);
}

WaveformBound largestFileWaveform(const DeviceConstants& constants, std::uint64_t maxImageSize,
                                  std::uint64_t channels) {
  const std::uint64_t table = constants.mappedWaveSegments ? 0 : waveformTableSize(constants, 1);
  const std::uint64_t added = std::max(table, kLeastImageHeaders);
  return largestWaveform(constants, maxImageSize > added ? maxImageSize - added : 0, channels);
}

std::string waveformTooLarge(const WaveformBound& bound, const std::string& name, std::uint64_t length) {
  return formatCompilerMessage(bound.message, name, length, bound.frames);
}

}  // namespace orvane::sequencer
