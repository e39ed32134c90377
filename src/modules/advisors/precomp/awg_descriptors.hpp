#pragma once

// The waveform descriptors an instrument's AWG core publishes (JSON text in a byte vector)
// and the 16-bit word frames of its waveforms: both outside input, read defensively.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::precomp {

// A descriptor document or waveform that fails a check; what() says which.
class AwgInputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The descriptor text is not JSON; what() is the parser's message.
class AwgJsonError : public AwgInputError {
 public:
  using AwgInputError::AwgInputError;
};

// One entry of "waveforms", its values as given (a number or its decimal text); absent or
// not a decimal integer: empty.
struct AwgDescriptorEntry {
  std::optional<std::int64_t> channels;
  std::optional<std::int64_t> length;
  std::optional<std::string> markerBits;
};

// The entries of the document's "waveforms" array, in wave-index order. Throws AwgJsonError
// for text that is no JSON, AwgInputError for a document without a "waveforms" array.
std::vector<AwgDescriptorEntry> parseAwgDescriptors(std::string_view text);

// The frame layout of one waveform: interleaved channels and an optional marker word.
struct AwgFrameFormat {
  int channels = 1;      // 1 to 8
  bool markers = false;  // one more word per frame
  int frameWords() const { return channels + (markers ? 1 : 0); }
};

inline constexpr int kMaxAwgChannels = 8;

// The frame format of an entry; throws AwgInputError when "channels" is missing or outside
// 1..8, or "marker_bits" is missing. Marker words are present unless "marker_bits" is "0" or
// "0;0".
AwgFrameFormat frameFormatOf(const AwgDescriptorEntry& entry);

// Channel `channel` of every whole frame of little-endian signed 16-bit words, scaled to
// full scale 1.0 (32767). An odd trailing byte is dropped. Throws AwgInputError when the
// bytes hold fewer words than one frame or the channel lies outside the frame.
std::vector<double> decodeAwgFrames(std::span<const std::uint8_t> bytes, const AwgFrameFormat& format, int channel);

}  // namespace orvane::precomp
