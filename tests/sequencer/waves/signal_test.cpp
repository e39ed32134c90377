#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sequencer/waves/raw_wave.hpp"
#include "sequencer/waves/signal.hpp"

namespace orvane::sequencer {
namespace {

using ::testing::ElementsAre;

TEST(Signal, ConstructorsAndAppend) {
  const Signal six({1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0}, {0, 0});
  EXPECT_EQ(six.length, 3u);
  EXPECT_EQ(six.channels, 2);

  Signal filled(3, {0, 0});
  for (int i = 0; i < 6; ++i) filled.append(i, i == 5 ? 2 : 0);
  EXPECT_EQ(filled.length, 3u);
  EXPECT_THAT(filled.channelMarkers, ElementsAre(0, 2));

  const Signal plain({1, 2, 3}, 1);
  EXPECT_THAT(plain.markers, ElementsAre(0, 0, 0));
  EXPECT_EQ(Signal(7).length, 7u);
}

TEST(Signal, ReserveStorageMaterialisesOnlyPlaceholders) {
  Signal p;
  p.placeholder = true;
  p.channels = 2;
  p.channelMarkers = {0, 0};
  p.length = 4;
  p.reserveStorage();
  EXPECT_EQ(p.samples, std::vector<double>(8, 0.0));
  EXPECT_EQ(p.markers.size(), 8u);
  EXPECT_TRUE(p.placeholder);

  Signal real({0.5}, 1);
  real.reserveStorage();
  EXPECT_THAT(real.samples, ElementsAre(0.5));
}

std::vector<std::uint16_t> words(const Signal& s, SampleFormat format) {
  auto raw = s.toRawWave(format);
  const std::uint8_t* bytes = raw->data();
  std::vector<std::uint16_t> out(raw->size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return out;
}

TEST(RawWave, OstrandWords) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Signal s({1.0, -1.0, 0.5, 1.7, nan, 0.0, -0.25}, {0, 0, 0, 0, 3, 1, 2}, {3});
  for (SampleFormat format : {SampleFormat::ostrand, SampleFormat::ostrandQa}) {
    EXPECT_THAT(words(s, format), ElementsAre(0x7FFC, 0x8004, 0x4000, 0x7FFC, 3, 1, 0xE002));
  }
}

TEST(RawWave, PelmarLayoutFollowsTheMarkerBitsInUse) {
  const struct {
    std::vector<std::uint8_t> channelMarkers;
    std::vector<std::uint8_t> markers;
    std::vector<std::uint16_t> expected;
  } cases[] = {
      {{0, 0}, {0, 0, 0, 0}, {0x7FFF, 0x8001, 0x4000, 0}},
      {{1, 0}, {1, 0, 0, 0}, {0x7FFF, 0x8002, 0x4000, 0}},
      {{2}, {2, 0, 0, 0}, {0x7FFE, 0x8004, 0x4000, 0}},
      {{3}, {3, 1, 0, 0}, {0x7FFF, 0x8005, 0x4000, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channelMarkers.size());
    const Signal s({1.0, -1.0, 0.5, 0.0}, c.markers, c.channelMarkers);
    EXPECT_EQ(words(s, SampleFormat::pelmar), c.expected);
  }
}

TEST(RawWave, PlaceholderIsAZeroImage) {
  Signal p;
  p.placeholder = true;
  p.channels = 2;
  p.channelMarkers = {0, 0};
  p.length = 1024;
  for (SampleFormat format : {SampleFormat::ostrand, SampleFormat::pelmar}) {
    auto raw = p.toRawWave(format);
    ASSERT_EQ(raw->size(), 4096u);
    const std::uint8_t* bytes = raw->data();
    for (std::size_t i = 0; i < 4096; ++i) ASSERT_EQ(bytes[i], 0);
  }
}

TEST(RawWave, ReadSide) {
  EXPECT_DOUBLE_EQ(rawSampleToDouble(0x7FFF), 32764.0 / 32767.0);
  EXPECT_NEAR(rawSampleToDouble(0x8000), -1.000031, 1e-6);
  EXPECT_EQ(rawSampleMarkerBits(0x7FFF), 3);
  EXPECT_DOUBLE_EQ(rawWideSampleToDouble(0x1FFFC), 32767.0 / 32767.0);
  EXPECT_DOUBLE_EQ(rawWideSampleToDouble(0x20000), -32768.0 / 32767.0);
  // Ostrand words read back about 0.99991 times the sample.
  EXPECT_DOUBLE_EQ(rawSampleToDouble(ostrandWord(0.5, 0)), 16384.0 / 32767.0);
}

}  // namespace
}  // namespace orvane::sequencer
