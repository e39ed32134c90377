#include "sequencer/waves/signal.hpp"

#include <utility>

namespace orvane::sequencer {

Signal::Signal(std::vector<double> samples_, std::vector<std::uint8_t> markers_,
               std::vector<std::uint8_t> channelMarkers_)
    : samples(std::move(samples_)),
      markers(std::move(markers_)),
      channelMarkers(std::move(channelMarkers_)),
      channels(static_cast<std::uint16_t>(channelMarkers.size())),
      length(channels == 0 ? 0 : samples.size() / channels) {}

Signal::Signal(std::vector<double> samples_, std::uint16_t channelCount)
    : samples(std::move(samples_)),
      markers(samples.size(), 0),
      channelMarkers(channelCount, 0),
      channels(channelCount),
      length(channelCount == 0 ? 0 : samples.size() / channelCount) {}

Signal::Signal(std::uint64_t length_) : channelMarkers(1, 0), channels(1), length(length_) {
  samples.reserve(length_);
  markers.reserve(length_);
}

Signal::Signal(std::uint64_t length_, std::vector<std::uint8_t> channelMarkers_)
    : channelMarkers(std::move(channelMarkers_)),
      channels(static_cast<std::uint16_t>(channelMarkers.size())),
      length(length_) {
  samples.reserve(length_ * channels);
  markers.reserve(length_ * channels);
}

void Signal::reserveStorage() {
  if (!placeholder) return;
  const std::uint64_t count = length * channels;
  if (samples.size() < count) samples.resize(count, 0.0);
  if (markers.size() < count) markers.resize(count, 0);
}

}  // namespace orvane::sequencer
