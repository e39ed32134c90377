#include "sequencer/waves/waveform.hpp"

#include <utility>

#include "sequencer/codegen/device_constants.hpp"

namespace orvane::sequencer {

Waveform::Waveform(std::string name_, WaveformKind kind_, const DeviceConstants* constants_)
    : name(std::move(name_)),
      kind(kind_),
      alignment(constants_->placementAlignment),
      minLength(constants_->minWaveLength),
      constants(constants_) {}

std::uint32_t Waveform::getMemorySize() const {
  const std::uint64_t frames = sequencer::paddedLength(*constants, signal.length, constants->minWaveLength);
  const std::uint64_t bits = std::uint64_t{constants->bitsPerSample} * signal.channels * frames;
  return static_cast<std::uint32_t>(bits / 8 + (bits % 8 != 0 ? 1 : 0));
}

std::uint64_t Waveform::paddedLength(std::uint64_t length) const {
  return sequencer::paddedLength(*constants, length, minLength);
}

std::uint64_t paddedLength(const DeviceConstants& constants, std::uint64_t length, std::uint64_t minLength) {
  if (length == 0) return 0;
  const std::uint64_t granularity = constants.waveLengthGranularity == 0 ? 1 : constants.waveLengthGranularity;
  const std::uint64_t padded = (length + granularity - 1) / granularity * granularity;
  return padded < minLength ? minLength : padded;
}

void Waveform::setChannelCount(std::uint16_t count) {
  signal.channels = count;
  const std::uint8_t fill = signal.channelMarkers.empty() ? 0 : signal.channelMarkers.back();
  signal.channelMarkers.resize(count, fill);
  signal.length = count == 0 ? 0 : signal.samples.size() / count;
}

void Waveform::setSignalData(std::vector<double> samples, std::vector<std::uint8_t> markers,
                             std::vector<std::uint8_t> channelMarkers) {
  signal = Signal(std::move(samples), std::move(markers), std::move(channelMarkers));
}

}  // namespace orvane::sequencer
