#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "../samples/event_builder.hpp"
#include "foundation/exceptions.hpp"
#include "nodes/node_factory.hpp"
#include "nodes/vq_data.hpp"

namespace orvane {
namespace {

template <class T>
bool isSeries(const VqNode& node) {
  return dynamic_cast<const vqData<T>*>(&node) != nullptr;
}

TEST(NodeFactory, EveryKnownValueTypeMakesItsSeries) {
  struct Case {
    uint32_t type;
    bool (*check)(const VqNode&);
    bool timestamped;
  };
  const Case cases[] = {
      {1, isSeries<CoreDouble>, false},
      {4, isSeries<CoreScopeWave>, false},
      {8, isSeries<CorePwaWave>, true},
      {35, isSeries<CoreScopeWave>, true},
      {36, isSeries<CoreScopeWave>, true},
      {2, isSeries<CoreInteger>, false},
      {3, isSeries<CoreDemodSample>, true},
      {5, isSeries<CoreAuxInSample>, true},
      {6, isSeries<CoreDioSample>, true},
      {7, isSeries<std::string>, false},
      {16, isSeries<CoreTreeChange>, false},
      {32, isSeries<CoreDouble>, true},
      {33, isSeries<CoreInteger>, true},
      {34, isSeries<CoreComplex>, true},
      {46, isSeries<CoreCounterSample>, true},
      {47, isSeries<CoreTriggerSample>, true},
      {48, isSeries<CoreTreeChange>, true},
      {50, isSeries<CoreAsyncReply>, true},
      {67, isSeries<CoreVectorData>, true},
      {68, isSeries<CoreImpedanceSample>, true},
      {69, isSeries<TrvWaveformVectorData>, true},
      {70, isSeries<TrvResultLoggerVectorData>, true},
      {71, isSeries<TrvScopeVectorData>, true},
      {72, isSeries<TrvDemodulatorVectorData>, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "value type " << c.type);
    const auto empty = makeEmptyNode(c.type, VQ_API_LEVEL6);
    EXPECT_TRUE(c.check(*empty)) << c.type;
    EXPECT_EQ(empty->timestamped(), c.timestamped) << c.type;
    EXPECT_EQ(empty->chunkCount(), 0u) << c.type;
    EXPECT_TRUE(empty->name().empty());
    const auto withChunk = makeNodeWithChunk(c.type, VQ_API_LEVEL6);
    EXPECT_TRUE(c.check(*withChunk)) << c.type;
    ASSERT_EQ(withChunk->chunkCount(), 1u) << c.type;
    EXPECT_TRUE(withChunk->hasNoSamples());
    const std::shared_ptr<VqNode> shared = makeSharedNodeWithChunk(c.type, VQ_API_LEVEL6);
    EXPECT_TRUE(c.check(*shared)) << c.type;
    EXPECT_EQ(shared->timestamped(), c.timestamped) << c.type;
    ASSERT_EQ(shared->chunkCount(), 1u) << c.type;
    EXPECT_TRUE(shared->hasNoSamples());
    EXPECT_EQ(shared.use_count(), 1);
  }
}

TEST(NodeFactory, TimestampedByteArraysDependOnTheApiLevel) {
  EXPECT_TRUE(isSeries<std::string>(*makeEmptyNode(38, VQ_API_LEVEL5)));
  EXPECT_TRUE(isSeries<CoreString>(*makeEmptyNode(38, VQ_API_LEVEL6)));
  EXPECT_TRUE(isSeries<std::string>(*makeSharedNodeWithChunk(38, VQ_API_LEVEL5)));
  EXPECT_TRUE(isSeries<CoreString>(*makeSharedNodeWithChunk(38, VQ_API_LEVEL6)));
  EXPECT_TRUE(makeEmptyNode(38, VQ_API_LEVEL5)->timestamped());
}

TEST(NodeFactory, UnknownValueTypesAreRefused) {
  for (uint32_t type : {0u, 9u, 37u, 64u, 73u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(::testing::Message() << "value type " << type);
    try {
      makeEmptyNode(type, VQ_API_LEVEL6);
      ADD_FAILURE() << type;
    } catch (const VQException& e) {
      EXPECT_EQ(std::string(e.what()),
                "Unknown node type (" + std::to_string(type) + "). Consider to upgrade the Arvenic API.");
      EXPECT_EQ(e.code(), 0x8000);
    }
    EXPECT_THROW(makeSharedNodeWithChunk(type, VQ_API_LEVEL6), VQException) << type;
  }
}

TEST(NodeFactory, NodeForEventUsesTheEventsValueType) {
  testing::EventBuilder event(VQ_VALUE_TYPE_DEMOD_SAMPLE, "/dev1/demods/0/sample");
  const auto node = makeNodeForEvent(event.event(), VQ_API_LEVEL1);
  EXPECT_TRUE(isSeries<CoreDemodSample>(*node));
  EXPECT_EQ(node->chunkCount(), 1u);
}

}  // namespace
}  // namespace orvane
