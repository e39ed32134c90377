#include "simserver/scope_shots.hpp"

#include <bit>

#include "binmsg/byte_order.hpp"

namespace orvane::sim {

namespace {

using Bytes = std::vector<std::uint8_t>;
using detail::appendLittle;

constexpr std::uint16_t kEncoding16Bit = 2;
constexpr std::size_t kHeaderBytes = 52;
constexpr std::uint32_t kSequenceMask = 0xFFFFFF;

void appendFrame(Bytes& out, const ScopeSettings& s, std::uint32_t sequence, std::uint32_t totalFrames,
                 std::uint32_t number, std::uint64_t triggerTimestamp, std::uint64_t lastTimestamp) {
  // Control word: the channel enables (bit 0 channel 0, bit 1 channel 1).
  const std::uint32_t control = s.channels == 2 ? 3 : 1;
  const std::uint32_t samplesPerFrame = s.frameSamples * s.channels;
  appendLittle(out, sequence & kSequenceMask);  // rate 0: one sample per clock period
  appendLittle(out, totalFrames | (control & 0xFF) << 24);
  appendLittle(out, number | (control >> 8) << 24);
  appendLittle(out, std::uint16_t{0});  // segment
  appendLittle(out, std::uint16_t{0});  // missed triggers
  appendLittle(out, static_cast<std::uint32_t>(triggerTimestamp));
  appendLittle(out, s.length);
  appendLittle(out, std::bit_cast<std::uint32_t>(1.0f));  // gain of channel 0
  appendLittle(out, std::bit_cast<std::uint32_t>(1.0f));  // gain of channel 1
  appendLittle(out, std::int32_t{0});                     // pre-trigger
  appendLittle(out, samplesPerFrame / 2);                  // data words of 16-bit samples
  appendLittle(out, static_cast<std::uint32_t>(triggerTimestamp >> 32));
  appendLittle(out, lastTimestamp);
  const std::uint32_t first = number * s.frameSamples;
  for (std::uint32_t i = first; i < first + s.frameSamples; ++i) {
    for (std::uint32_t channel = 0; channel < s.channels; ++channel) {
      appendLittle(out, static_cast<std::uint16_t>(scopeSample(channel, i)));
    }
  }
}

}  // namespace

std::string checkScopeSettings(const ScopeSettings& s) {
  if (s.channels != 1 && s.channels != 2) return "channels must be 1 or 2";
  if (s.frameSamples == 0 || s.length == 0 || s.framesPerMessage == 0) return "length, frame and frames per message must be positive";
  const std::uint64_t samplesPerFrame = std::uint64_t{s.frameSamples} * s.channels;
  if (samplesPerFrame % 2 != 0) return "a frame must hold an even number of samples";
  if (kHeaderBytes + samplesPerFrame * 2 > 0xFFFF) return "a frame of more than 32741 samples does not fit its size field";
  if (s.length % s.frameSamples != 0) return "the length must be a whole number of frames";
  if (std::uint64_t{s.length} * s.channels > maxScopeShotSamples) return "a shot of more than 1048576 samples";
  if (s.period <= SimTime::zero()) return "the period must be positive";
  return {};
}

ScopeShot encodeScopeShot(const std::string& path, const ScopeSettings& s, std::uint32_t sequence,
                          std::uint64_t lastTimestamp) {
  const std::uint32_t totalFrames = s.length / s.frameSamples;
  // The trigger on the first sample: the decoder then neither skips nor zero-fills.
  const std::uint64_t trigger = lastTimestamp >= s.length - 1 ? lastTimestamp - (s.length - 1) : 0;
  const auto frameSize = static_cast<std::uint16_t>(kHeaderBytes + std::size_t{s.frameSamples} * s.channels * 2);
  ScopeShot shot;
  for (std::uint32_t first = 0; first < totalFrames; first += s.framesPerMessage) {
    const std::uint32_t count = std::min(s.framesPerMessage, totalFrames - first);
    Bytes out;
    out.reserve(20 + path.size() + std::size_t{count} * frameSize);
    appendLittle(out, value_type::scope);
    appendLittle(out, count);
    appendLittle(out, static_cast<std::uint16_t>(path.size()));
    out.insert(out.end(), path.begin(), path.end());
    appendLittle(out, kEncoding16Bit);
    appendLittle(out, s.clockbase);
    appendLittle(out, frameSize);
    for (std::uint32_t n = first; n < first + count; ++n) appendFrame(out, s, sequence, totalFrames, n, trigger, lastTimestamp);
    shot.messages.push_back(std::move(out));
  }
  return shot;
}

std::optional<std::uint32_t> ScopeStream::advance(SimTime now) {
  if (now < settings_.period * static_cast<std::int64_t>(shots_ + 1)) return std::nullopt;
  // A stalled caller gets one shot, then the schedule restarts from now.
  shots_ = static_cast<std::uint64_t>(now / settings_.period);
  return static_cast<std::uint32_t>(shots_ & kSequenceMask);
}

}  // namespace orvane::sim
