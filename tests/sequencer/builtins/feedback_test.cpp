#include <gtest/gtest.h>

#include "builtins_fixture.hpp"

namespace orvane::sequencer::testing {
namespace {

struct FeedbackCase {
  const char* label;
  std::int32_t device;
  const char* name;
  // Selector constant name (empty: the number in `number`), optional second argument.
  const char* selector;
  std::int32_t number;
  Args second;
  Texts expected;
};

void PrintTo(const FeedbackCase& c, std::ostream* out) { *out << c.label; }

class FeedbackLoads : public ::testing::TestWithParam<FeedbackCase> {};

TEST_P(FeedbackLoads, LoadTheSelectedWord) {
  const auto& c = GetParam();
  BuiltinsFixture f(c.device);
  const std::int32_t s = *c.selector ? f.global->readConst(c.selector, true).value.toInt() : c.number;
  Args args{intArg(s)};
  args.insert(args.end(), c.second.begin(), c.second.end());
  const auto r = f.call(c.name, args);
  EXPECT_EQ(recordTexts(r->asmList), c.expected);
  ASSERT_EQ(r->values.size(), 1u);
  EXPECT_EQ(r->values[0].varType, c.name == std::string("executeTableEntry") ? VarType::void_ : VarType::var);
}

const FeedbackCase kFeedbackCases[] = {
    {"tsync_raw_korax", 2, "getTsyncData", "TSYNC_DATA_RAW", 0, {}, {"ld d1 [104]"}},
    {"tsync_raw_zivid", 4, "getTsyncData", "TSYNC_DATA_RAW", 0, {}, {"ld d1 [96]"}},
    {"tsync_trvqa", 8, "getTsyncData", "TSYNC_DATA_RAW", 0, {}, {"ld d1 [106]"}},
    {"feedback_qa_processed", 32, "getFeedback", "QA_DATA_PROCESSED", 0, {}, {"ld d1 [193]"}},
    {"feedback_holva_register_var", 2, "getFeedback", "TSYNC_DATA_HOLVA_REGISTER", 0, {varArg(9)},
     {"st s9 [111]", "ld d1 [108]"}},
    {"feedback_holva_register_const", 2, "getFeedback", "TSYNC_DATA_HOLVA_REGISTER", 0, {intArg(5)},
     {"addi d1 s0 [5]", "st s1 [111]", "ld d2 [108]"}},
    {"table_index", 2, "executeTableEntry", "", 5, {}, {"wvfet s0 [5]"}},
    {"table_raw", 2, "executeTableEntry", "TSYNC_DATA_RAW", 0, {}, {"wvfet s0 [1024]"}},
    {"table_last_index", 2, "executeTableEntry", "", 1023, {}, {"wvfet s0 [1023]"}},
    {"table_decoder", 16, "executeTableEntry", "TSYNC_DATA_HOLVA_DECODER", 0, {}, {"wvfet s0 [36864]"}},
    {"table_qa_processed", 32, "executeTableEntry", "QA_DATA_PROCESSED", 0, {}, {"wvfet s0 [65536]"}},
};

INSTANTIATE_TEST_SUITE_P(Selectors, FeedbackLoads, ::testing::ValuesIn(kFeedbackCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(FeedbackRefusals, SelectorsCountsAndModes) {
  expectRefusalMessages({
      {8, "getTsyncData", {intArg(3)}, "Invalid Tsync data_type provided"},
      {4, "getTsyncData", {intArg(0), intArg(1)}, "function 'getTsyncData' expects 1 argument(s), 2 argument(s) given"},
      {2, "getTsyncData", {intArg(1024), intArg(1), intArg(2)}, "function 'getTsyncData' expects 1 or 2 arguments, 3 argument(s) given"},
      {2, "getTsyncData", {cvarArg(1024)}, "function 'getTsyncData' expects (const) as argument"},
      {16, "getFeedback", {intArg(4100)}, "Invalid Feedback data_type provided"},
      {32, "getTsyncData", {intArg(4099)}, "Invalid Tsync data_type provided"},
      {1, "getFeedback", {intArg(0)}, "function 'getFeedback' not supported on DAREV devices"},
      {2, "executeTableEntry", {cvarArg(1024)}, "Invalid table index used for executeTableEntry"},
      {2, "executeTableEntry", {intArg(-1)}, "Invalid table index used for executeTableEntry"},
      {32, "executeTableEntry", {intArg(4099)}, "Invalid constant argument used for executeTableEntry"},
      {2, "executeTableEntry", {stringArg("x")}, "executeTableEntry expects a single const or var argument"},
      {2, "executeTableEntry", {}, "function 'executeTableEntry' expects at least 1 argument(s), 0 arguments given"},
      {2, "executeTableEntry", {intArg(1), intArg(2), intArg(3)},
       "function 'executeTableEntry' expects 1 or 2 arguments, 3 argument(s) given"},
  });
}

TEST(ExecuteTableEntry, VarIndexUsesItsRegister) {
  BuiltinsFixture f(16);
  EXPECT_EQ(f.texts("executeTableEntry", {varArg(4)}), (Texts{"wvfet s4 [8192]"}));
}

TEST(TriggerStartedPlays, MasksAndSelectors) {
  BuiltinsFixture f(2);
  const std::uint32_t shift = f.constants.triggerBitPosition;
  EXPECT_EQ(f.texts("playWaveDIO"), (Texts{"wvfet s0 [" + std::to_string(1u << shift) + "]"}));
  EXPECT_EQ(f.texts("playWaveDIO"), (Texts{"wvfet s0 [" + std::to_string(1u << shift) + "]"}));
  EXPECT_EQ(f.refusal("playWaveDIO", {intArg(1)}), "function 'playWaveDIO' expects no arguments");

  BuiltinsFixture t(16);
  const std::int32_t decoder = t.global->readConst("TSYNC_DATA_HOLVA_DECODER", true).value.toInt();
  EXPECT_EQ(t.texts("playWaveTsync", {intArg(decoder), intArg(7)}),
            (Texts{"addi d1 s0 [7]", "st s1 [111]", "wvfet s0 [" + std::to_string(13u << shift) + "]"}));
  EXPECT_EQ(t.refusal("playWaveTsync", {intArg(12345)}), "Invalid Tsync data_type provided");
  EXPECT_EQ(t.refusal("playWaveTsync", {intArg(decoder), intArg(1), intArg(2)}),
            "function 'playWaveTsync' expects 1 or 2 arguments, 3 argument(s) given");
  EXPECT_EQ(t.refusal("playWaveTsync", {cvarArg(decoder)}), "function 'playWaveTsync' expects (const) as argument");

  BuiltinsFixture d(2);
  d.call("setWaveDIO", {intArg(0), stringArg(d.wave(64))});
  EXPECT_EQ(d.refusal("playWaveTsync", {intArg(1024)}), "DIO and Tsync external triggering can't be mixed in the same program");
}

TEST(SetWaveDIO, ReservesTheTableAndEmitsATableNode) {
  BuiltinsFixture f(2);
  const auto w = f.wave(64);
  EXPECT_EQ(f.refusal("setWaveDIO", {intArg(1)}), "function 'setWaveDIO' expects at least 2 argument(s), 1 arguments given");
  EXPECT_EQ(f.refusal("setWaveDIO", {cvarArg(1), stringArg(w)}), "setWaveDIO expects a const as the first argument");
  const auto r = f.call("setWaveDIO", {intArg(5), stringArg(w), intArg(2)});
  ASSERT_TRUE(r->node);
  EXPECT_EQ(r->node->type, NodeType::table);
  EXPECT_EQ(r->node->tableIndex, 5);
  EXPECT_EQ(r->node->playSettings.rate, 2);
  EXPECT_EQ(r->node->waveform->name, w);
  // A waveform larger than the cache does not fit.
  const auto huge = f.wave(f.constants.cacheSize);
  EXPECT_EQ(f.refusal("setWaveDIO", {intArg(6), stringArg(huge)}), "setWaveDIO waveform too long; cache memory full");

  BuiltinsFixture other(2, 2, 1);
  EXPECT_TRUE(other.call("setWaveDIO", {intArg(0), intArg(1), stringArg(other.wave(64))})->asmList.empty());
}

TEST(SetRate, OneConstantGivesARateNode) {
  BuiltinsFixture f(2);
  const auto r = f.call("setRate", {intArg(3)});
  ASSERT_TRUE(r->node);
  EXPECT_EQ(r->node->type, NodeType::rate);
  EXPECT_EQ(r->node->globalRate, 3);
  EXPECT_TRUE(r->values.empty());
  EXPECT_EQ(f.refusal("setRate", {intArg(1), intArg(2)}), "setRate expects just one const argument");
  EXPECT_EQ(f.refusal("setRate", {varArg(1)}), "setRate expects a const argument");
  BuiltinsFixture q(8);
  EXPECT_EQ(q.refusal("setRate", {intArg(1)}), "function 'setRate' not supported on TRVQA devices");
}

}  // namespace
}  // namespace orvane::sequencer::testing
