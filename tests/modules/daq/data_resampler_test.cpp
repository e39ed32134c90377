// Placing a node's samples onto a frame's grid row: exact copy of samples on the column
// raster, nearest and linear resampling, averaging of dense data, sample-loss detection and
// interpolation across chunks.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "modules/daq/data_resampler.hpp"
#include "modules/daq/trigger_meta_data.hpp"
#include "nodes/vq_data.hpp"

namespace orvane {
namespace {

using logging::Severity;
using orvane::testing::LogCapture;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A node of CoreDouble samples whose value is their timestamp, one chunk per list, with the
// spacing the sample-loss detector would have learned.
std::shared_ptr<vqData<CoreDouble>> node(const std::vector<std::vector<std::uint64_t>>& chunks,
                                         std::uint64_t minDelta, bool rateChange = false) {
  auto n = std::make_shared<vqData<CoreDouble>>(true);
  for (const auto& times : chunks) {
    n->growBy(1);
    auto& chunk = *n->chunks().back();
    for (const std::uint64_t t : times) chunk.data.emplace_back(t, static_cast<double>(t));
    chunk.continuousTime.minDelta = minDelta;
    chunk.continuousTime.rateChange = rateChange;
    chunk.continuousTime.lastTimestamp = times.empty() ? 0 : times.back();
  }
  return n;
}

std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to, std::uint64_t by = 1) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t t = from; t < to; t += by) out.push_back(t);
  return out;
}

struct Row {
  std::vector<std::uint64_t> timestamps;
  std::vector<double> values;
  bool exact;
  bool preview;
  std::uint64_t count;
};

Row place(const VqNode& source, std::uint64_t gridStart, std::int64_t step, std::uint64_t columns, std::int32_t mode,
          bool preview = false) {
  const std::vector<std::uint64_t> selectors = {0};
  detail::NodeTrigMetaData block(1, columns);
  double frequency = 0.0;
  DataResampler resampler(block, selectors, gridStart, step, columns, mode, &frequency, preview);
  source.accept(resampler);
  return {block.timestamps, block.values[0], block.isExact(), block.isPreview(), block.sampleCount};
}

// NaN marks an empty column (timestamp 0 expected there).
void expectRow(const Row& row, const std::vector<std::uint64_t>& timestamps, const std::vector<double>& values) {
  ASSERT_EQ(row.values.size(), values.size());
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (std::isnan(values[k])) {
      EXPECT_TRUE(std::isnan(row.values[k])) << "column " << k << " holds " << row.values[k];
    } else {
      EXPECT_DOUBLE_EQ(row.values[k], values[k]) << "column " << k;
    }
    EXPECT_EQ(row.timestamps[k], timestamps[k]) << "column " << k;
  }
}

TEST(DataResamplerExact, SamplesOnTheRasterAreCopiedOnePerColumn) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> samples;
    bool preview;
    std::vector<std::uint64_t> timestamps;
    std::vector<double> values;
    std::uint64_t count;
    bool warns;
  };
  const Case cases[] = {
      {"all there", range(100, 150, 10), false, {100, 110, 120, 130, 140}, {100, 110, 120, 130, 140}, 5, false},
      {"one missing", {100, 110, 130, 140}, false, {100, 110, 0, 130, 140}, {100, 110, kNaN, 130, 140}, 4, true},
      {"one missing, preview", {100, 110, 130, 140}, true, {100, 110, 0, 130, 140}, {100, 110, kNaN, 130, 140}, 4,
       false},
      {"outside the grid ignored", range(60, 200, 10), false, {100, 110, 120, 130, 140}, {100, 110, 120, 130, 140}, 5,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    const Row row = place(*node({c.samples}, 10), 100, 10, 5, 4, c.preview);
    expectRow(row, c.timestamps, c.values);
    EXPECT_TRUE(row.exact);
    EXPECT_EQ(row.preview, c.preview);
    EXPECT_EQ(row.count, c.count);
    EXPECT_EQ(log.contains(Severity::warning, "Missed samples in on grid sampling. Number of samples: 4, cols: 5"),
              c.warns);
  }
}

TEST(DataResamplerExact, DataOffTheRasterIsResampledInstead) {
  struct Case {
    const char* what;
    std::shared_ptr<vqData<CoreDouble>> source;
    std::int64_t step;
  };
  const Case cases[] = {
      {"other spacing", node({range(100, 150, 10)}, 5), 10},
      {"last sample off the raster", node({{100, 110, 120, 130, 145}}, 10), 10},
      {"rate change in an older chunk", [] {
         auto n = node({range(50, 100, 10), range(100, 150, 10)}, 10);
         n->chunks().front()->continuousTime.rateChange = true;
         return n;
       }(), 10},
      {"no chunks", node({}, 10), 10},
      {"step of 0 ticks", node({range(100, 150, 10)}, 0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(place(*c.source, 100, c.step, 5, 4).exact);
  }
  // Nearest and linear modes copy data that happens to lie on the raster.
  for (const std::int32_t mode : {1, 2}) EXPECT_TRUE(place(*node({range(100, 150, 10)}, 10), 100, 10, 5, mode).exact);
}

TEST(DataResampler, NearestAndLinearColumnsFromSparseSamples) {
  // Nearest: 4 and 5 (exactly halfway) take the sample at 0, 6 the one at 10.
  Row row = place(*node({{0, 10, 20}}, 10), 4, 1, 3, 1);
  expectRow(row, {4, 5, 6}, {0, 0, 10});
  EXPECT_FALSE(row.exact);
  EXPECT_EQ(row.count, 3u);
  // Linear between (0, 0.0) and (10, 1.0) at tick 3.
  auto n = std::make_shared<vqData<CoreDouble>>(true);
  n->growBy(1);
  n->chunks().back()->data = {CoreDouble(0, 0.0), CoreDouble(10, 1.0)};
  row = place(*n, 3, 1, 1, 2);
  ASSERT_EQ(row.values.size(), 1u);
  EXPECT_DOUBLE_EQ(row.values[0], 0.3);
  EXPECT_EQ(row.timestamps[0], 3u);
  // A step of 0 ticks puts every column on the grid start, linearly interpolated.
  row = place(*n, 5, 0, 3, 4);
  expectRow(row, {5, 5, 5}, {0.5, 0.5, 0.5});
}

TEST(DataResampler, DenseDataIsAveragedInLinearModesOnly) {
  const auto dense = node({range(0, 300)}, 1);
  // Linear: each inner column at v holds the mean of the ten samples v - 5 ... v + 4, stamped
  // v - 5. The first column has passed only the samples from half a step before it, and a
  // sample enters a mean after three passed ones: it averages 97 ... 104.
  for (const std::int32_t mode : {2, 4}) {
    const Row row = place(*dense, 100, 10, 5, mode);
    expectRow(row, {97, 105, 115, 125, 135}, {100.5, 109.5, 119.5, 129.5, 139.5});
  }
  // Nearest: no averaging, each column its own sample.
  expectRow(place(*dense, 100, 10, 5, 1), {100, 110, 120, 130, 140}, {100, 110, 120, 130, 140});
  // A grid start below half a step does not wrap the window around.
  const Row early = place(*dense, 2, 10, 3, 2);
  EXPECT_EQ(early.count, 3u);
  EXPECT_FALSE(std::isnan(early.values[2]));
}

TEST(DataResampler, ColumnsAcrossAGapStayEmptyAndAreLogged) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> samples;
    std::vector<double> values;
    const char* debug;
  };
  const Case cases[] = {
      // 45 missing after a gap of 10 was seen: 40 and 50 lie between 35 and 55.
      {"gap after the minimum is known", {5, 15, 25, 35, 55, 65, 75},
       {kNaN, 10, 20, 30, kNaN, kNaN, 60}, "DataResampler detected sample loss 2 times."},
      // 15 missing before any filled column: interpolated until a gap of 10 is seen.
      {"gap before the minimum is known", {5, 25, 35, 45, 55, 65, 75}, {kNaN, 10, 20, 30, 40, 50, 60}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    const Row row = place(*node({c.samples}, 10), 0, 10, 7, 2);
    for (std::size_t k = 0; k < c.values.size(); ++k) {
      if (std::isnan(c.values[k])) {
        EXPECT_TRUE(std::isnan(row.values[k])) << k;
      } else {
        EXPECT_DOUBLE_EQ(row.values[k], c.values[k]) << k;
      }
    }
    const auto filled = static_cast<std::uint64_t>(std::count_if(c.values.begin(), c.values.end(),
                                                                 [](double v) { return !std::isnan(v); }));
    EXPECT_EQ(row.count, filled);
    if (c.debug != nullptr) {
      EXPECT_TRUE(log.contains(Severity::debug, c.debug));
    } else {
      EXPECT_FALSE(log.contains(Severity::debug, "DataResampler detected sample loss"));
    }
  }
}

TEST(DataResampler, EdgesOfTheDataAndOfChunks) {
  // Data beginning after the grid start: leading columns stay empty.
  Row row = place(*node({range(25, 100, 10)}, 10), 0, 10, 5, 2);
  expectRow(row, {0, 0, 0, 30, 40}, {kNaN, kNaN, kNaN, 30, 40});
  EXPECT_EQ(row.count, 2u);
  // A column between two chunks is interpolated from the last sample of the first and the
  // first of the second.
  row = place(*node({{0, 10, 20}, {30, 40}}, 10), 5, 10, 4, 2);
  expectRow(row, {5, 15, 25, 35}, {5, 15, 25, 35});
  // The same with an empty chunk between them.
  row = place(*node({{0, 10, 20}, {}, {30, 40}}, 10), 5, 10, 4, 2);
  expectRow(row, {5, 15, 25, 35}, {5, 15, 25, 35});
  // No chunks: nothing filled, nothing logged.
  LogCapture log;
  row = place(*node({}, 10), 0, 10, 3, 2);
  EXPECT_EQ(row.count, 0u);
  EXPECT_FALSE(row.exact);
  EXPECT_EQ(log.count(Severity::debug) + log.count(Severity::warning), 0u);
  // Timestamps out of order neither crash nor fill more than the row.
  row = place(*node({{50, 20, 40, 10, 30, 0}}, 10), 0, 10, 6, 2);
  EXPECT_LE(row.count, 6u);
  row = place(*node({{50, 20, 40, 10, 30, 0}}, 10), 0, 10, 6, 1);
  EXPECT_LE(row.count, 6u);
}

// ---- Element types and selectors

template <class T>
std::vector<double> selectorsOf(const T& sample, const std::vector<std::uint64_t>& selectors,
                                std::uint64_t* timestamp = nullptr, double* frequency = nullptr) {
  auto n = std::make_shared<vqData<T>>(true);
  n->growBy(1);
  n->chunks().back()->data.push_back(sample);
  n->chunks().back()->continuousTime.minDelta = 10;
  n->chunks().back()->continuousTime.lastTimestamp = 100;
  detail::NodeTrigMetaData block(selectors.size(), 1);
  double reported = 0.0;
  DataResampler resampler(block, selectors, 100, 10, 1, 4, &reported, false);
  n->accept(resampler);
  if (timestamp != nullptr) *timestamp = block.timestamps[0];
  if (frequency != nullptr) *frequency = reported;
  std::vector<double> out;
  for (const auto& v : block.values) out.push_back(v[0]);
  return out;
}

TEST(DataResampler, EachElementTypeGivesItsValuesBySelector) {
  EXPECT_EQ(selectorsOf(CoreDouble(100, 2.5), {0, 3, 117}), (std::vector<double>{2.5, 2.5, 2.5}));
  EXPECT_EQ(selectorsOf(CoreInteger(100, -7), {0, 9}), (std::vector<double>{-7, -7}));
  CoreDioSample dio;
  dio.timestamp = 100;
  dio.bits = 0x81;
  EXPECT_EQ(selectorsOf(dio, {0, 5}), (std::vector<double>{129, 129}));
  const auto complex = selectorsOf(CoreComplex(100, 3.0, 4.0), {0, 1, 2, 3});
  EXPECT_EQ(complex[2], 5.0);
  EXPECT_DOUBLE_EQ(complex[3], std::atan2(4.0, 3.0));
  CoreDemodSample demod;
  demod.timestamp = 100;
  demod.x = 1.0;
  demod.y = -1.0;
  demod.frequency = 1234.5;
  demod.trigger = 0x5 | (7u << 18);
  double frequency = 0.0;
  const auto demodValues = selectorsOf(demod, {0, 1, 4, 100, 101, 102, 118}, nullptr, &frequency);
  EXPECT_EQ(demodValues, (std::vector<double>{1.0, -1.0, 1234.5, 1, 0, 1, 7}));
  EXPECT_EQ(frequency, 1234.5);
  CoreTriggerSample trigger;
  trigger.timestamp = 100;
  trigger.trigger = 2;
  trigger.dio = 3;
  trigger.sequenceIndex = 4;
  EXPECT_EQ(selectorsOf(trigger, {0, 1, 2, 101}), (std::vector<double>{2, 3, 4, 1}));
  std::uint64_t timestamp = 0;
  const auto text = selectorsOf(CoreString(100, "x"), {0, 1}, &timestamp);
  EXPECT_TRUE(std::isnan(text[0]) && std::isnan(text[1]));
  EXPECT_EQ(timestamp, 100u);
  CorePwaWave pwa;
  pwa.timestamp = 100;
  pwa.samplecount = 17;
  EXPECT_EQ(selectorsOf(pwa, {1}), (std::vector<double>{17}));
  EXPECT_THROW(selectorsOf(pwa, {10}), VQAPIException);
  try {
    selectorsOf(demod, {50});
    ADD_FAILURE() << "selector 50 accepted";
  } catch (const VQAPIException& e) {
    EXPECT_STREQ(e.what(), "Illegal signal index 50.");
  }
}

TEST(DataResampler, TheFrequencyComesFromTheFirstChunkWithSamples) {
  auto n = std::make_shared<vqData<CoreDemodSample>>(true);
  n->growBy(2);
  for (const double f : {10.0, 20.0}) {
    CoreDemodSample s;
    s.timestamp = f == 10.0 ? 100 : 110;
    s.frequency = f;
    n->chunks().back()->data.push_back(s);
  }
  detail::NodeTrigMetaData block(1, 2);
  const std::vector<std::uint64_t> selectors = {0};
  double frequency = 0.0;
  DataResampler resampler(block, selectors, 100, 10, 2, 4, &frequency, false);
  n->accept(resampler);
  EXPECT_EQ(frequency, 20.0);
}

}  // namespace
}  // namespace orvane
