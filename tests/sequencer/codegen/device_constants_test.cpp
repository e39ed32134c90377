#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation/exceptions.hpp"
#include "sequencer/codegen/device_constants.hpp"

namespace orvane::sequencer {
namespace {

struct ExpectedConstants {
  std::uint32_t code;
  bool fifoPlayMode;
  std::uint32_t minBitstreamRevision;
  std::uint32_t cacheSize;
  bool cacheIsWaveMemory;
  std::uint32_t cacheGranularity;
  std::uint32_t preloadPages;
  std::int32_t sequencerClockPeriod;
  std::uint32_t minWaveLength;
  std::uint32_t waveLengthGranularity;
  std::uint32_t minDigTriggerWaveLength;
  std::uint32_t minIndexedWaveLength;
  std::uint32_t counterCount;
  std::uint64_t instructionMemorySize;
  std::uint32_t userRegisterBase;
  double sampleClock;
  std::uint32_t tsyncDataShift;
  std::uint32_t oscPhaseResetSelector;
  bool mappedWaveSegments;
  std::uint32_t oscillatorCount;
  bool zeroPlayViaWvfs;
};

// code fifo rev cache whole gran preload clock minLen granLen digTrig indexed cnt mem base sclk tsync osc map oscN zero
const ExpectedConstants kExpected[] = {
    {1, false, 38322, 0x20000, false, 32, 4, 4444, 16, 8, 0, 16, 0, 1024, 0, 1.8e9, 0, 0, false, 0, false},
    {2, true, 68841, 0x100000, false, 64, 4, 3333, 32, 16, 128, 32, 2, 16384, 1165, 2.4e9, 10, 5, true, 0, true},
    {4, false, 38322, 0x20000, false, 32, 4, 4444, 16, 8, 0, 16, 0, 1024, 0, 1.8e9, 0, 0, false, 0, false},
    {8, false, 68491, 0x100000, false, 64, 4, 3333, 32, 16, 128, 32, 2, 16384, 1165, 2.0e9, 10, 0, true, 1, false},
    {16, false, 69072, 0x60000, true, 64, 104, 3333, 32, 16, 128, 16, 2, 32768, 1165, 2.0e9, 12, 3, true, 8, true},
    {32, false, 69072, 0x60000, true, 64, 104, 3333, 32, 16, 128, 16, 2, 32768, 1165, 2.0e9, 12, 3, true, 8, true},
};

TEST(DeviceConstants, EveryDeviceCodeHasItsValues) {
  for (const ExpectedConstants& e : kExpected) {
    SCOPED_TRACE("device code " + std::to_string(e.code));
    const DeviceConstants c = getDeviceConstants(e.code);
    EXPECT_EQ(c.deviceCode, static_cast<std::int32_t>(e.code));
    EXPECT_EQ(c.fifoPlayMode, e.fifoPlayMode);
    EXPECT_EQ(c.minBitstreamRevision, e.minBitstreamRevision);
    EXPECT_EQ(c.cacheSize, e.cacheSize);
    EXPECT_EQ(c.cacheIsWaveMemory, e.cacheIsWaveMemory);
    EXPECT_EQ(c.cacheGranularity, e.cacheGranularity);
    EXPECT_EQ(c.cachePageSize, 4096u);
    EXPECT_EQ(c.preloadPages, e.preloadPages);
    EXPECT_EQ(c.fifoPagesPerWave, 2u);
    EXPECT_EQ(c.longPlayPages, 16u);
    EXPECT_EQ(c.placementAlignment, 64u);
    EXPECT_EQ(c.registerCount, 16u);
    EXPECT_EQ(c.userRegisterLimit, 1024u);
    EXPECT_EQ(c.sequencerClockPeriod, e.sequencerClockPeriod);
    EXPECT_EQ(c.waitOverheadCycles, 6u);
    EXPECT_EQ(c.minWaveLength, e.minWaveLength);
    EXPECT_EQ(c.waveLengthGranularity, e.waveLengthGranularity);
    EXPECT_EQ(c.minDigTriggerWaveLength, e.minDigTriggerWaveLength);
    EXPECT_EQ(c.minIndexedWaveLength, e.minIndexedWaveLength);
    EXPECT_EQ(c.bitsPerSample, 16u);
    EXPECT_EQ(c.counterCount, e.counterCount);
    EXPECT_EQ(c.instructionMemorySize, e.instructionMemorySize);
    EXPECT_EQ(c.wavetableSize, 16000u);
    EXPECT_EQ(c.userRegisterBase, e.userRegisterBase);
    EXPECT_EQ(c.sampleClock, e.sampleClock);
    EXPECT_EQ(c.tsyncDataShift, e.tsyncDataShift);
    EXPECT_EQ(c.oscPhaseResetSelector, e.oscPhaseResetSelector);
    EXPECT_EQ(c.mappedWaveSegments, e.mappedWaveSegments);
    EXPECT_EQ(c.oscillatorCount, e.oscillatorCount);
    EXPECT_EQ(c.zeroPlayViaWvfs, e.zeroPlayViaWvfs);
    EXPECT_EQ(c.triggerBitPosition, 0u);
  }
}

TEST(DeviceConstants, UnsupportedCodesAreRefused) {
  for (const std::uint32_t code : {0u, 3u, 5u, 64u, 0xffffffffu}) {
    SCOPED_TRACE("device code " + std::to_string(code));
    try {
      getDeviceConstants(code);
      ADD_FAILURE() << "no refusal";
    } catch (const VQAWGCompilerException& e) {
      EXPECT_STREQ(e.what(), "Instantiated compiler for unsupported device type");
      EXPECT_EQ(e.code(), 0x8000);
    }
  }
}

}  // namespace
}  // namespace orvane::sequencer
