#include <gtest/gtest.h>

#include <string>

#include "builtins_fixture.hpp"

namespace orvane::sequencer::testing {
namespace {

struct RegisterCase {
  const char* label;
  std::int32_t device;
  std::uint64_t cores;
  const char* name;
  Args args;
  Texts expected;
  // 0 no value, 1 void, 2 var
  int result;
};

void PrintTo(const RegisterCase& c, std::ostream* out) { *out << c.label; }

class RegisterBuiltins : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(RegisterBuiltins, Entries) {
  const auto& c = GetParam();
  BuiltinsFixture f(c.device, c.cores, 0);
  const auto r = f.call(c.name, c.args);
  EXPECT_EQ(recordTexts(r->asmList), c.expected);
  if (c.result == 0) {
    EXPECT_TRUE(r->values.empty());
  } else {
    ASSERT_EQ(r->values.size(), 1u);
    EXPECT_EQ(r->values[0].varType, c.result == 1 ? VarType::void_ : VarType::var);
  }
}

const RegisterCase kRegisterCases[] = {
    {"counter", 2, 1, "getCnt", {intArg(1)}, {"ld d1 [101]"}, 2},
    {"dio_read", 1, 1, "getDIO", {}, {"ld d1 [32]"}, 2},
    {"dio_write_const", 16, 1, "setDIO", {intArg(5)}, join({put(1, 5, 32)}), 1},
    {"dio_write_var", 2, 1, "setDIO", {varArg(4)}, {"st s4 [32]"}, 1},
    {"id_alias", 16, 1, "setSeqIndex", {intArg(3)}, join({put(1, 3, 33)}), 0},
    {"id_var", 4, 1, "setID", {varArg(2)}, {"st s2 [33]"}, 0},
    {"user_read", 4, 1, "getUserReg", {intArg(15)}, {"ld d1 [15]"}, 2},
    {"user_read_sweep_count", 4, 1, "getUserReg", {intArg(35)}, {"ld d1 [35]"}, 2},
    {"user_read_last", 16, 1, "getUserReg", {intArg(1023)}, {"ld d1 [1023]"}, 2},
    {"user_read_korax", 2, 1, "getUserReg", {intArg(0)}, join({{"ld d1 [0]"}, put(2, 1165, 105)}), 2},
    {"user_read_korax_group", 2, 2, "getUserReg", {intArg(3)}, join({{"ld d1 [3]"}, put(2, 1165, 105), {"st s0 [110]"}}), 2},
    {"user_write", 4, 1, "setUserReg", {intArg(3), intArg(7)},
     join({put(1, 7, 3), put(1, 11, 16), put(1, 3, 17), {"trap"}}), 1},
    {"user_write_korax_var", 2, 1, "setUser", {intArg(3), varArg(6)},
     join({{"st s6 [3]"}, put(1, 11, 16), put(1, 3, 17), {"ld d2 [0]", "st s2 [0]", "trap"}}), 1},
    {"logger_zivid", 4, 1, "resetRTLoggerTimestamp", {}, {"st s0 [98]"}, 1},
    {"logger_korax", 2, 1, "resetRTLoggerTimestamp", {}, {"st s0 [109]"}, 1},
};

INSTANTIATE_TEST_SUITE_P(Calls, RegisterBuiltins, ::testing::ValuesIn(kRegisterCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(RegisterDio, OutputNodeRecordedOnceWhereTheTableHasIt) {
  for (const std::int32_t device : {1, 2, 4, 8, 16, 32}) {
    SCOPED_TRACE(device);
    BuiltinsFixture f(device);
    f.call("setDIO", {intArg(1)});
    f.call("setDIO", {intArg(2)});
    const std::vector<std::uint32_t> expected =
        device == 1 ? std::vector<std::uint32_t>{0x1c0c, 1}
                    : device == 2 ? std::vector<std::uint32_t>{0x1a0c, 1} : std::vector<std::uint32_t>{};
    EXPECT_EQ(f.functions->writtenNodes, expected);
    EXPECT_TRUE(f.warnings.empty());
  }
}

TEST(RegisterDio, DioAndTsyncStartsDoNotMix) {
  BuiltinsFixture f(2);
  f.call("getDIO");
  f.call("setDIO", {intArg(1)});
  f.call("getDIOTriggered");
  EXPECT_EQ(f.refusal("waitTsyncTrigger"), "DIO and Tsync external triggering can't be mixed in the same program");
  BuiltinsFixture g(2);
  g.call("waitTsyncTrigger");
  EXPECT_EQ(g.refusal("getDIO"), "DIO and Tsync external triggering can't be mixed in the same program");
}

TEST(RegisterPrecomp, FlagTravelsAsAProgramTreeNode) {
  BuiltinsFixture f(2);
  for (const auto& [arg, flag] : {std::pair{2, 1}, std::pair{0, 0}}) {
    const auto r = f.call("setPrecompClear", {intArg(arg)});
    ASSERT_EQ(r->asmList.size(), 1u);
    ASSERT_TRUE(r->node);
    EXPECT_EQ(r->node->type, NodeType::setprecomp);
    EXPECT_TRUE(r->values.empty());
    EXPECT_EQ(r->node->playSettings.precompFlags, flag);
  }
}

TEST(RegisterPlaceholders, UnknownRegisterNumbersStoreNothing) {
  BuiltinsFixture f(4);
  const EvalResultValue big{VarType::const_, OperandKind::arg, Value(1024), -1};
  EXPECT_TRUE(f.call("setUserReg", {big, intArg(1)})->asmList.empty());
  const auto read = f.call("getUserReg", {big});
  EXPECT_TRUE(read->asmList.empty());
  ASSERT_EQ(read->values.size(), 1u);
  EXPECT_EQ(read->values[0].varType, VarType::var);
  const EvalResultValue known{VarType::const_, OperandKind::arg, Value(2), -1};
  EXPECT_EQ(recordTexts(f.call("getUserReg", {known})->asmList), (Texts{"ld d2 [2]"}));
  BuiltinsFixture k(2);
  const EvalResultValue counter{VarType::const_, OperandKind::arg, Value(7), -1};
  EXPECT_EQ(recordTexts(k.call("getCnt", {counter})->asmList), (Texts{"ld d1 [100]"}));
}

TEST(RegisterRefusals, RangesKindsAndDevices) {
  expectRefusals({
      {2, "getCnt", {intArg(2)}, "getCnt counter argument must be either 0 or 1", true},
      {2, "getCnt", {intArg(-1)}, "getCnt counter argument must be either 0 or 1", true},
      {16, "getCnt", {intArg(0)}, "function 'getCnt' not supported on TRVSG devices", false},
      {2, "getCnt", {}, "function 'getCnt' expects a single const, cvar or var argument", false},
      {2, "getCnt", {varArg(1)}, "function 'getCnt' expects (const) as argument", false},
      {1, "getDIO", {intArg(1)}, "function 'getDIO' expects no arguments", false},
      {1, "getDIOTriggered", {intArg(1)}, "function 'getDIOTriggered' expects no arguments", false},
      {1, "setDIO", {stringArg("x")}, "function 'setDIO' expects a single const, cvar or var argument", false},
      {1, "setDIO", {}, "function 'setDIO' expects a single const, cvar or var argument", false},
      {8, "setSeqIndex", {intArg(3)}, "function 'setID' not supported on TRVQA devices", false},
      {4, "setID", {waveArg("w")}, "function 'setID' expects a single const, cvar or var argument", false},
      // Reads reach every user register below the device's limit of 1024; writes only 0 to 15,
      // since higher numbers would reach the instrument's command words.
      {4, "getUserReg", {intArg(1024)}, "getUserReg register arguments must be in the range of 0 to 15", true},
      {2, "getUserReg", {intArg(1024)}, "getUserReg register arguments must be in the range of 0 to 15", true},
      {4, "getUserReg", {intArg(-1)}, "getUserReg register arguments must be in the range of 0 to 15", true},
      {4, "getUser", {intArg(1), intArg(1)}, "getUserReg expects exactly one const argument", false},
      {4, "getUserReg", {varArg(1)}, "function 'getUserReg' expects (const) as argument", false},
      {4, "setUserReg", {intArg(3)}, "setUserReg expects exactly two arguments", false},
      {4, "setUserReg", {varArg(1), intArg(1)}, "setUserReg expects a const as first argument", false},
      {4, "setUserReg", {intArg(16), intArg(1)}, "setUserReg register must be in the range of 0 to 15", true},
      {4, "setUserReg", {intArg(-1), intArg(1)}, "setUserReg register must be in the range of 0 to 15", true},
      {4, "setUserReg", {intArg(1024), intArg(1)}, "setUserReg register must be in the range of 0 to 15", true},
      {4, "setUserReg", {intArg(3), stringArg("x")}, "setUserReg expects a var or const as second argument", false},
      {1, "resetRTLoggerTimestamp", {}, "function 'resetRTLoggerTimestamp' not supported on DAREV devices", false},
      {8, "resetRTLoggerTimestamp", {}, "function 'resetRTLoggerTimestamp' not supported on TRVQA devices", false},
      {4, "resetRTLoggerTimestamp", {intArg(1)}, "function 'resetRTLoggerTimestamp' expects no arguments", false},
      {4, "setPrecompClear", {intArg(1)}, "function 'setPrecompClear' not supported on ZIVID devices", false},
      {2, "setPrecompClear", {}, "setPrecompClear expects just one const argument", false},
      {2, "setPrecompClear", {varArg(1)}, "setPrecompClear expects a const argument", false},
  });
}

}  // namespace
}  // namespace orvane::sequencer::testing
