#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace orvane::sequencer {

class RawWave;
enum class SampleFormat : std::int32_t;

// The content of one waveform inside the compiler: channel-interleaved double samples (the
// sample of channel c in frame t stands at t * channels + c, full scale 1.0), one marker byte
// per sample (bit 0 marker 1, bit 1 marker 2), and one byte per channel that ORs every marker
// written to that channel. What a caller must know: a placeholder stands for `length` frames
// without storing them; call reserveStorage before reading its samples, which then read as
// zeros.
struct Signal {
  std::vector<double> samples;
  std::vector<std::uint8_t> markers;
  // One byte per channel: the OR of the marker bytes written to that channel.
  std::vector<std::uint8_t> channelMarkers;
  // Equal to the size of channelMarkers.
  std::uint16_t channels = 0;
  // Reserves `length` frames without holding samples.
  bool placeholder = false;
  // Frames, that is samples per channel.
  std::uint64_t length = 0;

  // An empty signal: no channels, length 0.
  Signal() = default;
  // Copies the three vectors; channels from the channel markers, length from the sample count.
  Signal(std::vector<double> samples, std::vector<std::uint8_t> markers,
         std::vector<std::uint8_t> channelMarkers);
  // The samples with `channelCount` channels, every marker 0.
  Signal(std::vector<double> samples, std::uint16_t channelCount);
  // An empty one-channel signal with room for `length` samples, to be filled with append; its
  // length reads `length` until the first append.
  explicit Signal(std::uint64_t length);
  // As above with the given channel markers (and so as many channels).
  Signal(std::uint64_t length, std::vector<std::uint8_t> channelMarkers);

  // Appends one sample with its marker byte, ORs the byte into its channel's marker byte, and
  // recomputes the length.
  void append(double sample, std::uint8_t marker) {
    const std::size_t index = samples.size();
    samples.push_back(sample);
    markers.push_back(marker);
    if (!channelMarkers.empty()) channelMarkers[index % channelMarkers.size()] |= marker;
    length = channels == 1 ? samples.size() : channels == 0 ? 0 : samples.size() / channels;
  }

  // Materialises a placeholder: grows samples and markers to length * channels zeros (never
  // shrinks); the placeholder flag stays. Does nothing to a signal that is not a placeholder.
  void reserveStorage();

  // The wave-memory words of this signal in `format` (see raw_wave.hpp); the signal is not
  // changed. A placeholder always gives a zero image of channels * length * 2 bytes.
  std::unique_ptr<RawWave> toRawWave(SampleFormat format) const;
};

}  // namespace orvane::sequencer
