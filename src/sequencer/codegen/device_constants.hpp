#pragma once

#include <cstdint>

namespace orvane::sequencer {

// Everything that differs between the AWG device kinds and that the compiler, the wave table,
// the memory allocation, the cache model and the image writer need to know. One record per
// compilation, made by getDeviceConstants and then only read: every component gets a reference
// to that one record.
struct DeviceConstants {
  // The device code the record was made for: 1, 2, 4, 8, 16 or 32.
  std::int32_t deviceCode = 0;
  // The device plays waveforms in FIFO play mode; a compilation must ask for FIFO play mode
  // exactly when this is set.
  bool fifoPlayMode = false;
  // The lowest bitstream revision that can run the program; written into the image.
  std::uint32_t minBitstreamRevision = 0;
  // Size of the waveform cache memory, bytes.
  std::uint32_t cacheSize = 0;
  // The cache is the device's whole wave memory: nothing is fetched into it from a larger
  // memory, so the waveforms one core plays must fit into `cacheSize` together (message 49), and
  // a single waveform larger than that can never be played. Elsewhere wave memory is bounded by
  // the largest program image alone.
  bool cacheIsWaveMemory = false;
  // Alignment of allocations in the cache model, bytes.
  std::uint32_t cacheGranularity = 0;
  // Size of one cache page, bytes: the unit of the page table and of the prefetch limits.
  std::uint32_t cachePageSize = 0;
  // Leading pages of a waveform that the non-FIFO allocation maps into the cache.
  std::uint32_t preloadPages = 0;
  // Leading pages of a waveform that the FIFO allocation maps into the cache.
  std::uint32_t fifoPagesPerWave = 0;
  // A play longer than this many cache pages counts as a long play.
  std::uint32_t longPlayPages = 0;
  // Alignment of small waveforms in resident cache pages and initial alignment of every
  // waveform, bytes.
  std::uint32_t placementAlignment = 0;
  // Number of general sequencer registers R0, R1, ...: a register operand must be below it.
  std::uint64_t registerCount = 0;
  // Bound of user-register numbers and of store addresses: both must be below it.
  std::uint64_t userRegisterLimit = 0;
  // One sequencer clock cycle, picoseconds.
  std::int32_t sequencerClockPeriod = 0;
  // Cycles that the wait built-in subtracts from a requested wait.
  std::uint32_t waitOverheadCycles = 0;
  // Minimum length of a waveform, samples per channel.
  std::uint32_t minWaveLength = 0;
  // Waveform lengths are multiples of this many samples.
  std::uint32_t waveLengthGranularity = 0;
  // Minimum length of a waveform played on a digital trigger, samples; 0 means no minimum.
  std::uint32_t minDigTriggerWaveLength = 0;
  // Minimum length given to a waveform whose index is assigned explicitly, samples.
  std::uint32_t minIndexedWaveLength = 0;
  // Bits one sample occupies in wave memory, per channel.
  std::uint32_t bitsPerSample = 0;
  // Hardware event counters the counter built-in may read; 0 means none.
  std::uint32_t counterCount = 0;
  // Largest program, in instructions.
  std::uint64_t instructionMemorySize = 0;
  // Number of waveform indices: the bound of every waveform index.
  std::uint64_t wavetableSize = 0;
  // Cycle count stored after a user-register read to let the read settle; 0 where not needed.
  std::uint32_t userRegisterBase = 0;
  // Sample clock, Hz.
  double sampleClock = 0.0;
  // Bit position n of the data selectors (raw data is 2^n, the decoders follow it).
  std::uint32_t tsyncDataShift = 0;
  // Wait cycles after an oscillator phase reset; 0 means the device has no such wait.
  std::uint32_t oscPhaseResetSelector = 0;
  // The image holds every waveform as a segment of its own.
  bool mappedWaveSegments = false;
  // Oscillators the oscillator built-ins may address.
  std::uint32_t oscillatorCount = 0;
  // Plays of zeros at rate 0 use the select form of the play instruction.
  bool zeroPlayViaWvfs = false;
  // Bit position of the trigger in the masks of the wave-play-on-trigger built-ins. Not yet
  // known for any device: 0 everywhere until the device owners give the values.
  std::uint32_t triggerBitPosition = 0;
};

// The constants of `deviceCode`: 1 DAREV, 2 KORAX, 4 ZIVID, 8 TRVQA, 16 TRVSG, 32 VOVAV (SG).
// Throws VQAWGCompilerException "Instantiated compiler for unsupported device type" for any
// other code.
DeviceConstants getDeviceConstants(std::uint32_t deviceCode);

}  // namespace orvane::sequencer
