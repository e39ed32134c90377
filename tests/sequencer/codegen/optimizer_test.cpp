#include "sequencer/codegen/optimizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/operation_callbacks.hpp"
#include "program_text.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/codegen/instruction_set.hpp"

namespace orvane::sequencer {
namespace {

using testing::kept;
using testing::program;
using Lines = std::vector<std::string>;

// Reports cancellation once it has been asked `after` times.
class CountingCancel : public CancelCallback {
 public:
  explicit CountingCancel(int after) : after_(after) {}
  bool cancelled() override { return ++asked_ > after_; }
  int asked() const { return asked_; }

 private:
  int after_;
  int asked_ = 0;
};

class ThrowingCancel : public CancelCallback {
 public:
  bool cancelled() override { throw std::runtime_error("stopped by the module"); }
};

class OptimizerTest : public ::testing::Test {
 protected:
  Optimizer make(std::uint32_t flags, std::weak_ptr<CancelCallback> cancel = {}) {
    return Optimizer(
        constants, flags, [this](const std::string& t, std::int32_t l) { infos.emplace_back(t, l); },
        [this](const std::string& t, std::int32_t l) { errors.emplace_back(t, l); }, std::move(cancel));
  }
  Lines optimize(std::uint32_t flags, const Lines& lines) { return kept(make(flags).optimize(program(lines))); }

  DeviceConstants constants = getDeviceConstants(2);
  std::vector<std::pair<std::string, std::int32_t>> infos;
  std::vector<std::pair<std::string, std::int32_t>> errors;
};

TEST_F(OptimizerTest, WithoutFlagsOnlyMessagesChange) {
  const auto list = program({"label a", "addi d1 s0 [0]", "addiu d1 s1 [3]", "msg eBad_value l12",
                             "jmp @b", "label b", "msg iJust_so l14", "msg xdropped", "st s1 [5]"});
  auto optimizer = make(0);
  const auto result = optimizer.optimize(list);
  ASSERT_EQ(result.size(), list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    if (list[i].instruction.opcode == pseudo::MESSAGE) {
      EXPECT_EQ(result[i].instruction.opcode, pseudo::NONE);
    } else {
      EXPECT_EQ(result[i].instruction, list[i].instruction);
    }
  }
  EXPECT_EQ(errors, (std::vector<std::pair<std::string, std::int32_t>>{{"Bad_value", 12}}));
  EXPECT_EQ(infos, (std::vector<std::pair<std::string, std::int32_t>>{{"Just_so", 14}}));
  EXPECT_EQ(kept(optimizer.removeDeadCode(list)), kept(list));
}

TEST_F(OptimizerTest, JumpsToTheNextLabelGoUnlessPinned) {
  struct Case {
    const char* name;
    Lines in;
    Lines out;
  };
  const Case cases[] = {
      {"over labels and deleted entries", {"jmp @c", "label b", "-", "label c", "nop"}, {"label b", "label c", "nop"}},
      {"conditional", {"brnz s3 @c", "label c"}, {"label c"}},
      {"pinned", {"jmp @c pin", "label c"}, {"jmp @c", "label c"}},
      {"instruction between", {"jmp @c", "nop", "label c"}, {"jmp @c", "nop", "label c"}},
      {"backward", {"label c", "jmp @c"}, {"label c", "jmp @c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(optimize(1, c.in), c.out);
  }
}

TEST_F(OptimizerTest, LabelsNobodyNamesGoAndRunsMerge) {
  EXPECT_EQ(optimize(2, {"label unused", "nop", "label a", "label b", "label a", "nop", "brz s2 @b", "jmp @a",
                         "label c", "-", "label d", "brnz s1 @c", "brnz s1 @d"}),
            (Lines{"nop", "label a", "nop", "brz s2 @a", "jmp @a", "label c", "label d", "brnz s1 @c",
                   "brnz s1 @d"}));
}

TEST_F(OptimizerTest, ZeroLoadMergesIntoTheUpperHalf) {
  EXPECT_EQ(optimize(8, {"addi d5 s0 [0]", "addiu d5 s5 [7]"}), (Lines{"addiu d5 s0 [7]"}));
  EXPECT_EQ(optimize(8, {"addi d5 s0 [0] pin", "addiu d5 s5 [7]"}), (Lines{"addi d5 s0 [0]", "addiu d5 s5 [7]"}));
  EXPECT_EQ(optimize(8, {"addi d5 s0 [1]", "addiu d5 s5 [7]"}), (Lines{"addi d5 s0 [1]", "addiu d5 s5 [7]"}));
  EXPECT_EQ(optimize(8, {"addi d5 s0 [0]", "addiu d4 s4 [7]"}), (Lines{"addi d5 s0 [0]", "addiu d4 s4 [7]"}));
}

TEST_F(OptimizerTest, UnreachableCodeGoesUpToAReachableLabel) {
  struct Case {
    const char* name;
    Lines in;
    Lines out;
  };
  const Case cases[] = {
      {"after jmp, label named earlier",
       {"brnz s1 @x", "jmp @y", "addi d1 s0 [1]", "st s1 [3]", "label x", "st s2 [4]", "label y"},
       {"brnz s1 @x", "jmp @y", "label x", "st s2 [4]", "label y"}},
      {"after brz on R0, unnamed label kept but still unreachable",
       {"brz s0 @y", "nop", "label lonely", "nop", "label y", "nop", "brnz s1 @y"},
       {"brz s0 @y", "label lonely", "label y", "nop", "brnz s1 @y"}},
      {"label named only by a later branch is reachable",
       {"jmp @cond", "label body", "st s1 [1]", "label cond", "brnz s2 @body"},
       {"jmp @cond", "label body", "st s1 [1]", "label cond", "brnz s2 @body"}},
      {"brz on another register is conditional", {"brz s4 @y", "nop", "label y"}, {"brz s4 @y", "nop", "label y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kept(make(4).removeDeadCode(program(c.in))), c.out);
    EXPECT_EQ(kept(make(0).removeDeadCode(program(c.in))), kept(program(c.in)));
  }
}

TEST_F(OptimizerTest, UnreachableEntriesLoseTheirNodes) {
  auto list = program({"jmp @end", "-", "-", "label end"});
  const auto root = Node::create(NodeType::load, 0);
  const auto play = Node::create(NodeType::play, 1);
  const auto loop = Node::create(NodeType::loop, 2);
  const auto inner = Node::create(NodeType::play, 3);
  const auto after = Node::create(NodeType::setvar, 4);
  root->next = play;
  play->parent = root;
  play->next = loop;
  loop->parent = play;
  loop->body = inner;
  inner->parent = loop;
  loop->next = after;
  after->parent = loop;
  list[1].node = play;
  list[2].node = loop;
  make(4).removeDeadCode(std::move(list));
  EXPECT_EQ(root->next, after);
  EXPECT_EQ(after->parent.lock(), root);
  EXPECT_FALSE(play->next);
  EXPECT_FALSE(loop->next);
}

TEST_F(OptimizerTest, ReplaceChildAndRemoveNodeOnBranchesAndBodies) {
  const auto branch = Node::create(NodeType::branch, 0);
  const auto a = Node::create(NodeType::play, 1);
  const auto b = Node::create(NodeType::play, 2);
  const auto c = Node::create(NodeType::play, 3);
  branch->branches = {a, b, c};
  for (const auto& n : {a, b, c}) n->parent = branch;
  const auto a2 = Node::create(NodeType::play, 4);
  branch->replaceChild(a, a2);
  EXPECT_EQ(branch->branches, (std::vector<std::shared_ptr<Node>>{a2, b, c}));
  EXPECT_EQ(a2->parent.lock(), branch);
  removeNode(b);
  EXPECT_EQ(branch->branches, (std::vector<std::shared_ptr<Node>>{a2, c}));

  // A body that goes hands its place to its next; the loop's own chain stays.
  const auto loop = Node::create(NodeType::loop, 5);
  const auto first = Node::create(NodeType::play, 6);
  const auto second = Node::create(NodeType::play, 7);
  const auto tail = Node::create(NodeType::play, 8);
  loop->body = first;
  first->parent = loop;
  first->next = second;
  second->parent = first;
  loop->next = tail;
  tail->parent = loop;
  removeNode(first);
  EXPECT_EQ(loop->body, second);
  EXPECT_EQ(loop->next, tail);

  // Removing a branch node detaches every alternative.
  removeNode(branch);
  EXPECT_TRUE(branch->branches.empty() || !branch->branches[0]);
}

TEST_F(OptimizerTest, UnreadFirstWritesGoButLoadsAndLoopCarriedValuesStay) {
  struct Case {
    const char* name;
    Lines in;
    Lines out;
  };
  const Case cases[] = {
      {"never read", {"addi d1 s0 [5]", "st s0 [2]"}, {"st s0 [2]"}},
      {"overwritten before read", {"addi d1 s0 [5]", "addi d1 s0 [6]", "st s1 [2]"},
       {"addi d1 s0 [5]", "addi d1 s0 [6]", "st s1 [2]"}},
      {"load has side effects", {"ld d1 [119]", "st s0 [2]"}, {"ld d1 [119]", "st s0 [2]"}},
      {"read on the next loop pass",
       {"addi d2 s0 [3]", "label top", "st s1 [4]", "addi d1 s0 [7]", "addi d2 s2 [-1]", "brnz s2 @top"},
       {"addi d2 s0 [3]", "label top", "st s1 [4]", "addi d1 s0 [7]", "addi d2 s2 [-1]", "brnz s2 @top"}},
      {"copy folds into the write", {"ld d3 [119]", "addi d4 s3 [0]", "st s4 [1]"}, {"ld d4 [119]", "st s4 [1]"}},
      {"copy stays when the source is read later",
       {"ld d3 [119]", "addi d4 s3 [0]", "st s4 [1]", "st s3 [2]"},
       {"ld d3 [119]", "addi d4 s3 [0]", "st s4 [1]", "st s3 [2]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto optimizer = make(8);
    optimizer.setList(program(c.in));
    optimizer.prepareRegisters();
    EXPECT_EQ(kept(optimizer.list()), c.out);
  }
}

TEST_F(OptimizerTest, ManyShortLivedRegistersShareFewNumbers) {
  Lines lines;
  for (int r = 1; r <= 40; ++r) {
    lines.push_back("ld d" + std::to_string(r) + " [119]");
    lines.push_back("st s" + std::to_string(r) + " [1]");
  }
  const Lines out = optimize(16, lines);
  std::set<std::string> used;
  for (const auto& line : out) used.insert(line.substr(line.find(' ') + 1, 2));
  EXPECT_EQ(used, (std::set<std::string>{"d1", "s1"}));
}

// Sixteen registers live at once, fifteen of them constants loaded far from their reads.
Lines sixteenLive(bool constants) {
  Lines lines;
  for (int r = 1; r <= 16; ++r) {
    lines.push_back((constants && r > 1 ? "addi d" : "ld d") + std::to_string(r) + (constants && r > 1 ? " s0 [" + std::to_string(100 + r) + "] l" + std::to_string(r) : " [119] l" + std::to_string(r)));
  }
  for (int k = 0; k < 12; ++k) lines.push_back("nop");
  for (int r = 1; r <= 16; ++r) lines.push_back("st s" + std::to_string(r) + " [" + std::to_string(r) + "] l" + std::to_string(40 + r));
  return lines;
}

TEST_F(OptimizerTest, SixteenLiveRegistersRematerialiseConstantsAndRetry) {
  auto optimizer = make(16);
  optimizer.setList(program(sixteenLive(true)));
  EXPECT_THROW(optimizer.allocateRegisters(16), OptimizeException);

  const auto result = kept(make(16).optimize(program(sixteenLive(true))));
  // Every store now reads a register below 16, and the constants load right before them.
  int loadsNextToStores = 0;
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (result[i].rfind("st ", 0) == 0) {
      const int reg = std::stoi(result[i].substr(4));
      EXPECT_LT(reg, 16) << result[i];
      if (i > 0 && result[i - 1].rfind("addi d" + std::to_string(reg) + " s0", 0) == 0) ++loadsNextToStores;
    }
  }
  EXPECT_EQ(loadsNextToStores, 15);
}

TEST_F(OptimizerTest, RematerialisationOnlyReloadsRegistersWithOneDefinition) {
  Lines lines = {"addi d1 s0 [5]", "ld d2 [119]", "brz s2 @join", "addi d1 s0 [7]", "label join"};
  for (int k = 0; k < 12; ++k) lines.push_back("nop");
  lines.push_back("st s1 [1]");
  auto optimizer = make(16);
  optimizer.setList(program(lines));
  optimizer.rematerializeConstants();
  EXPECT_EQ(kept(optimizer.list()), kept(program(lines)));

  // With one definition the read gets its own copy and the far definition goes.
  Lines single = {"addi d1 s0 [5]", "addiu d1 s1 [2]"};
  for (int k = 0; k < 12; ++k) single.push_back("nop");
  single.push_back("st s1 [1] l9");
  optimizer.setList(program(single));
  optimizer.rematerializeConstants();
  const Lines out = kept(optimizer.list());
  ASSERT_EQ(out.size(), 15u);
  const std::string fresh = out[12].substr(6, out[12].find(' ', 6) - 6);
  EXPECT_EQ(out[12], "addi d" + fresh + " s0 [5]");
  EXPECT_EQ(out[13], "addiu d" + fresh + " s" + fresh + " [2]");
  EXPECT_EQ(out[14], "st s" + fresh + " [1]");
  EXPECT_EQ(optimizer.list()[14].line, 9);
}

// What a straight-line list means at the entries that only read: for each of them, in order,
// its mnemonic and the values it finds in the registers it reads ("wtrig f=5 s=9"). A read of
// a register that nothing has loaded yet shows as "?" in place of the value. A load gives
// 1000 plus its address.
Lines observedReads(const std::vector<AsmEntry>& list) {
  std::map<std::int32_t, std::int64_t> regs;
  auto value = [&regs](std::int32_t r) -> std::string {
    if (r == 0) return "0";
    const auto found = regs.find(r);
    return found == regs.end() ? "?" : std::to_string(found->second);
  };
  auto number = [&regs](std::int32_t r) -> std::int64_t {
    const auto found = regs.find(r);
    return r == 0 || found == regs.end() ? 0 : found->second;
  };
  Lines seen;
  for (const AsmEntry& e : list) {
    const Assembler& r = e.instruction;
    if (r.opcode == pseudo::NONE || r.opcode == pseudo::LABEL || r.opcode == opcode::NOP) continue;
    const std::int64_t imm = r.immediates.empty() ? 0 : r.immediates.front();
    const int cls = getOpcodeClass(r.opcode);
    if (cls & 2) {
      // An unloaded source poisons the result, so that a half-made constant shows too.
      const bool known = r.opcode == opcode::LD || value(r.srcReg) != "?";
      std::int64_t v = 0;
      if (r.opcode == opcode::ADDI) v = number(r.srcReg) + imm;
      if (r.opcode == opcode::ADDIU) v = number(r.srcReg) + imm * 4096;
      if (r.opcode == opcode::LD) v = 1000 + imm;
      if (known) {
        regs[r.destReg] = v;
      } else {
        regs.erase(r.destReg);
      }
      continue;
    }
    std::string text = getMnemonic(r.opcode);
    if (r.firstReg >= 0) text += " f=" + value(r.firstReg);
    if (r.srcReg >= 0) text += " s=" + value(r.srcReg);
    seen.push_back(text);
  }
  return seen;
}

// One entry reading two constants that both live far from it: each read must find its own
// constant, loaded right in front of the entry.
TEST_F(OptimizerTest, AnEntryReadingTwoFarConstantsGetsACopyOfEach) {
  struct Case {
    const char* name;
    Lines definitions;
    const char* reader;
    Lines seen;
  };
  const Case cases[] = {
      {"two single loads", {"addi d1 s0 [5]", "addi d2 s0 [9]"}, "wtrig f1 s2 l20", {"wtrig f=5 s=9"}},
      {"two constants in two halves",
       {"addi d1 s0 [5]", "addiu d1 s1 [2]", "addi d2 s0 [9]", "addiu d2 s2 [3]"},
       "wtrig f1 s2 l20",
       {"wtrig f=8197 s=12297"}},
      {"two halves, then one", {"addi d1 s0 [5]", "addiu d1 s1 [2]", "addi d2 s0 [9]"}, "wtrig f1 s2 l20",
       {"wtrig f=8197 s=9"}},
      {"one, then a merged zero load", {"addi d1 s0 [5]", "- d2 s0", "addiu d2 s0 [3]"}, "wtrig f1 s2 l20",
       {"wtrig f=5 s=12288"}},
      {"definitions in the other order", {"addi d2 s0 [9]", "addi d1 s0 [5]"}, "prf f1 s2 [4] l20",
       {"prf f=5 s=9"}},
      {"the same constant twice", {"addi d1 s0 [5]"}, "wtrig f1 s1 l20", {"wtrig f=5 s=5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lines lines = c.definitions;
    for (int k = 0; k < 12; ++k) lines.push_back("nop");
    lines.push_back(c.reader);
    lines.push_back("st s1 [4] l21");
    const auto source = program(lines);
    Lines expected = c.seen;
    expected.push_back(observedReads(source).back());
    ASSERT_EQ(observedReads(source), expected);

    auto optimizer = make(16);
    optimizer.setList(source);
    optimizer.rematerializeConstants();
    const auto& out = optimizer.list();
    EXPECT_EQ(observedReads(out), expected);
    // The far definitions went: every constant the reader finds was loaded for it, at its line.
    const auto reader = std::find_if(out.begin(), out.end(), [](const AsmEntry& e) {
      return e.line == 20 && e.instruction.opcode != pseudo::NONE && !(getOpcodeClass(e.instruction.opcode) & 2);
    });
    ASSERT_NE(reader, out.end());
    std::set<std::int32_t> loadedForIt;
    for (auto it = out.begin(); it != reader; ++it) {
      if (it->instruction.opcode == pseudo::NONE) continue;
      if (it->instruction.opcode == opcode::ADDI || it->instruction.opcode == opcode::ADDIU) {
        EXPECT_EQ(it->line, 20) << kept({*it})[0];
        loadedForIt.insert(it->instruction.destReg);
      }
    }
    EXPECT_TRUE(loadedForIt.count(reader->instruction.firstReg)) << kept({*reader})[0];
    EXPECT_TRUE(loadedForIt.count(reader->instruction.srcReg)) << kept({*reader})[0];
  }
}

TEST_F(OptimizerTest, CopiesOfTwoConstantsComeInTheOrderOfTheirDefinitions) {
  Lines lines = {"addi d1 s0 [5]", "addiu d1 s1 [2]", "addi d2 s0 [9]", "addiu d2 s2 [3]"};
  for (int k = 0; k < 12; ++k) lines.push_back("nop");
  lines.push_back("wtrig f2 s1");
  auto optimizer = make(16);
  optimizer.setList(program(lines));
  optimizer.rematerializeConstants();
  const Lines out = kept(optimizer.list());
  ASSERT_EQ(out.size(), 17u);
  const std::string a = out[12].substr(6, out[12].find(' ', 6) - 6);
  const std::string b = out[14].substr(6, out[14].find(' ', 6) - 6);
  EXPECT_NE(a, b);
  EXPECT_EQ(Lines(out.begin() + 12, out.end()),
            (Lines{"addi d" + a + " s0 [5]", "addiu d" + a + " s" + a + " [2]", "addi d" + b + " s0 [9]",
                   "addiu d" + b + " s" + b + " [3]", "wtrig f" + b + " s" + a}));
}

// Fifteen registers live across one entry that reads two far constants: allocation fails,
// rematerialisation gives the reader two fresh registers and the second allocation must keep
// both loaded when the reader runs.
TEST_F(OptimizerTest, TwoFarConstantsOfOneReaderSurviveAllocationUnderPressure) {
  for (const std::uint32_t flags : {16u, 24u, 255u}) {
    SCOPED_TRACE(flags);
    Lines lines;
    for (int r = 1; r <= 13; ++r) lines.push_back("ld d" + std::to_string(r) + " [" + std::to_string(r) + "]");
    lines.insert(lines.end(), {"addi d14 s0 [5]", "addiu d14 s14 [2]", "addi d15 s0 [9]", "addi d16 s0 [0]",
                               "addiu d16 s16 [7]"});
    for (int k = 0; k < 12; ++k) lines.push_back("nop");
    lines.push_back("wtrig f14 s15");
    for (int r = 1; r <= 13; ++r) lines.push_back("st s" + std::to_string(r) + " [" + std::to_string(r) + "]");
    lines.push_back("st s16 [99]");
    const auto source = program(lines);
    auto failing = make(16);
    failing.setList(source);
    EXPECT_THROW(failing.allocateRegisters(16), OptimizeException);

    const auto out = make(flags).optimize(source);
    EXPECT_EQ(observedReads(out), observedReads(source));
    EXPECT_EQ(observedReads(out).front(), "wtrig f=8197 s=9");
    for (const auto& e : out) {
      const auto& r = e.instruction;
      if (r.opcode == pseudo::NONE || r.opcode == pseudo::LABEL) continue;
      EXPECT_LT(std::max({r.srcReg, r.destReg, r.firstReg}), 16) << kept({e})[0];
    }
  }
}

TEST_F(OptimizerTest, SixteenLiveLoadsFailWithMessage168AtTheFirstUse) {
  auto optimizer = make(16);
  try {
    optimizer.optimize(program(sixteenLive(false)));
    FAIL() << "allocation should fail";
  } catch (const OptimizeException& e) {
    EXPECT_STREQ(e.what(), "run out of free registers, please reduce complexity");
    EXPECT_EQ(e.line(), 16);
  }
}

TEST_F(OptimizerTest, RegisterLiveAcrossALoopKeepsItsNumberUpToTheBackwardBranch) {
  // r20 is read inside the loop before its backward branch; r21 lives after the last read of
  // r20 but before the branch, so it must not take r20's number.
  const Lines out = optimize(16, {"addi d20 s0 [2]", "label top", "st s20 [1]", "ld d21 [119]", "st s21 [2]",
                                  "ld d22 [119]", "brnz s22 @top"});
  EXPECT_EQ(out, (Lines{"addi d1 s0 [2]", "label top", "st s1 [1]", "ld d2 [119]", "st s2 [2]", "ld d2 [119]",
                        "brnz s2 @top"}));
}

TEST_F(OptimizerTest, CancellationDuringPreparationOrAllocationEndsAsCancellation) {
  Lines lines;
  for (int r = 1; r <= 30; ++r) lines.push_back("ld d" + std::to_string(r) + " [119]");
  for (int r = 1; r <= 30; ++r) lines.push_back("st s" + std::to_string(r) + " [1]");
  for (const int after : {0, 5, 59, 62, 70}) {
    SCOPED_TRACE(after);
    const auto cancel = std::make_shared<CountingCancel>(after);
    auto optimizer = make(255, cancel);
    EXPECT_THROW(optimizer.optimize(program(lines)), VQInterruptException);
  }
  const auto throwing = std::make_shared<ThrowingCancel>();
  auto optimizer = make(255, throwing);
  EXPECT_THROW(optimizer.optimize(program(lines)), std::runtime_error);
}

}  // namespace
}  // namespace orvane::sequencer
