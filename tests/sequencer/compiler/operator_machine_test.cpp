// Runs the code every run-time operator and comparison emits on a register interpreter, for a
// table of operand values, and checks it against what the operator means.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "register_interpreter.hpp"
#include "sequencer/compiler/compiler.hpp"

namespace orvane::sequencer {
namespace {

using testing::RegisterInterpreter;
using Ptr = std::shared_ptr<EvalResults>;

// Far above any register the per-thread counter hands out in these tests.
constexpr std::int32_t kLeft = 900000000;
constexpr std::int32_t kRight = 900000001;
const std::vector<std::int32_t> kValues = {0, 1, -1, 5, 2147483647, -2147483647 - 1, 32, 33};

std::int32_t wrap(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// Shift by a count: a negative count turns the direction; the magnitude counts modulo 32.
std::int32_t shifted(std::int32_t v, std::int32_t count, bool right) {
  const std::uint32_t magnitude =
      count < 0 ? 0u - static_cast<std::uint32_t>(count) : static_cast<std::uint32_t>(count);
  const std::uint32_t places = magnitude % 32;
  if (right != (count < 0)) return v >> places;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << places);
}

class OperatorMachineTest : public ::testing::Test {
 protected:
  OperatorMachineTest() { config.deviceCode = 8; }

  Ptr var(std::int32_t reg) {
    auto r = makeEvalResults();
    r->setResult(VarType::var, reg);
    return r;
  }
  Ptr constant(std::int32_t v) {
    auto r = makeEvalResults();
    r->setTypedValue(VarType::const_, Value(v));
    return r;
  }

  // Runs the result's code with the operands in their registers; the result register's value.
  std::int32_t run(const Ptr& result, std::int32_t a, std::int32_t b) {
    EXPECT_EQ(result->values.size(), 1u);
    EXPECT_EQ(result->values.front().varType, VarType::var);
    RegisterInterpreter machine(std::map<std::int32_t, std::int32_t>{{kLeft, a}, {kRight, b}});
    machine.run(result->asmList);
    return machine.reg(result->values.front().reg);
  }

  AWGCompilerConfig config;
  DeviceConstants constants = getDeviceConstants(8);
  Compiler compiler{config, constants, std::make_shared<Wavetable>(&constants, 0, 0, "")};
  std::shared_ptr<Resources> scope = GlobalResources::create(StaticResources::create([](const std::string&) {}));
};

using Binary = std::function<Ptr(Compiler&, const Ptr&, const Ptr&, const std::shared_ptr<Resources>&)>;

struct BinaryCase {
  std::string name;
  Binary emit;
  std::function<std::int32_t(std::int32_t, std::int32_t)> meaning;
};

// The meaning of each register row; comparisons are stated on the 32-bit difference, and agree
// with plain comparison wherever that difference does not wrap.
std::vector<BinaryCase> varVarCases() {
  return {
      {"add", [](Compiler& c, auto l, auto r, auto s) { return c.evalAdd(l, r, s); },
       [](std::int32_t a, std::int32_t b) { return wrap(std::int64_t{a} + b); }},
      {"sub", [](Compiler& c, auto l, auto r, auto s) { return c.evalSub(l, r, s); },
       [](std::int32_t a, std::int32_t b) { return wrap(std::int64_t{a} - b); }},
      {"and", [](Compiler& c, auto l, auto r, auto s) { return c.evalBitAnd(l, r, s); },
       [](std::int32_t a, std::int32_t b) { return a & b; }},
      {"or", [](Compiler& c, auto l, auto r, auto s) { return c.evalBitOr(l, r, s); },
       [](std::int32_t a, std::int32_t b) { return a | b; }},
      {"logical and", [](Compiler& c, auto l, auto r, auto s) { return c.evalLogicalAnd(l, r, s); },
       [](std::int32_t a, std::int32_t b) { return std::int32_t{a != 0 && b != 0}; }},
      {"logical or", [](Compiler& c, auto l, auto r, auto s) { return c.evalLogicalOr(l, r, s); },
       [](std::int32_t a, std::int32_t b) { return std::int32_t{a != 0 || b != 0}; }},
      {"shift left", [](Compiler& c, auto l, auto r, auto s) { return c.evalShift(l, r, s, false); },
       [](std::int32_t a, std::int32_t b) { return shifted(a, b, false); }},
      {"shift right", [](Compiler& c, auto l, auto r, auto s) { return c.evalShift(l, r, s, true); },
       [](std::int32_t a, std::int32_t b) { return shifted(a, b, true); }},
      {"equal", [](Compiler& c, auto l, auto r, auto s) { return c.evalEqual(l, r, s); },
       [](std::int32_t a, std::int32_t b) { return std::int32_t{a == b}; }},
      {"not equal", [](Compiler& c, auto l, auto r, auto s) { return c.negateBoolean(c.evalEqual(l, r, s), s); },
       [](std::int32_t a, std::int32_t b) { return std::int32_t{a != b}; }},
      {"greater", [](Compiler& c, auto l, auto r, auto s) { return c.evalGreater(l, r, s); },
       [](std::int32_t a, std::int32_t b) { return std::int32_t{wrap(std::int64_t{a} - b) > 0}; }},
      {"less", [](Compiler& c, auto l, auto r, auto s) { return c.evalLess(l, r, s); },
       [](std::int32_t a, std::int32_t b) { return std::int32_t{wrap(std::int64_t{b} - a) > 0}; }},
      {"less or equal", [](Compiler& c, auto l, auto r, auto s) { return c.negateBoolean(c.evalGreater(l, r, s), s); },
       [](std::int32_t a, std::int32_t b) { return std::int32_t{!(wrap(std::int64_t{a} - b) > 0)}; }},
      {"greater or equal", [](Compiler& c, auto l, auto r, auto s) { return c.negateBoolean(c.evalLess(l, r, s), s); },
       [](std::int32_t a, std::int32_t b) { return std::int32_t{!(wrap(std::int64_t{b} - a) > 0)}; }},
  };
}

bool differenceFits(std::int32_t a, std::int32_t b) {
  const std::int64_t d = std::int64_t{a} - b;
  return d > INT32_MIN && d < INT32_MAX;
}

// What a comparison must give whenever the difference of its operands does not wrap.
std::optional<std::int32_t> plainComparison(const std::string& name, std::int32_t a, std::int32_t b) {
  if (!differenceFits(a, b)) return std::nullopt;
  if (name == "greater") return a > b;
  if (name == "less") return a < b;
  if (name == "less or equal") return a <= b;
  if (name == "greater or equal") return a >= b;
  return std::nullopt;
}

TEST_F(OperatorMachineTest, TwoVarOperandsForEveryOperatorAndValuePair) {
  for (const auto& c : varVarCases()) {
    for (const std::int32_t a : kValues) {
      for (const std::int32_t b : kValues) {
        SCOPED_TRACE(c.name + " " + std::to_string(a) + ", " + std::to_string(b));
        const auto result = c.emit(compiler, var(kLeft), var(kRight), scope);
        const std::int32_t got = run(result, a, b);
        EXPECT_EQ(got, c.meaning(a, b));
        if (const auto plain = plainComparison(c.name, a, b)) {
          EXPECT_EQ(got, *plain);
        }
      }
    }
  }
  EXPECT_FALSE(compiler.hasError());
}

// A var on one side and a constant on the other: the constant goes into immediates (split when
// it needs more than one) or into its own register.
TEST_F(OperatorMachineTest, AVarAndAConstantInEitherOrder) {
  struct Case {
    std::string name;
    Binary emit;
    std::function<std::int32_t(std::int32_t, std::int32_t)> meaning;  // (left, right)
  };
  const auto call = [](auto f) { return f; };
  const std::vector<Case> cases = {
      {"add", call([](Compiler& c, auto l, auto r, auto s) { return c.evalAdd(l, r, s); }),
       [](std::int32_t a, std::int32_t b) { return wrap(std::int64_t{a} + b); }},
      {"sub", call([](Compiler& c, auto l, auto r, auto s) { return c.evalSub(l, r, s); }),
       [](std::int32_t a, std::int32_t b) { return wrap(std::int64_t{a} - b); }},
      {"and", call([](Compiler& c, auto l, auto r, auto s) { return c.evalBitAnd(l, r, s); }),
       [](std::int32_t a, std::int32_t b) { return a & b; }},
      {"or", call([](Compiler& c, auto l, auto r, auto s) { return c.evalBitOr(l, r, s); }),
       [](std::int32_t a, std::int32_t b) { return a | b; }},
      {"logical and", call([](Compiler& c, auto l, auto r, auto s) { return c.evalLogicalAnd(l, r, s); }),
       [](std::int32_t a, std::int32_t b) { return std::int32_t{a != 0 && b != 0}; }},
      {"logical or", call([](Compiler& c, auto l, auto r, auto s) { return c.evalLogicalOr(l, r, s); }),
       [](std::int32_t a, std::int32_t b) { return std::int32_t{a != 0 || b != 0}; }},
      {"shift left", call([](Compiler& c, auto l, auto r, auto s) { return c.evalShift(l, r, s, false); }),
       [](std::int32_t a, std::int32_t b) { return shifted(a, b, false); }},
      {"shift right", call([](Compiler& c, auto l, auto r, auto s) { return c.evalShift(l, r, s, true); }),
       [](std::int32_t a, std::int32_t b) { return shifted(a, b, true); }},
      {"equal", call([](Compiler& c, auto l, auto r, auto s) { return c.evalEqual(l, r, s); }),
       [](std::int32_t a, std::int32_t b) { return std::int32_t{a == b}; }},
      {"not equal", call([](Compiler& c, auto l, auto r, auto s) { return c.negateBoolean(c.evalEqual(l, r, s), s); }),
       [](std::int32_t a, std::int32_t b) { return std::int32_t{a != b}; }},
  };
  for (const auto& c : cases) {
    for (const std::int32_t a : kValues) {
      for (const std::int32_t b : kValues) {
        {
          SCOPED_TRACE(c.name + " var " + std::to_string(a) + ", const " + std::to_string(b));
          EXPECT_EQ(run(c.emit(compiler, var(kLeft), constant(b), scope), a, 0), c.meaning(a, b));
        }
        {
          SCOPED_TRACE(c.name + " const " + std::to_string(a) + ", var " + std::to_string(b));
          EXPECT_EQ(run(c.emit(compiler, constant(a), var(kRight), scope), 0, b), c.meaning(a, b));
        }
      }
    }
  }
  EXPECT_FALSE(compiler.hasError());
}

// The ordering rows adjust the difference by one where needed: each row's meaning on the
// 32-bit difference, and plain ordering wherever the difference does not wrap.
TEST_F(OperatorMachineTest, OrderingOfAVarAndAConstant) {
  for (const std::int32_t x : kValues) {
    for (const std::int32_t c : kValues) {
      SCOPED_TRACE("x " + std::to_string(x) + ", c " + std::to_string(c));
      const std::int32_t xMinusC = wrap(std::int64_t{x} - c);
      const std::int32_t xMinusCPlus1 = wrap(std::int64_t{x} - c + 1);
      const std::int32_t greaterXC = run(compiler.evalGreater(var(kLeft), constant(c), scope), x, 0);
      const std::int32_t greaterCX = run(compiler.evalGreater(constant(c), var(kRight), scope), 0, x);
      const std::int32_t lessXC = run(compiler.evalLess(var(kLeft), constant(c), scope), x, 0);
      const std::int32_t lessCX = run(compiler.evalLess(constant(c), var(kRight), scope), 0, x);
      EXPECT_EQ(greaterXC, xMinusC > 0);
      EXPECT_EQ(greaterCX, !(xMinusCPlus1 > 0));
      EXPECT_EQ(lessXC, !(xMinusCPlus1 > 0));
      EXPECT_EQ(lessCX, xMinusC > 0);
      if (differenceFits(x, c)) {
        EXPECT_EQ(greaterXC, x > c);
        EXPECT_EQ(greaterCX, c > x);
        EXPECT_EQ(lessXC, x < c);
        EXPECT_EQ(lessCX, c < x);
      }
    }
  }
  EXPECT_FALSE(compiler.hasError());
}

TEST_F(OperatorMachineTest, MultiplyByANaturalNumber) {
  for (const std::int32_t x : kValues) {
    for (const std::int32_t n : {0, 1, 2, 5, 6, 32, 33, 2147483647}) {
      SCOPED_TRACE(std::to_string(x) + " * " + std::to_string(n));
      const std::int32_t expected = wrap(std::int64_t{x} * n);
      EXPECT_EQ(run(compiler.evalMul(var(kLeft), constant(n), scope), x, 0), expected);
      EXPECT_EQ(run(compiler.evalMul(constant(n), var(kRight), scope), 0, x), expected);
    }
  }
}

TEST_F(OperatorMachineTest, UnaryOperatorsAndTheTruthValue) {
  const auto unary = [&](CommandType command) {
    auto node = std::make_shared<Expression>();
    node->type = ExpressionType::eCOMMAND;
    node->command = command;
    auto operand = std::make_shared<Expression>();
    operand->type = ExpressionType::eVARIABLE;
    operand->name = "x";
    node->children.push_back(operand);
    return node;
  };
  auto local = scope->createChild("unary");
  local->declareVar("x", OperandKind::none);
  local->assignVar("x");
  const std::int32_t x = local->getRegister("x");
  for (const std::int32_t v : kValues) {
    SCOPED_TRACE(v);
    const auto runWith = [&](const Ptr& result) {
      RegisterInterpreter machine(std::map<std::int32_t, std::int32_t>{{x, v}});
      machine.run(result->asmList);
      return machine.reg(result->values.front().reg);
    };
    EXPECT_EQ(runWith(compiler.evalNeg(unary(CommandType::eNEG), local)), wrap(-std::int64_t{v}));
    EXPECT_EQ(runWith(compiler.evalInv(unary(CommandType::eINV), local)), ~v);
    EXPECT_EQ(runWith(compiler.evalNot(unary(CommandType::eNOT), local)), v == 0);
    EXPECT_EQ(run(compiler.toBoolean(var(kLeft), scope), v, 0), v != 0);
  }
}

}  // namespace
}  // namespace orvane::sequencer
