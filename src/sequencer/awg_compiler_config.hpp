#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace orvane::sequencer {

// What one compilation is asked to do: the record the caller of the compiler fills and keeps
// alive while the compiler, its wave table and its planner read it.
struct AWGCompilerConfig {
  // The AWG device code: 1, 2, 4, 8, 16 or 32.
  std::int32_t deviceCode = 1;
  // The configured sample rate in Hz; NaN when none was given.
  double sampleRate = std::numeric_limits<double>::quiet_NaN();
  bool fifoRequested = false;
  // FIFO play mode.
  bool fifoMode = false;
  // How many devices are compiled together, and which one this compilation is for.
  std::uint64_t deviceCount = 1;
  std::uint64_t deviceIndex = 0;
  // The channel group compiled: the channel number of "sgchannels/N" and "qachannels/N" nodes.
  std::uint64_t awgIndex = 0;
  // Channels each core plays, and auxiliary channels of each core.
  std::uint16_t signalChannelsPerCore = 2;
  std::uint16_t auxChannelsPerCore = 4;
  // Plays emit a play node even when this core has nothing to play, and "prefetch" is
  // accepted. No configuration sets it yet.
  bool explicitPrefetch = false;
  std::uint32_t optimizerFlags = 255;
  // Dumps: 1 program list, 2 syntax tree, 4 planner tree, 8 scopes, 16 timing report.
  std::uint32_t dumpFlags = 0;
  // Comment each first instruction of a source line with that line.
  bool annotateListing = false;
  bool timingAnalysis = false;
  // Loops with more iterations are not unrolled.
  std::uint64_t unrollLimit = 131072;
  // Option keywords installed on the instrument ("PZ", ...), compared byte for byte.
  std::vector<std::string> installedOptions;
};

}  // namespace orvane::sequencer
