#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include "samples/aligned_allocator.hpp"
#include "samples/sample_records.hpp"
#include "samples/vq_event.hpp"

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
  uint64_t samplesRefCount = 0;       // samples behind the in-place pointer that is set
  double timeBase = 0.0;              // seconds per timestamp tick; 0 when not known

  CoreScopeWave() = default;
  // A wave without samples whose timestamps count ticks of `timeBaseSeconds`.
  explicit CoreScopeWave(double timeBaseSeconds) : timeBase(timeBaseSeconds) {}

  // Decodes the one element of a scope event of the first layout (value type 4). With
  // `copySamples` the samples are copied into the owned vector; without, the in-place pointer
  // refers into the event, which must then outlive the wave. Never throws for the element's
  // contents: a sample count beyond what the event can hold is truncated with a logged error.
  CoreScopeWave(const VQEvent& event, bool copySamples);

  // Decodes the one element of a scope event of value type 35 or 36 (or 4, as above; its time
  // base stays 0) whose timestamps count ticks of `timeBaseSeconds`. Sample counts beyond what
  // the event can hold are truncated with a logged warning, an unknown sample format is
  // logged and leaves the wave without samples. Throws `VQTypeMismatchException` for an event
  // of another value type.
  CoreScopeWave(const VQEvent& event, double timeBaseSeconds, bool copySamples);

  // A wave with `other`'s fields up to `centerfrequency` and its time base, without samples.
  static CoreScopeWave copyHeader(const CoreScopeWave& other);

  // Takes `other`'s fields up to `centerfrequency` and its time base; empties the three
  // sample vectors (keeping their storage) and clears the in-place pointers.
  void assignHeader(const CoreScopeWave& other);

  // The sample format: bits 0-1 of `sampleformat` (0 int16, 1 int32, 2 float, 3 unknown).
  uint8_t sampleFormat() const { return sampleformat & 0x3U; }

  // True when the channels lie one after another (bit 2 of `sampleformat` clear), false when
  // they alternate sample by sample.
  bool hasContiguousChannels() const { return (sampleformat & 0x4U) == 0; }

  // True when `samplesPerChannel` reads `totalsamples` (bit 3 of `flags`).
  bool usesTotalSamples() const { return (flags & 0x8U) != 0; }

  // Samples per channel: `totalsamples` when `usesTotalSamples`, else `samplecount`.
  uint64_t samplesPerChannel() const { return usesTotalSamples() ? totalsamples : samplecount; }

  // How many of the first `n` (at most 4) channels are enabled.
  uint32_t countEnabledChannels(uint32_t n) const;

  // The owned float samples of channel `k` of a contiguous wave: `samplesPerChannel` samples
  // from `samplesPerChannel` × `countEnabledChannels(k)`, cut to the samples the wave holds.
  std::span<const float> floatChannelData(uint32_t k) const;

  // Samples per segment: `totalsamples` / `totalsegments`, a wave without segments counting
  // as one segment.
  uint64_t samplesPerSegment() const;

  // Ticks between samples: `dt` / `timeBase` truncated toward zero; 0 when that is not a
  // finite number that fits 64 bits (no time base, no `dt`).
  int64_t sampleIntervalTicks() const;

  // Memory footprint: the record plus the reserved capacity of the three sample vectors.
  std::size_t dataSizeBytes() const;

  // The samples of element type T (int16_t, int32_t or float) as the wave holds them: the owned
  // vector when it has samples, else the in-place samples; empty when neither is there.
  template <class T>
  std::span<const T> heldSamples() const {
    const auto pick = [this](const ScopeSampleVector<T>& owned, const T* inPlace) -> std::span<const T> {
      if (!owned.empty()) return {owned.data(), owned.size()};
      if (inPlace != nullptr) return {inPlace, static_cast<std::size_t>(samplesRefCount)};
      return {};
    };
    if constexpr (std::is_same_v<T, std::int16_t>) {
      return pick(int16Samples, int16SamplesRef);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
      return pick(int32Samples, int32SamplesRef);
    } else {
      static_assert(std::is_same_v<T, float>, "a scope wave holds int16_t, int32_t or float samples");
      return pick(floatSamples, floatSamplesRef);
    }
  }
};

}  // namespace orvane
