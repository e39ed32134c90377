#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "foundation/exceptions.hpp"
#include "nodes/chunk_header.hpp"
#include "nodes/core_node_visitor_for.hpp"
#include "nodes/grid_fill_state.hpp"
#include "nodes/split_mark.hpp"
#include "nodes/vq_data.hpp"
#include "nodes/vq_node.hpp"
#include "node_test_support.hpp"

namespace orvane {
namespace {

TEST(VqNode, NewNodeHasDefaultSettings) {
  const vqData<CoreDouble> node(true);
  EXPECT_EQ(node.timeBase(), 1.0 / 210e6);
  EXPECT_TRUE(node.name().empty());
  EXPECT_FALSE(node.moduleNode());
  EXPECT_FALSE(node.equisampled());
  EXPECT_TRUE(node.timestamped());
  EXPECT_TRUE(node.hasNoChunks());
  EXPECT_FALSE(node.previousTimestamp().has_value());
  EXPECT_TRUE(std::isnan(node.lastValueAsDouble()));
}

TEST(VqNode, SetNameLowerCasesAsciiLettersOnly) {
  VqNodeNone node;
  node.setName("/DEV123/Demods/0/Sample");
  EXPECT_EQ(node.name(), "/dev123/demods/0/sample");
  node.setName("/DEV1/\xC3\x84_I");
  EXPECT_EQ(node.name(), "/dev1/\xC3\x84_i");
}

TEST(VqNode, PushBackIsRefusedOnEveryNodeClass) {
  std::vector<std::shared_ptr<VqNode>> nodes{std::make_shared<VqNodeNone>(),
                                             std::make_shared<vqData<CoreDouble>>(false)};
  for (const auto& node : nodes) {
    SCOPED_TRACE(::testing::Message() << "node " << &node - nodes.data());
    EXPECT_THROW(
        try { node->push_back(1.0); } catch (const VQException& e) {
          EXPECT_STREQ(e.what(), "Illegal mixing of types.");
          throw;
        },
        VQException);
    EXPECT_THROW(node->push_back(int64_t{1}), VQException);
    EXPECT_THROW(node->push_back(std::string("x")), VQException);
    EXPECT_THROW(node->push_back(std::complex<double>(1, 2)), VQException);
  }
}

TEST(VqNodeNone, ReadersAnswerEmpty) {
  VqNodeNone node(true);
  EXPECT_EQ(node.chunkCount(), 0u);
  EXPECT_EQ(node.getLastChunkMinDelta(), 0u);
  EXPECT_EQ(node.getLastChunkTimestamp(), 0u);
  EXPECT_TRUE(node.hasNoChunks());
  EXPECT_TRUE(node.hasNoSamples());
  EXPECT_TRUE(std::isnan(node.lastValueAsDouble()));
  for (const auto& [which, header] : {std::pair{"last chunk", node.getLastChunkHeader()},
                                      std::pair{"chunk 3", node.getChunkHeader(3)}}) {
    SCOPED_TRACE(which);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->flags, 0u);
    EXPECT_TRUE(header->name.empty());
  }
  uint64_t timestamp = 42;
  EXPECT_TRUE(node.discardSamplesBefore(timestamp));
  EXPECT_EQ(timestamp, 42u);
  node.setChunkCount(3);
  node.setThrowOnSampleLoss(true);
  node.setDetectSampleLoss(true);
  node.setFillHoles(true);
  node.setLastTimestamp(5);
  node.setLastChunkTimestamp(5);
  EXPECT_EQ(node.chunkCount(), 0u);
}

TEST(VqNodeNone, ClonesKeepSettingsAndDropTheName) {
  VqNodeNone node(true);
  node.setName("/dev1/x");
  node.setTimeBase(2.0);
  node.setModuleNode(true);
  node.setEquisampled(true);
  for (const auto& [which, clone] : {std::pair{"empty clone", node.cloneEmpty()},
                                     std::pair{"clone with the last chunk", node.cloneWithLastChunk()}}) {
    SCOPED_TRACE(which);
    ASSERT_TRUE(std::dynamic_pointer_cast<VqNodeNone>(clone));
    EXPECT_EQ(clone->timeBase(), 2.0);
    EXPECT_TRUE(clone->moduleNode());
    EXPECT_TRUE(clone->equisampled());
    EXPECT_TRUE(clone->timestamped());
    EXPECT_TRUE(clone->name().empty());
  }
  // A node without chunks has nothing newer to copy: an empty pointer, whatever the time.
  for (const std::uint64_t after : {std::uint64_t{0}, std::uint64_t{1} << 63}) {
    SCOPED_TRACE(after);
    EXPECT_EQ(node.cloneChunksNewerThan(after), nullptr);
  }
}

TEST(VqNodeNone, ChunkOperationsAreRefused) {
  VqNodeNone node;
  auto other = std::make_shared<VqNodeNone>();
  std::vector<std::shared_ptr<VqNode>> output;
  GridFillState state;
  testing::EventBuilder event(VQ_VALUE_TYPE_DOUBLE);
  struct Case {
    const char* operation;
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {"growBy", [&] { node.growBy(1); }, "vqNodeNone cannot grow."},
      {"appendData", [&] { node.appendData(event.event()); }, "Cannot assign data to VqNode."},
      {"setLastChunkHeader", [&] { node.setLastChunkHeader(std::make_shared<ChunkHeader>()); }, nullptr},
      {"setLastContinuousTime", [&] { node.setLastContinuousTime(ContinuousTime{}); }, nullptr},
      {"shiftBuffer", [&] { node.shiftBuffer(); }, nullptr},
      {"clearLastBuffer", [&] { node.clearLastBuffer(); }, nullptr},
      {"split", [&] { node.split(output, {SplitMark{}}, ""); }, nullptr},
      {"copyTo", [&] { node.copyTo(other, 0); }, nullptr},
      {"copySelectedTo", [&] { node.copySelectedTo(other, 0); }, nullptr},
      {"transfer", [&] { node.transfer(other, 0); }, nullptr},
      {"transferRecycle", [&] { node.transferRecycle(other, 0); }, nullptr},
      {"transferAndClear", [&] { node.transferAndClear(other, 0); }, nullptr},
      {"moveFirstChunkData", [&] { node.moveFirstChunkData(other); }, nullptr},
      {"removeEmptyChunks", [&] { node.removeEmptyChunks(); }, nullptr},
      {"removeUnfinishedChunks", [&] { node.removeUnfinishedChunks(); }, nullptr},
      {"removeChunk", [&] { node.removeChunk(0); }, nullptr},
      {"makeDataChunk", [&] { node.makeDataChunk(*other, 0, 1, 0, false); }, nullptr},
      {"makeDataChunkResampled",
       [&] { node.makeDataChunkResampled(*other, state, 0, 1, 0, 1, 1, 0, false, 0, 1, 0); }, nullptr},
      {"appendToDataChunk", [&] { node.appendToDataChunk(*other, 0, 1, 0, false); }, nullptr},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.operation << " did not throw";
    } catch (const VQAPIException&) {
      ADD_FAILURE() << c.operation << " threw the concrete nodes' exception class";
    } catch (const VQException& e) {
      EXPECT_STREQ(e.what(), c.message ? c.message : "vqNodeNone does not contain data chunks.") << c.operation;
    }
  }
}

// Records which overload of the visitor was called, by its position.
class SlotRecorder final : public CoreNodeVisitor {
 public:
  int slot = -1;
  void visit(const vqData<TrvDemodulatorVectorData>&) override { slot = 0; }
  void visit(const vqData<TrvScopeVectorData>&) override { slot = 1; }
  void visit(const vqData<TrvResultLoggerVectorData>&) override { slot = 2; }
  void visit(const vqData<TrvWaveformVectorData>&) override { slot = 3; }
  void visit(const vqData<CoreTriggerSample>&) override { slot = 4; }
  void visit(const vqData<CoreCounterSample>&) override { slot = 5; }
  void visit(const vqData<CoreImpedanceSample>&) override { slot = 6; }
  void visit(const vqData<CoreVectorData>&) override { slot = 7; }
  void visit(const vqData<CoreAsyncReply>&) override { slot = 8; }
  void visit(const vqData<CoreAdvisorWave>&) override { slot = 9; }
  void visit(const vqData<CoreSpectrumWave>&) override { slot = 10; }
  void visit(const vqData<CoreSweeperWave>&) override { slot = 11; }
  void visit(const vqData<CoreTreeChange>&) override { slot = 12; }
  void visit(const vqData<CoreScopeWave>&) override { slot = 13; }
  void visit(const vqData<CorePwaWave>&) override { slot = 14; }
  void visit(const vqData<CoreComplex>&) override { slot = 15; }
  void visit(const vqData<CoreDouble>&) override { slot = 16; }
  void visit(const vqData<CoreDioSample>&) override { slot = 17; }
  void visit(const vqData<CoreAuxInSample>&) override { slot = 18; }
  void visit(const vqData<CoreDemodSample>&) override { slot = 19; }
  void visit(const vqData<uint64_t>&) override { slot = 20; }
  void visit(const vqData<CoreInteger>&) override { slot = 21; }
  void visit(const vqData<std::string>&) override { slot = 22; }
  void visit(const vqData<CoreString>&) override { slot = 23; }
  void visit(const VqNodeNone&) override { slot = 24; }
};

// A node of every class the system makes, with the slot of its visitor operation.
struct NodeOfClass {
  std::shared_ptr<VqNode> node;
  int slot;
};

std::vector<NodeOfClass> nodesOfEveryClass() {
  return {
      {std::make_shared<vqData<TrvDemodulatorVectorData>>(true), 0},
      {std::make_shared<vqData<TrvScopeVectorData>>(true), 1},
      {std::make_shared<vqData<TrvResultLoggerVectorData>>(true), 2},
      {std::make_shared<vqData<TrvWaveformVectorData>>(true), 3},
      {std::make_shared<vqData<CoreTriggerSample>>(true), 4},
      {std::make_shared<vqData<CoreCounterSample>>(true), 5},
      {std::make_shared<vqData<CoreImpedanceSample>>(true), 6},
      {std::make_shared<vqData<CoreVectorData>>(true), 7},
      {std::make_shared<vqData<CoreAsyncReply>>(true), 8},
      {std::make_shared<vqData<CoreAdvisorWave>>(true), 9},
      {std::make_shared<vqData<CoreSpectrumWave>>(true), 10},
      {std::make_shared<vqData<CoreSweeperWave>>(true), 11},
      {std::make_shared<vqData<CoreTreeChange>>(true), 12},
      {std::make_shared<vqData<CoreScopeWave>>(true), 13},
      {std::make_shared<vqData<CorePwaWave>>(true), 14},
      {std::make_shared<vqData<CoreComplex>>(true), 15},
      {std::make_shared<vqData<CoreDouble>>(false), 16},
      {std::make_shared<vqData<CoreDioSample>>(true), 17},
      {std::make_shared<vqData<CoreAuxInSample>>(true), 18},
      {std::make_shared<vqData<CoreDemodSample>>(true), 19},
      {std::make_shared<vqData<CoreInteger>>(true), 21},
      {std::make_shared<vqData<std::string>>(false), 22},
      {std::make_shared<vqData<CoreString>>(true), 23},
      {std::make_shared<VqNodeNone>(), 24},
  };
}

TEST(CoreNodeVisitor, EveryNodeClassReachesItsOwnOverload) {
  for (const NodeOfClass& c : nodesOfEveryClass()) {
    SCOPED_TRACE(::testing::Message() << "slot " << c.slot);
    SlotRecorder recorder;
    c.node->accept(recorder);
    EXPECT_EQ(recorder.slot, c.slot);
  }
}

// A visitor of one handler: each node reaches it once, under the node's own class.
class ClassRecorder final : public CoreNodeVisitorFor<ClassRecorder> {
 public:
  std::vector<std::string> received;

  template <class Node>
  void visitNode(const Node&) {
    received.push_back(typeid(Node).name());
  }
};

TEST(CoreNodeVisitorFor, EveryNodeClassReachesTheHandlerUnderItsOwnClass) {
  for (const NodeOfClass& c : nodesOfEveryClass()) {
    SCOPED_TRACE(::testing::Message() << "slot " << c.slot);
    ClassRecorder recorder;
    const VqNode& node = *c.node;
    node.accept(recorder);
    EXPECT_EQ(recorder.received, std::vector<std::string>{typeid(node).name()});
  }
}

}  // namespace
}  // namespace orvane
