#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/waveform.hpp"
#include "sequencer/waves/waveform_generator.hpp"
#include "sequencer/waves/wavetable.hpp"

namespace orvane::sequencer::testing {

// A wave table and a generator for one device code, with the warnings the generator sent.
class WaveFixture : public ::testing::Test {
 protected:
  explicit WaveFixture(std::uint32_t deviceCode = 2)
      : constants(getDeviceConstants(deviceCode)),
        table(std::make_shared<Wavetable>(&constants, 0, 0, "")),
        generator(table, [this](const std::string& text) { warnings.push_back(text); }) {}

  // A generated waveform holding `samples` (one channel unless given), registered in the table.
  std::string wave(std::vector<double> samples, std::uint16_t channels = 1, std::vector<std::uint8_t> markers = {}) {
    Signal s(std::move(samples), channels);
    if (!markers.empty()) {
      s.markers = markers;
      for (std::size_t i = 0; i < markers.size(); ++i) s.channelMarkers[i % channels] |= markers[i];
    }
    return table->newGeneratedWaveform(s, "test", {Value(static_cast<std::int32_t>(counter++))})->name;
  }

  std::string placeholderWave(std::uint64_t length, std::uint16_t channels = 1) {
    Signal s;
    s.channels = channels;
    s.channelMarkers.assign(channels, 0);
    s.placeholder = true;
    s.length = length;
    return table->newGeneratedWaveform(s, "test", {Value(static_cast<std::int32_t>(counter++))})->name;
  }

  Signal run(const std::string& function, const std::vector<Value>& arguments) {
    return generator.call(function, arguments)->signal;
  }

  DeviceConstants constants;
  std::shared_ptr<Wavetable> table;
  std::vector<std::string> warnings;
  WaveformGenerator generator;
  int counter = 0;
};

inline void expectSamples(const Signal& s, const std::vector<double>& expected, double tolerance = 1e-12) {
  ASSERT_EQ(s.samples.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(s.samples[i], expected[i], tolerance) << "sample " << i;
  }
}

}  // namespace orvane::sequencer::testing
