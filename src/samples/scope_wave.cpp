#include "samples/scope_wave.hpp"

#include <algorithm>
#include <cstring>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "samples/event_reading.hpp"

namespace orvane {

namespace {

using detail::readLittleEndian;

// Where the samples start in each layout.
constexpr std::size_t kFirstLayoutSamples = 24;
constexpr std::size_t kScopeWaveSamples = 88;
constexpr std::size_t kScopeWaveExSamples = 376;

// Samples in all channels that one event can carry, by layout and sample width.
constexpr uint64_t kFirstLayoutCap = 2097140;
constexpr uint64_t kInt16Cap = 2097104;
constexpr uint64_t kInt32Cap = 1048552;

constexpr uint8_t kFormatInt16 = 0;
constexpr uint8_t kFormatInt32 = 1;
constexpr uint8_t kFormatFloat = 2;

// Copies `count` samples of type T from `offset` of the value area into `owned`, or points
// `ref` at them.
template <class T, class Vector>
void takeSamples(std::span<const uint8_t, kMaxEventSize> area, std::size_t offset, uint64_t count,
                 bool copy, Vector& owned, const T*& ref, uint64_t& refCount) {
  const uint8_t* first = area.data() + offset;
  if (copy) {
    owned.resize(count);
    if (count > 0) std::memcpy(owned.data(), first, count * sizeof(T));
    return;
  }
  // Every layout puts its samples at an offset that is a multiple of the sample width, and the
  // value area itself is 16-byte aligned within the record.
  ref = reinterpret_cast<const T*>(first);
  refCount = count;
}

}  // namespace

CoreScopeWave::CoreScopeWave(const VQEvent& event, bool copySamples) {
  if (event.valueType != VQ_VALUE_TYPE_SCOPE_WAVE_V1) {
    detail::throwWrongValueType("CoreScopeWave (first layout)", event.valueType);
  }
  const auto area = eventValueArea(event);
  dt = readLittleEndian<double>(area, 0);
  channelinput[0] = static_cast<uint8_t>(readLittleEndian<uint32_t>(area, 8));
  triggerinput = static_cast<uint8_t>(readLittleEndian<uint32_t>(area, 12));
  const auto bandwidthLimit = readLittleEndian<uint32_t>(area, 16);
  channelbwlimit[0] = static_cast<uint8_t>(bandwidthLimit);
  flags = bandwidthLimit == 0xFFFF ? 1 : 0;
  enabledchannels = 1;
  channelenable = {1, 0, 0, 0};
  channeloffset = {0.0, kNoValue, kNoValue, kNoValue};
  blockmarker = 1;
  uint64_t n = readLittleEndian<uint32_t>(area, 20);
  if (n > kFirstLayoutCap) {
    ORVANE_LOG(error) << "Bad sample count " << n << " in scope event (v1), truncating to the max event size.";
    n = kFirstLayoutCap;
  }
  takeSamples<int16_t>(area, kFirstLayoutSamples, n, copySamples, int16Samples, int16SamplesRef, samplesRefCount);
  totalsamples = n;
  samplecount = static_cast<uint32_t>(n);
}

CoreScopeWave::CoreScopeWave(const VQEvent& event, double timeBaseSeconds, bool copySamples) {
  if (event.valueType == VQ_VALUE_TYPE_SCOPE_WAVE_V1) {
    *this = CoreScopeWave(event, copySamples);
    return;
  }
  const bool withSegments = event.valueType == VQ_VALUE_TYPE_SCOPE_WAVE_EX;
  if (!withSegments && event.valueType != VQ_VALUE_TYPE_SCOPE_WAVE) {
    detail::throwWrongValueType("CoreScopeWave", event.valueType);
  }
  const auto area = eventValueArea(event);
  timestamp = readLittleEndian<uint64_t>(area, 0);
  triggertimestamp = readLittleEndian<uint64_t>(area, 8);
  dt = readLittleEndian<double>(area, 16);
  for (std::size_t c = 0; c < 4; ++c) {
    channelenable[c] = area[24 + c];
    channelinput[c] = area[28 + c];
    channelbwlimit[c] = area[36 + c];
    channelmath[c] = area[40 + c];
    channelscaling[c] = readLittleEndian<float>(area, 44 + 4 * c);
    channeloffset[c] = withSegments ? readLittleEndian<double>(area, 88 + 8 * c) : 0.0;
  }
  triggerenable = area[32];
  triggerinput = area[33];
  sequencenumber = readLittleEndian<uint32_t>(area, 60);
  segmentnumber = readLittleEndian<uint32_t>(area, 64);
  blocknumber = readLittleEndian<uint32_t>(area, 68);
  totalsamples = readLittleEndian<uint64_t>(area, 72);
  datatransfermode = area[80];
  blockmarker = area[81];
  flags = area[82];
  sampleformat = area[83];
  samplecount = readLittleEndian<uint32_t>(area, 84);
  totalsegments = withSegments ? readLittleEndian<uint32_t>(area, 120) : 0;
  timeBase = timeBaseSeconds;

  firstsampletimestamp = timestamp - static_cast<uint64_t>(sampleIntervalTicks()) * samplecount;
  enabledchannels = countEnabledChannels(4);
  if (enabledchannels == 0 && samplecount > 0) enabledchannels = 1;

  uint64_t total = uint64_t{enabledchannels} * samplecount;
  const uint8_t format = sampleFormat();
  if (format == 3) {
    ORVANE_LOG(error) << "Unknown sample format " << unsigned{sampleformat} << ", assuming Int16 = 0.";
  }
  const std::size_t width = format == kFormatInt32 || format == kFormatFloat ? 4 : 2;
  const std::size_t offset = withSegments ? kScopeWaveExSamples : kScopeWaveSamples;
  // The layout's cap, and never beyond the value area: with segments the samples start later.
  const uint64_t cap = std::min<uint64_t>(width == 4 ? kInt32Cap : kInt16Cap, (kMaxEventSize - offset) / width);
  if (total > cap) {
    ORVANE_LOG(warning) << "Bad sample count " << total << " in scope event, truncating to the max event size.";
    total = cap;
  }
  switch (format) {
    case kFormatInt16:
      takeSamples<int16_t>(area, offset, total, copySamples, int16Samples, int16SamplesRef, samplesRefCount);
      break;
    case kFormatInt32:
      takeSamples<int32_t>(area, offset, total, copySamples, int32Samples, int32SamplesRef, samplesRefCount);
      break;
    case kFormatFloat:
      takeSamples<float>(area, offset, total, copySamples, floatSamples, floatSamplesRef, samplesRefCount);
      break;
    default:
      ORVANE_LOG(error) << "Unknown sampleFormat " << unsigned{sampleformat} << ", data was not processed.";
      break;
  }
}

CoreScopeWave CoreScopeWave::copyHeader(const CoreScopeWave& other) {
  CoreScopeWave wave;
  wave.assignHeader(other);
  return wave;
}

void CoreScopeWave::assignHeader(const CoreScopeWave& other) {
  timestamp = other.timestamp;
  firstsampletimestamp = other.firstsampletimestamp;
  triggertimestamp = other.triggertimestamp;
  dt = other.dt;
  enabledchannels = other.enabledchannels;
  channelenable = other.channelenable;
  channelinput = other.channelinput;
  triggerenable = other.triggerenable;
  triggerinput = other.triggerinput;
  channelbwlimit = other.channelbwlimit;
  channelmath = other.channelmath;
  channelscaling = other.channelscaling;
  channeloffset = other.channeloffset;
  sequencenumber = other.sequencenumber;
  segmentnumber = other.segmentnumber;
  totalsegments = other.totalsegments;
  blocknumber = other.blocknumber;
  totalsamples = other.totalsamples;
  datatransfermode = other.datatransfermode;
  blockmarker = other.blockmarker;
  flags = other.flags;
  sampleformat = other.sampleformat;
  samplecount = other.samplecount;
  centerfrequency = other.centerfrequency;
  timeBase = other.timeBase;
  int16Samples.clear();
  int32Samples.clear();
  floatSamples.clear();
  int16SamplesRef = nullptr;
  int32SamplesRef = nullptr;
  floatSamplesRef = nullptr;
  samplesRefCount = 0;
}

uint32_t CoreScopeWave::countEnabledChannels(uint32_t n) const {
  const auto end = channelenable.begin() + std::min<uint32_t>(n, 4);
  return static_cast<uint32_t>(std::count_if(channelenable.begin(), end, [](uint8_t e) { return e != 0; }));
}

std::span<const float> CoreScopeWave::floatChannelData(uint32_t k) const {
  const uint64_t perChannel = samplesPerChannel();
  const uint64_t start = perChannel * countEnabledChannels(k);
  if (start >= floatSamples.size()) return {};
  const uint64_t length = std::min<uint64_t>(perChannel, floatSamples.size() - start);
  return std::span<const float>(floatSamples.data() + start, length);
}

uint64_t CoreScopeWave::samplesPerSegment() const {
  return totalsegments == 0 ? totalsamples : totalsamples / totalsegments;
}

int64_t CoreScopeWave::sampleIntervalTicks() const {
  const double ticks = dt / timeBase;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!(ticks > -kLimit && ticks < kLimit)) return 0;
  return static_cast<int64_t>(ticks);
}

std::size_t CoreScopeWave::dataSizeBytes() const {
  return sizeof(CoreScopeWave) + int16Samples.capacity() * sizeof(int16_t) +
         int32Samples.capacity() * sizeof(int32_t) + floatSamples.capacity() * sizeof(float);
}

}  // namespace orvane
