#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simserver/generators.hpp"
#include "simserver/sim_value.hpp"

namespace orvane::sim {

// How a scope node records its shots.
struct ScopeSettings {
  std::uint32_t channels = 1;          // 1 or 2; two channels are interleaved sample by sample
  std::uint32_t length = 4096;         // samples per channel of one shot
  std::uint32_t frameSamples = 512;    // samples per channel of one frame
  std::uint32_t framesPerMessage = 2;  // frames one value message carries
  SimTime period{std::chrono::milliseconds(100)};  // between shots
  double clockbase = defaultClockbase;  // sample clock, Hz: one sample per clock period
};

// Largest shot the server records, in samples of all channels: well inside one event, so a
// shot always arrives as a single block.
inline constexpr std::uint64_t maxScopeShotSamples = std::uint64_t{1} << 20;

// Sample `index` of `channel` in every shot: a ramp per channel, so that a client can check
// each decoded sample and the channel order.
constexpr std::int16_t scopeSample(std::uint32_t channel, std::uint32_t index) noexcept {
  return static_cast<std::int16_t>(static_cast<std::int32_t>(index % 4096) * 8 - 16384 + 4096 * static_cast<std::int32_t>(channel));
}

// The value messages (value type 35) of one shot of the scope node `path`: the frames of
// encoding 2 (16-bit samples, 52-byte headers) split `framesPerMessage` to a message. The
// shot's last sample is stamped `lastTimestamp`, its trigger sits on the first sample and
// nothing precedes it, so a client decodes exactly `length` samples per channel.
//
// What a caller must know: the settings must have passed checkScopeSettings.
ScopeShot encodeScopeShot(const std::string& path, const ScopeSettings& settings, std::uint32_t sequence,
                          std::uint64_t lastTimestamp);

// Why the settings cannot make shots (a frame too large for its 16-bit size field, a length
// that is not a whole number of frames, ...), or empty when they can.
std::string checkScopeSettings(const ScopeSettings& settings);

// The shots of a scope node over time: one every period.
//
// What a caller must know: a stalled caller gets one shot per advance, not a backlog.
class ScopeStream {
 public:
  explicit ScopeStream(const ScopeSettings& settings) : settings_(settings) {}
  const ScopeSettings& settings() const noexcept { return settings_; }
  // The sequence number of a shot due at `now` (since the node appeared), if one is.
  std::optional<std::uint32_t> advance(SimTime now);

 private:
  ScopeSettings settings_;
  std::uint64_t shots_ = 0;
};

}  // namespace orvane::sim
