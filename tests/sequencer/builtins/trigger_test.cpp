#include <gtest/gtest.h>

#include "builtins_fixture.hpp"

namespace orvane::sequencer::testing {
namespace {

struct EmitCase {
  const char* label;
  std::int32_t device;
  const char* name;
  Args args;
  Texts expected;
};

void PrintTo(const EmitCase& c, std::ostream* out) { *out << c.label; }

// Each call on a fresh compilation: registers start at 1, labels at 0.
class TriggerEmission : public ::testing::TestWithParam<EmitCase> {};

TEST_P(TriggerEmission, EmitsThePartsSequence) {
  const auto& c = GetParam();
  BuiltinsFixture f(c.device);
  EXPECT_EQ(f.texts(c.name, c.args), c.expected);
}

const EmitCase kEmitCases[] = {
    {"getAnaTrigger_darev", 1, "getAnaTrigger", {intArg(1)},
     {"addi d2 s0 [1]", "ld d1 [34]", "andr f1 s2", "brz s1 @atzero0", "addi d1 s0 [1]",
      "#2 @atzero0"}},
    {"getDigTrigger_korax", 2, "getDigTrigger", {intArg(2)},
     {"addi d2 s0 [8]", "ld d1 [34]", "andr f1 s2", "brz s1 @dtzero0", "addi d1 s0 [1]",
      "#2 @dtzero0"}},
    {"getTrigger_split_mask", 1, "getTrigger", {intArg(0x10000000)},
     {"addi d2 s0 [0]", "addiu d2 s2 [65536]", "ld d1 [34]", "andr f1 s2"}},
    {"setTrigger_var", 2, "setTrigger", {varArg(7)}, {"st s7 [34]"}},
    {"setTrigger_const", 2, "setTrigger", {intArg(3)}, {"addi d1 s0 [3]", "st s1 [34]"}},
    {"wait0_ostrand", 1, "wait", {intArg(0)}, {}},
    {"wait6_ostrand", 1, "wait", {intArg(6)}, {"nop", "nop", "nop", "nop", "nop", "nop"}},
    {"wait2.5_ostrand", 1, "wait", {constArg(2.5)}, {"nop", "nop"}},
    {"wait7_ostrand", 1, "wait", {intArg(7)},
     {"addi d1 s0 [0]", "addiu d1 s1 [131072]", "addi d2 s0 [1]", "st s2 [26]", "wtrig f1 s1"}},
    {"wait_var_ostrand", 4, "wait", {varArg(9)},
     {"addi d1 s0 [0]", "addiu d1 s1 [131072]", "st s9 [26]", "wtrig f1 s1"}},
    {"wait3_trvqa", 8, "wait", {intArg(3)}, {"addi d1 s0 [3]", "st s1 [105]"}},
    {"wait_var_korax", 2, "wait", {varArg(9)}, {"st s9 [105]"}},
    {"wait_placeholder", 2, "wait", {placeholderArg()}, {}},
    {"waitTrigger_same", 2, "waitTrigger", {intArg(1), intArg(1)}, {"addi d1 s0 [1]", "wtrig f1 s1"}},
    {"waitTrigger_level", 2, "waitTrigger", {intArg(3), intArg(1)}, {"addi d1 s0 [3]", "addi d2 s0 [1]", "wtrig f1 s2"}},
    {"waitAnaTrigger_low", 1, "waitAnaTrigger", {intArg(2), intArg(0)}, {"addi d1 s0 [2]", "addi d2 s0 [0]", "wtrig f1 s2"}},
    {"waitAnaTrigger_high", 4, "waitAnaTrigger", {intArg(2), intArg(5)}, {"addi d1 s0 [2]", "addi d2 s0 [2]", "wtrig f1 s2"}},
    {"waitDigTrigger_korax", 2, "waitDigTrigger", {intArg(1)}, {"st s0 [66]"}},
    {"waitDigTrigger_darev", 1, "waitDigTrigger", {intArg(2), intArg(0)}, {"addi d1 s0 [8]", "wtrig f1 s0"}},
    {"waitDigTrigger_darev_level", 1, "waitDigTrigger", {intArg(1), intArg(1)}, {"addi d1 s0 [4]", "wtrig f1 s1"}},
    {"waitDIOTrigger_korax", 2, "waitDIOTrigger", {}, {"st s0 [92]"}},
    {"waitDIOTrigger_trvsg", 16, "waitDIOTrigger", {}, {"st s0 [92]"}},
    {"waitDIOTrigger_zivid", 4, "waitDIOTrigger", {}, {"addi d1 s0 [0]", "addiu d1 s1 [65536]", "wtrig f1 s1"}},
    {"waitTsyncTrigger_korax", 2, "waitTsyncTrigger", {}, {"st s0 [92]"}},
    {"waitTsyncTrigger_trvqa", 8, "waitTsyncTrigger", {}, {"st s0 [89]"}},
    {"waitTsyncTrigger_zivid", 4, "waitTsyncTrigger", {}, {"addi d1 s0 [0]", "addiu d1 s1 [65536]", "wtrig f1 s1"}},
    {"waitCntTrigger", 2, "waitCntTrigger", {intArg(1)}, {"-"}},
    {"waitDemodSample", 1, "waitDemodSample", {intArg(8)},
     {"addi d1 s0 [0]", "addiu d1 s1 [256]", "addi d2 s0 [0]", "addiu d2 s2 [256]", "addi d3 s0 [0]", "wtrig f1 s2",
      "wtrig f1 s3"}},
    {"waitQAResultTrigger", 4, "waitQAResultTrigger", {}, {"addi d1 s0 [32]", "wtrig f1 s1"}},
    {"waitSineOscPhase_korax", 2, "waitSineOscPhase", {intArg(2)}, {"st s0 [69]"}},
    {"waitSineOscPhase_trvsg", 16, "waitSineOscPhase", {}, {"st s0 [68]"}},
    {"waitWave", 16, "waitWave", {}, {"wwvf"}},
    {"waitPlayQueueEmpty", 2, "waitPlayQueueEmpty", {}, {"wprf"}},
};

INSTANTIATE_TEST_SUITE_P(Calls, TriggerEmission, ::testing::ValuesIn(kEmitCases),
                         [](const auto& info) {
                           std::string n = info.param.label;
                           for (char& ch : n) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

struct RefusalCase {
  std::int32_t device;
  const char* name;
  Args args;
  const char* expected;
};

TEST(TriggerRefusals, NameTheBuiltInAndTheRule) {
  const RefusalCase cases[] = {
      {1, "getAnaTrigger", {intArg(3)}, "'getAnaTrigger' index must be 1 or 2"},
      {1, "getAnaTrigger", {}, "function 'getAnaTrigger' expects (const) as argument"},
      {1, "getAnaTrigger", {varArg(2)}, "function 'getAnaTrigger' expects (const) as argument"},
      {2, "getDigTrigger", {intArg(9)}, "'getDigTrigger' index must be between 1 and 8"},
      {2, "getDigTrigger", {intArg(5)}, "'getDigTrigger' index must be 1 or 2"},
      {4, "getDigTrigger", {intArg(9)}, "'getDigTrigger' index must be 1 or 2"},
      {2, "setTrigger", {}, "setTrigger expects a single const or var argument"},
      {2, "setTrigger", {stringArg("x")}, "setTrigger expects a single const or var argument"},
      {2, "wait", {intArg(-1)}, "wait expects a positive argument"},
      {1, "wait", {intArg(1), intArg(2)}, "function 'wait' expects a single const, cvar or var argument"},
      {1, "wait", {stringArg("x")}, "function 'wait' expects a single const, cvar or var argument"},
      {2, "waitTrigger", {intArg(1)}, "function 'waitTrigger' expects (const, const) as arguments"},
      {1, "waitDigTrigger", {intArg(1)}, "function 'waitDigTrigger' expects (const, const) as arguments"},
      {2, "waitDigTrigger", {intArg(3)}, "'waitDigTrigger' index must be either 1 or 2"},
      {2, "waitCntTrigger", {intArg(2)}, "'waitCntTrigger' index must be either 0 or 1"},
      {2, "waitCntTrigger", {}, "function 'waitCntTrigger' expects a single const, cvar or var argument"},
      {1, "waitDemodOscPhase", {}, "function 'waitDemodOscPhase' expects (const) as argument"},
      {1, "waitDemodOscPhase", {intArg(9)}, "'waitDemodOscPhase' index must be between 1 and 8"},
      {2, "waitWave", {intArg(1)}, "function 'waitWave' expects no arguments"},
      {8, "waitWave", {}, "function 'waitWave' not supported on TRVQA devices"},
      {2, "waitPlayQueueEmpty", {intArg(1)}, "function 'waitPlayQueueEmpty' expects no arguments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(c.device) + ": " + c.expected);
    BuiltinsFixture f(c.device);
    EXPECT_EQ(f.refusal(c.name, c.args), c.expected);
  }
}

TEST(TriggerRefusals, SineOscPhaseRefusesChannelGroupings) {
  BuiltinsFixture f(2, 2, 1);
  EXPECT_EQ(f.refusal("waitSineOscPhase", {intArg(1)}), "waitSineOscPhase is not supported in 2x4 channel grouping mode");
}

TEST(TriggerRefusals, ValueRefusalsPointAtTheFirstArgument) {
  BuiltinsFixture f(1);
  for (const char* name : {"wait", "waitDemodSample"}) {
    SCOPED_TRACE(name);
    try {
      f.call(name, {intArg(name == std::string("wait") ? -3 : 0)});
      FAIL() << "no refusal";
    } catch (const CustomFunctionsValueException& e) {
      EXPECT_EQ(e.argumentIndex, 0u);
    }
  }
  // A placeholder index emits nothing and refuses nothing.
  EXPECT_TRUE(f.texts("waitDemodSample", {placeholderArg()}).empty());
}

TEST(TriggerWarnings, LogicalCountsAndIgnoredArguments) {
  BuiltinsFixture f(2);
  EvalResultValue logical = intArg(1);
  logical.operandKind = OperandKind::bool_;
  EXPECT_EQ(f.texts("wait", {logical}), (Texts{"addi d1 s0 [1]", "st s1 [105]"}));
  ASSERT_EQ(f.warnings.size(), 1u);
  EXPECT_EQ(f.warnings[0], "function 'wait' called with logical value instead of cycle count");

  BuiltinsFixture d(1);
  EXPECT_EQ(d.texts("waitDemodOscPhase", {intArg(3), intArg(1)}), (Texts{"addi d1 s0 [64]", "wtrig f1 s1"}));
  ASSERT_EQ(d.warnings.size(), 1u);
  EXPECT_EQ(d.warnings[0], "second argument to waitDemodOscPhase is deprecated and will be ignored");
}

TEST(ExternalTriggerModes, DioAndTsyncNeverMix) {
  const std::string mixed = "DIO and Tsync external triggering can't be mixed in the same program";
  {
    BuiltinsFixture f(2);
    f.call("waitDIOTrigger");
    f.call("waitDIOTrigger");
    EXPECT_EQ(f.refusal("waitTsyncTrigger"), mixed);
    EXPECT_EQ(f.functions->externalTriggerMode(), 1);
  }
  {
    BuiltinsFixture f(2);
    f.call("waitTsyncTrigger");
    EXPECT_EQ(f.refusal("waitDIOTrigger"), mixed);
    EXPECT_EQ(f.refusal("playWaveDIO"), mixed);
    EXPECT_EQ(f.refusal("setWaveDIO", {intArg(0), stringArg("w")}), mixed);
  }
  {
    BuiltinsFixture f(2);
    // The claim comes before the argument checks.
    EXPECT_EQ(f.refusal("waitDIOTrigger", {intArg(1)}), "function 'waitDIOTrigger' expects no arguments");
    EXPECT_EQ(f.refusal("getFeedback", {intArg(1024)}), mixed);
  }
}

TEST(CounterTrigger, CarriesATriggerNode) {
  BuiltinsFixture f(2);
  const auto r = f.call("waitCntTrigger", {intArg(1)});
  ASSERT_TRUE(r->node);
  EXPECT_EQ(r->node->type, NodeType::wtrig);
  EXPECT_EQ(r->node->wtrigValue, 27);
}

}  // namespace
}  // namespace orvane::sequencer::testing
