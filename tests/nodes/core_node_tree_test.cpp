#include "nodes/core_node_tree.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "node_test_support.hpp"

namespace orvane {
namespace {

using testing::demodNode;
using testing::timestampsOf;
using Chunks = std::vector<std::vector<uint64_t>>;

// Every node of the tree as its chunks' sample timestamps.
std::map<std::string, Chunks> contents(const CoreNodeTree& tree) {
  std::map<std::string, Chunks> result;
  for (const auto& [path, node] : tree) {
    const auto& data = dynamic_cast<const vqData<CoreDemodSample>&>(*node);
    Chunks& chunks = result[path];
    for (const auto& chunk : data.chunks()) chunks.push_back(timestampsOf(*chunk));
  }
  return result;
}

TEST(CopyNodeTree, AppendsCopiesAndLeavesTheSourceAsItWas) {
  CoreNodeTree source;
  source["/dev1/a"] = demodNode({{1, 2}, {3}});
  source["/dev1/b"] = demodNode({{5}});
  source["/dev1/c"] = demodNode({});
  CoreNodeTree destination;
  destination["/dev1/b"] = demodNode({{4}});
  destination["/dev1/z"] = demodNode({{9}});

  copyNodeTree(source, destination);

  const std::map<std::string, Chunks> expected = {
      {"/dev1/a", {{1, 2}, {3}}}, {"/dev1/b", {{4}, {5}}}, {"/dev1/c", {}}, {"/dev1/z", {{9}}}};
  EXPECT_EQ(contents(destination), expected);
  EXPECT_EQ(contents(source), (std::map<std::string, Chunks>{
                                  {"/dev1/a", {{1, 2}, {3}}}, {"/dev1/b", {{5}}}, {"/dev1/c", {}}}));
  // Deep copies: the destination's chunks are its own.
  auto& copied = dynamic_cast<vqData<CoreDemodSample>&>(*destination["/dev1/a"]);
  copied.chunks().front()->data.clear();
  EXPECT_EQ(contents(source)["/dev1/a"], (Chunks{{1, 2}, {3}}));
  EXPECT_NE(destination["/dev1/a"], source["/dev1/a"]);
}

TEST(TransferNodeTree, MovesChunksAndKeepsTheDestinationCountsInStep) {
  for (NodeTreeTransfer how : {NodeTreeTransfer::Move, NodeTreeTransfer::MoveAndClear}) {
    SCOPED_TRACE(how == NodeTreeTransfer::Move ? "move" : "move and clear");
    CoreNodeTree source;
    source["/b"] = demodNode({{1}, {2}});
    source["/d"] = demodNode({{3, 4}});
    CoreNodeTree destination;
    destination["/a"] = demodNode({});      // before a source path, no chunks: removed
    destination["/a2"] = demodNode({{7}});  // before a source path with chunks: grows
    destination["/c"] = demodNode({{8}});
    destination["/e"] = demodNode({{9}});   // after the last source path: left alone

    transferNodeTree(source, destination, 1, how);

    const Chunks moved = how == NodeTreeTransfer::Move ? Chunks{{3, 4}} : Chunks{{}};
    const Chunks movedB = how == NodeTreeTransfer::Move ? Chunks{{1}} : Chunks{{}};
    const std::map<std::string, Chunks> expected = {
        {"/a2", {{7}, {}}}, {"/b", movedB}, {"/c", {{8}, {}}}, {"/d", moved}, {"/e", {{9}}}};
    EXPECT_EQ(contents(destination), expected);
    EXPECT_EQ(contents(source), (std::map<std::string, Chunks>{{"/b", {{2}}}, {"/d", {}}}));
  }
}

TEST(TransferNodeTree, TooFewChunksInASourceNodeThrows) {
  CoreNodeTree source;
  source["/a"] = demodNode({{1}, {2}});
  source["/b"] = demodNode({{3}});
  CoreNodeTree destination;
  try {
    transferNodeTree(source, destination, 2);
    FAIL() << "no exception";
  } catch (const VQException& e) {
    EXPECT_STREQ(e.what(), "Not enough chunks available to transfer.");
  }
  // The node that had enough moved; the short one kept its chunk.
  EXPECT_EQ(contents(destination)["/a"], (Chunks{{1}, {2}}));
  EXPECT_EQ(contents(source)["/b"], (Chunks{{3}}));
}

}  // namespace
}  // namespace orvane
