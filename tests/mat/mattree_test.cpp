#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "mat/mat_visitor.hpp"
#include "mat/mattree.hpp"
#include "mat_test_support.hpp"
#include "nodes/core_node_tree.hpp"
#include "samples/sample_records.hpp"
#include "samples/vector_data.hpp"

namespace orvane {
namespace {

using testing::asArray;
using testing::asStruct;
using testing::dimsOf;
using testing::makeNode;

TEST(MatTree, PathsBecomeBranches) {
  struct Case {
    const char* path;
    Branch branch;
  };
  const Case cases[] = {
      {"/dev1234/demods/0/sample", {{"dev1234", 0}, {"demods", 0}, {"sample", 0}}},
      {"/dev1234/demods/1/sample", {{"dev1234", 0}, {"demods", 0}, {"sample", 1}}},
      {"/dev1234/sigouts/0/enables/3", {{"dev1234", 0}, {"sigouts", 0}, {"enables", 0}, {"value", 3}}},
      {"/a/2/3/b", {{"a", 0}, {"b", 3}}},
      {"//dev1/stats.mean/", {{"dev1", 0}, {"stats_mean", 0}}},
      {"/x/65535/y", {{"x", 0}, {"y", 65535}}},
      {"/x/4000000000/y", {{"x", 0}, {"n4000000000", 0}, {"y", 0}}},
      {"/x/99999999999999999999999", {{"x", 0}, {"n99999999999999999999999", 0}}},
      {"/", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(pathToBranch(c.path, true, true), c.branch);
  }
  EXPECT_EQ(pathToBranch("/a/3.b", false, false), (Branch{{"a", 0}, {"3.b", 0}}));
}

TEST(MatTree, NumericLevelsBecomeStructArrayElementsInNaturalOrder) {
  CoreNodeTree tree;
  tree["/dev1234/demods/1/sample"] = makeNode<CoreDouble>("", {{CoreDouble(1, 2.0)}});
  tree["/dev1234/demods/0/sample"] = makeNode<CoreDouble>("", {{CoreDouble(1, 1.0)}});
  tree["/dev2/sigouts/0/enables/3"] = makeNode<CoreDouble>("", {{CoreDouble(1, 3.0)}});
  tree["/dev10/x"] = makeNode<CoreDouble>("", {{CoreDouble(1, 4.0)}});
  const auto root = nodeTreeToMAT(tree);
  const auto& r = asStruct(root);
  EXPECT_EQ(r.fieldNames, (std::vector<std::string>{"dev2", "dev10", "dev1234"}));
  const auto& demods = asStruct(asStruct(r.field(0, "dev1234")).field(0, "demods"));
  EXPECT_EQ(demods.cols, 2u);
  const auto& second = asStruct(demods.field(1, "sample"));
  EXPECT_EQ(asArray<double>(second.field(0, "value")).real, std::vector<double>{2.0});
  const auto& enables = asStruct(asStruct(asStruct(r.field(0, "dev2")).field(0, "sigouts")).field(0, "enables"));
  EXPECT_EQ(enables.cols, 4u);
  EXPECT_EQ(dimsOf(enables.field(0, "value")), std::make_pair(0, 0));
  EXPECT_EQ(enables.field(3, "value")->children.size(), 8u);  // the node's 3-field record structure
}

TEST(MatTree, SilentLossesAreWarned) {
  struct Case {
    const char* label;
    std::vector<std::string> paths;
    const char* warning;
  };
  const Case cases[] = {
      {"leading zeros", {"/dev1/x01/a", "/dev1/x1/b"}, "equal in natural order"},
      {"dot against underscore", {"/dev1/a.b", "/dev1/a_b"}, "name the same field"},
      {"prefix of another path", {"/dev1/a", "/dev1/a/b"}, "other saved paths extend it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CoreNodeTree tree;
    for (const auto& p : c.paths) tree[p] = makeNode<CoreDouble>("", {{CoreDouble(1, 1.0)}});
    testing::LogCapture log;
    nodeTreeToMAT(tree);
    EXPECT_EQ(log.count(logging::warning, c.warning), 1u);
  }
}

TEST(MatTree, ReplacedFieldAndPendingNodesReportTheirTexts) {
  Mattree root;
  Mattree& pending = root("b", 0);
  const std::string missing = "Field does not exist. Access to a non-existent branch of the tree.";
  EXPECT_EQ(testing::thrownMessage<VQException>([&] { pending.children(); }), missing);
  EXPECT_EQ(testing::thrownMessage<VQException>([&] { get_value(root); }), missing);
  pending.unmark();
  EXPECT_EQ(testing::thrownMessage<VQException>([&] { get_value(root); }), "(nothing thrown)");
  root("a", 0)("x", 0).unmark();
  testing::LogCapture log;
  root.createField("a", 1);
  EXPECT_TRUE(log.contains(logging::warning, "MATTree: Field a did already exist and was replaced by the new structure."));
}

TEST(MatTree, EmptyTreeAndDataLessLeavesGiveTheEmptyArray) {
  EXPECT_EQ(dimsOf(nodeTreeToMAT(CoreNodeTree{})), std::make_pair(0, 0));
  CoreNodeTree tree;
  tree["/dev1/trv"] = makeNode<TrvDemodulatorVectorData>("", {{TrvDemodulatorVectorData{}}});
  tree["/dev1/none"] = makeNode<CoreDouble>("", {});
  const auto& dev = asStruct(asStruct(nodeTreeToMAT(tree)).field(0, "dev1"));
  EXPECT_EQ(dimsOf(dev.field(0, "trv")), std::make_pair(0, 0));
  EXPECT_EQ(dimsOf(dev.field(0, "none")), std::make_pair(0, 0));
}

TEST(MatVisitor, FramePicksChunksByNodeKind) {
  struct Case {
    const char* label;
    std::shared_ptr<vqData<CoreDouble>> node;
    std::pair<std::int32_t, std::int32_t> dims;  // of the result, or of its "value" field
    bool cell;
  };
  std::vector<CoreDouble> five(5, CoreDouble(1, 1.0));
  std::vector<CoreDouble> three(3, CoreDouble(2, 2.0));
  const Case cases[] = {
      {"plain node: last chunk", makeNode<CoreDouble>("", {five, three}), {1, 3}, false},
      {"plain node, empty last chunk: last value", makeNode<CoreDouble>("", {five, {}}), {1, 1}, false},
      {"module node: every chunk", makeNode<CoreDouble>("", {five, {}, three}, true), {1, 3}, true},
      {"module node, one empty chunk", makeNode<CoreDouble>("", {{}}, true), {0, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MATVisitor visitor;
    c.node->accept(visitor);
    ASSERT_TRUE(visitor.result);
    if (c.cell) {
      EXPECT_EQ(dimsOf(visitor.result), c.dims);
      EXPECT_NE(dynamic_cast<MATCell*>(visitor.result.get()), nullptr);
    } else {
      EXPECT_EQ(dimsOf(asStruct(visitor.result).field(0, "value")), c.dims);
    }
  }
  // Samples a plain node's older chunks hold are named in an error, not lost in silence.
  {
    testing::LogCapture log;
    MATVisitor visitor;
    makeNode<CoreDouble>("/dev1/x", {five, {}, three})->accept(visitor);
    EXPECT_TRUE(log.contains(logging::error, "MAT save: node '/dev1/x' holds 3 chunks; only the last is written, 5 "
                                             "sample(s) of 1 earlier chunk(s) are not."));
  }
  auto fresh = makeNode<CoreDouble>("", {{}});
  const auto& value = asArray<double>(asStruct(nodeToMAT(*fresh, true)).field(0, "value"));
  EXPECT_TRUE(std::isnan(value.real.at(0)));
}

}  // namespace
}  // namespace orvane
