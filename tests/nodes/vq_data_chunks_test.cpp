#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "node_test_support.hpp"
#include "nodes/chunk_header.hpp"
#include "nodes/vq_data.hpp"

namespace orvane {
namespace {

using testing::demodChunk;
using testing::demodNode;
using testing::timestampsOf;
using DemodNode = vqData<CoreDemodSample>;

void expectThrowsMessage(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected \"" << message << "\"";
  } catch (const VQAPIException& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

// Gives the last chunk the three settings, a learned spacing, a loss flag and a last timestamp.
void markLastChunk(DemodNode& node, uint64_t lastTimestamp) {
  ContinuousTime& ct = node.chunks().back()->continuousTime;
  ct.detectSampleLoss = true;
  ct.throwOnSampleLoss = true;
  ct.minDelta = 7;
  ct.dataLoss = true;
  ct.lastTimestamp = lastTimestamp;
}

void expectInherited(const ContinuousTime& ct, uint64_t lastTimestamp) {
  EXPECT_TRUE(ct.detectSampleLoss);
  EXPECT_FALSE(ct.fillHoles);
  EXPECT_TRUE(ct.throwOnSampleLoss);
  EXPECT_EQ(ct.lastTimestamp, lastTimestamp);
  EXPECT_EQ(ct.minDelta, 0u);
  EXPECT_FALSE(ct.dataLoss);
}

TEST(VqDataChunks, ConstructorsStartWithOneChunkOrNone) {
  const DemodNode first(true, testing::demod(5));
  ASSERT_EQ(first.chunkCount(), 1u);
  EXPECT_EQ(timestampsOf(*first.chunks().back()), (std::vector<uint64_t>{5}));
  EXPECT_EQ(first.lastValue().timestamp, 0u);

  auto chunk = demodChunk({1, 2, 3});
  chunk->header = std::make_shared<ChunkHeader>(9, "named");
  const DemodNode copied(true, *chunk);
  ASSERT_EQ(copied.chunkCount(), 1u);
  EXPECT_EQ(timestampsOf(*copied.chunks().back()), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_NE(copied.getLastChunkHeader(), chunk->header);
  EXPECT_EQ(copied.getLastChunkHeader()->name, "named");
  EXPECT_TRUE(std::isnan(copied.lastValue().x));

  vqDataChunk<CoreDemodSample> grown;
  grown.data = {testing::demod(1, 2.0), testing::demod(2, 3.0)};
  grown.resize(5);
  EXPECT_EQ(grown.size(), 5u);
  EXPECT_EQ(grown.data[1].x, 3.0);
  EXPECT_EQ(grown.data[4].timestamp, 0u);
  EXPECT_TRUE(std::isnan(grown.data[4].x));
}

TEST(VqDataChunks, LastChunkReadersRefuseANodeWithoutChunks) {
  DemodNode node(true);
  const std::string message = "Accessing last data chunk on empty data.";
  expectThrowsMessage([&] { node.getLastChunkMinDelta(); }, message);
  expectThrowsMessage([&] { node.getLastChunkHeader(); }, message);
  expectThrowsMessage([&] { node.getLastChunkTimestamp(); }, message);
  expectThrowsMessage([&] { node.getChunkHeader(0); }, message);
  expectThrowsMessage([&] { node.setLastChunkHeader(std::make_shared<ChunkHeader>()); }, message);
  expectThrowsMessage([&] { node.setLastContinuousTime(ContinuousTime{}); }, message);
  expectThrowsMessage([&] { node.setLastTimestamp(1); }, message);
  expectThrowsMessage([&] { node.setLastChunkTimestamp(1); }, message);
  expectThrowsMessage([&] { node.clearLastBuffer(); }, message);
  uint64_t timestamp = 0;
  expectThrowsMessage([&] { node.discardSamplesBefore(timestamp); }, message);
}

TEST(VqDataChunks, GetChunkHeaderChecksTheIndex) {
  auto node = demodNode({{1}, {2}});
  EXPECT_EQ(node->getChunkHeader(1), node->getLastChunkHeader());
  EXPECT_NE(node->getChunkHeader(0), node->getLastChunkHeader());
  EXPECT_THROW(node->getChunkHeader(2), VQAPIException);
}

TEST(VqDataChunks, SetChunkCountAndGrowByInheritFromTheLastChunk) {
  struct Case {
    const char* operation;
    void (*grow)(DemodNode&, size_t);
  };
  const Case cases[] = {
      {"setChunkCount", [](DemodNode& n, size_t k) { n.setChunkCount(n.chunkCount() + k); }},
      {"growBy", [](DemodNode& n, size_t k) { n.growBy(k); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    auto node = demodNode({{1, 2}});
    markLastChunk(*node, 5000);
    c.grow(*node, 2);
    ASSERT_EQ(node->chunkCount(), 3u);
    EXPECT_EQ(node->chunks().front()->continuousTime.minDelta, 7u);
    for (auto it = std::next(node->chunks().begin()); it != node->chunks().end(); ++it) {
      expectInherited((*it)->continuousTime, 5000);
      EXPECT_TRUE((*it)->data.empty());
      EXPECT_EQ((*it)->header->flags, 0u);
    }
    DemodNode empty(true);
    c.grow(empty, 1);
    ASSERT_EQ(empty.chunkCount(), 1u);
    EXPECT_FALSE(empty.chunks().back()->continuousTime.detectSampleLoss);
    EXPECT_EQ(empty.chunks().back()->continuousTime.lastTimestamp, 0u);
  }
}

TEST(VqDataChunks, SetChunkCountRemovesTheOldestChunks) {
  auto node = demodNode({{1}, {2}, {3}, {4}, {5}});
  node->setChunkCount(2);
  ASSERT_EQ(node->chunkCount(), 2u);
  EXPECT_EQ(timestampsOf(*node->chunks().front()), (std::vector<uint64_t>{4}));
  node->setChunkCount(0);
  EXPECT_TRUE(node->hasNoChunks());
}

TEST(VqDataChunks, HasNoSamplesLooksAtEveryChunk) {
  EXPECT_TRUE(demodNode({})->hasNoSamples());
  EXPECT_TRUE(demodNode({{}, {}})->hasNoSamples());
  EXPECT_FALSE(demodNode({{1}, {}})->hasNoSamples());
}

TEST(VqDataChunks, SettingsSwitchOnEveryChunk) {
  auto node = demodNode({{1}, {2}});
  node->setFillHoles(true);
  node->setDetectSampleLoss(true);
  node->setThrowOnSampleLoss(true);
  node->growBy(1);
  for (const auto& chunk : node->chunks()) {
    EXPECT_TRUE(chunk->continuousTime.fillHoles);
    EXPECT_TRUE(chunk->continuousTime.detectSampleLoss);
    EXPECT_TRUE(chunk->continuousTime.throwOnSampleLoss);
  }
}

TEST(VqDataChunks, SetLastChunkHeaderSharesTheHeaderAndRefusesAnEmptyOne) {
  auto node = demodNode({{1}});
  auto header = std::make_shared<ChunkHeader>(10, "a");
  node->setLastChunkHeader(header);
  header->name = "b";
  EXPECT_EQ(node->getLastChunkHeader()->name, "b");
  EXPECT_THROW(node->setLastChunkHeader(nullptr), VQAPIException);
  EXPECT_EQ(node->getLastChunkHeader(), header);
}

TEST(VqDataChunks, SetLastTimestampSetsSampleHeaderAndStatus) {
  auto node = demodNode({{10}, {100, 200}});
  node->setLastTimestamp(9000);
  EXPECT_EQ(timestampsOf(*node->chunks().back()), (std::vector<uint64_t>{100, 9000}));
  EXPECT_EQ(node->getLastChunkHeader()->changedTimestamp, 9000u);
  EXPECT_EQ(node->getLastChunkTimestamp(), 9000u);
  EXPECT_EQ(timestampsOf(*node->chunks().front()), (std::vector<uint64_t>{10}));

  vqData<std::string> text(false);
  text.setChunkCount(1);
  text.chunks().back()->data.push_back("x");
  text.setLastTimestamp(5);
  EXPECT_EQ(text.getLastChunkTimestamp(), 5u);
  EXPECT_EQ(text.getLastChunkHeader()->changedTimestamp, 0u);

  vqData<CoreScopeWave> scope(true);
  scope.setChunkCount(1);
  scope.chunks().back()->data.emplace_back();
  scope.setLastTimestamp(77);
  const CoreScopeWave& wave = scope.chunks().back()->data.back();
  EXPECT_EQ(wave.timestamp, 77u);
  EXPECT_EQ(wave.triggertimestamp, 77u);
  EXPECT_EQ(wave.firstsampletimestamp, 77u);
  EXPECT_EQ(scope.getLastChunkHeader()->changedTimestamp, 0u);
}

TEST(VqDataChunks, ShiftBufferRecyclesTheOldestChunk) {
  struct Case {
    size_t capacityA, samplesC;
    bool shrinks;
    size_t capacityAfter;
  };
  const Case cases[] = {{500, 40, true, 40}, {500, 20, false, 500}, {80, 40, false, 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "capacity " << c.capacityA << ", " << c.samplesC << " samples");
    testing::LogCapture capture;
    auto node = demodNode({{}, {1}, {}});
    auto a = node->chunks().front();
    a->data.reserve(c.capacityA);
    a->data.resize(c.capacityA);
    auto& newest = *node->chunks().back();
    newest.data.resize(c.samplesC);
    markLastChunk(*node, 1234);
    const auto oldHeader = a->header;
    node->shiftBuffer();
    ASSERT_EQ(node->chunkCount(), 3u);
    EXPECT_EQ(node->chunks().back(), a);
    EXPECT_TRUE(a->data.empty());
    EXPECT_EQ(a->data.capacity(), c.capacityAfter);
    EXPECT_NE(a->header, oldHeader);
    expectInherited(a->continuousTime, 1234);
    const std::string record = "Buffer shrinking from " + std::to_string(c.capacityA) + " to " + std::to_string(c.samplesC);
    EXPECT_EQ(capture.count(logging::Severity::debug, "Buffer shrinking"), c.shrinks ? 1u : 0u);
    if (c.shrinks) {
      EXPECT_EQ(capture.count(logging::Severity::debug, record), 1u);
    }
  }
}

TEST(VqDataChunks, ShiftBufferOnFewerThanTwoChunksChangesNothing) {
  auto node = demodNode({{1, 2}});
  expectThrowsMessage([&] { node->shiftBuffer(); }, "Accessing last data chunk on empty data.");
  ASSERT_EQ(node->chunkCount(), 1u);
  EXPECT_EQ(node->chunks().front()->data.size(), 2u);
  expectThrowsMessage([&] { demodNode({})->shiftBuffer(); }, "Accessing last data chunk on empty data.");
}

TEST(VqDataChunks, ClearLastBufferKeepsSettingsAndContinuity) {
  struct Case {
    size_t samples, capacity, capacityAfter;
  };
  for (const Case& c : {Case{100, 1000, 200}, Case{8, 1000, 1000}}) {
    SCOPED_TRACE(::testing::Message() << c.samples << " samples, capacity " << c.capacity);
    auto node = demodNode({{}});
    auto& chunk = *node->chunks().back();
    chunk.data.reserve(c.capacity);
    for (size_t i = 0; i < c.samples; ++i) chunk.data.push_back(testing::demod(i + 1, static_cast<double>(i)));
    markLastChunk(*node, 100);
    node->setFillHoles(true);
    const auto oldHeader = chunk.header;
    node->clearLastBuffer();
    EXPECT_EQ(node->lastValue().timestamp, c.samples);
    EXPECT_TRUE(chunk.data.empty());
    EXPECT_EQ(chunk.data.capacity(), c.capacityAfter);
    EXPECT_NE(chunk.header, oldHeader);
    const ContinuousTime& ct = chunk.continuousTime;
    EXPECT_TRUE(ct.detectSampleLoss && ct.fillHoles && ct.throwOnSampleLoss);
    EXPECT_EQ(ct.lastTimestamp, 100u);
    EXPECT_EQ(ct.minDelta, 0u);
    EXPECT_FALSE(ct.dataLoss);
  }
}

TEST(VqDataChunks, RemoveOperations) {
  auto node = demodNode({{}, {1}, {}});
  node->removeEmptyChunks();
  EXPECT_EQ(node->chunkCount(), 1u);
  node = demodNode({{}, {}});
  node->removeEmptyChunks();
  EXPECT_TRUE(node->hasNoChunks());

  node = demodNode({{1}, {2}});
  node->getLastChunkHeader()->setFlag(ChunkHeader::kFinished, true);
  node->removeUnfinishedChunks();
  EXPECT_EQ(node->chunkCount(), 2u);
  node->getLastChunkHeader()->setFlag(ChunkHeader::kFinished, false);
  node->removeUnfinishedChunks();
  EXPECT_EQ(node->chunkCount(), 1u);

  struct Case {
    uint64_t created;
    bool result;
    size_t remaining;
  };
  for (const Case& c : {Case{200, false, 2}, Case{300, true, 2}, Case{999, false, 3}}) {
    node = demodNode({{1}, {2}, {3}});
    int i = 1;
    for (auto& chunk : node->chunks()) chunk->header->createdTimestamp = 100 * i++;
    EXPECT_EQ(node->removeChunk(c.created), c.result) << c.created;
    EXPECT_EQ(node->chunkCount(), c.remaining) << c.created;
  }
}

TEST(VqDataChunks, MoveFirstChunkDataKeepsTheTargetsColourAndName) {
  struct Case {
    uint32_t targetStatus;
    uint32_t color;
    std::string name;
    uint32_t status;
  };
  const Case cases[] = {{6, 3, "target", 6}, {0, 9, "source", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "header of the " << c.name);
    auto source = demodNode({{1, 2}, {3}});
    auto target = demodNode({{7}, {8, 9}});
    auto sourceHeader = source->chunks().front()->header;
    sourceHeader->color = 9;
    sourceHeader->name = "source";
    source->chunks().front()->continuousTime.minDelta = 11;
    auto targetHeader = target->getLastChunkHeader();
    targetHeader->status = c.targetStatus;
    targetHeader->color = 3;
    targetHeader->name = "target";
    source->moveFirstChunkData(target);
    EXPECT_EQ(source->chunkCount(), 1u);
    ASSERT_EQ(target->chunkCount(), 2u);
    EXPECT_EQ(timestampsOf(*target->chunks().back()), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(target->chunks().back()->continuousTime.minDelta, 11u);
    EXPECT_EQ(target->getLastChunkHeader(), sourceHeader);
    EXPECT_EQ(sourceHeader->color, c.color);
    EXPECT_EQ(sourceHeader->name, c.name);
    EXPECT_EQ(sourceHeader->status, c.status);
  }
  auto source = demodNode({{1}});
  auto other = std::make_shared<vqData<CoreDouble>>(true);
  other->setChunkCount(1);
  source->moveFirstChunkData(other);
  source->moveFirstChunkData(demodNode({}));
  EXPECT_EQ(source->chunkCount(), 1u);
}

class TransferTest : public ::testing::Test {
 protected:
  // Source chunks hold one sample each, at 1, 2, ... ; the target holds one chunk at 100.
  void make(size_t sourceChunks) {
    source = std::make_shared<DemodNode>(true);
    for (size_t i = 1; i <= sourceChunks; ++i) source->chunks().push_back(demodChunk({i}));
    source->lastValue() = testing::demod(55);
    target = demodNode({{100}});
    target->lastValue() = testing::demod(999);
    markLastChunk(*target, 1000);
  }
  std::shared_ptr<DemodNode> source;
  std::shared_ptr<DemodNode> target;
};

TEST_F(TransferTest, TransferMovesChunksAsTheyAre) {
  make(5);
  auto second = *std::next(source->chunks().begin());
  second->header->name = "kept";
  source->transfer(target, 2);
  EXPECT_EQ(source->chunkCount(), 3u);
  ASSERT_EQ(target->chunkCount(), 3u);
  EXPECT_EQ(target->chunks().back(), second);
  EXPECT_EQ(timestampsOf(*second), (std::vector<uint64_t>{2}));
  EXPECT_EQ(second->header->name, "kept");
  EXPECT_EQ(target->lastValue().timestamp, 55u);
  EXPECT_EQ(source->lastValue().timestamp, 55u);
}

TEST_F(TransferTest, EmptyingTransfersInheritFromTheTargetsLastChunk) {
  for (bool recycle : {true, false}) {
    SCOPED_TRACE(::testing::Message() << (recycle ? "recycling" : "not recycling"));
    make(2);
    if (recycle) {
      source->transferRecycle(target, 5);
    } else {
      source->transferAndClear(target, 2);
    }
    ASSERT_EQ(target->chunkCount(), recycle ? 6u : 3u);
    EXPECT_TRUE(source->hasNoChunks());
    for (auto it = std::next(target->chunks().begin()); it != target->chunks().end(); ++it) {
      EXPECT_TRUE((*it)->data.empty());
      EXPECT_EQ((*it)->header->flags, 0u);
      expectInherited((*it)->continuousTime, 1000);
    }
    EXPECT_EQ(target->lastValue().timestamp, 999u);
  }
}

TEST_F(TransferTest, ShortageIsRefusedBeforeAnythingMoves) {
  struct Case {
    const char* operation;
    void (VqNode::*call)(std::shared_ptr<VqNode>, size_t);
  };
  for (const Case& c : {Case{"transfer", &VqNode::transfer}, Case{"transferAndClear", &VqNode::transferAndClear}}) {
    SCOPED_TRACE(c.operation);
    for (size_t have : {0u, 2u}) {
      SCOPED_TRACE(::testing::Message() << have << " chunks");
      make(have);
      expectThrowsMessage([&] { ((*source).*c.call)(target, 3); }, "Not enough chunks available to transfer.");
      EXPECT_EQ(source->chunkCount(), have);
      EXPECT_EQ(target->chunkCount(), 1u);
      EXPECT_EQ(target->lastValue().timestamp, 999u);
    }
  }
}

TEST_F(TransferTest, CountZeroAndWrongTargets) {
  make(2);
  source->transfer(target, 0);
  EXPECT_EQ(target->lastValue().timestamp, 55u);
  source->transferRecycle(target, 0);
  source->transferAndClear(target, 0);
  EXPECT_EQ(target->chunkCount(), 1u);
  EXPECT_EQ(source->chunkCount(), 2u);

  auto doubles = std::make_shared<vqData<CoreDouble>>(true);
  for (const std::shared_ptr<VqNode>& wrong :
       {std::shared_ptr<VqNode>(doubles), std::shared_ptr<VqNode>(std::make_shared<VqNodeNone>()), std::shared_ptr<VqNode>()}) {
    for (auto call : {&VqNode::transfer, &VqNode::transferRecycle, &VqNode::transferAndClear}) {
      expectThrowsMessage([&] { ((*source).*call)(wrong, 1); }, "Nodes of different types cannot be transferred.");
    }
  }
  EXPECT_EQ(source->chunkCount(), 2u);
  // A node given itself is left as it is.
  source->transferRecycle(source, 2);
  EXPECT_EQ(timestampsOf(*source->chunks().front()), (std::vector<uint64_t>{1}));
}

TEST(VqDataChunks, ClonesCopyDeeply) {
  auto node = demodNode({{1}, {2, 3}});
  node->setTimeBase(1e-3);
  node->setModuleNode(true);
  node->setName("/dev1/demods/0/sample");
  node->lastValue() = testing::demod(3);

  auto empty = node->cloneEmpty();
  EXPECT_EQ(empty->chunkCount(), 0u);
  EXPECT_EQ(empty->timeBase(), 1e-3);
  EXPECT_TRUE(empty->moduleNode());
  EXPECT_TRUE(empty->name().empty());

  auto last = std::dynamic_pointer_cast<DemodNode>(node->cloneWithLastChunk());
  ASSERT_TRUE(last);
  ASSERT_EQ(last->chunkCount(), 1u);
  EXPECT_EQ(timestampsOf(*last->chunks().back()), (std::vector<uint64_t>{2, 3}));
  EXPECT_EQ(last->lastValue().timestamp, 0u);
  EXPECT_NE(last->getLastChunkHeader(), node->getLastChunkHeader());
  last->chunks().back()->data.clear();
  last->getLastChunkHeader()->name = "changed";
  EXPECT_EQ(node->chunks().back()->data.size(), 2u);
  EXPECT_TRUE(node->getLastChunkHeader()->name.empty());

  auto fromEmpty = demodNode({})->cloneWithLastChunk();
  EXPECT_TRUE(std::dynamic_pointer_cast<DemodNode>(fromEmpty));
}

TEST(VqDataChunks, CloneChunksNewerThanTakesTheNewestUnbrokenRun) {
  struct Case {
    std::vector<uint64_t> created;
    uint64_t after;
    std::vector<uint64_t> expected;  // created timestamps of the clone's chunks; empty: no node
  };
  const Case cases[] = {
      {{100, 200, 300}, 150, {200, 300}},
      {{100, 200, 300}, 50, {100, 200, 300}},
      {{100, 200, 300}, 300, {}},
      {{400, 100, 200}, 150, {200}},
      {{}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "newer than " << c.after << " of " << c.created.size() << " chunks");
    auto node = std::make_shared<DemodNode>(true);
    for (uint64_t created : c.created) {
      auto chunk = demodChunk({created});
      chunk->header->createdTimestamp = created;
      node->chunks().push_back(chunk);
    }
    auto clone = node->cloneChunksNewerThan(c.after);
    if (c.expected.empty()) {
      EXPECT_TRUE(std::dynamic_pointer_cast<VqNodeNone>(clone));
      continue;
    }
    auto typed = std::dynamic_pointer_cast<DemodNode>(clone);
    ASSERT_TRUE(typed);
    std::vector<uint64_t> created;
    for (const auto& chunk : typed->chunks()) created.push_back(chunk->header->createdTimestamp);
    EXPECT_EQ(created, c.expected);
    EXPECT_NE(typed->chunks().back(), node->chunks().back());
  }
}

TEST(VqDataChunks, CopyToChecksCountThenTypeAndCopiesDeeply) {
  auto source = demodNode({{1}, {2}, {3}});
  source->setEquisampled(true);
  auto second = *std::next(source->chunks().begin());
  second->header->status = ChunkHeader::kStatusSelected;
  auto target = demodNode({{9}});

  expectThrowsMessage([&] { source->copyTo(target, 2); }, "Not enough or too many chunks available to copy.");
  expectThrowsMessage([&] { source->copyTo(std::make_shared<VqNodeNone>(), 4); },
                      "Not enough or too many chunks available to copy.");
  expectThrowsMessage([&] { source->copySelectedTo(std::make_shared<vqData<CoreDouble>>(true), 3); },
                      "Nodes of different types cannot be transferred.");
  EXPECT_EQ(target->chunkCount(), 1u);

  source->copySelectedTo(target, 3);
  ASSERT_EQ(target->chunkCount(), 2u);
  EXPECT_EQ(timestampsOf(*target->chunks().back()), (std::vector<uint64_t>{2}));
  EXPECT_TRUE(target->equisampled());

  source->copyTo(target, 3);
  ASSERT_EQ(target->chunkCount(), 5u);
  target->chunks().back()->data.front().timestamp = 77;
  target->getLastChunkHeader()->name = "copy";
  EXPECT_EQ(timestampsOf(*source->chunks().back()), (std::vector<uint64_t>{3}));
  EXPECT_TRUE(source->getLastChunkHeader()->name.empty());

  source->copyTo(source, 3);
  EXPECT_EQ(source->chunkCount(), 6u);
}

TEST(VqDataChunks, VectorChunkCopiesSharePayloadScopeCopiesDoNot) {
  vqDataChunk<CoreVectorData> vectors;
  vectors.data.emplace_back();
  vectors.data.back().data->assign({1, 2, 3});
  vqDataChunk<CoreVectorData> vectorCopy(vectors);
  (*vectorCopy.data.back().data)[0] = 9;
  EXPECT_EQ((*vectors.data.back().data)[0], 9);

  vqDataChunk<CoreScopeWave> waves;
  waves.data.emplace_back();
  waves.data.back().int16Samples.assign({1, 2});
  vqDataChunk<CoreScopeWave> waveCopy(waves);
  waveCopy.data.back().int16Samples[0] = 9;
  EXPECT_EQ(waves.data.back().int16Samples[0], 1);
}

TEST(VqDataChunks, LastValueAsDoubleReadsOnlyTheLastChunk) {
  vqData<CoreDouble> doubles(true);
  doubles.setChunkCount(1);
  doubles.chunks().back()->data = {CoreDouble(1, 1.5), CoreDouble(2, 2.5)};
  EXPECT_EQ(doubles.lastValueAsDouble(), 2.5);
  doubles.growBy(1);
  doubles.lastValue() = CoreDouble(0, 7.0);
  EXPECT_EQ(doubles.lastValueAsDouble(), 7.0);

  vqData<CoreInteger> integers(true);
  EXPECT_EQ(integers.lastValueAsDouble(), 0.0);
  integers.setChunkCount(1);
  integers.chunks().back()->data = {CoreInteger(1, -3)};
  EXPECT_EQ(integers.lastValueAsDouble(), -3.0);

  auto demod = demodNode({{1}});
  EXPECT_TRUE(std::isnan(demod->lastValueAsDouble()));
}

}  // namespace
}  // namespace orvane
