#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sequencer/front/asm_entry.hpp"
#include "sequencer/front/eval_results.hpp"
#include "sequencer/front/program_node.hpp"
#include "sequencer/front/timing_element.hpp"

namespace orvane::sequencer {
namespace {

std::shared_ptr<EvalResults> withThreeValues() {
  auto results = makeEvalResults();
  results->values = {EvalResultValue{VarType::var, OperandKind::none, Value(), 3},
                     EvalResultValue{VarType::const_, OperandKind::none, Value(1), -1},
                     EvalResultValue{VarType::string, OperandKind::none, Value("s"), -1}};
  return results;
}

TEST(EvalResults, EverySetterLeavesExactlyOneValue) {
  struct Case {
    const char* name;
    std::function<void(EvalResults&)> apply;
    EvalResultValue expected;
  };
  const std::vector<Case> cases = {
      {"setValue", [](EvalResults& r) { r.setValue({VarType::cvar, OperandKind::arg, Value(2), 7}); },
       {VarType::cvar, OperandKind::arg, Value(2), 7}},
      {"setType", [](EvalResults& r) { r.setType(VarType::void_); }, {VarType::void_, OperandKind::none, Value(), -1}},
      {"setResult", [](EvalResults& r) { r.setResult(VarType::var, 5); }, {VarType::var, OperandKind::none, Value(), 5}},
      {"setConst", [](EvalResults& r) { r.setConst(Value(4u)); }, {VarType::const_, OperandKind::none, Value(4u), -1}},
      {"setConstDouble", [](EvalResults& r) { r.setConstDouble(2.5); },
       {VarType::const_, OperandKind::none, Value(2.5), -1}},
      {"setString", [](EvalResults& r) { r.setString(VarType::wave, "w"); },
       {VarType::wave, OperandKind::none, Value("w"), -1}},
      {"setTypedValue", [](EvalResults& r) { r.setTypedValue(VarType::cvar, Value(true)); },
       {VarType::cvar, OperandKind::none, Value(true), -1}},
      {"setKindValue", [](EvalResults& r) { r.setKindValue(VarType::const_, OperandKind::bool_, Value(1)); },
       {VarType::const_, OperandKind::bool_, Value(1), -1}},
      {"setFull", [](EvalResults& r) { r.setFull(VarType::var, OperandKind::vect, Value(9), 2); },
       {VarType::var, OperandKind::vect, Value(9), 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto results = withThreeValues();
    c.apply(*results);
    ASSERT_EQ(results->valueCount(), 1u);
    const auto& v = results->values.front();
    EXPECT_EQ(v.varType, c.expected.varType);
    EXPECT_EQ(v.operandKind, c.expected.operandKind);
    EXPECT_EQ(v.reg, c.expected.reg);
    EXPECT_EQ(v.value.type(), c.expected.value.type());
    if (v.value.type() != ValueType::none) {
      EXPECT_TRUE(v.value == c.expected.value);
    }
  }
}

TEST(EvalResults, TypeQueriesLookAtASingleValueOnly) {
  auto empty = makeEvalResults();
  EXPECT_TRUE(empty->isType(VarType::notype));
  EXPECT_FALSE(empty->isType(VarType::var));
  EXPECT_FALSE(empty->isOneOf(VarType::notype, VarType::var));
  EXPECT_EQ(empty->statementId, -1);

  auto three = withThreeValues();
  EXPECT_TRUE(three->isType(VarType::notype));
  EXPECT_FALSE(three->isType(VarType::var));
  EXPECT_FALSE(three->isOneOf(VarType::var, VarType::const_));

  EvalResults voidResult(VarType::void_);
  EXPECT_TRUE(voidResult.isType(VarType::void_));
  EXPECT_TRUE(voidResult.isOneOf(VarType::var, VarType::void_));
  EXPECT_FALSE(voidResult.isType(VarType::notype));
  EXPECT_TRUE(voidResult.asmList.empty());
  EXPECT_FALSE(voidResult.node);
}

TEST(EvalResults, AppendedEntriesAreCopiesAndTakeTheStatementId) {
  auto results = makeEvalResults();
  std::vector<AsmEntry> list = {AsmEntry(1), AsmEntry(2)};
  results->appendAsm(list);
  results->appendAsm(AsmEntry(3));
  results->appendAsm(results->asmList);  // appending a list to itself doubles it
  ASSERT_EQ(results->asmList.size(), 6u);
  results->setStatementId(42);
  EXPECT_EQ(results->statementId, 42);
  for (const auto& entry : results->asmList) EXPECT_EQ(entry.statementId, 42);
  EXPECT_EQ(list[0].statementId, -1);
  results->appendAsm(AsmEntry(4));
  EXPECT_EQ(results->asmList.back().statementId, -1);
}

TEST(EvalResults, AppendNodeExtendsTheChain) {
  auto results = makeEvalResults();
  results->appendNode(nullptr);
  EXPECT_FALSE(results->node);
  auto a = Node::create(NodeType::play, 1);
  auto b = Node::create(NodeType::play, 2);
  b->next = Node::create(NodeType::setvar, 3);
  auto c = Node::create(NodeType::load, 4);
  results->appendNode(a);
  results->appendNode(b);
  results->appendNode(c);
  EXPECT_EQ(results->node, a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->next->next, c);
  EXPECT_EQ(c->parent.lock(), b->next);
}

TEST(AsmEntry, IdsComeFromAPerThreadCounterAndCopiesKeepThem) {
  resetAsmIdCounter();
  AsmEntry first(5);
  Assembler record;
  record.opcode = 1;
  AsmEntry second(record, 7, true);
  EXPECT_EQ(first.asmId, 0);
  EXPECT_EQ(second.asmId, 1);
  EXPECT_EQ(first.instruction.opcode, -1);
  EXPECT_EQ(first.instruction.srcReg, -1);
  EXPECT_FALSE(first.caseExit);
  EXPECT_EQ(first.statementId, -1);
  EXPECT_TRUE(second.caseExit);
  EXPECT_EQ(second.line, 7);
  EXPECT_EQ(second.instruction, record);

  AsmEntry copy = second;
  EXPECT_EQ(copy.asmId, 1);
  AsmEntry assigned(1);
  EXPECT_EQ(assigned.asmId, 2);
  assigned = first;
  EXPECT_EQ(assigned.asmId, 0);

  resetAsmIdCounter();
  EXPECT_EQ(AsmEntry(0).asmId, 0);
}

TEST(AsmEntry, CopiesShareTheirNode) {
  AsmEntry entry(3);
  entry.node = Node::create(NodeType::loop, entry.asmId);
  AsmEntry copy = entry;
  copy.node->bodyAlwaysRuns = true;
  EXPECT_TRUE(entry.node->bodyAlwaysRuns);
  EXPECT_EQ(entry.node, copy.node);
}

TEST(AsmEntry, InsertAsmListPutsCopiesBeforeThePosition) {
  resetAsmIdCounter();
  std::vector<AsmEntry> list = {AsmEntry(1), AsmEntry(2)};            // ids 0, 1
  const std::vector<AsmEntry> inserted = {AsmEntry(8), AsmEntry(9)};  // ids 2, 3
  insertAsmList(list, 1, inserted);
  std::vector<std::int32_t> ids;
  for (const auto& e : list) ids.push_back(e.asmId);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{0, 2, 3, 1}));
  insertAsmList(list, list.size(), list);
  EXPECT_EQ(list.size(), 8u);
  EXPECT_EQ(list[4].asmId, 0);
}

TEST(Node, CreateGivesTheInitialValues) {
  auto node = Node::create(NodeType::branch, 12);
  EXPECT_EQ(node->asmId, 12);
  EXPECT_EQ(node->type, NodeType::branch);
  EXPECT_EQ(node->sizeDivisor, 1u);
  EXPECT_EQ(node->playSettings.channelMask, -1);
  EXPECT_EQ(node->playSettings.rate, 0);
  EXPECT_EQ(node->registers[0], -1);
  EXPECT_EQ(node->registers[1], -1);
  EXPECT_EQ(node->setvarRegister, -1);
  EXPECT_EQ(node->releaseMode, 3);
  EXPECT_EQ(node->alternatives, 1);
  EXPECT_EQ(node->globalRate, -1);
  EXPECT_EQ(node->shared_from_this(), node);
  EXPECT_EQ(Node::getLast(node), node);
  EXPECT_EQ(nodeTypeToString(NodeType::awg_ready), "awg_ready");
  EXPECT_EQ(nodeTypeToString(static_cast<NodeType>(3)), "unknown");
}

TEST(Node, AppendToBodyTakesTheIdOfTheLoopThenOfTheLastBodyNode) {
  auto loop = Node::create(NodeType::loop, 10);
  auto a = Node::create(NodeType::play, 20);
  auto b = Node::create(NodeType::play, 30);
  auto c = Node::create(NodeType::play, 40);
  Node::appendToBody(loop, nullptr);
  Node::appendToBody(loop, a);
  Node::appendToBody(loop, b);
  Node::appendToBodyKeepId(loop, c);
  EXPECT_EQ(loop->body, a);
  EXPECT_EQ(a->asmId, 10);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->asmId, 10);
  EXPECT_EQ(b->next, c);
  EXPECT_EQ(c->asmId, 40);
  EXPECT_EQ(c->parent.lock(), b);
  EXPECT_EQ(Node::getLast(loop->body), c);
}

TEST(Node, AMillionNodeChainIsFreedWithoutDeepRecursion) {
  auto head = Node::create(NodeType::play, 0);
  auto tail = head;
  for (int i = 1; i < 1'000'000; ++i) {
    auto node = Node::create(i % 3 == 0 ? NodeType::loop : NodeType::play, i);
    if (i % 3 == 0) {
      tail->body = node;
    } else {
      tail->next = node;
    }
    tail = node;
  }
  auto survivor = Node::create(NodeType::branch, -1);
  tail->branches.push_back(survivor);
  tail.reset();
  head.reset();
  EXPECT_EQ(survivor.use_count(), 1);
}

TEST(Element, IdsIncreaseByOnePerConstruction) {
  const auto a = makeElement(StatementType::start);
  const auto b = makeElement(StatementType::end);
  EXPECT_EQ(b->id, a->id + 1);
  EXPECT_EQ(a->code, "");
  EXPECT_EQ(a->scope, "global");
  EXPECT_EQ(a->lineNr, 0);
  const Element c(StatementType::cond, "if (x)", "f", 7);
  EXPECT_EQ(c.id, b->id + 1);
  EXPECT_EQ(statementTypeToString(StatementType::join), "join");
  EXPECT_EQ(statementTypeToString(static_cast<StatementType>(9)), "none");
}

TEST(Element, TheFirstIdOnAThreadIsOne) {
  // 0 stands for "no statement" in the recorder's open links and in untagged entries.
  std::int32_t first = 0;
  std::thread([&first] { first = Element(StatementType::start, "", "global", 0).id; }).join();
  EXPECT_EQ(first, 1);
}

}  // namespace
}  // namespace orvane::sequencer
