#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>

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

}  // namespace
}  // namespace orvane
