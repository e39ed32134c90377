// Filling the caller's event with one delivered block of a scope shot, in the layout of the
// connection's API level.

#include <cmath>
#include <cstring>

#include "binmsg/byte_order.hpp"
#include "binmsg/scope_frame_decoder.hpp"
#include "foundation/logging.hpp"

namespace orvane {

namespace {

using detail::storeLittle;

// Offsets of the scope-wave element (value types 35 and 36).
constexpr std::size_t kTimestamp = 0;
constexpr std::size_t kTriggerTimestamp = 8;
constexpr std::size_t kDt = 16;
constexpr std::size_t kChannelEnable = 24;
constexpr std::size_t kChannelInput = 28;
constexpr std::size_t kTriggerEnable = 32;
constexpr std::size_t kTriggerInput = 33;
constexpr std::size_t kChannelBwLimit = 36;
constexpr std::size_t kChannelScaling = 44;
constexpr std::size_t kSequenceNumber = 60;
constexpr std::size_t kSegmentNumber = 64;
constexpr std::size_t kBlockNumber = 68;
constexpr std::size_t kTotalSamples = 72;
constexpr std::size_t kDataTransferMode = 80;
constexpr std::size_t kBlockMarker = 81;
constexpr std::size_t kFlags = 82;
constexpr std::size_t kSampleFormat = 83;
constexpr std::size_t kSampleCount = 84;
constexpr std::size_t kChannelOffset = 88;
constexpr std::size_t kTotalSegments = 120;

// Offsets of the first layout (value type 4).
constexpr std::size_t kFirstDt = 0;
constexpr std::size_t kFirstScopeChannel = 8;
constexpr std::size_t kFirstTriggerChannel = 12;
constexpr std::size_t kFirstBwLimit = 16;
constexpr std::size_t kFirstSampleCount = 20;

bool is24Bit(std::uint16_t encoding) { return encoding == 3 || encoding == 7; }

}  // namespace

bool ScopeFrameDecoder::fillElement(VQEvent& event) {
  if (apiLevel_ == VQ_API_LEVEL1) return fillFirstLayout(event);
  std::uint8_t* const e = event.data;
  const std::size_t headerBytes = sampleOffset();
  std::memset(e, 0, headerBytes);
  const std::uint16_t control = shot_.control;
  const std::uint16_t extension = shot_.extension;
  const std::uint64_t s = shot_.samplesPerFrame;
  const std::uint64_t channels = shot_.channelCount;
  const std::uint64_t timestamp =
      oneFrameShot()
          ? singleFrameTimestamp_
          : shot_.lastTimestamp -
                (((s * (std::uint64_t{shot_.totalFrames} - lastFrame_ - 1) + surplus_) / channels - 1)
                 << shot_.rate);
  storeLittle(e + kTimestamp, timestamp);
  storeLittle(e + kTriggerTimestamp, shot_.triggerTimestamp);
  storeLittle(e + kDt, std::ldexp(1.0, static_cast<int>(shot_.rate)) / sampleClock_);
  e[kTriggerEnable] = static_cast<std::uint8_t>((control >> 2) & 3);
  e[kTriggerInput] = scopeInput(static_cast<std::uint8_t>((control >> 12) & 0xF),
                                static_cast<std::uint8_t>((extension >> 8) & 0xF));
  unsigned mask = control & 3;
  if (mask == 0) mask = 1;
  const float q = is24Bit(encoding_) ? 2147483648.0f : 32768.0f;
  if (mask & 1) {
    e[kChannelEnable] = 1;
    e[kChannelInput] = scopeInput(static_cast<std::uint8_t>((control >> 4) & 0xF),
                                  static_cast<std::uint8_t>(extension & 0xF));
    e[kChannelBwLimit] = static_cast<std::uint8_t>((extension >> 12) & 1);
    storeLittle(e + kChannelScaling, shot_.gain0 / q);
  }
  if (mask & 2) {
    e[kChannelEnable + 1] = 1;
    e[kChannelInput + 1] = scopeInput(static_cast<std::uint8_t>((control >> 8) & 0xF),
                                      static_cast<std::uint8_t>((extension >> 4) & 0xF));
    e[kChannelBwLimit + 1] = static_cast<std::uint8_t>((extension >> 13) & 1);
    storeLittle(e + kChannelScaling + 4, shot_.gain1 / q);
  }
  storeLittle(e + kSequenceNumber, shot_.sequence);
  storeLittle(e + kSegmentNumber, std::uint32_t{shot_.segment});
  storeLittle(e + kBlockNumber, blocksEmitted_);
  storeLittle(e + kTotalSamples, std::uint64_t{shot_.length});
  e[kDataTransferMode] = oneFrameShot() ? 3 : (blocksEmitted_ != 0 || moreFramesToCome()) ? 1 : 0;
  e[kBlockMarker] = !oneFrameShot() && moreFramesToCome() ? 0 : 1;
  e[kFlags] = complete_ ? 0 : 1;
  e[kSampleFormat] = is24Bit(encoding_) ? 5 : 4;
  storeLittle(e + kSampleCount,
              static_cast<std::uint32_t>(mask == 3 ? samplesInBlock_ / 2 : samplesInBlock_));
  const bool withSegments = apiLevel_ != VQ_API_LEVEL4;
  if (withSegments && encoding_ >= 5) {
    if ((control & 3) == 0 || (control & 1) != 0) storeLittle(e + kChannelOffset, shot_.offset0);
    if ((control & 2) != 0) storeLittle(e + kChannelOffset + 8, shot_.offset1);
    storeLittle(e + kTotalSegments, std::uint32_t{shot_.totalSegments});
  }
  event.valueType = withSegments ? VQ_VALUE_TYPE_SCOPE_WAVE_EX : VQ_VALUE_TYPE_SCOPE_WAVE;
  event.count = 1;
  event.value = event.data;
  return true;
}

bool ScopeFrameDecoder::fillFirstLayout(VQEvent& event) {
  if (blocksEmitted_ != 0) {
    ORVANE_LOG(warning) << "API v1 doesn't support block transfer, not fitting scope data discarded.";
    return false;
  }
  if (!oneFrameShot() && moreFramesToCome()) complete_ = false;
  std::uint8_t* const e = event.data;
  const std::uint16_t control = shot_.control;
  const std::uint16_t extension = shot_.extension;
  const unsigned mask = control & 3;
  std::uint64_t count = samplesInBlock_;
  std::uint32_t channel = mask == 2 ? 1 : 0;
  if (mask == 3 && sampleWidth() == 2) {
    std::uint8_t* const samples = e + sampleOffset();
    for (std::uint64_t i = 1; i < count / 2; ++i) std::memcpy(samples + 2 * i, samples + 4 * i, 2);
  }
  if (mask == 3) count /= 2;
  storeLittle(e + kFirstDt, std::ldexp(1.0, static_cast<int>(shot_.rate)) / sampleClock_);
  storeLittle(e + kFirstScopeChannel, channel);
  storeLittle(e + kFirstTriggerChannel,
              std::uint32_t{scopeInput(static_cast<std::uint8_t>((control >> 12) & 0xF),
                                       static_cast<std::uint8_t>((extension >> 8) & 0xF))});
  storeLittle(e + kFirstBwLimit,
              complete_ ? std::uint32_t{(extension >> 12) & 1u} : std::uint32_t{0xFFFF});
  storeLittle(e + kFirstSampleCount, static_cast<std::uint32_t>(count));
  event.valueType = VQ_VALUE_TYPE_SCOPE_WAVE_V1;
  event.count = 1;
  event.value = event.data;
  return true;
}

}  // namespace orvane
