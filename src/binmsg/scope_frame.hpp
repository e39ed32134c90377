#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane {

// Sample encodings of scope frames: 12-bit (1, 5), 16-bit (2, 6) and 24-bit (3, 7) samples;
// 5 to 7 have the longer frame header. Any other value is invalid.
bool isValidScopeEncoding(std::uint16_t encoding) noexcept;
// Header bytes of a frame: 52, or 76 for encodings 5 to 7.
std::size_t scopeFrameHeaderSize(std::uint16_t encoding) noexcept;
// Width of one unpacked sample in the event: 4 bytes for 24-bit encodings, else 2.
std::size_t scopeSampleWidth(std::uint16_t encoding) noexcept;

// The frame geometry of one scope message (a node value of type 35 whose value bytes are
// frames). Points into the message's payload, which must outlive the view.
struct ScopeMessageView {
  std::uint32_t frameCount = 0;
  std::uint16_t frameSize = 0;
  std::uint16_t encoding = 0;
  // Hz.
  double sampleClock = 0;
  const std::uint8_t* firstFrame = nullptr;
  // firstFrame + (frameCount - 1) * frameSize.
  const std::uint8_t* lastFrame = nullptr;
  std::string path;

  // Reads the view from a node-value payload: value type, frame count C, path, then either
  // the encoding, sample clock and frame size, or (older form, first field 8 or more) the
  // frame size alone, from which encoding and clock follow. A payload that does not hold its
  // fields and all C frames, or that has no frame, is corrupted data (reportCorruptedData).
  static ScopeMessageView fromPayload(const std::uint8_t* payload, std::size_t size);
};

// A decoded frame header. Parsing never fails: a header that cannot be used is marked invalid.
struct ScopeFrameHeader {
  bool valid = false;
  std::uint32_t sequence = 0;      // bits 0-23 of word 0
  std::uint32_t rate = 0;          // bits 24-31 of word 0: sample interval 2^rate clock periods
  std::uint32_t totalFrames = 0;   // bits 0-23 of word 1
  std::uint32_t frameNumber = 0;   // bits 0-23 of word 2
  std::uint16_t control = 0;       // bits 24-31 of words 1 (low byte) and 2 (high byte)
  std::uint32_t channelCount = 1;  // 2 when both channel enables are set
  std::uint16_t segment = 0;
  std::uint16_t missedTriggers = 0;
  std::uint32_t length = 0;        // requested shot length, samples per channel
  std::int32_t preTrigger = 0;     // samples per channel
  std::uint32_t dataWords = 0;     // data size in 32-bit words
  std::uint64_t triggerTimestamp = 0;
  std::uint64_t lastTimestamp = 0;
  float gain0 = 0;
  float gain1 = 0;
  // Samples of all channels the header announces (from the data size and encoding).
  std::uint64_t samplesPerFrame = 0;
  // First byte after the header.
  const std::uint8_t* samples = nullptr;
  double offset0 = 0;              // encodings 5 to 7
  double offset1 = 0;              // encodings 5 to 7
  std::uint16_t totalSegments = 0; // encodings 5 to 7
  std::uint16_t extension = 0;     // encodings 5 to 7; 0 otherwise

  // Decodes the header of the frame at frame (frameSize bytes) under encoding. Invalid when
  // the encoding is invalid, when the frame is shorter than its header, or when the rate is
  // 64 or more (no shift of a 64-bit timestamp can express it).
  static ScopeFrameHeader parse(const std::uint8_t* frame, std::size_t frameSize,
                                std::uint16_t encoding) noexcept;

  // "[sequence=..., totalFrames=..., ..., dataSizeInSamples=...]" for diagnostics.
  std::string describe() const;
};

// The input number of a channel or of the trigger from a 4-bit control field b and the
// matching 4-bit extension field e.
std::uint8_t scopeInput(std::uint8_t b, std::uint8_t e) noexcept;

// Samples that dataBytes of frame data hold under encoding: complete 3-byte groups only for
// 12- and 24-bit encodings (two samples per group for 12 bits, one for 24 bits), 2 bytes per
// sample for 16 bits.
std::size_t scopeSampleCount(std::size_t dataBytes, std::uint16_t encoding) noexcept;

// Calls sample(value) for each sample of the frame data, in order. 12- and 16-bit encodings
// deliver 16-bit values, 24-bit encodings 32-bit values (the sample in the top three bytes).
// Bytes that do not make a complete group are not read.
template <class Sink>
void forEachScopeSample(const std::uint8_t* data, std::size_t dataBytes, std::uint16_t encoding,
                        Sink&& sample) {
  switch (encoding) {
    case 1:
    case 5:
      for (std::size_t at = 0; at + 3 <= dataBytes; at += 3) {
        const std::uint32_t b0 = data[at], b1 = data[at + 1], b2 = data[at + 2];
        sample(static_cast<std::uint16_t>(((b1 & 0x0F) << 8 | b0) << 4));
        sample(static_cast<std::uint16_t>(b2 << 8 | (b1 & 0xF0)));
      }
      break;
    case 2:
    case 6:
      for (std::size_t at = 0; at + 2 <= dataBytes; at += 2) {
        sample(static_cast<std::uint16_t>(data[at] | data[at + 1] << 8));
      }
      break;
    case 3:
    case 7:
      for (std::size_t at = 0; at + 3 <= dataBytes; at += 3) {
        const std::uint32_t b0 = data[at], b1 = data[at + 1], b2 = data[at + 2];
        sample(static_cast<std::uint32_t>(b2 << 24 | b1 << 16 | b0 << 8));
      }
      break;
    default:
      break;
  }
}

}  // namespace orvane
