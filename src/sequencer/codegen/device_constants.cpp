#include "sequencer/codegen/device_constants.hpp"

#include "foundation/exceptions.hpp"

namespace orvane::sequencer {

namespace {

// The Ostrand-core devices, codes 1 and 4, share every value.
DeviceConstants ostrandConstants(std::int32_t code) {
  DeviceConstants c;
  c.deviceCode = code;
  c.fifoPlayMode = false;
  c.minBitstreamRevision = 38322;
  c.cacheSize = 0x20000;
  c.cacheGranularity = 32;
  c.cachePageSize = 4096;
  c.preloadPages = 4;
  c.fifoPagesPerWave = 2;
  c.longPlayPages = 16;
  c.placementAlignment = 64;
  c.registerCount = 16;
  c.userRegisterLimit = 1024;
  c.sequencerClockPeriod = 4444;
  c.waitOverheadCycles = 6;
  c.minWaveLength = 16;
  c.waveLengthGranularity = 8;
  c.minDigTriggerWaveLength = 0;
  c.minIndexedWaveLength = 16;
  c.bitsPerSample = 16;
  c.counterCount = 0;
  c.instructionMemorySize = 1024;
  c.wavetableSize = 16000;
  c.userRegisterBase = 0;
  c.sampleClock = 1.8e9;
  c.tsyncDataShift = 0;
  c.oscPhaseResetSelector = 0;
  c.mappedWaveSegments = false;
  c.oscillatorCount = 0;
  c.zeroPlayViaWvfs = false;
  return c;
}

// What the Pelmar-core devices (2, 8, 16, 32) share; each code then sets its own values.
DeviceConstants pelmarConstants(std::int32_t code) {
  DeviceConstants c = ostrandConstants(code);
  c.cacheSize = 0x100000;
  c.cacheGranularity = 64;
  c.sequencerClockPeriod = 3333;
  c.minWaveLength = 32;
  c.waveLengthGranularity = 16;
  c.minDigTriggerWaveLength = 128;
  c.minIndexedWaveLength = 32;
  c.counterCount = 2;
  c.instructionMemorySize = 16384;
  c.userRegisterBase = 1165;
  c.sampleClock = 2.0e9;
  c.tsyncDataShift = 10;
  c.mappedWaveSegments = true;
  return c;
}

}  // namespace

DeviceConstants getDeviceConstants(std::uint32_t deviceCode) {
  switch (deviceCode) {
    case 1:
    case 4:
      return ostrandConstants(static_cast<std::int32_t>(deviceCode));
    case 2: {
      DeviceConstants c = pelmarConstants(2);
      c.fifoPlayMode = true;
      c.minBitstreamRevision = 68841;
      c.sampleClock = 2.4e9;
      c.oscPhaseResetSelector = 5;
      c.zeroPlayViaWvfs = true;
      return c;
    }
    case 8: {
      DeviceConstants c = pelmarConstants(8);
      c.minBitstreamRevision = 68491;
      c.oscillatorCount = 1;
      return c;
    }
    case 16:
    case 32: {
      DeviceConstants c = pelmarConstants(static_cast<std::int32_t>(deviceCode));
      c.minBitstreamRevision = 69072;
      c.cacheSize = 0x60000;
      c.cacheIsWaveMemory = true;
      c.preloadPages = 104;
      c.minIndexedWaveLength = 16;
      c.instructionMemorySize = 32768;
      c.tsyncDataShift = 12;
      c.oscPhaseResetSelector = 3;
      c.oscillatorCount = 8;
      c.zeroPlayViaWvfs = true;
      return c;
    }
    default:
      break;
  }
  ORVANE_THROW(VQAWGCompilerException("Instantiated compiler for unsupported device type"));
}

}  // namespace orvane::sequencer
