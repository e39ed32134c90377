#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sequencer/sample_format.hpp"

namespace orvane::sequencer {

struct Signal;

// The converted 16-bit little-endian words of one waveform, as the image writer copies them.
// Owned by whoever made it (Signal::toRawWave).
class RawWave {
 public:
  virtual ~RawWave() = default;
  // Bytes of the memory image.
  virtual std::uint64_t size() const = 0;
  // The first byte of the memory image; valid while this object lives and is not changed.
  virtual const std::uint8_t* data() = 0;
};

// Words (round(clip(x) * 8191) * 4) | (marker & 3): sample in bits 15..2, markers in 1..0.
class RawWaveOstrand : public RawWave {
 public:
  explicit RawWaveOstrand(const Signal& signal);
  std::uint64_t size() const override { return words_.size() * 2; }
  const std::uint8_t* data() override { return reinterpret_cast<const std::uint8_t*>(words_.data()); }

 private:
  std::vector<std::uint16_t> words_;
};

// Words in the Pelmar layout chosen once for the whole waveform from its channel markers: no
// marker bit (full scale 32767), one (16383, marker 1 in bit 0) or two (as Ostrand).
class RawWavePelmar16 : public RawWave {
 public:
  explicit RawWavePelmar16(const Signal& signal);
  std::uint64_t size() const override { return words_.size() * 2; }
  const std::uint8_t* data() override { return reinterpret_cast<const std::uint8_t*>(words_.data()); }

 private:
  std::vector<std::uint16_t> words_;
};

// The reserved, all-zero image of a placeholder: channels * length * 2 bytes.
class RawWavePlaceHolder : public RawWave {
 public:
  explicit RawWavePlaceHolder(std::uint64_t bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_; }
  // Grows (or cuts) the buffer to the byte count first, zero-filled.
  const std::uint8_t* data() override;

 private:
  std::uint64_t bytes_;
  std::vector<std::uint8_t> buffer_;
};

// 0, 1 or 2: the marker bits a waveform needs in the Pelmar layout, from the OR of
// (entry & 3) over its channel markers (2 for 2 or 3).
int pelmarMarkerBits(const std::vector<std::uint8_t>& channelMarkers);

// One Ostrand word. A sample that is not a number, or whose scaled value does not fit 32
// bits, gives sample bits 0.
std::uint16_t ostrandWord(double sample, std::uint8_t marker);
// One Pelmar word with `markerBits` (0, 1 or 2) marker bits.
std::uint16_t pelmarWord(double sample, std::uint8_t marker, int markerBits);

// A stored word back as a sample: bits 1..0 cleared, read as signed 16-bit, / 32767.
double rawSampleToDouble(std::uint16_t word);
// The marker bits of a stored word: word & 3.
std::uint8_t rawSampleMarkerBits(std::uint32_t word);
// An 18-bit stored value back as a sample: bits 17..2 read as signed 16-bit, / 32767.
double rawWideSampleToDouble(std::uint32_t value);

}  // namespace orvane::sequencer
