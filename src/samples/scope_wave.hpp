#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "samples/aligned_allocator.hpp"
#include "samples/sample_records.hpp"

namespace orvane {

// A float that reads as "no data".
inline constexpr float kNoValueFloat = std::numeric_limits<float>::quiet_NaN();

// Sample storage of scope waves: 16-byte aligned for the vectorised scope code.
template <class T>
using ScopeSampleVector = std::vector<T, AlignedAllocator<T, 16>>;

// One shot, or one block of a shot, of the instrument's oscilloscope: the settings under
// which it was recorded and the raw samples of up to four channels. At most one of the six
// sample holders is non-empty: an owned vector when the wave was decoded with a copy, or a
// pointer into the event when it was decoded in place; such a wave must not outlive its
// event. Copies copy every field and the owned samples (the in-place pointers are copied as
// they are); moves hand the owned buffers over.
struct CoreScopeWave {
  uint64_t timestamp = 0;             // end of the element's samples
  uint64_t firstsampletimestamp = 0;  // timestamp of the first sample
  uint64_t triggertimestamp = 0;
  double dt = kNoValue;               // seconds between samples
  uint32_t enabledchannels = 0;       // channels present in the samples
  std::array<uint8_t, 4> channelenable{};
  std::array<uint8_t, 4> channelinput{};
  uint8_t triggerenable = 0;
  uint8_t triggerinput = 0;
  std::array<uint8_t, 4> channelbwlimit{};
  std::array<uint8_t, 4> channelmath{};
  std::array<float, 4> channelscaling{kNoValueFloat, kNoValueFloat, kNoValueFloat, kNoValueFloat};
  std::array<double, 4> channeloffset{kNoValue, kNoValue, kNoValue, kNoValue};
  uint32_t sequencenumber = 0;
  uint32_t segmentnumber = 0;
  uint32_t totalsegments = 1;
  uint32_t blocknumber = 0;
  uint64_t totalsamples = 0;          // samples per channel of the whole shot
  uint8_t datatransfermode = 0;
  uint8_t blockmarker = 0;            // 1 on the last block of a shot
  uint8_t flags = 0;                  // bit 0: samples lost or zero-filled; bit 3: see below
  uint8_t sampleformat = 0;           // bits 0-1: int16, int32, float, unknown; bit 2: interleaved
  uint32_t samplecount = 0;           // samples per channel in this wave
  double centerfrequency = kNoValue;
  ScopeSampleVector<int16_t> int16Samples;
  ScopeSampleVector<int32_t> int32Samples;
  ScopeSampleVector<float> floatSamples;
  const int16_t* int16SamplesRef = nullptr;
  const int32_t* int32SamplesRef = nullptr;
  const float* floatSamplesRef = nullptr;
  double timeBase = 0.0;              // seconds per timestamp tick; 0 when not known

  CoreScopeWave() = default;
  // A wave without samples whose timestamps count ticks of `timeBaseSeconds`.
  explicit CoreScopeWave(double timeBaseSeconds) : timeBase(timeBaseSeconds) {}
};

}  // namespace orvane
