#include "sequencer/waves/raw_wave.hpp"

#include <cmath>

#include "sequencer/waves/signal.hpp"

namespace orvane::sequencer {

namespace {

// Halves away from zero; 0 for NaN and for values outside the signed 32-bit range.
std::int32_t roundToInt(double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return 0;
  const double r = std::round(x);
  if (r < -2147483648.0 || r > 2147483647.0) return 0;
  return static_cast<std::int32_t>(r);
}

double clip(double x) {
  if (x > 1.0) return 1.0;
  if (x < -1.0) return -1.0;
  return x;  // NaN passes and rounds to 0
}

std::uint16_t scaled(double sample, double fullScale, int shift) {
  const auto value = static_cast<std::uint32_t>(roundToInt(clip(sample) * fullScale));
  return static_cast<std::uint16_t>(value << shift);
}

}  // namespace

std::uint16_t ostrandWord(double sample, std::uint8_t marker) {
  return static_cast<std::uint16_t>(scaled(sample, 8191.0, 2) | (marker & 3));
}

std::uint16_t pelmarWord(double sample, std::uint8_t marker, int markerBits) {
  switch (markerBits) {
    case 0: return scaled(sample, 32767.0, 0);
    case 1: return static_cast<std::uint16_t>(scaled(sample, 16383.0, 1) | (marker & 1));
    default: return ostrandWord(sample, marker);
  }
}

int pelmarMarkerBits(const std::vector<std::uint8_t>& channelMarkers) {
  unsigned bits = 0;
  for (std::uint8_t entry : channelMarkers) bits |= entry & 3u;
  if (bits == 0) return 0;
  return bits == 1 ? 1 : 2;
}

RawWaveOstrand::RawWaveOstrand(const Signal& signal) {
  words_.resize(signal.samples.size());
  for (std::size_t i = 0; i < words_.size(); ++i) {
    const std::uint8_t marker = i < signal.markers.size() ? signal.markers[i] : 0;
    words_[i] = ostrandWord(signal.samples[i], marker);
  }
}

RawWavePelmar16::RawWavePelmar16(const Signal& signal) {
  const int bits = pelmarMarkerBits(signal.channelMarkers);
  words_.resize(signal.samples.size());
  for (std::size_t i = 0; i < words_.size(); ++i) {
    const std::uint8_t marker = i < signal.markers.size() ? signal.markers[i] : 0;
    words_[i] = pelmarWord(signal.samples[i], marker, bits);
  }
}

const std::uint8_t* RawWavePlaceHolder::data() {
  buffer_.resize(bytes_, 0);
  return buffer_.data();
}

std::unique_ptr<RawWave> Signal::toRawWave(SampleFormat format) const {
  if (placeholder) return std::make_unique<RawWavePlaceHolder>(std::uint64_t{channels} * length * 2);
  if (format == SampleFormat::pelmar) return std::make_unique<RawWavePelmar16>(*this);
  return std::make_unique<RawWaveOstrand>(*this);
}

double rawSampleToDouble(std::uint16_t word) {
  return static_cast<std::int16_t>(word & 0xFFFCu) / 32767.0;
}

std::uint8_t rawSampleMarkerBits(std::uint32_t word) { return static_cast<std::uint8_t>(word & 3u); }

double rawWideSampleToDouble(std::uint32_t value) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value >> 2)) / 32767.0;
}

}  // namespace orvane::sequencer
