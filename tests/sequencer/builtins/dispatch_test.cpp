#include <gtest/gtest.h>

#include "builtins_fixture.hpp"

namespace orvane::sequencer::testing {
namespace {

TEST(BuiltinDispatch, RegistersEveryNameAndKnowsTheReservedOnes) {
  BuiltinsFixture f(2);
  EXPECT_EQ(f.functions->functionCount(), 76u);
  for (const char* name : {"playWave", "setUser", "sqrt", "max", "sine", "waitOscPhaseOfDemod", "generate"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(f.functions->hasFunction(name));
  }
  EXPECT_FALSE(f.functions->hasFunction("myFunction"));
  EXPECT_FALSE(f.functions->hasFunction("PlayWave"));
}

TEST(BuiltinDispatch, DeprecatedNamesWarnAndRunTheirImplementation) {
  BuiltinsFixture f(1);
  const auto r = f.call("getTrigger", {intArg(1)});
  ASSERT_EQ(f.warnings.size(), 1u);
  EXPECT_EQ(f.warnings[0], "function 'getTrigger' is deprecated, please use 'getDigTrigger' or 'getAnaTrigger'");
  EXPECT_EQ(r->values.at(0).varType, VarType::var);

  f.warnings.clear();
  f.call("waitOscPhaseOfDemod", {intArg(3)});
  ASSERT_GE(f.warnings.size(), 1u);
  EXPECT_EQ(f.warnings[0], "function 'waitOscPhaseOfDemod' is deprecated, please use 'waitDemodOscPhase'");
}

TEST(BuiltinDispatch, FifoModeRefusesBeforeTheDeviceCheck) {
  BuiltinsFixture fifo(2, 1, 0, true);
  EXPECT_EQ(fifo.refusal("playWaveNow", {stringArg("w")}),
            "function 'playWaveNow' is deprecated as not compatible with AWG FIFO architecture");
  BuiltinsFixture plain(2);
  EXPECT_EQ(plain.refusal("playWaveNow", {stringArg("w")}), "function 'playWaveNow' not supported on KORAX devices");
}

TEST(BuiltinDispatch, DeviceMasksNameTheFunctionAndTheFamily) {
  struct Case {
    std::int32_t device;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {8, "playWave", "function 'playWave' not supported on TRVQA devices"},
      {2, "getAnaTrigger", "function 'getAnaTrigger' not supported on KORAX devices"},
      {1, "waitTsyncTrigger", "function 'waitTsyncTrigger' not supported on DAREV devices"},
      {32, "waitCntTrigger", "function 'waitCntTrigger' not supported on VOVAV (SG) devices"},
      {4, "executeTableEntry", "function 'executeTableEntry' not supported on ZIVID devices"},
      {16, "prefetchIndexed", "function 'prefetchIndexed' not supported on TRVSG devices"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltinsFixture f(c.device);
    EXPECT_EQ(f.refusal(c.name, {intArg(1)}), c.expected);
  }
}

TEST(BuiltinDispatch, MathFoldsConstantsAndRefusesVars) {
  BuiltinsFixture f(2);
  const auto r = f.call("sqrt", {intArg(4)});
  ASSERT_EQ(r->values.size(), 1u);
  EXPECT_EQ(r->values[0].varType, VarType::const_);
  EXPECT_DOUBLE_EQ(r->values[0].value.toDouble(), 2.0);
  EXPECT_TRUE(r->asmList.empty());
  EXPECT_EQ(f.refusal("sqrt", {varArg(3)}), "function 'sqrt' expects only const arguments");
  EXPECT_EQ(f.refusal("log", {intArg(-1)}), "log: invalid argument");
}

TEST(BuiltinDispatch, UnknownNamesGoToTheWaveformFunctions) {
  BuiltinsFixture f(2);
  EXPECT_EQ(f.refusal("foo"), "called function 'foo' without arguments; string or const arguments expected");
  EXPECT_EQ(f.refusal("foo", {intArg(1)}), "calling unknown function 'foo'");
  // A one-argument math function given two is no math call.
  EXPECT_EQ(f.refusal("sqrt", {intArg(1), intArg(2)}), "calling unknown function 'sqrt'");
  const auto r = f.call("zeros", {intArg(32)});
  ASSERT_EQ(r->values.size(), 1u);
  EXPECT_EQ(r->values[0].varType, VarType::wave);
}

TEST(BuiltinDispatch, GenerateChecksItsArguments) {
  BuiltinsFixture f(2);
  EXPECT_EQ(f.refusal("generate"), "generate(string, const...) expects a string as first argument");
  EXPECT_EQ(f.refusal("generate", {intArg(1), intArg(2)}), "generate(string, const...) expects a string as first argument");
  EXPECT_EQ(f.refusal("generate", {stringArg("sine"), varArg(2)}), "sine can't be called with var arguments");
  const auto r = f.call("generate", {stringArg("sine"), placeholderArg(), varArg(2)});
  ASSERT_EQ(r->values.size(), 1u);
  EXPECT_EQ(r->values[0].varType, VarType::wave);
  EXPECT_EQ(r->values[0].operandKind, OperandKind::arg);
  EXPECT_TRUE(r->asmList.empty());
}

TEST(BuiltinDispatch, GeneratorValueRefusalsNameTheArgumentTheCallerWrote) {
  BuiltinsFixture f(2);
  // ramp(length, start, end): the start value 5 is out of range, the caller's second argument.
  try {
    f.call("ramp", {intArg(8), intArg(5), intArg(0)});
    FAIL() << "no refusal";
  } catch (const CustomFunctionsValueException& e) {
    EXPECT_EQ(e.argumentIndex, 1u);
  }
  try {
    f.call("generate", {stringArg("ramp"), intArg(8), intArg(5), intArg(0)});
    FAIL() << "no refusal";
  } catch (const CustomFunctionsValueException& e) {
    EXPECT_EQ(e.argumentIndex, 2u);
  }
}

TEST(BuiltinDispatch, EveryFamilyIsBuilt) {
  const char* names[] = {"error", "info", "lock", "unlock", "sync", "at", "now", "setInt", "setDouble",
                         "configFreqSweep", "setOscFreq", "setSweepStep", "setSinePhase", "incrementSinePhase",
                         "resetOscPhase", "getSweeperLength", "startQA", "startQAResult", "startQAMonitor",
                         "getQAResult", "getCnt", "getDIO", "getDIOTriggered", "setDIO", "setID", "setSeqIndex",
                         "setReadoutRegisterAddress", "getUserReg", "getUser", "setUserReg", "setUser",
                         "setPrecompClear", "resetRTLoggerTimestamp", "randomSeed", "setPRNGSeed", "setPRNGRange",
                         "getPRNGValue"};
  for (const std::int32_t device : {1, 2, 4, 8, 16, 32}) {
    BuiltinsFixture f(device);
    for (const char* name : names) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(f.functions->hasFunction(name));
      EXPECT_EQ(f.refusal(name, {stringArg("x")}).find("not supported by this compiler"), std::string::npos);
    }
  }
}

TEST(BuiltinDispatch, AppendSyncPerDevice) {
  {
    BuiltinsFixture f(2);
    auto r = f.functions->appendSync(makeEvalResults());
    EXPECT_EQ(recordTexts(r->asmList), (Texts{"st s0 [110]"}));
  }
  {
    BuiltinsFixture f(1);
    auto r = f.functions->appendSync(makeEvalResults());
    ASSERT_EQ(r->asmList.size(), 1u);
    ASSERT_TRUE(r->node);
    EXPECT_EQ(r->node->type, NodeType::sync_ostrand);
  }
  for (std::int32_t d : {4, 8, 16, 32}) {
    SCOPED_TRACE(d);
    BuiltinsFixture f(d);
    auto r = f.functions->appendSync(makeEvalResults());
    EXPECT_TRUE(r->asmList.empty());
    EXPECT_FALSE(r->node);
  }
}

}  // namespace
}  // namespace orvane::sequencer::testing
