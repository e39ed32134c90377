#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "builtins_fixture.hpp"

namespace orvane::sequencer::testing {
namespace {

TEST(PhaseWords, DegreesWrapIntoAHalfTurnEitherWay) {
  struct Case {
    float degrees;
    std::int32_t word;
  };
  const Case cases[] = {{0, 0},          {1, 23302},          {45, 1048576},       {90, 2097152},
                        {180, 4194304},  {-180, -4194304},    {270, -2097152},     {360, 0},
                        {540, -4194304}, {45.5f, 0x102d83},   {359.9f, -2330},     {-90, -2097152},
                        {1e30f, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    EXPECT_EQ(degreesToPhaseWord(c.degrees), c.word);
  }
}

TEST(OscillatorFrequencies, SweepConfigurationWordsAndNode) {
  BuiltinsFixture f(16);
  f.config.awgIndex = 3;
  const auto r = f.call("configFreqSweep", {intArg(7), constArg(100e6), constArg(1e6)});
  EXPECT_EQ(recordTexts(r->asmList), join({put(1, 0xcccccccc, 142), put(1, 0xccc, 143), put(2, 0xc49ba5e3, 144),
                                           put(2, 0x20, 145), put(3, 7, 140), put(4, 10, 105)}));
  ASSERT_EQ(r->values.size(), 1u);
  EXPECT_EQ(r->values[0].varType, VarType::void_);
  // "sgchannels/3/oscs/7/freq", a two-word frequency node.
  EXPECT_EQ(f.functions->writtenNodes, (std::vector<std::uint32_t>{0x91400 + 0x180 + 0x70, 2}));
  EXPECT_TRUE(f.warnings.empty());
}

TEST(OscillatorFrequencies, SetOscFreqClearsTheStepAndRecordsTheChannelNode) {
  struct Case {
    std::int32_t device;
    std::uint64_t awg;
    std::int32_t osc;
    double hertz;
    Texts words;
    std::vector<std::uint32_t> written;
  };
  const Case cases[] = {
      {8, 3, 0, -1e6, join({put(2, 0x3b645a1d, 142), put(2, 0xffffffdf, 143)}), {0x83660, 2}},
      {32, 0, 5, 5e6, join({put(2, 0xd70a3d70, 142), put(2, 0xa3, 143)}), {0x91450, 2}},
      // No such channel in the table: the program stands, the node is not listed.
      {8, 4, 0, 5e6, join({put(2, 0xd70a3d70, 142), put(2, 0xa3, 143)}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.device) + "/" + std::to_string(c.awg));
    BuiltinsFixture f(c.device);
    f.config.awgIndex = c.awg;
    const auto r = f.call("setOscFreq", {intArg(c.osc), constArg(c.hertz)});
    EXPECT_EQ(recordTexts(r->asmList),
              join({put(1, 0, 141), c.words, put(3, static_cast<std::uint32_t>(c.osc), 140), put(4, 10, 105)}));
    EXPECT_EQ(f.functions->writtenNodes, c.written);
    EXPECT_EQ(f.warnings.size(), c.written.empty() ? 1u : 0u);
  }
}

TEST(OscillatorFrequencies, SweepStepFromARegisterOrAConstant) {
  BuiltinsFixture f(16);
  const auto fromVar = f.call("setSweepStep", {intArg(2), varArg(9)});
  EXPECT_EQ(recordTexts(fromVar->asmList), join({{"st s9 [141]"}, put(1, 2, 140), put(2, 10, 105)}));
  ASSERT_EQ(fromVar->values.size(), 1u);
  EXPECT_EQ(fromVar->values[0].varType, VarType::var);
  EXPECT_EQ(fromVar->values[0].reg, 1);
  const auto fromConst = f.call("setSweepStep", {intArg(1), intArg(100)});
  EXPECT_EQ(recordTexts(fromConst->asmList), join({put(3, 100, 141), put(4, 1, 140), put(5, 10, 105)}));
  EXPECT_EQ(f.functions->writtenNodes, (std::vector<std::uint32_t>{0x91420, 2, 0x91410, 2}));
}

TEST(OscillatorFrequencies, BeyondSixtyFourBitsClampsWithAWarning) {
  BuiltinsFixture f(16);
  const auto r = f.call("setOscFreq", {intArg(0), constArg(1e30)});
  EXPECT_EQ(recordTexts(r->asmList),
            join({put(1, 0, 141), put(2, 0xffffffff, 142), put(2, 0x7fffffff, 143), put(3, 0, 140), put(4, 10, 105)}));
  EXPECT_EQ(f.warnings, (Texts{"value 1e+30 is out of range for 64 bits"}));
}

TEST(SinePhases, KoraxSineOfTheCompiledCore) {
  BuiltinsFixture f(2);
  f.config.awgIndex = 1;
  const auto set = f.call("setSinePhase", {intArg(1), constArg(90)});
  EXPECT_EQ(recordTexts(set->asmList), join({put(1, 2097152, 113)}));
  const auto inc = f.call("incrementSinePhase", {intArg(0), constArg(-180)});
  EXPECT_EQ(recordTexts(inc->asmList), join({put(2, static_cast<std::uint32_t>(-4194304), 114)}));
  // sines/3 and sines/2 of the second group.
  EXPECT_EQ(f.functions->writtenNodes, (std::vector<std::uint32_t>{0x15d4, 1, 0x1594, 1}));
}

TEST(SinePhases, SgChannelPhase) {
  BuiltinsFixture f(16);
  f.config.awgIndex = 2;
  const auto r = f.call("setSinePhase", {constArg(45)});
  EXPECT_EQ(recordTexts(r->asmList), join({put(1, 1048576, 112)}));
  EXPECT_EQ(f.functions->writtenNodes, (std::vector<std::uint32_t>{0x9009c, 1}));
}

TEST(OscillatorPhaseReset, KoraxMaskOfTheGroup) {
  struct Case {
    std::uint64_t cores;
    std::uint64_t awg;
    bool pz;
    std::uint32_t mask;
  };
  const Case cases[] = {{1, 2, false, 4},     {1, 2, true, 0xf00},  {2, 1, false, 0xc},
                        {2, 1, true, 0xff00}, {4, 0, false, 0xf},   {4, 7, true, 0xffff}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cores) + "/" + std::to_string(c.awg) + (c.pz ? " PZ" : ""));
    BuiltinsFixture f(2, c.cores, 0);
    f.config.awgIndex = c.awg;
    if (c.pz) f.config.options = {"PZ"};
    const auto r = f.call("resetOscPhase");
    Texts expected = join({put(1, c.mask, 23), put(1, 0x88, 22), put(2, 5, 105)});
    EXPECT_EQ(recordTexts(r->asmList), expected);
    EXPECT_EQ(f.functions->writtenNodes, (std::vector<std::uint32_t>{0xdcac, 1}));
    EXPECT_EQ(f.functions->usedOptions.size(), c.pz ? 1u : 0u);
  }
}

TEST(OscillatorPhaseReset, OtherDevices) {
  {
    BuiltinsFixture f(4);
    EXPECT_EQ(recordTexts(f.call("resetOscPhase")->asmList), (Texts{"addi d1 s0 [1]", "st s1 [95]", "st s0 [95]"}));
  }
  {
    BuiltinsFixture f(8);
    EXPECT_EQ(recordTexts(f.call("resetOscPhase")->asmList), (Texts{"addi d1 s0 [1]", "st s1 [122]"}));
  }
  {
    BuiltinsFixture f(16);
    EXPECT_EQ(recordTexts(f.call("resetOscPhase", {intArg(3), intArg(1)})->asmList),
              join({{"st s0 [123]"}, put(1, 3, 120), put(2, 3, 105)}));
    EXPECT_EQ(recordTexts(f.call("resetOscPhase")->asmList), join({put(3, 255, 120), put(4, 3, 105)}));
  }
}

TEST(SweepCounter, ReadsTheFirstCounter) {
  BuiltinsFixture f(1);
  const auto r = f.call("getSweeperLength", {intArg(1)});
  EXPECT_EQ(recordTexts(r->asmList), (Texts{"ld d1 [35]"}));
  ASSERT_EQ(r->values.size(), 1u);
  EXPECT_EQ(r->values[0].varType, VarType::var);
  BuiltinsFixture z(4);
  const EvalResultValue placeholder{VarType::const_, OperandKind::arg, Value(2), -1};
  EXPECT_EQ(recordTexts(z.call("getSweeperLength", {placeholder})->asmList), (Texts{"ld d1 [36]"}));
}

TEST(OscillatorRefusals, ArgumentsRangesAndGroups) {
  struct Case {
    std::int32_t device;
    std::uint64_t cores;
    std::uint64_t awg;
    const char* name;
    Args args;
    std::string expected;
    std::uint64_t position;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {1, 1, 0, "configFreqSweep", {}, "function 'configFreqSweep' not supported on DAREV devices", 0},
      {16, 1, 0, "configFreqSweep", {intArg(0), intArg(0)}, "function 'configFreqSweep' expects 3 arguments, 2 arguments given", 0},
      {16, 1, 0, "configFreqSweep", {intArg(0), varArg(2), intArg(0)}, "function 'configFreqSweep' expects (const, const, const) as arguments", 0},
      {16, 1, 0, "configFreqSweep", {intArg(8), constArg(1e6), constArg(0)}, "invalid value for argument 0 of function configFreqSweep", 0},
      {16, 1, 0, "configFreqSweep", {intArg(0), constArg(1e9 + 1), constArg(0)}, "invalid value for argument 1 of function configFreqSweep", 0},
      {16, 1, 0, "configFreqSweep", {intArg(0), constArg(0), constArg(-2e9)}, "invalid value for argument 2 of function configFreqSweep", 0},
      {16, 1, 0, "configFreqSweep", {intArg(0), constArg(nan), constArg(0)}, "invalid value for argument 1 of function configFreqSweep", 0},
      {8, 1, 0, "setOscFreq", {intArg(1), constArg(1e6)}, "invalid value for argument 0 of function setOscFreq", 0},
      {8, 1, 0, "setOscFreq", {intArg(0), varArg(1)}, "function 'setOscFreq' expects (const, const) as arguments", 0},
      {8, 1, 0, "setOscFreq", {intArg(0), constArg(nan)}, "value nan is out of range for 64 bits", 1},
      {16, 1, 0, "setSweepStep", {varArg(1), intArg(1)}, "function 'setSweepStep' expects (const, var) as arguments", 0},
      {16, 1, 0, "setSweepStep", {intArg(-1), intArg(1)}, "invalid value for argument 0 of function setSweepStep", 0},
      {16, 1, 0, "setSweepStep", {intArg(0), intArg(-1)}, "invalid value for argument 1 of function setSweepStep", 0},
      {2, 1, 0, "setSinePhase", {constArg(90)}, "setSinePhase expects two const arguments", 0},
      {16, 1, 0, "setSinePhase", {intArg(0), constArg(90)}, "setSinePhase expects two const arguments", 0},
      {2, 1, 0, "incrementSinePhase", {intArg(2), constArg(90)}, "incrementSinePhase expects a sine generator index of 0 or 1", 0},
      {2, 1, 0, "setSinePhase", {intArg(0), varArg(3)}, "function 'setSinePhase' expects (const) as argument", 0},
      {16, 1, 0, "setSinePhase", {constArg(nan)}, "value nan is out of range for 32 bits", 0},
      {2, 1, 0, "setSinePhase", {intArg(0), constArg(std::numeric_limits<double>::infinity())}, "value inf is out of range for 32 bits", 1},
      {1, 1, 0, "resetOscPhase", {}, "function 'resetOscPhase' not supported on DAREV devices", 0},
      {2, 1, 0, "resetOscPhase", {intArg(1), intArg(1)}, "resetOscPhase expects 1 or 2 (TRVSG only) const arguments", 0},
      {2, 1, 2, "resetOscPhase", {intArg(0x10)}, "invalid resetOscPhase argument", 0},
      {2, 1, 2, "resetOscPhase", {intArg(-1)}, "invalid resetOscPhase argument", 0},
      // Groups beyond the layout of their core count have no oscillators to reset.
      {2, 1, 4, "resetOscPhase", {}, "invalid resetOscPhase argument", 0},
      {2, 2, 2, "resetOscPhase", {intArg(0)}, "invalid resetOscPhase argument", 0},
      {2, 1, 0, "resetOscPhase", {varArg(1)}, "function 'resetOscPhase' expects (const) as argument", 0},
      {4, 1, 0, "resetOscPhase", {intArg(1)}, "function 'resetOscPhase' expects no arguments", 0},
      {16, 1, 0, "resetOscPhase", {intArg(256)}, "invalid resetOscPhase argument", 0},
      {16, 1, 0, "resetOscPhase", {intArg(1), intArg(1), intArg(1)}, "resetOscPhase expects 1 or 2 (TRVSG only) const arguments", 0},
      {16, 1, 0, "resetOscPhase", {intArg(1), varArg(1)}, "function 'resetOscPhase' expects (const) as argument", 0},
      {1, 1, 0, "getSweeperLength", {}, "getSweeperLength expects zero arguments or a single const argument", 0},
      {1, 1, 0, "getSweeperLength", {intArg(1), intArg(1)}, "getSweeperLength expects zero arguments or a single const argument", 0},
      {1, 1, 0, "getSweeperLength", {varArg(1)}, "function 'getSweeperLength' expects (const) as argument", 0},
      {4, 1, 0, "getSweeperLength", {intArg(2)}, "getSweeperLength argument must be 1", 0},
      {2, 1, 0, "getSweeperLength", {intArg(1)}, "function 'getSweeperLength' not supported on KORAX devices", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    BuiltinsFixture f(c.device, c.cores, 0);
    f.config.awgIndex = c.awg;
    try {
      f.call(c.name, c.args);
      ADD_FAILURE() << "accepted";
    } catch (const CustomFunctionsException& e) {
      EXPECT_EQ(e.what(), c.expected);
    } catch (const CustomFunctionsValueException& e) {
      EXPECT_EQ(e.what(), c.expected);
      EXPECT_EQ(e.argumentIndex, c.position);
    }
    EXPECT_TRUE(f.functions->writtenNodes.empty());
  }
}

}  // namespace
}  // namespace orvane::sequencer::testing
