#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "node_test_support.hpp"
#include "nodes/split_mark.hpp"
#include "nodes/vq_data.hpp"

namespace orvane {
namespace {

using testing::demodNode;
using testing::timestampsOf;
using Timestamps = std::vector<uint64_t>;

TEST(MakeDataChunk, CutsTheWindowOutOfEverySourceChunk) {
  struct Case {
    const char* name;
    uint64_t from, to;
    bool withNeighbours;
    Timestamps expected;
  };
  // Source chunks: 100 200 300 | 400 500
  const Case cases[] = {
      {"window bounds", 200, 400, false, {200, 300}},
      {"across chunks", 250, 450, false, {300, 400}},
      {"with neighbours", 250, 450, true, {200, 300, 400, 500}},
      {"all before from", 600, 700, true, {}},
      {"between two samples", 210, 290, true, {200, 300}},
      {"empty window", 250, 250, true, {200, 300}},
      {"starts before the first sample", 50, 150, true, {100, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = demodNode({{100, 200, 300}, {400, 500}});
    auto node = demodNode({{1}});
    node->chunks().back()->continuousTime.detectSampleLoss = true;
    node->chunks().back()->continuousTime.lastTimestamp = 9;
    EXPECT_TRUE(node->makeDataChunk(*source, c.from, c.to, 4242, c.withNeighbours)) << c.name;
    ASSERT_EQ(node->chunkCount(), 2u) << c.name;
    const auto& chunk = *node->chunks().back();
    EXPECT_EQ(timestampsOf(chunk), c.expected) << c.name;
    EXPECT_EQ(chunk.continuousTime.timestamp, 4242u);
    EXPECT_FALSE(chunk.continuousTime.detectSampleLoss);
    EXPECT_EQ(chunk.continuousTime.lastTimestamp, 0u);
  }
}

TEST(MakeDataChunk, RefusesAnotherNodeTypeAndDoesNothingForTexts) {
  auto node = demodNode({});
  vqData<CoreDouble> doubles(true);
  EXPECT_THROW(node->makeDataChunk(doubles, 0, 1, 0, false), VQAPIException);
  EXPECT_THROW(node->appendToDataChunk(doubles, 0, 1, 0, false), VQAPIException);
  EXPECT_EQ(node->chunkCount(), 0u);
  vqData<std::string> texts(false);
  EXPECT_FALSE(texts.makeDataChunk(texts, 0, 1, 0, false));
  EXPECT_FALSE(texts.appendToDataChunk(texts, 0, 1, 0, false));
  EXPECT_EQ(texts.chunkCount(), 0u);
}

TEST(AppendToDataChunk, ExtendsTheLastChunkOrStartsANewOne) {
  struct Case {
    const char* name;
    Timestamps last;
    uint64_t from, to;
    bool withNeighbours;
    bool newChunk;
    Timestamps expected;
  };
  const Case cases[] = {
      {"last sample before from", {500}, 600, 800, false, true, {600, 700}},
      {"extends", {500}, 400, 800, false, false, {500, 600, 700}},
      {"extends with neighbour", {500}, 400, 800, true, false, {500, 600, 700, 800}},
      {"empty last chunk", {}, 400, 800, false, true, {400, 500, 600, 700}},
  };
  for (const Case& c : cases) {
    auto source = demodNode({{400, 500, 600, 700, 800, 900}});
    auto node = std::make_shared<vqData<CoreDemodSample>>(true);
    node->chunks().push_back(testing::demodChunk({}));
    for (uint64_t t : c.last) node->chunks().back()->data.push_back(testing::demod(t));
    EXPECT_EQ(node->appendToDataChunk(*source, c.from, c.to, 1, c.withNeighbours), c.newChunk) << c.name;
    EXPECT_EQ(node->chunkCount(), c.newChunk ? 2u : 1u) << c.name;
    EXPECT_EQ(timestampsOf(*node->chunks().back()), c.expected) << c.name;
  }
  auto source = demodNode({{400, 500}});
  auto empty = demodNode({});
  EXPECT_TRUE(empty->appendToDataChunk(*source, 0, 1000, 1, false));
  EXPECT_EQ(timestampsOf(*empty->chunks().back()), (Timestamps{400, 500}));
}

TEST(DiscardSamplesBefore, BringsStreamsToACommonStart) {
  struct Case {
    uint64_t given;
    bool fillHoles;
    bool result;
    uint64_t after;
    Timestamps kept;
  };
  const Case cases[] = {
      {5, false, false, 10, {10, 20, 30}},  {10, false, true, 10, {10, 20, 30}},
      {25, false, true, 30, {30}},          {25, true, true, 20, {20, 30}},
      {40, false, false, 40, {10, 20, 30}}, {40, true, false, 40, {10, 20, 30}},
  };
  for (const Case& c : cases) {
    auto node = demodNode({{10, 20, 30}});
    node->chunks().back()->continuousTime.fillHoles = c.fillHoles;
    node->chunks().back()->continuousTime.minDelta = 10;
    uint64_t timestamp = c.given;
    EXPECT_EQ(node->discardSamplesBefore(timestamp), c.result) << c.given;
    EXPECT_EQ(timestamp, c.after) << c.given;
    EXPECT_EQ(timestampsOf(*node->chunks().back()), c.kept) << c.given;
  }
  vqData<CoreDouble> other(true);
  uint64_t timestamp = 25;
  EXPECT_TRUE(other.discardSamplesBefore(timestamp));
  EXPECT_EQ(timestamp, 25u);
  auto emptyChunk = demodNode({{}});
  EXPECT_FALSE(emptyChunk->discardSamplesBefore(timestamp));
}

SplitMark mark(bool opens, uint64_t t, bool withholds = false) {
  SplitMark m;
  m.opensSegment = opens;
  m.withholdsUntimed = withholds;
  m.timestamps = {{"dev7", t}};
  return m;
}

TEST(Split, CutsTheFirstChunkAtTheMarks) {
  struct Case {
    const char* name;
    std::vector<SplitMark> marks;
    std::vector<Timestamps> parts;
  };
  const Case cases[] = {
      {"open and close", {mark(true, 100), mark(false, 200)}, {{100, 150}}},
      {"open tail", {mark(true, 100), mark(false, 200), mark(true, 220)}, {{100, 150}, {250}}},
      {"closing marks keep the start", {mark(false, 120), mark(false, 260)}, {{50, 100}, {50, 100, 150, 200, 250}}},
      {"close before the first sample", {mark(false, 10)}, {{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = demodNode({{50, 100, 150, 200, 250}, {999}});
    node->setTimeBase(2.0);
    node->setName("/dev7/demods/0/sample");
    node->lastValue() = testing::demod(250);
    node->chunks().front()->continuousTime.minDelta = 50;
    node->chunks().front()->header->name = "source";
    std::vector<std::shared_ptr<VqNode>> output;
    node->split(output, c.marks, "dev7");
    ASSERT_EQ(output.size(), c.parts.size()) << c.name;
    for (size_t i = 0; i < output.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "part " << i);
      auto part = std::dynamic_pointer_cast<vqData<CoreDemodSample>>(output[i]);
      ASSERT_TRUE(part);
      ASSERT_EQ(part->chunkCount(), 1u);
      EXPECT_EQ(timestampsOf(*part->chunks().front()), c.parts[i]) << c.name << " part " << i;
      EXPECT_TRUE(part->name().empty());
      EXPECT_EQ(part->timeBase(), 2.0);
      EXPECT_EQ(part->lastValue().timestamp, 250u);
      EXPECT_EQ(part->chunks().front()->continuousTime.minDelta, 50u);
      EXPECT_TRUE(part->getLastChunkHeader()->name.empty());
    }
    EXPECT_EQ(timestampsOf(*node->chunks().front()), (Timestamps{50, 100, 150, 200, 250}));
  }
}

TEST(Split, MarkTimesFallBackToTheFirstEntryOrZero) {
  SplitMark m;
  EXPECT_EQ(m.timestampFor("dev1"), 0u);
  m.timestamps = {{"dev2", 5}, {"dev1", 9}};
  EXPECT_EQ(m.timestampFor("dev1"), 9u);
  EXPECT_EQ(m.timestampFor("DEV1"), 5u);
  EXPECT_EQ(m.timestampFor("dev3"), 5u);
}

TEST(Split, UntimedNodesAndRefusals) {
  auto untimed = std::make_shared<vqData<CoreDemodSample>>(false);
  untimed->chunks().push_back(testing::demodChunk({5, 6}));
  std::vector<std::shared_ptr<VqNode>> output;
  untimed->split(output, {mark(true, 0), mark(false, 0)}, "dev7");
  ASSERT_EQ(output.size(), 1u);
  untimed->split(output, {mark(true, 0), mark(false, 0, true)}, "dev7");
  EXPECT_EQ(output.size(), 1u);

  for (const auto& node : {demodNode({}), demodNode({{1}})}) {
    SCOPED_TRACE(::testing::Message() << (node->hasNoChunks() ? "no chunks" : "one chunk"));
    const std::vector<SplitMark> marks = node->hasNoChunks() ? std::vector<SplitMark>{mark(true, 0)} : std::vector<SplitMark>{};
    try {
      node->split(output, marks, "dev7");
      ADD_FAILURE();
    } catch (const VQAPIException& e) {
      EXPECT_STREQ(e.what(), "No chunk available to split.");
    }
  }
  EXPECT_EQ(output.size(), 1u);
}

TEST(Split, TextNodesCopyTheWholeFirstChunkPerPairOfMarks) {
  vqData<std::string> text(true);
  text.setChunkCount(1);
  text.chunks().back()->data = {"a", "b"};
  text.lastValue() = "b";
  std::vector<std::shared_ptr<VqNode>> output;
  text.split(output, std::vector<SplitMark>(5), "");
  ASSERT_EQ(output.size(), 3u);
  for (const auto& node : output) {
    auto part = std::dynamic_pointer_cast<vqData<std::string>>(node);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->chunks().front()->data, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(part->lastValue(), "b");
  }
  output.clear();
  text.split(output, {}, "");
  EXPECT_TRUE(output.empty());
  vqData<std::string> empty(false);
  EXPECT_THROW(empty.split(output, std::vector<SplitMark>(1), ""), VQAPIException);
}

}  // namespace
}  // namespace orvane
