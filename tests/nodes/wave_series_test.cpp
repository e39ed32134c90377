#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "nodes/chunk_header.hpp"
#include "nodes/grid_fill_state.hpp"
#include "node_test_support.hpp"
#include "nodes/vq_data.hpp"
#include "samples/module_waves.hpp"

namespace orvane {
namespace {

using testing::thrownMessage;

// A wave that tells itself apart by its timestamp and one double signal.
template <class W>
W wave(uint64_t t) {
  W w;
  w.timestamp = t;
  w.signals["x"] = {static_cast<double>(t)};
  return w;
}

template <class W>
std::shared_ptr<vqDataChunk<W>> waveChunk(std::initializer_list<uint64_t> timestamps) {
  auto chunk = std::make_shared<vqDataChunk<W>>();
  for (uint64_t t : timestamps) chunk->data.push_back(wave<W>(t));
  return chunk;
}

template <class W>
std::shared_ptr<vqData<W>> waveNode(std::initializer_list<std::initializer_list<uint64_t>> chunks) {
  auto node = std::make_shared<vqData<W>>(true);
  for (auto timestamps : chunks) node->chunks().push_back(waveChunk<W>(timestamps));
  return node;
}

template <class W>
std::vector<uint64_t> timestampsOf(const vqDataChunk<W>& chunk) {
  std::vector<uint64_t> result;
  for (const W& w : chunk.data) result.push_back(w.timestamp);
  return result;
}

constexpr const char* kEmptyData = "Accessing last data chunk on empty data.";

template <class W>
class WaveSeries : public ::testing::Test {};
using WaveTypes = ::testing::Types<CoreAdvisorWave, CoreSpectrumWave, CoreSweeperWave>;
TYPED_TEST_SUITE(WaveSeries, WaveTypes);

TYPED_TEST(WaveSeries, EmptyNode) {
  const auto node = std::make_shared<vqData<TypeParam>>(true);
  EXPECT_TRUE(node->hasNoChunks());
  EXPECT_TRUE(node->hasNoSamples());
  EXPECT_EQ(node->chunkCount(), 0u);
  EXPECT_EQ(thrownMessage<VQException>([&] { node->getLastChunkHeader(); }), kEmptyData);
  EXPECT_EQ(thrownMessage<VQException>([&] { node->getLastChunkMinDelta(); }), kEmptyData);
  EXPECT_EQ(thrownMessage<VQException>([&] { node->setLastTimestamp(1); }), kEmptyData);
  EXPECT_EQ(thrownMessage<VQException>([&] { node->clearLastBuffer(); }), kEmptyData);
  auto clone = node->cloneWithLastChunk();
  EXPECT_TRUE(std::dynamic_pointer_cast<vqData<TypeParam>>(clone) && clone->hasNoChunks());
  EXPECT_TRUE(std::dynamic_pointer_cast<VqNodeNone>(node->cloneChunksNewerThan(0)));
  EXPECT_EQ(thrownMessage<VQException>([&] { node->push_back(1.0); }), "Illegal mixing of types.");

  // Chunks without waves: chunks, but no samples.
  node->setChunkCount(2);
  EXPECT_FALSE(node->hasNoChunks());
  EXPECT_TRUE(node->hasNoSamples());
}

TYPED_TEST(WaveSeries, EventsAreIgnoredAndLastValueIsNoNumber) {
  auto node = waveNode<TypeParam>({{10, 20}});
  auto event = testing::demodEvent("/dev1/demods/0/sample", {100, 200});
  EXPECT_NO_THROW(node->appendData(event->event()));
  EXPECT_EQ(node->name(), "");
  EXPECT_EQ(node->chunkCount(), 1u);
  EXPECT_EQ(timestampsOf(*node->chunks().back()), (std::vector<uint64_t>{10, 20}));
  EXPECT_EQ(node->getLastChunkTimestamp(), 0u);
  EXPECT_TRUE(std::isnan(node->lastValueAsDouble()));
}

TYPED_TEST(WaveSeries, CopyChecksCountThenTypeAndCopiesDeeply) {
  auto node = waveNode<TypeParam>({{1}, {2}, {3}});
  node->setModuleNode(true);
  node->setEquisampled(true);
  auto other = std::make_shared<vqData<CoreDemodSample>>(true);
  EXPECT_EQ(thrownMessage<VQException>([&] { node->copyTo(other, 2); }), "Not enough or too many chunks available to copy.");
  EXPECT_EQ(thrownMessage<VQException>([&] { node->copyTo(other, 3); }), "Nodes of different types cannot be transferred.");
  EXPECT_EQ(thrownMessage<VQException>([&] { node->copyTo(nullptr, 3); }), "Nodes of different types cannot be transferred.");

  auto target = waveNode<TypeParam>({{0}});
  node->copyTo(target, 3);
  ASSERT_EQ(target->chunkCount(), 4u);
  EXPECT_TRUE(target->moduleNode() && target->equisampled());
  target->chunks().back()->data[0].signals["x"][0] = 99;
  target->chunks().back()->header->name = "changed";
  EXPECT_EQ(node->chunks().back()->data[0].signals["x"][0], 3.0);
  EXPECT_EQ(node->chunks().back()->header->name, "");

  // Nothing selected: nothing copied, but the flags are taken over.
  auto selectedTarget = std::make_shared<vqData<TypeParam>>(true);
  node->copySelectedTo(selectedTarget, 3);
  EXPECT_EQ(selectedTarget->chunkCount(), 0u);
  EXPECT_TRUE(selectedTarget->moduleNode() && selectedTarget->equisampled());
  std::next(node->chunks().begin())->get()->header->status |= ChunkHeader::kStatusSelected;
  node->copySelectedTo(selectedTarget, 3);
  ASSERT_EQ(selectedTarget->chunkCount(), 1u);
  EXPECT_EQ(timestampsOf(*selectedTarget->chunks().front()), std::vector<uint64_t>{2});
}

TYPED_TEST(WaveSeries, ClearLastBufferKeepsSettingsAndTheLastWave) {
  auto node = waveNode<TypeParam>({{1, 2, 3}});
  auto& chunk = *node->chunks().back();
  const auto oldHeader = chunk.header;
  chunk.header->name = "old";
  chunk.continuousTime = {.detectSampleLoss = true, .fillHoles = true, .throwOnSampleLoss = true, .minDelta = 5,
                          .dataLoss = true, .timestamp = 7, .lastTimestamp = 3};
  node->clearLastBuffer();
  EXPECT_EQ(node->lastValue().timestamp, 3u);
  EXPECT_TRUE(chunk.data.empty());
  EXPECT_NE(chunk.header, oldHeader);
  EXPECT_EQ(chunk.header->name, "");
  EXPECT_EQ(oldHeader->name, "old");
  const ContinuousTime& ct = chunk.continuousTime;
  EXPECT_TRUE(ct.detectSampleLoss && ct.fillHoles && ct.throwOnSampleLoss);
  EXPECT_EQ(ct.lastTimestamp, 3u);
  EXPECT_EQ(ct.minDelta, 0u);
  EXPECT_EQ(ct.timestamp, 0u);
  EXPECT_FALSE(ct.dataLoss);
}

TYPED_TEST(WaveSeries, CloneChunksNewerThan) {
  auto node = waveNode<TypeParam>({{1}, {2}, {3}});
  uint64_t created = 100;
  for (auto& chunk : node->chunks()) chunk->header->createdTimestamp = created += 10;  // 110, 120, 130
  node->setTimeBase(0.5);
  EXPECT_TRUE(std::dynamic_pointer_cast<VqNodeNone>(node->cloneChunksNewerThan(130)));
  auto clone = std::dynamic_pointer_cast<vqData<TypeParam>>(node->cloneChunksNewerThan(110));
  ASSERT_TRUE(clone);
  ASSERT_EQ(clone->chunkCount(), 2u);
  EXPECT_EQ(timestampsOf(*clone->chunks().front()), std::vector<uint64_t>{2});
  EXPECT_EQ(timestampsOf(*clone->chunks().back()), std::vector<uint64_t>{3});
  EXPECT_EQ(clone->timeBase(), 0.5);
}

TYPED_TEST(WaveSeries, MakeDataChunkWindows) {
  struct Case {
    uint64_t start, end;
    bool inclusive;
    std::vector<uint64_t> copied;
  };
  const Case cases[] = {
      {15, 30, false, {20}},
      {15, 30, true, {10, 20, 30}},
      {35, 40, false, {}},
      {35, 40, true, {}},
  };
  const auto source = waveNode<TypeParam>({{10, 20, 30}});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << " to " << c.end << (c.inclusive ? " inclusive" : ""));
    vqData<TypeParam> node(true);
    EXPECT_TRUE(node.makeDataChunk(*source, c.start, c.end, 77, c.inclusive));
    ASSERT_EQ(node.chunkCount(), 1u);
    EXPECT_EQ(timestampsOf(*node.chunks().back()), c.copied) << c.start << " " << c.inclusive;
    EXPECT_EQ(node.chunks().back()->continuousTime.timestamp, 77u);
  }
  // Two source chunks fill one new chunk, in order.
  vqData<TypeParam> node(true);
  node.makeDataChunk(*waveNode<TypeParam>({{10, 20}, {30, 40}}), 15, 35, 0, false);
  EXPECT_EQ(timestampsOf(*node.chunks().back()), (std::vector<uint64_t>{20, 30}));
  // Another series is refused before anything changes.
  EXPECT_EQ(thrownMessage<VQException>([&] { node.makeDataChunk(*testing::demodNode({{10}}), 0, 20, 0, false); }),
            "Nodes of different types cannot be transferred.");
  EXPECT_EQ(node.chunkCount(), 1u);
}

TYPED_TEST(WaveSeries, AppendToDataChunkTakesOnlyNewerWaves) {
  const auto source = waveNode<TypeParam>({{10, 20, 30, 40}});
  for (const bool inclusive : {false, true}) {
    SCOPED_TRACE(::testing::Message() << (inclusive ? "inclusive" : "exclusive"));
    auto node = waveNode<TypeParam>({{20}});
    EXPECT_FALSE(node->appendToDataChunk(*source, 15, 40, 0, inclusive));
    ASSERT_EQ(node->chunkCount(), 1u);
    EXPECT_EQ(timestampsOf(*node->chunks().back()),
              (inclusive ? std::vector<uint64_t>{20, 30, 40} : std::vector<uint64_t>{20, 30}));
  }
  auto node = waveNode<TypeParam>({{20}});
  EXPECT_TRUE(node->appendToDataChunk(*source, 25, 40, 0, false));
  ASSERT_EQ(node->chunkCount(), 2u);
  EXPECT_EQ(timestampsOf(*node->chunks().back()), std::vector<uint64_t>{30});
}

TYPED_TEST(WaveSeries, ResampledOntoTheGridWithoutAveraging) {
  // The source lies on the grid: minimum delta 10, last timestamp 1030.
  auto source = waveNode<TypeParam>({{1000, 1010, 1020, 1030}});
  source->chunks().back()->continuousTime.minDelta = 10;
  source->chunks().back()->continuousTime.lastTimestamp = 1030;
  struct Case {
    int32_t direction;
    uint64_t row;
    std::vector<uint64_t> cells;  // the cell of each source wave
  };
  const Case cases[] = {{0, 0, {0, 1, 2, 3}}, {1, 0, {3, 2, 1, 0}}, {2, 1, {7, 6, 5, 4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "direction " << c.direction);
    orvane::testing::LogCapture capture;
    vqData<TypeParam> node(true);
    GridFillState grid;
    EXPECT_TRUE(node.makeDataChunkResampled(*source, grid, 1000, 10, 5, 4, 1, 0, false, c.row, 2, c.direction));
    EXPECT_TRUE(capture.contains(logging::Severity::status, "Ultra fast grid assignment possible"));
    const auto& cells = node.chunks().back()->data;
    ASSERT_EQ(cells.size(), 8u);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(cells[c.cells[i]].timestamp, 1000 + 10 * i) << c.direction;
      EXPECT_EQ(grid.counts[c.cells[i]], 1u);
    }
    EXPECT_EQ(grid.maxCount, 1u);
    // A second row of the same grid fills the same chunk.
    EXPECT_FALSE(node.makeDataChunkResampled(*source, grid, 1000, 10, 5, 4, 1, 0, false, 1 - c.row, 2, 0));
    EXPECT_EQ(node.chunkCount(), 1u);
    // Another grid size starts over.
    EXPECT_TRUE(node.makeDataChunkResampled(*source, grid, 1000, 10, 5, 3, 1, 0, false, 0, 2, 0));
    EXPECT_EQ(node.chunkCount(), 2u);
  }

  // General path: every grid point takes the wave at or before it, whole.
  auto offGrid = waveNode<TypeParam>({{1000, 1010, 1020, 1030}});
  vqData<TypeParam> node(true);
  GridFillState grid;
  node.makeDataChunkResampled(*offGrid, grid, 1005, 10, 0, 3, 1, 0, false, 0, 1, 0);
  const auto& cells = node.chunks().back()->data;
  EXPECT_EQ(cells[0].timestamp, 1000u);
  EXPECT_EQ(cells[1].timestamp, 1010u);
  EXPECT_EQ(cells[2].signals.at("x"), std::vector<double>{1020});
}

TEST(WaveSeriesResampling, CellsHoldRealWavesWhateverTheOperationOrDensity) {
  // Averaging is asked for, but waves cannot be averaged: the cell takes the wave itself.
  auto onGrid = waveNode<CoreSweeperWave>({{1000, 1010}});
  onGrid->chunks().back()->continuousTime.minDelta = 10;
  onGrid->chunks().back()->continuousTime.lastTimestamp = 1010;
  vqData<CoreSweeperWave> averaged(true);
  GridFillState grid;
  averaged.makeDataChunkResampled(*onGrid, grid, 1000, 10, 0, 2, 1, 1, false, 0, 1, 0);
  EXPECT_EQ(averaged.chunks().back()->data[1].signals.at("x"), std::vector<double>{1010});
  EXPECT_EQ(grid.counts, (std::vector<uint32_t>{1, 1}));

  // Many waves just before a grid point: the cell takes the newest of them, not a blank wave.
  auto dense = waveNode<CoreSweeperWave>({{1000, 1001, 1002, 1003, 1004, 1020}});
  vqData<CoreSweeperWave> node(true);
  GridFillState denseGrid;
  node.makeDataChunkResampled(*dense, denseGrid, 1004, 10, 0, 1, 1, 0, false, 0, 1, 0);
  EXPECT_EQ(node.chunks().back()->data[0].timestamp, 1004u);
  EXPECT_EQ(node.chunks().back()->data[0].signals.at("x"), std::vector<double>{1004});
  EXPECT_EQ(denseGrid.counts, std::vector<uint32_t>{1});
}

TEST(WaveSeriesConstructors, AdvisorWaveAndSpectrumChunkAccess) {
  const CoreAdvisorWave advisor(1, 0, {1, 2}, {3, 4}, {5, 6});
  const vqData<CoreAdvisorWave> node(true, advisor);
  ASSERT_EQ(node.chunkCount(), 1u);
  EXPECT_EQ(node.chunks().back()->data.at(0).signals.at("y"), (std::vector<double>{5, 6}));
  EXPECT_EQ(node.lastValue().sampleCount, 0u);

  vqData<CoreSpectrumWave> spectra(true);
  EXPECT_EQ(thrownMessage<VQException>([&] { spectra.getLastChunk(); }), kEmptyData);
  spectra.setChunkCount(1);
  spectra.getLastChunk().pushBack(CoreSpectrumWave(1, 4));
  EXPECT_EQ(spectra.chunks().back()->data.at(0).sampleCount, 4u);
}

}  // namespace
}  // namespace orvane
