#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>

#include "event_builder.hpp"
#include "foundation/exceptions.hpp"
#include "samples/module_waves.hpp"
#include "samples/scope_wave.hpp"

namespace orvane {
namespace {

TEST(ScopeWaveRecord, DefaultsReadAsNoData) {
  const CoreScopeWave wave;
  EXPECT_TRUE(std::isnan(wave.dt));
  EXPECT_TRUE(std::isnan(wave.centerfrequency));
  for (int c = 0; c < 4; ++c) {
    EXPECT_TRUE(std::isnan(wave.channelscaling[c])) << c;
    EXPECT_TRUE(std::isnan(wave.channeloffset[c])) << c;
    EXPECT_EQ(wave.channelenable[c], 0) << c;
  }
  EXPECT_EQ(wave.totalsegments, 1u);
  EXPECT_EQ(wave.timeBase, 0.0);
  EXPECT_EQ(CoreScopeWave(1 / 1.8e9).timeBase, 1 / 1.8e9);
  EXPECT_EQ(wave.int16SamplesRef, nullptr);
}

TEST(ScopeWaveRecord, CopiesDuplicateTheSamplesAndMovesHandThemOver) {
  CoreScopeWave wave;
  wave.samplecount = 3;
  wave.int32Samples = {1, -2, 3};
  const int32_t* storage = wave.int32Samples.data();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(storage) % 16, 0u);

  CoreScopeWave copy(wave);
  EXPECT_EQ(copy.int32Samples, wave.int32Samples);
  EXPECT_NE(copy.int32Samples.data(), storage);
  copy.int32Samples[0] = 99;
  EXPECT_EQ(wave.int32Samples[0], 1);

  CoreScopeWave moved(std::move(wave));
  EXPECT_EQ(moved.int32Samples.data(), storage);
  EXPECT_EQ(moved.samplecount, 3u);
}

TEST(ModuleWaveRecords, Defaults) {
  const CorePwaWave pwa;
  EXPECT_EQ(pwa.harmonic, 1u);
  EXPECT_EQ(pwa.samplecount, 0u);
  EXPECT_TRUE(pwa.bins.empty());
  EXPECT_TRUE(std::isnan(PwaBin().extra0));

  const CoreAdvisorWave advisor;
  ASSERT_EQ(advisor.signals.size(), 3u);
  for (const char* name : {"grid", "x", "y"}) {
    ASSERT_TRUE(advisor.signals.count(name)) << name;
    EXPECT_TRUE(advisor.signals.at(name).empty()) << name;
  }

  const CoreSweeperWave sweeper;
  EXPECT_EQ(sweeper.sampleCount, 0u);
  EXPECT_TRUE(sweeper.signals.empty() && sweeper.integerSignals.empty());
  EXPECT_TRUE(CoreSpectrumWave().signals.empty());
}

TEST(ModuleWaveRecords, CopiesAreIndependent) {
  CoreSweeperWave wave;
  wave.signals["x"] = {1, 2};
  wave.integerSignals["count"] = {3, 4};
  CoreSweeperWave copy = wave;
  copy.signals["x"][0] = 9;
  copy.integerSignals["count"][1] = 9;
  EXPECT_EQ(wave.signals["x"][0], 1);
  EXPECT_EQ(wave.integerSignals["count"][1], 4);
}

TEST(PwaWaveDecoding, HeaderAndBinsFromTheEventElement) {
  testing::EventBuilder b(VQ_VALUE_TYPE_PWA_WAVE, "/dev1/pwas/0/wave");
  b.u64(123).u64(1u << 20).u32(1).u32(2).u32(3).u32(2).f64(1e3).u8(4).u8(5).u8(6).u8(7).fill(4, 0xFF);
  b.f64(0.0).f64(1.5).f64(-1.5).u32(10).fill(4, 0xFF);
  b.f64(3.14).f64(2.5).f64(-2.5).u32(20).fill(4, 0xFF).endElement();
  const CorePwaWave wave(b.event());
  EXPECT_EQ(wave.timestamp, 123u);
  EXPECT_EQ(wave.samplecount, 1u << 20);
  EXPECT_EQ(wave.inputselect, 1u);
  EXPECT_EQ(wave.oscselect, 2u);
  EXPECT_EQ(wave.harmonic, 3u);
  EXPECT_EQ(wave.frequency, 1e3);
  EXPECT_EQ(wave.type, 4);
  EXPECT_EQ(wave.mode, 5);
  EXPECT_EQ(wave.overflow, 6);
  EXPECT_EQ(wave.commensurable, 7);
  ASSERT_EQ(wave.bins.size(), 2u);
  EXPECT_EQ(wave.bins[1].binphase, 3.14);
  EXPECT_EQ(wave.bins[1].x, 2.5);
  EXPECT_EQ(wave.bins[1].y, -2.5);
  EXPECT_EQ(wave.bins[1].countbin, 20u);
  EXPECT_TRUE(std::isnan(wave.bins[0].extra0) && std::isnan(wave.bins[0].extra1));
}

TEST(PwaWaveDecoding, BinCountMustFitTheValueArea) {
  struct Case {
    uint32_t bins;
    bool fits;
  };
  for (const Case& c : {Case{131070, true}, Case{131071, false}, Case{0xFFFFFFFF, false}}) {
    SCOPED_TRACE(::testing::Message() << c.bins << " bins");
    testing::EventBuilder b(VQ_VALUE_TYPE_PWA_WAVE);
    b.u64(1).u64(1).u32(0).u32(0).u32(1).u32(c.bins).endElement();
    if (c.fits) {
      EXPECT_EQ(CorePwaWave(b.event()).bins.size(), c.bins);
    } else {
      EXPECT_THROW(CorePwaWave{b.event()}, VQOutOfRangeException) << c.bins;
    }
  }
  testing::EventBuilder other(VQ_VALUE_TYPE_DOUBLE);
  other.f64(1).endElement();
  EXPECT_THROW(CorePwaWave{other.event()}, VQTypeMismatchException);
}

}  // namespace
}  // namespace orvane
