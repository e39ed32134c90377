#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// The bytes of wave memory that waveforms are placed into on a device whose largest program image
// is `maxImageSize` bytes: its cache where the cache is its whole wave memory (never more than the
// image), else as much as the image.
std::uint64_t waveMemorySize(const DeviceConstants& constants, std::uint64_t maxImageSize);

// The bytes of the waveform table that the plain allocation reserves in front of `count` waveforms
// where their segments are not mapped: 32 a waveform and 84 more, in whole cache pages.
std::uint64_t waveformTableSize(const DeviceConstants& constants, std::uint64_t count);

// The bytes that the smallest program image holding a waveform file named `name` takes beside the
// file's samples: the file header and two program headers, the section-name table and the padding
// to the alignment the waveform's section keeps in the file, the section headers, the records of
// fixed size, and one page for what the program and its output name decide (its code, listing,
// line table and source text, the descriptive texts, and the sections only some programs hold).
// The sections are those the image writer lists (kProgramSections).
std::uint64_t smallestImageBeside(const DeviceConstants& constants, std::string_view name);

// The bound for a waveform file named `name` (its samples are read as 16-bit words, padded to the
// length granularity): the most frames that fit the smallest image beside what it takes
// (smallestImageBeside), and the waveform table in front of them in wave memory; or the bound of
// wave memory where that is tighter (largestWaveform). A file beyond it could never be placed and
// written, so it is refused before it is read; one at it fits in a program that plays it.
WaveformBound largestFileWaveform(const DeviceConstants& constants, std::uint64_t maxImageSize, std::uint64_t channels,
                                  std::string_view name);

// The frames of `channels` channels that `bytes` bytes hold, whole frames only.
std::uint64_t framesInBytes(const DeviceConstants& constants, std::uint64_t bytes, std::uint64_t channels);

// The refusal of a waveform `name` of `length` frames beyond `bound`.
std::string waveformTooLarge(const WaveformBound& bound, const std::string& name, std::uint64_t length);

}  // namespace orvane::sequencer
