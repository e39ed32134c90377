#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "sequencer/sample_format.hpp"

namespace orvane::sequencer {

// The largest program image any instrument takes, in bytes.
inline constexpr std::uint64_t kLargestElfSize = 0x80000000;

// What one compilation is asked to do: the record the caller of the compiler fills and keeps
// alive while the compiler facade, the compiler, its wave table and its planner read it.
struct AWGCompilerConfig {
  // The AWG device code: 1, 2, 4, 8, 16 or 32.
  std::int32_t deviceCode = 1;
  // Wave memory word format.
  SampleFormat sampleFormat = SampleFormat::ostrand;
  // The configured sample rate in Hz; NaN when none was given.
  double sampleRate = std::numeric_limits<double>::quiet_NaN();
  // Entry and load address of the program; base address of wave memory.
  std::uint32_t elfBaseAddress = 0;
  // The largest program image the instrument takes, in bytes, which is the size of the memory it
  // loads images into. A waveform whose samples alone take more can never be uploaded: the
  // compiler refuses it before making its samples. The waveforms one image places into that
  // memory, with the waveform table in front of them, must fit into it together, and the image
  // written must not be larger either.
  std::uint64_t maxElfSize = kLargestElfSize;
  // Channels each core plays, and auxiliary channels of each core. Both callers store the
  // word 0x40002: 2 signal channels in its low half, 4 auxiliary channels in its high half.
  std::uint16_t signalChannelsPerCore = 2;
  std::uint16_t auxChannelsPerCore = 4;
  // Waveforms are addressed directly; with FIFO play mode it selects the FIFO allocation.
  bool directWaveAddressing = false;
  // The compilation requests FIFO play mode.
  bool fifoMode = false;
  // How many AWG cores are compiled together, and which of them this compilation is for.
  std::uint64_t coreCount = 1;
  // The channel group compiled: the channel number of "sgchannels/N" and "qachannels/N" nodes.
  std::uint64_t awgIndex = 0;
  std::uint64_t core = 0;
  // Option keywords installed on the instrument ("PZ", ...), compared byte for byte.
  std::vector<std::string> options;
  // Plays emit a play node even when this core has nothing to play, and "prefetch" is
  // accepted. Neither caller sets it.
  bool explicitPrefetch = false;
  std::uint64_t optimizerFlags = 255;
  // Dumps to standard output: 1 program list, 2 syntax tree, 4 planner tree, 8 scopes,
  // 16 timing report, 32 machine code.
  std::uint64_t dumpFlags = 0;
  // Loops with more iterations are not unrolled.
  std::uint64_t maxUnrollIterations = 0x20000;
  // Comment each first instruction of a source line with that line.
  bool annotateSource = false;
  // Record the timing and produce the timing report.
  bool timingReport = false;
  // zlib-compress the source text and listing sections of the image.
  bool compressSourceSections = false;
  // Waveform parse cache: size limit in bytes (0 turns it off) and folder.
  std::uint64_t parseCacheLimit = 0;
  std::filesystem::path parseCacheFolder;
};

}  // namespace orvane::sequencer
