#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/shared_constants.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "samples/module_waves.hpp"

namespace orvane {
namespace {

using logging::Severity;

using testing::thrownMessage;

bool allNaN(const std::vector<double>& v) {
  for (double d : v) {
    if (!std::isnan(d)) return false;
  }
  return true;
}

TEST(AdvisorWave, VectorsMustMatchTheGrid) {
  struct Case {
    std::size_t grid, x, y;
    bool ok;
  };
  for (const Case& c : {Case{5, 5, 5, true}, Case{5, 5, 4, false}, Case{5, 6, 6, false}, Case{0, 0, 0, true}}) {
    SCOPED_TRACE(::testing::Message() << "grid " << c.grid << ", x " << c.x << ", y " << c.y);
    const std::vector<double> grid(c.grid, 1.0), x(c.x, 2.0), y(c.y, 3.0);
    if (!c.ok) {
      EXPECT_EQ(thrownMessage<VQAPIException>([&] { CoreAdvisorWave(1, 0, grid, x, y); }), "Illegal size of vectors in CoreAdvisorWave.");
      continue;
    }
    CoreAdvisorWave wave(1, 7, grid, x, y);
    EXPECT_EQ(wave.sampleCount, c.grid);
    EXPECT_EQ(wave.type, 1);
    EXPECT_EQ(wave.option, 7);
    EXPECT_EQ(wave.headerValue, 0u);
    ASSERT_EQ(wave.signals.size(), 3u);
    EXPECT_EQ(wave.getSignal("grid"), grid);
    EXPECT_EQ(wave.getSignal("x"), x);
    EXPECT_EQ(wave.getSignal("y"), y);
  }
}

// The names of the signals other subsystems read from the waves by the shared name lists.
template <class Names>
std::vector<std::string> sortedNames(const Names& names) {
  std::vector<std::string> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

template <class Signals>
std::vector<std::string> signalNames(const Signals& signals) {
  std::vector<std::string> names;
  for (const auto& [name, values] : signals) names.push_back(name);
  return names;
}

TEST(ModuleWaveSignals, WavesHoldTheSignalsOfTheSharedNameLists) {
  const CoreAdvisorWave blank;
  EXPECT_EQ(signalNames(blank.signals), sortedNames(kAdvisorWaveSignalNames));
  for (const auto& [name, values] : blank.signals) EXPECT_TRUE(values.empty()) << name;
  const CoreAdvisorWave made(0, 0, {1, 2}, {3, 4}, {5, 6});
  EXPECT_EQ(signalNames(made.signals), sortedNames(kAdvisorWaveSignalNames));

  const CoreSpectrumWave spectrum(1, 3);
  EXPECT_EQ(signalNames(spectrum.signals), sortedNames(kSpectrumWaveSignalNames));
  for (const auto& [name, values] : spectrum.signals) EXPECT_EQ(values.size(), 3u) << name;
}

TEST(ModuleWaveSignals, MissingNameLogsAndHandsOutScratchOfTheRightSize) {
  orvane::testing::LogCapture capture;
  CoreAdvisorWave advisor(0, 0, {1, 2}, {3, 4}, {5, 6});
  std::vector<double>& scratch = advisor.getSignal("X");  // names are case-sensitive
  EXPECT_EQ(&scratch, &advisor.scratchDoubles);
  EXPECT_EQ(scratch.size(), 2u);
  EXPECT_TRUE(allNaN(scratch));
  EXPECT_EQ(advisor.signals.count("X"), 0u);
  EXPECT_EQ(capture.count(Severity::error, "Signal 'X' not found."), 1u);

  CoreSweeperWave sweeper(1, 10, 0, 0, 0);
  std::vector<double>& realz = sweeper.doubleSignal("realz");
  EXPECT_EQ(realz.size(), 10u);
  EXPECT_TRUE(allNaN(realz));
  std::vector<int64_t>& flags = sweeper.integerSignal("flags");
  EXPECT_EQ(flags, std::vector<int64_t>(10, 0));
  EXPECT_EQ(&flags, &sweeper.scratchIntegers);
  EXPECT_EQ(capture.count(Severity::error, "Signal 'realz' not found."), 1u);
  EXPECT_EQ(capture.count(Severity::error, "Signal 'flags' not found."), 1u);

  // A found name hands out the wave's own vector.
  sweeper.doubleSignal("x")[3] = 1.5;
  EXPECT_EQ(sweeper.signals.at("x")[3], 1.5);
}

TEST(SpectrumWave, CreatedWithFiveNaNSignalsAndResized) {
  EXPECT_EQ(thrownMessage<VQAPIException>([] { CoreSpectrumWave(2, 3); }), "Unknown type for spectrum wave.");
  CoreSpectrumWave wave(1, 3);
  ASSERT_EQ(wave.signals.size(), 5u);
  for (const char* name : {"grid", "filter", "x", "y", "r"}) {
    EXPECT_EQ(wave.getSignal(name).size(), 3u) << name;
    EXPECT_TRUE(allNaN(wave.getSignal(name))) << name;
  }
  EXPECT_TRUE(wave.integerSignals.empty());

  wave.integerSignals["bins"] = {7, 8, 9};
  wave.scratchDoubles = {1.0};
  wave.getSignal("x") = {1, 2, 3};
  struct Case {
    uint64_t n;
    std::vector<int64_t> bins;
  };
  for (const Case& c : {Case{2, {7, 8}}, Case{4, {7, 8, 0, 0}}}) {
    SCOPED_TRACE(::testing::Message() << c.n << " samples");
    wave.resize(c.n);
    EXPECT_EQ(wave.sampleCount, c.n);
    for (const auto& [name, values] : wave.signals) EXPECT_EQ(values.size(), c.n) << name;
    EXPECT_EQ(wave.integerSignals.at("bins"), c.bins);
  }
  EXPECT_EQ(wave.getSignal("x")[1], 2.0);
  EXPECT_TRUE(std::isnan(wave.getSignal("x")[2]) && std::isnan(wave.getSignal("x")[3]));
  EXPECT_EQ(wave.scratchDoubles, std::vector<double>{1.0});
}

TEST(SweeperWave, SignalSetsByType) {
  struct Case {
    uint8_t type;
    std::size_t doubles;
    std::vector<std::string> integers;
    const char* last;  // the last double signal of the set, in order
  };
  const Case cases[] = {
      {0, 5, {"count"}, "pwr"},
      {1, 26, {"count", "settimestamp", "nexttimestamp"}, "auxin1pwr"},
      {2, 32, {"count", "settimestamp", "nexttimestamp", "flags"}, "biaspwr"},
      {3, 18, {"count", "settimestamp", "nexttimestamp"}, "centerfrequency"},
      {4, 17, {"count", "settimestamp", "nexttimestamp"}, "phasepwr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << int{c.type});
    const CoreSweeperWave wave(c.type, 10, 3, 4, 5);
    EXPECT_EQ(wave.signals.size(), c.doubles) << int{c.type};
    EXPECT_EQ(CoreSweeperWave::integerSignalNames(c.type), c.integers);
    EXPECT_EQ(CoreSweeperWave::doubleSignalNames(c.type).back(), c.last);
    for (const auto& [name, values] : wave.signals) EXPECT_TRUE(values.size() == 10 && allNaN(values)) << name;
    for (const auto& [name, values] : wave.integerSignals) EXPECT_EQ(values, std::vector<int64_t>(10, 0)) << name;
    EXPECT_EQ(wave.options, 3);
    EXPECT_EQ(wave.sweepMode, 4);
    EXPECT_EQ(wave.bandwidthMode, 5);
  }
  EXPECT_EQ(CoreSweeperWave::doubleSignalNames(1)[5], "x");
  EXPECT_EQ(CoreSweeperWave::doubleSignalNames(2)[5], "realz");
  EXPECT_EQ(thrownMessage<VQAPIException>([] { CoreSweeperWave(5, 1, 0, 0, 0); }), "Unknown type for sweeper wave.");
}

TEST(SweeperWave, UnwrapPhase) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double wrapped = -3.0 + 2 * std::numbers::pi;
  struct Case {
    std::vector<double> in, out;
  };
  const Case cases[] = {
      {{3.0, -3.0}, {3.0, wrapped}},
      {{3.0, nan, -3.0}, {3.0, nan, wrapped}},
      {{-3.0, 3.0}, {-3.0, 3.0 - 2 * std::numbers::pi}},
      {{0.5, 0.5 + 4 * std::numbers::pi}, {0.5, 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << &c - cases);
    CoreSweeperWave wave(1, c.in.size(), 0, 0, 0);
    wave.signals["phase"] = c.in;
    wave.unwrapPhase("phase");
    const auto& out = wave.signals["phase"];
    for (std::size_t i = 0; i < out.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "sample " << i);
      if (std::isnan(c.out[i])) {
        EXPECT_TRUE(std::isnan(out[i]));
      } else {
        EXPECT_NEAR(out[i], c.out[i], 1e-12) << i;
      }
    }
  }
  orvane::testing::LogCapture capture;
  CoreSweeperWave wave(0, 1, 0, 0, 0);
  wave.unwrapPhase("phase");
  EXPECT_EQ(capture.count(Severity::error, "Signal 'phase' not found."), 1u);
}

TEST(PwaWave, SelectSignalReadsTheHeaderByIndex) {
  CorePwaWave wave;
  wave.timestamp = 11;
  wave.samplecount = uint64_t{1} << 63;
  wave.frequency = 2.5;
  wave.inputselect = 3;
  wave.oscselect = 4;
  wave.harmonic = 5;
  wave.type = 6;
  wave.mode = 7;
  wave.overflow = 8;
  wave.commensurable = 9;
  const double expected[] = {11, 9.223372036854775808e18, 2.5, 3, 4, 5, 6, 7, 8, 9};
  for (uint64_t i = 0; i < 10; ++i) EXPECT_EQ(wave.selectSignal(i), expected[i]) << i;
  for (uint64_t bad : {uint64_t{10}, ~uint64_t{0}}) {
    SCOPED_TRACE(::testing::Message() << "index " << bad);
    EXPECT_EQ(thrownMessage<VQAPIException>([&] { wave.selectSignal(bad); }), "Illegal signal index.");
  }
}

}  // namespace
}  // namespace orvane
