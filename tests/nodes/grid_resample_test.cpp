#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "nodes/grid_fill_state.hpp"
#include "nodes/vq_data.hpp"

namespace orvane {
namespace {

using Samples = std::vector<std::pair<uint64_t, double>>;

std::shared_ptr<vqData<CoreDouble>> doubles(const std::vector<Samples>& chunks, uint64_t minDelta = 0) {
  auto node = std::make_shared<vqData<CoreDouble>>(true);
  for (const Samples& samples : chunks) {
    node->growBy(1);
    for (auto [t, v] : samples) node->chunks().back()->data.emplace_back(t, v);
    node->chunks().back()->continuousTime.minDelta = minDelta;
    if (!samples.empty()) node->chunks().back()->continuousTime.lastTimestamp = samples.back().first;
  }
  return node;
}

// One call's arguments, with defaults for a single forward row.
struct Grid {
  uint64_t start = 0, step = 10, timestamp = 1, cols = 4;
  int32_t mode = 2, operation = 0;
  bool newGrid = false;
  uint64_t row = 0, rows = 1;
  int32_t direction = 0;
};

template <class T>
bool resample(vqData<T>& destination, const VqNode& source, GridFillState& state, const Grid& g) {
  return destination.makeDataChunkResampled(source, state, g.start, g.step, g.timestamp, g.cols, g.mode, g.operation,
                                            g.newGrid, g.row, g.rows, g.direction);
}

class GridTest : public ::testing::Test {
 protected:
  std::vector<double> values() const {
    std::vector<double> result;
    for (const auto& cell : destination.chunks().back()->data) result.push_back(cell.value);
    return result;
  }
  static bool same(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (std::isnan(a[i]) != std::isnan(b[i])) return false;
      if (!std::isnan(a[i]) && std::abs(a[i] - b[i]) > 1e-12) return false;
    }
    return true;
  }

  vqData<CoreDouble> destination{true};
  GridFillState state;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST_F(GridTest, GridChunkIsPreparedOncePerGeometry) {
  auto source = doubles({{{0, 1}, {10, 2}}});
  Grid g;
  g.rows = 2;
  EXPECT_TRUE(resample(destination, *source, state, g));
  ASSERT_EQ(destination.chunkCount(), 1u);
  EXPECT_EQ(destination.chunks().back()->data.size(), 8u);
  EXPECT_EQ(state.counts.size(), 8u);
  EXPECT_EQ(state.rowValues.size(), 2u);
  EXPECT_EQ(destination.chunks().back()->continuousTime.timestamp, 1u);
  g.row = 1;
  g.timestamp = 2;
  EXPECT_FALSE(resample(destination, *source, state, g));
  EXPECT_EQ(destination.chunkCount(), 1u);
  EXPECT_EQ(destination.chunks().back()->continuousTime.timestamp, 2u);
  EXPECT_GT(state.maxCount, 0u);

  std::swap(g.rows, g.cols);  // same number of cells
  g.row = 0;
  EXPECT_FALSE(resample(destination, *source, state, g));
  g.newGrid = true;
  EXPECT_TRUE(resample(destination, *source, state, g));
  EXPECT_EQ(destination.chunkCount(), 2u);
  g.newGrid = false;
  g.cols = 3;
  EXPECT_TRUE(resample(destination, *source, state, g));
  EXPECT_EQ(destination.chunkCount(), 3u);
  EXPECT_EQ(destination.chunks().back()->data.size(), 12u);
}

TEST_F(GridTest, RefusalsComeBeforeAnyChange) {
  auto source = doubles({{{0, 1}}});
  vqData<CoreInteger> integers(true);
  integers.growBy(1);
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  Grid stepZero;
  stepZero.step = 0;
  Grid rowBeyond;
  rowBeyond.row = 1;
  Grid tooLarge;
  tooLarge.cols = 1ull << 40;
  tooLarge.rows = 1ull << 40;
  const Case cases[] = {
      {"step 0", [&] { resample(destination, *source, state, stepZero); }},
      {"row beyond rows", [&] { resample(destination, *source, state, rowBeyond); }},
      {"grid too large", [&] { resample(destination, *source, state, tooLarge); }},
      {"source of another type", [&] { resample(destination, integers, state, Grid{}); }},
      {"source without chunks", [&] { resample(destination, vqData<CoreDouble>(true), state, Grid{}); }},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(c.call(), VQAPIException) << c.name;
    EXPECT_EQ(destination.chunkCount(), 0u) << c.name;
    EXPECT_TRUE(state.counts.empty()) << c.name;
  }
  vqData<std::string> texts(false);
  EXPECT_FALSE(texts.makeDataChunkResampled(texts, state, 0, 0, 0, 4, 1, 0, true, 9, 1, 0));
  EXPECT_EQ(texts.chunkCount(), 0u);
}

TEST_F(GridTest, ValuesAtGridTimes) {
  struct Case {
    const char* name;
    Samples samples;
    Grid grid;
    std::vector<double> expected;
  };
  Grid nearest;
  nearest.mode = 1;
  Grid reverse;
  reverse.direction = 1;
  Grid other;
  other.direction = 7;
  Grid late;
  late.start = 100;
  const Case cases[] = {
      // Upsampling: grid points between the same two samples are interpolated.
      {"linear", {{0, 0}, {40, 4}}, Grid{}, {0, 1, 2, 3}},
      {"nearest, a tie takes the earlier sample", {{0, 0}, {20, 2}, {40, 4}}, nearest, {0, 0, 2, 2}},
      {"reverse direction", {{0, 0}, {40, 4}}, reverse, {3, 2, 1, 0}},
      {"unknown direction is forward", {{0, 0}, {40, 4}}, other, {0, 1, 2, 3}},
      {"before the first and after the last sample", {{15, 1}, {25, 2}}, Grid{}, {kNaN, kNaN, 1.5, kNaN}},
      // Neighbours 25 ticks apart after a first pair 10 apart: a gap, even for the point on 10.
      {"a gap of twice the smallest distance", {{0, 0}, {10, 1}, {35, 3.5}, {40, 4}}, Grid{}, {0, kNaN, kNaN, kNaN}},
      // The point on the last sample has no later neighbour.
      {"a sample before the grid serves as P", {{0, 0}, {120, 12}}, late, {10, 11, kNaN, kNaN}},
  };
  for (const Case& c : cases) {
    vqData<CoreDouble> fresh(true);
    GridFillState s;
    resample(fresh, *doubles({c.samples}), s, c.grid);
    std::vector<double> v;
    for (const auto& cell : fresh.chunks().back()->data) v.push_back(cell.value);
    EXPECT_TRUE(same(v, c.expected)) << c.name << ": " << ::testing::PrintToString(v);
  }
}

TEST_F(GridTest, BidirectionalGridsReverseOddRows) {
  auto source = doubles({{{0, 0}, {40, 4}}});
  Grid g;
  g.rows = 2;
  g.direction = 2;
  resample(destination, *source, state, g);
  g.row = 1;
  resample(destination, *source, state, g);
  EXPECT_TRUE(same(values(), {0, 1, 2, 3, 3, 2, 1, 0}));
  EXPECT_EQ(state.counts, (std::vector<uint32_t>(8, 1)));
}

TEST_F(GridTest, DensePointsTakeTheWindowMean) {
  // Four samples per grid interval of 8 ticks: the point at 16 is dense; its mean holds the
  // samples at 16 and 18, not those at 12 and 14.
  Samples samples;
  for (uint64_t t = 0; t <= 40; t += 2) samples.emplace_back(t, static_cast<double>(t));
  Grid g;
  g.start = 8;
  g.step = 8;
  g.cols = 3;
  resample(destination, *doubles({samples}), state, g);
  const auto& cells = destination.chunks().back()->data;
  EXPECT_DOUBLE_EQ(cells[1].value, 17.0);
  EXPECT_EQ(cells[1].timestamp, 16u);
}

TEST_F(GridTest, AveragingKeepsTheFirstTimestampAndReplacingDoesNot) {
  Grid g;
  g.operation = 1;
  g.cols = 1;
  g.start = 10;
  resample(destination, *doubles({{{0, 0}, {20, 2}}}), state, g);
  resample(destination, *doubles({{{0, 4}, {20, 6}}}), state, g);
  EXPECT_DOUBLE_EQ(destination.chunks().back()->data[0].value, 3.0);
  EXPECT_EQ(state.counts[0], 2u);
  EXPECT_EQ(state.maxCount, 2u);
}

TEST_F(GridTest, VerbatimCellsKeepTheSourceTimestamp) {
  vqData<CoreComplex> source(true);
  source.growBy(1);
  source.chunks().back()->data = {CoreComplex(0, 1, 2), CoreComplex(30, 3, 4)};
  vqData<CoreComplex> grid(true);
  Grid g;
  g.cols = 3;
  resample(grid, source, state, g);
  const auto& cells = grid.chunks().back()->data;
  EXPECT_EQ(cells[1].timestamp, 0u);
  EXPECT_EQ(cells[1].real, 1.0);
  EXPECT_EQ(cells[2].imag, 2.0);
}

TEST_F(GridTest, IntegersInterpolateInSinglePrecisionAndRoundHalfAway) {
  vqData<CoreInteger> source(true);
  source.growBy(1);
  source.chunks().back()->data = {CoreInteger(0, 0), CoreInteger(40, 10), CoreInteger(80, -10)};
  vqData<CoreInteger> grid(true);
  Grid g;
  g.cols = 8;
  resample(grid, source, state, g);
  std::vector<int64_t> v;
  for (const auto& cell : grid.chunks().back()->data) v.push_back(cell.value);
  // Steps of 2.5 round away from zero: 2.5 gives 3, 7.5 gives 8, -15 from 10 gives -5.
  EXPECT_EQ(v, (std::vector<int64_t>{0, 3, 5, 8, 10, 5, 0, -5}));
}

TEST_F(GridTest, IntegerAndVerbatimCellsHoldRealDataWhenAveraged) {
  Grid g;
  g.operation = 1;
  g.cols = 1;
  g.start = 10;
  g.mode = 1;
  vqData<CoreInteger> integers(true);
  for (int64_t v : {4, 7}) {
    vqData<CoreInteger> source(true);
    source.growBy(1);
    source.chunks().back()->data = {CoreInteger(0, v), CoreInteger(30, 100)};
    resample(integers, source, state, g);
  }
  EXPECT_EQ(integers.chunks().back()->data[0].value, 6);  // the mean 5.5, rounded away from zero

  GridFillState complexState;
  vqData<CoreComplex> complexes(true);
  for (double re : {1.0, 2.0}) {
    vqData<CoreComplex> source(true);
    source.growBy(1);
    source.chunks().back()->data = {CoreComplex(0, re, 0), CoreComplex(30, 9, 9)};
    resample(complexes, source, complexState, g);
  }
  EXPECT_EQ(complexes.chunks().back()->data[0].real, 2.0);  // the newest value
  EXPECT_EQ(complexState.counts[0], 2u);

  // Dense integer points take the value of their neighbours.
  vqData<CoreInteger> dense(true);
  dense.growBy(1);
  for (int64_t t = 0; t <= 40; t += 2) dense.chunks().back()->data.emplace_back(static_cast<uint64_t>(t), t);
  vqData<CoreInteger> denseGrid(true);
  GridFillState denseState;
  Grid d;
  d.start = 8;
  d.step = 8;
  d.cols = 3;
  resample(denseGrid, dense, denseState, d);
  EXPECT_EQ(denseGrid.chunks().back()->data[1].value, 16);
}

TEST_F(GridTest, FastPathPlacesSamplesOnTheGridAsTheyAre) {
  orvane::testing::LogCapture capture;
  // Spacing equal to the step, on the grid's phase; more samples than grid points.
  Samples samples;
  for (uint64_t t = 20; t <= 120; t += 10) samples.emplace_back(t, static_cast<double>(t));
  auto source = doubles({samples}, 10);
  Grid g;
  g.start = 30;
  g.cols = 4;
  resample(destination, *source, state, g);
  EXPECT_TRUE(same(values(), {30, 40, 50, 60}));
  EXPECT_EQ(destination.chunks().back()->data[2].timestamp, 50u);
  EXPECT_EQ(capture.count(logging::Severity::status, "Ultra fast grid assignment possible"), 1u);

  // Samples off the phase are placed at the next grid point; none falls outside the row.
  vqData<CoreDouble> off(true);
  GridFillState s;
  auto shifted = doubles({{{34, 1}, {44, 2}, {54, 3}, {64, 4}, {74, 5}}}, 10);
  shifted->chunks().back()->continuousTime.lastTimestamp = 70;  // claims the grid's phase
  resample(off, *shifted, s, g);
  EXPECT_EQ(s.counts, (std::vector<uint32_t>{0, 1, 1, 1}));
}

}  // namespace
}  // namespace orvane
