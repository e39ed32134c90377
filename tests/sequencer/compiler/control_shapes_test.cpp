// Program-list shapes of the control-flow constructs and operators, and constant folding.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "register_interpreter.hpp"
#include "sequencer/compiler/compiler.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {
namespace {

class ControlShapesTest : public ::testing::Test {
 protected:
  // The evaluator's own list: the optimizer stays out.
  ControlShapesTest() {
    config.deviceCode = 8;
    config.optimizerFlags = 0;
  }

  // The program list of `source` between the start label and the closing three, one line per
  // entry: program-tree entries as <type>, registers as R, label names without their numbers.
  std::vector<std::string> shape(const std::string& source) {
    compiler.compile(source);
    std::vector<std::string> lines;
    const auto& list = compiler.programList;
    static const std::regex reg("R[1-9][0-9]*");
    static const std::regex number("\\b([a-z_]+)[0-9]+\\b");
    for (std::size_t i = 1; i + 3 < list.size(); ++i) {
      const auto& entry = list[i];
      if (entry.instruction.opcode == -1) {
        lines.push_back("<" + (entry.node ? nodeTypeToString(entry.node->type) : std::string("?")) + ">");
        continue;
      }
      std::string text = entry.instruction.toString();
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
      if (!text.empty() && text.front() == '\t') text.erase(0, 1);
      text = std::regex_replace(text, reg, "R");
      text = std::regex_replace(text, number, "$1");
      lines.push_back(text);
    }
    return lines;
  }

  AWGCompilerConfig config;
  DeviceConstants constants = getDeviceConstants(8);
  Compiler compiler{config, constants, std::make_shared<Wavetable>(&constants, 0, 0, "")};
};

// Each construct in the order its code runs: a var condition gives a branch node and a branch
// on its register, a constant one only the live code; loops carry their loop node; the switch
// stores its dispatch time to I/O address 26 and waits for the trigger in every case body.
TEST_F(ControlShapesTest, CodeShapes) {
  struct Case {
    std::string source;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"var x = 1; if (x) { x = 2; }",
       {"<load>", "addi R, R0, 1", "<setvar>", "<branch>", "brz R, end", "if:", "addi R, R0, 2", "<setvar>", "end:"}},
      {"var x = 1; if (1) { x = 2; }", {"<load>", "addi R, R0, 1", "<setvar>", "addi R, R0, 2", "<setvar>"}},
      {"var x = 1; if (0) { x = 2; }", {"<load>", "addi R, R0, 1", "<setvar>"}},
      {"var x = 1; if (x) { x = 2; } else { x = 3; }",
       {"<load>", "addi R, R0, 1", "<setvar>", "<branch>", "brz R, else", "if:", "addi R, R0, 2", "<setvar>",
        "brz R0, end", "else:", "addi R, R0, 3", "<setvar>", "end:"}},
      {"var x = 1; var y = x ? 1 : 2;",
       {"<load>", "addi R, R0, 1", "<setvar>", "<branch>", "brz R, else", "addi R, R0, 1", "brz R0, end",
        "else:", "addi R, R0, 2", "end:", "addi R, R, 0", "<setvar>"}},
      {"var x = 1; for (x = 0; x; x++) { x = 5; }",
       {"<load>", "addi R, R0, 1", "<setvar>", "addi R, R0, 0", "<setvar>", "for:", "brz R, end", "body:", "<loop>",
        "addi R, R0, 5", "<setvar>", "addi R, R, 0", "addi R, R, 1", "brz R0, for", "end:"}},
      {"var x = 1; while (x) { x = 5; }",
       {"<load>", "addi R, R0, 1", "<setvar>", "while:", "brz R, end", "<loop>", "loop:", "addi R, R0, 5", "<setvar>",
        "brz R0, while", "end:"}},
      {"var x = 1; do { x = 5; } while (x);",
       {"<load>", "addi R, R0, 1", "<setvar>", "do:", "addi R, R0, 5", "<setvar>", "while:", "<loop>", "brnz R, do",
        "end:"}},
      {"var x = 1; repeat (5) { x = 5; }",
       {"<load>", "addi R, R0, 1", "<setvar>", "addi R, R0, 5", "loop:", "<loop>", "addi R, R0, 5", "<setvar>",
        "addi R, R, -1", "brgz R, loop"}},
      {"var x = 1; repeat (x) { x = 5; }",
       {"<load>", "addi R, R0, 1", "<setvar>", "addi R, R, 0", "brz R, end", "loop:", "<loop>", "addi R, R0, 5",
        "<setvar>", "addi R, R, -1", "brgz R, loop", "end:"}},
      {"var x = 1; switch (x) { case 1: x = 2; case 2: x = 3; case 3: x = 4; }", {"<load>",
                                                                                  "addi R, R0, 1",
                                                                                  "<setvar>",
                                                                                  "<branch>",
                                                                                  "addi R, R0, 12",
                                                                                  "st R, 26",
                                                                                  "addi R, R, -1",
                                                                                  "brz R, case",
                                                                                  "addi R, R, -2",
                                                                                  "brz R, case",
                                                                                  "addi R, R, -3",
                                                                                  "brz R, case",
                                                                                  "nop",
                                                                                  "brz R0, end",
                                                                                  "case:",
                                                                                  "addi R, R0, 0",
                                                                                  "addiu R, R, 131072",
                                                                                  "wtrig R, R",
                                                                                  "addi R, R0, 2",
                                                                                  "<setvar>",
                                                                                  "brz R0, end",
                                                                                  "case:",
                                                                                  "addi R, R0, 0",
                                                                                  "addiu R, R, 131072",
                                                                                  "wtrig R, R",
                                                                                  "addi R, R0, 3",
                                                                                  "<setvar>",
                                                                                  "brz R0, end",
                                                                                  "case:",
                                                                                  "addi R, R0, 0",
                                                                                  "addiu R, R, 131072",
                                                                                  "wtrig R, R",
                                                                                  "addi R, R0, 4",
                                                                                  "<setvar>",
                                                                                  "brz R0, end",
                                                                                  "end:"}},
      {"var x = 1; switch (x) { case 1: x = 2; default: x = 4; }",
       {"<load>",     "addi R, R0, 1", "<setvar>",           "<branch>",      "addi R, R0, 8",
        "st R, 26",   "addi R, R, -1", "brz R, case",        "nop",           "brz R0, default",
        "case:",      "addi R, R0, 0", "addiu R, R, 131072", "wtrig R, R",    "addi R, R0, 2",
        "<setvar>",   "brz R0, end",   "default:",           "addi R, R0, 0", "addiu R, R, 131072",
        "wtrig R, R", "addi R, R0, 4", "<setvar>",           "brz R0, end",   "end:"}},
      {"var x = 1; var y = 3 << x;",
       {"<load>",       "addi R, R0, 1", "<setvar>",      "addi R, R0, 3", "addi R, R, 0", "brgz R, shift",
        "brz R, end",   "addi R, R0, 0", "subr R, R",     "andi R, R, 31", "brz R, end",   "iloop:",
        "ssr R, R",     "addi R, R, -1", "brgz R, iloop", "brz R0, end",   "shift:",       "andi R, R, 31",
        "brz R, end",   "loop:",         "ssl R, R",      "addi R, R, -1", "brgz R, loop", "end:",
        "addi R, R, 0", "<setvar>"}},
      {"var x = 1; var y = x == 5;",
       {"<load>", "addi R, R0, 1", "<setvar>", "addi R, R, -5", "addi R, R0, 1", "brz R, true", "addi R, R0, 0",
        "true:", "addi R, R, 0", "<setvar>"}},
      {"var x = 1; var y = 5 > x;",
       {"<load>", "addi R, R0, 1", "<setvar>", "addi R, R, -4", "addi R, R0, 0", "brgz R, false", "addi R, R0, 1",
        "false:", "addi R, R, 0", "<setvar>"}},
      {"var x = 1; var y = x * 5;",
       {"<load>", "addi R, R0, 1", "<setvar>", "addi R, R, 0", "ssl R, R", "ssl R, R", "addr R, R", "addi R, R, 0",
        "<setvar>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(shape(c.source), c.expected);
  }
}

using Ptr = std::shared_ptr<EvalResults>;

Ptr constantOf(VarType type, const Value& value, OperandKind kind = OperandKind::none) {
  auto r = makeEvalResults();
  r->setFull(type, kind, value, -1);
  return r;
}
Ptr varIn(std::int32_t reg) {
  auto r = makeEvalResults();
  r->setResult(VarType::var, reg);
  return r;
}

// Folding: arithmetic in doubles, bitwise and shifts in 32-bit integers, comparisons to 0 or 1.
TEST_F(ControlShapesTest, ConstantFolding) {
  const auto scope = GlobalResources::create(StaticResources::create([](const std::string&) {}));
  const auto c = [](double v) { return constantOf(VarType::const_, Value(v)); };
  const auto cv = [](double v) { return constantOf(VarType::cvar, Value(v)); };
  struct Case {
    std::string name;
    Ptr result;
    VarType type;
    OperandKind kind;
    Value value;
  };
  const std::vector<Case> cases = {
      {"1 + 2", compiler.evalAdd(c(1), c(2), scope), VarType::const_, OperandKind::none, Value(3.0)},
      {"cvar + 1", compiler.evalAdd(cv(1), c(1), scope), VarType::cvar, OperandKind::none, Value(2.0)},
      {"ab + cd",
       compiler.evalAdd(constantOf(VarType::string, Value("ab")), constantOf(VarType::string, Value("cd")), scope),
       VarType::string, OperandKind::none, Value("abcd")},
      {"5 - 7", compiler.evalSub(c(5), c(7), scope), VarType::const_, OperandKind::none, Value(-2.0)},
      {"3 * 2.5", compiler.evalMul(c(3), c(2.5), scope), VarType::const_, OperandKind::none, Value(7.5)},
      {"1 / 4", compiler.evalDiv(c(1), c(4)), VarType::const_, OperandKind::none, Value(0.25)},
      {"7.5 % 2", compiler.evalMod(c(7.5), c(2)), VarType::const_, OperandKind::none, Value(1.5)},
      {"-7 % 2", compiler.evalMod(c(-7), c(2)), VarType::const_, OperandKind::none, Value(-1.0)},
      {"6 & 3", compiler.evalBitAnd(c(6), c(3), scope), VarType::const_, OperandKind::none, Value(2u)},
      {"6 | 3", compiler.evalBitOr(c(6), c(3), scope), VarType::const_, OperandKind::none, Value(7u)},
      {"2 && 0.5", compiler.evalLogicalAnd(c(2), c(0.5), scope), VarType::const_, OperandKind::none, Value(0u)},
      {"0 || 3", compiler.evalLogicalOr(c(0), c(3), scope), VarType::const_, OperandKind::none, Value(1u)},
      {"1 << 3", compiler.evalShift(c(1), c(3), scope, false), VarType::const_, OperandKind::none, Value(8)},
      {"16 << -3", compiler.evalShift(c(16), c(-3), scope, false), VarType::const_, OperandKind::none, Value(2)},
      {"16 >> 33", compiler.evalShift(c(16), c(33), scope, true), VarType::const_, OperandKind::none, Value(8)},
      {"-16 >> 2", compiler.evalShift(c(-16), c(2), scope, true), VarType::const_, OperandKind::none, Value(-4)},
      {"1 << 32", compiler.evalShift(c(1), c(32), scope, false), VarType::const_, OperandKind::none, Value(1)},
      {"1 << -2147483648", compiler.evalShift(c(1), c(-2147483648.0), scope, false), VarType::const_, OperandKind::none,
       Value(1)},
      {"1 == 1", compiler.evalEqual(c(1), c(1), scope), VarType::cvar, OperandKind::bool_, Value(1)},
      {"(6 & 3) == 2", compiler.evalEqual(constantOf(VarType::const_, Value(2u)), c(2), scope), VarType::cvar,
       OperandKind::bool_, Value(0)},
      {"2 > 1", compiler.evalGreater(c(2), c(1), scope), VarType::const_, OperandKind::bool_, Value(1)},
      {"2 < 1", compiler.evalLess(c(2), cv(1), scope), VarType::cvar, OperandKind::bool_, Value(0)},
      {"1 != 1", compiler.negateBoolean(compiler.evalEqual(c(1), c(1), scope), scope), VarType::cvar, OperandKind::none,
       Value(0)},
      {"1 <= 2", compiler.negateBoolean(compiler.evalGreater(c(1), c(2), scope), scope), VarType::const_,
       OperandKind::none, Value(1)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(k.result->values.size(), 1u);
    const auto& v = k.result->values.front();
    EXPECT_EQ(v.varType, k.type);
    EXPECT_EQ(v.operandKind, k.kind);
    EXPECT_EQ(v.value.type(), k.value.type());
    EXPECT_TRUE(v.value == k.value) << v.value.toString();
    EXPECT_TRUE(k.result->asmList.empty());
  }
  EXPECT_FALSE(compiler.hasError());
}

// 3000000000 lies between the two immediate forms: it is loaded into a register of its own and
// subtracted; 5000000000 has no 32-bit form and fails in the conversion.
TEST_F(ControlShapesTest, EqualityWithConstantsBeyondThirtyOneBits) {
  const auto scope = GlobalResources::create(StaticResources::create([](const std::string&) {}));
  constexpr std::int32_t x = 900000000;
  const auto result = compiler.evalEqual(varIn(x), constantOf(VarType::const_, Value(3e9)), scope);
  ASSERT_GE(result->asmList.size(), 4u);
  EXPECT_EQ(result->asmList[0].instruction.immediates.front(), 0);
  for (const std::int32_t value : {static_cast<std::int32_t>(3000000000u), 0, -1294967295}) {
    SCOPED_TRACE(value);
    testing::RegisterInterpreter machine(std::map<std::int32_t, std::int32_t>{{x, value}});
    machine.run(result->asmList);
    EXPECT_EQ(machine.reg(result->values.front().reg), value == -1294967296);
  }
  const auto wrapped = compiler.evalEqual(varIn(x), constantOf(VarType::const_, Value(4294967295.0)), scope);
  EXPECT_EQ(wrapped->asmList[0].instruction.immediates.front(), 1) << "x == 4294967295 adds 1";
  EXPECT_ANY_THROW(compiler.evalEqual(varIn(x), constantOf(VarType::const_, Value(5e9)), scope));
}

// A thousand entries: one test per entry in the dispatch, one waiting body per entry, and the
// dispatch time of four cycles per entry.
TEST_F(ControlShapesTest, ASwitchOfAThousandCases) {
  std::string source = "var x = 1;\nvar y = 0;\nswitch (x) {\n";
  for (int i = 0; i < 1000; ++i) source += "case " + std::to_string(i) + ": y = " + std::to_string(i) + ";\n";
  source += "}\n";
  const auto lines = shape(source);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "wtrig R, R"), 1000);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "brz R, case"), 1000);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "addi R, R0, 4000"), lines.end());
  EXPECT_FALSE(compiler.hasError());
}

// A compile-time selector takes the entry of equal integer value, whatever the number types;
// the chosen entry's code is emitted, the default's only when nothing else matches.
TEST_F(ControlShapesTest, ACompileTimeSwitchComparesIntegers) {
  EXPECT_EQ(shape("var y = 0;\nswitch (!0) { case 1: y = 1; default: y = 2; }\n"),
            (std::vector<std::string>{"<load>", "addi R, R0, 0", "<setvar>", "addi R, R0, 1", "<setvar>"}));
  EXPECT_EQ(shape("var y = 0;\nswitch (1.0) { case 3: y = 1; default: y = 2; }\n"),
            (std::vector<std::string>{"<load>", "addi R, R0, 0", "<setvar>", "addi R, R0, 2", "<setvar>"}));
  EXPECT_EQ(shape("var y = 0;\nswitch (7) { case 3: y = 1; }\n"),
            (std::vector<std::string>{"<load>", "addi R, R0, 0", "<setvar>"}));
}

// Constant shift counts act modulo 32 on a var: 32, 64 and -32 shift by none.
TEST_F(ControlShapesTest, ConstantShiftCountsOfMultiplesOf32) {
  for (const char* count : {"32", "64", "-32", "0"}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(
        shape(std::string("var x = 1;\nvar y = x << ") + count + ";\n"),
        (std::vector<std::string>{"<load>", "addi R, R0, 1", "<setvar>", "addi R, R, 0", "addi R, R, 0", "<setvar>"}));
  }
  EXPECT_EQ(shape("var x = 1;\nvar y = x << -2;\n"),
            (std::vector<std::string>{"<load>", "addi R, R0, 1", "<setvar>", "addi R, R, 0", "ssr R, R", "ssr R, R",
                                      "addi R, R, 0", "<setvar>"}));
}

// Messages no program text reaches: nodes the parser never builds.
TEST_F(ControlShapesTest, MalformedNodesAreReportedNotEvaluated) {
  const auto scope = GlobalResources::create(StaticResources::create([](const std::string&) {}));
  const auto node = [](ExpressionType type, std::int32_t line) {
    auto n = std::make_shared<Expression>();
    n->type = type;
    n->line = line;
    return n;
  };
  auto missing = node(ExpressionType::eCOMMAND, 4);
  missing->command = CommandType::eNOCMD;
  EXPECT_TRUE(compiler.evalCommand(missing, scope)->values.empty());
  auto stray = node(ExpressionType::eCOMMAND, 5);
  stray->command = CommandType::eCASE;
  try {
    compiler.evalCommand(stray, scope);
    ADD_FAILURE() << "a case outside a switch was evaluated";
  } catch (const CompilerException& e) {
    EXPECT_EQ(std::string(e.what()), getCompilerMessage(29));
  }
  compiler.currentLine = 6;
  EXPECT_TRUE(compiler.evalOperator(nullptr, scope)->values.empty());
  EXPECT_TRUE(compiler.evalOperator(node(ExpressionType::eVALUE, 7), scope)->values.empty());
  auto noOperator = node(ExpressionType::eOPERATOR, 8);
  noOperator->op = OperatorType::none;
  compiler.evalOperator(noOperator, scope);
  const auto messages = compiler.getMessages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], (CompilerMessage{MessageKind::error, 0, getCompilerMessage(33)}));
  EXPECT_EQ(messages[1], (CompilerMessage{MessageKind::error, 6, getCompilerMessage(43)}));
  EXPECT_EQ(messages[2], (CompilerMessage{MessageKind::error, 7, getCompilerMessage(143)}));
  EXPECT_EQ(messages[3], (CompilerMessage{MessageKind::error, 8, getCompilerMessage(122)}));
}

}  // namespace
}  // namespace orvane::sequencer
