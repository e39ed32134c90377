#include "samples/scope_wave.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "event_builder.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"

namespace orvane {
namespace {

using logging::Severity;
using testing::EventBuilder;

// The header fields of a type-35/36 scope element that the cases vary.
struct ScopeHeader {
  uint64_t timestamp = 5000;
  uint64_t triggerTimestamp = 4000;
  double dt = 1e-9;
  std::array<uint8_t, 4> enable{1, 0, 0, 0};
  uint8_t format = 0;
  uint32_t samplecount = 4;
  uint8_t flags = 0;
  uint64_t totalSamples = 4;
};

// Packs a scope element at the offsets of the event layout, then `samples` raw bytes from the
// layout's sample offset (88, or 376 with segments).
std::unique_ptr<EventBuilder> scopeEvent(const ScopeHeader& h, uint32_t type, std::string samples = {}) {
  auto b = std::make_unique<EventBuilder>(type, "/dev1/scopes/0/wave");
  b->u64(h.timestamp).u64(h.triggerTimestamp).f64(h.dt);
  for (uint8_t e : h.enable) b->u8(e);
  b->u8(10).u8(11).u8(12).u8(13);                 // channelinput
  b->u8(3).u8(7).fill(2);                          // triggerenable, triggerinput, reserved
  b->u8(20).u8(21).u8(22).u8(23);                  // channelbwlimit
  b->u8(30).u8(31).u8(32).u8(33);                  // channelmath
  b->f32(0.5f).f32(0.25f).f32(2.0f).f32(4.0f);     // channelscaling
  b->u32(77).u32(2).u32(6).u64(h.totalSamples);    // sequence, segment, block, totalsamples
  b->u8(1).u8(1).u8(h.flags).u8(h.format).u32(h.samplecount);
  if (type == VQ_VALUE_TYPE_SCOPE_WAVE_EX) {
    b->f64(0.1).f64(0.2).f64(0.3).f64(0.4).u32(8).fill(252);
  }
  b->bytes(samples).endElement();
  return b;
}

template <class T>
std::string rawSamples(std::vector<T> values) {
  std::string s(values.size() * sizeof(T), '\0');
  std::memcpy(s.data(), values.data(), s.size());
  return s;
}

TEST(ScopeWaveDecoding, ReadsEveryHeaderFieldOfTheSegmentedLayout) {
  const auto event = scopeEvent({}, VQ_VALUE_TYPE_SCOPE_WAVE_EX, rawSamples<int16_t>({1, -2, 3, -4}));
  const CoreScopeWave wave(event->event(), 1e-9, true);
  EXPECT_EQ(wave.timestamp, 5000u);
  EXPECT_EQ(wave.triggertimestamp, 4000u);
  EXPECT_EQ(wave.channelinput, (std::array<uint8_t, 4>{10, 11, 12, 13}));
  EXPECT_EQ(wave.triggerenable, 3);
  EXPECT_EQ(wave.triggerinput, 7);
  EXPECT_EQ(wave.channelbwlimit, (std::array<uint8_t, 4>{20, 21, 22, 23}));
  EXPECT_EQ(wave.channelmath, (std::array<uint8_t, 4>{30, 31, 32, 33}));
  EXPECT_EQ(wave.channelscaling, (std::array<float, 4>{0.5f, 0.25f, 2.0f, 4.0f}));
  EXPECT_EQ(wave.channeloffset, (std::array<double, 4>{0.1, 0.2, 0.3, 0.4}));
  EXPECT_EQ(wave.sequencenumber, 77u);
  EXPECT_EQ(wave.segmentnumber, 2u);
  EXPECT_EQ(wave.blocknumber, 6u);
  EXPECT_EQ(wave.totalsegments, 8u);
  EXPECT_EQ(wave.datatransfermode, 1);
  EXPECT_EQ(wave.blockmarker, 1);
  EXPECT_TRUE(std::isnan(wave.centerfrequency));
  EXPECT_EQ(wave.firstsampletimestamp, 4996u);
  EXPECT_EQ(wave.int16Samples, (ScopeSampleVector<int16_t>{1, -2, 3, -4}));
}

TEST(ScopeWaveDecoding, PlainLayoutHasNoSegmentsAndNoOffsets) {
  const auto event = scopeEvent({}, VQ_VALUE_TYPE_SCOPE_WAVE, rawSamples<int16_t>({9, 8, 7, 6}));
  const CoreScopeWave wave(event->event(), 1e-9, true);
  EXPECT_EQ(wave.totalsegments, 0u);
  EXPECT_EQ(wave.channeloffset, (std::array<double, 4>{0, 0, 0, 0}));
  EXPECT_EQ(wave.int16Samples, (ScopeSampleVector<int16_t>{9, 8, 7, 6}));
  EXPECT_EQ(wave.samplesPerSegment(), 4u);  // no segments count as one
}

TEST(ScopeWaveDecoding, SampleCountsAreCappedByFormatAndLayout) {
  struct Case {
    const char* what;
    uint32_t type;
    std::array<uint8_t, 4> enable;
    uint8_t format;
    uint32_t samplecount;
    uint64_t taken;
    std::string warning;  // empty: no warning
  };
  const Case cases[] = {
      {"int16 at the cap", 35, {1, 1, 0, 0}, 0, 1048552, 2097104, ""},
      {"int16 above the cap", 35, {1, 1, 0, 0}, 0, 1048553, 2097104,
       "Bad sample count 2097106 in scope event, truncating to the max event size."},
      {"int32 above its cap", 35, {1, 1, 0, 0}, 1, 600000, 1048552,
       "Bad sample count 1200000 in scope event, truncating to the max event size."},
      {"int16 in one channel below the cap", 35, {1, 0, 0, 0}, 0, 1500000, 1500000, ""},
      {"float at its cap", 35, {0, 0, 1, 0}, 2, 1048552, 1048552, ""},
      {"segmented int16 stays in the value area", 36, {1, 1, 0, 0}, 0, 1048552, 2096964,
       "Bad sample count 2097104 in scope event, truncating to the max event size."},
      {"segmented float stays in the value area", 36, {1, 0, 0, 0}, 2, 1048552, 1048482,
       "Bad sample count 1048552 in scope event, truncating to the max event size."},
  };
  for (const Case& c : cases) {
    orvane::testing::LogCapture log;
    ScopeHeader h;
    h.enable = c.enable;
    h.format = c.format;
    h.samplecount = c.samplecount;
    const auto event = scopeEvent(h, c.type);
    const CoreScopeWave copied(event->event(), 1e-9, true);
    const std::size_t held = copied.int16Samples.size() + copied.int32Samples.size() + copied.floatSamples.size();
    EXPECT_EQ(held, c.taken) << c.what;
    EXPECT_EQ(copied.samplecount, c.samplecount) << c.what;  // the header keeps the element's count
    if (c.warning.empty()) {
      EXPECT_EQ(log.count(Severity::warning), 0u) << c.what;
    } else {
      EXPECT_EQ(log.count(Severity::warning, c.warning), 1u) << c.what;
    }
    const CoreScopeWave inPlace(event->event(), 1e-9, false);
    EXPECT_EQ(inPlace.samplesRefCount, c.taken) << c.what;
    EXPECT_EQ(inPlace.dataSizeBytes(), sizeof(CoreScopeWave)) << c.what;
  }
}

TEST(ScopeWaveDecoding, InPlaceSamplesPointIntoTheEvent) {
  ScopeHeader h;
  h.format = 1;
  h.samplecount = 2;
  const auto event = scopeEvent(h, VQ_VALUE_TYPE_SCOPE_WAVE, rawSamples<int32_t>({-70000, 70000}));
  const CoreScopeWave wave(event->event(), 1e-9, false);
  ASSERT_NE(wave.int32SamplesRef, nullptr);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(wave.int32SamplesRef), event->event().data + 88);
  EXPECT_EQ(wave.int32SamplesRef[0], -70000);
  EXPECT_EQ(wave.int32SamplesRef[1], 70000);
  EXPECT_TRUE(wave.int32Samples.empty());
}

TEST(ScopeWaveDecoding, EnabledChannelsWhenNoneIsEnabled) {
  struct Case {
    uint32_t samplecount;
    uint32_t enabled;
    std::size_t taken;
  };
  for (const Case& c : {Case{10, 1, 10}, Case{0, 0, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.samplecount << " samples, " << c.enabled << " enabled");
    ScopeHeader h;
    h.enable = {0, 0, 0, 0};
    h.samplecount = c.samplecount;
    const auto event = scopeEvent(h, VQ_VALUE_TYPE_SCOPE_WAVE);
    const CoreScopeWave wave(event->event(), 1e-9, true);
    EXPECT_EQ(wave.enabledchannels, c.enabled);
    EXPECT_EQ(wave.int16Samples.size(), c.taken);
  }
}

TEST(ScopeWaveDecoding, UnknownSampleFormatIsLoggedAndTakesNothing) {
  orvane::testing::LogCapture log;
  ScopeHeader h;
  h.format = 7;  // format 3, interleaved
  const auto event = scopeEvent(h, VQ_VALUE_TYPE_SCOPE_WAVE, rawSamples<int16_t>({1, 2, 3, 4}));
  const CoreScopeWave wave(event->event(), 1e-9, true);
  EXPECT_TRUE(wave.int16Samples.empty() && wave.int32Samples.empty() && wave.floatSamples.empty());
  EXPECT_EQ(log.records(), (std::vector<orvane::testing::LogCapture::Record>{
                               {Severity::error, "Unknown sample format 7, assuming Int16 = 0."},
                               {Severity::error, "Unknown sampleFormat 7, data was not processed."}}));
}

TEST(ScopeWaveDecoding, TimestampOfTheFirstSample) {
  ScopeHeader h;
  h.dt = 1e-9;
  h.samplecount = 100;
  const auto event = scopeEvent(h, VQ_VALUE_TYPE_SCOPE_WAVE);
  const CoreScopeWave wave(event->event(), 1 / 1.8e9, true);
  EXPECT_EQ(wave.sampleIntervalTicks(), 1);  // 1.8 ticks, truncated
  EXPECT_EQ(wave.firstsampletimestamp, 4900u);

  CoreScopeWave noTimeBase;
  noTimeBase.dt = 1e-9;
  EXPECT_EQ(noTimeBase.sampleIntervalTicks(), 0);  // no division into a huge count
}

TEST(ScopeWaveFirstLayout, BandwidthWordAndDefaults) {
  struct Case {
    uint32_t bandwidthLimit;
    uint8_t flags;
    uint8_t channelLimit;
  };
  for (const Case& c : {Case{0xFFFF, 1, 0xFF}, Case{0x0001, 0, 1}}) {
    SCOPED_TRACE(::testing::Message() << "bandwidth limit " << c.bandwidthLimit);
    EventBuilder b(VQ_VALUE_TYPE_SCOPE_WAVE_V1);
    b.f64(2e-9).u32(0x101).u32(0x203).u32(c.bandwidthLimit).u32(3).i16(-1).i16(0).i16(1).endElement();
    const CoreScopeWave wave(b.event(), true);
    EXPECT_EQ(wave.flags, c.flags);
    EXPECT_EQ(wave.channelbwlimit[0], c.channelLimit);
    EXPECT_EQ(wave.channelinput[0], 1);
    EXPECT_EQ(wave.triggerinput, 3);
    EXPECT_EQ(wave.dt, 2e-9);
    EXPECT_EQ(wave.enabledchannels, 1u);
    EXPECT_EQ(wave.channelenable, (std::array<uint8_t, 4>{1, 0, 0, 0}));
    EXPECT_EQ(wave.channeloffset[0], 0.0);
    EXPECT_TRUE(std::isnan(wave.channeloffset[1]) && std::isnan(wave.channelscaling[0]));
    EXPECT_EQ(wave.blockmarker, 1);
    EXPECT_EQ(wave.totalsegments, 1u);
    EXPECT_EQ(wave.totalsamples, 3u);
    EXPECT_EQ(wave.timeBase, 0.0);
    EXPECT_EQ(wave.int16Samples, (ScopeSampleVector<int16_t>{-1, 0, 1}));
  }
}

TEST(ScopeWaveFirstLayout, HugeCountIsTruncatedWithAnError) {
  orvane::testing::LogCapture log;
  EventBuilder b(VQ_VALUE_TYPE_SCOPE_WAVE_V1);
  b.f64(1e-9).u32(0).u32(0).u32(0).u32(0xFFFFFFFF).endElement();
  const CoreScopeWave wave(b.event(), 0.5, false);  // the time base does not apply to this layout
  EXPECT_EQ(wave.samplesRefCount, 2097140u);
  EXPECT_EQ(wave.samplecount, 2097140u);
  EXPECT_EQ(wave.timeBase, 0.0);
  EXPECT_EQ(log.count(Severity::error,
                      "Bad sample count 4294967295 in scope event (v1), truncating to the max event size."),
            1u);
}

TEST(ScopeWaveDecoding, OtherValueTypesAreRefused) {
  EventBuilder b(VQ_VALUE_TYPE_DEMOD_SAMPLE);
  b.fill(64).endElement();
  EXPECT_THROW(CoreScopeWave(b.event(), 1e-9, true), VQTypeMismatchException);
  EXPECT_THROW(CoreScopeWave(b.event(), true), VQTypeMismatchException);
}

TEST(ScopeWaveQueries, ChannelDataHeaderCopiesAndSegments) {
  CoreScopeWave wave;
  wave.channelenable = {1, 0, 1, 1};
  wave.samplecount = 2;
  wave.floatSamples = {1, 2, 3, 4, 5};  // the third channel is cut short
  EXPECT_EQ(wave.countEnabledChannels(3), 2u);
  EXPECT_EQ(wave.countEnabledChannels(9), 3u);
  EXPECT_EQ(std::vector<float>(wave.floatChannelData(0).begin(), wave.floatChannelData(0).end()),
            (std::vector<float>{1, 2}));
  EXPECT_EQ(std::vector<float>(wave.floatChannelData(2).begin(), wave.floatChannelData(2).end()),
            (std::vector<float>{3, 4}));
  EXPECT_EQ(wave.floatChannelData(3).size(), 1u);
  wave.flags = 0x8;
  wave.totalsamples = 100;  // per channel beyond what the wave holds
  EXPECT_EQ(wave.samplesPerChannel(), 100u);
  EXPECT_EQ(wave.floatChannelData(0).size(), 5u);
  EXPECT_TRUE(wave.floatChannelData(2).empty());

  wave.totalsegments = 4;
  EXPECT_EQ(wave.samplesPerSegment(), 25u);
  wave.sampleformat = 0x6;
  EXPECT_EQ(wave.sampleFormat(), 2);
  EXPECT_FALSE(wave.hasContiguousChannels());

  const CoreScopeWave header = CoreScopeWave::copyHeader(wave);
  EXPECT_EQ(header.totalsamples, 100u);
  EXPECT_EQ(header.channelenable, wave.channelenable);
  EXPECT_TRUE(header.floatSamples.empty());

  const std::size_t capacity = wave.floatSamples.capacity();
  wave.int16SamplesRef = reinterpret_cast<const int16_t*>(&capacity);
  wave.assignHeader(CoreScopeWave(1e-9));
  EXPECT_EQ(wave.timeBase, 1e-9);
  EXPECT_EQ(wave.totalsamples, 0u);
  EXPECT_TRUE(wave.floatSamples.empty());
  EXPECT_EQ(wave.floatSamples.capacity(), capacity);
  EXPECT_EQ(wave.int16SamplesRef, nullptr);
  EXPECT_EQ(wave.dataSizeBytes(), sizeof(CoreScopeWave) + capacity * sizeof(float));
}

}  // namespace
}  // namespace orvane
