#include "sequencer/codegen/timing_analysis.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <map>
#include <string>
#include <vector>

#include "json_check.hpp"
#include "program_text.hpp"
#include "sequencer/codegen/device_constants.hpp"

namespace orvane::sequencer {
namespace {

using K = DelayKind;

// A recorder with statements named by letters and the links between them, and a program
// whose lines name their statement as "t<letter>".
class TimingAnalysisTest : public ::testing::Test {
 protected:
  explicit TimingAnalysisTest(std::uint32_t device = 2) : constants(getDeviceConstants(device)), recorder(constants) {}

  void statements(const std::string& letters) {
    // Statement ids come from a per-thread counter; id 0 would stand for "no statement".
    if (TimingStatement(TimingStatementType::inst, "", "", 0).id == 0) return statements(letters);
    for (const char c : letters) {
      ids.emplace(c, TimingStatement(TimingStatementType::inst, std::string(1, c), "global", 1));
      recorder.addStatement(ids.at(c));
    }
  }
  void link(char from, char to, const std::string& label = "") {
    recorder.openEntry(ids.at(from), label, false);
    recorder.closeEntry(ids.at(to), false);
  }
  // Replaces every "t<letter>" token by the statement's id.
  std::vector<AsmEntry> list(const std::vector<std::string>& lines) {
    std::vector<std::string> resolved;
    for (std::string line : lines) {
      const auto at = line.find(" t");
      if (at != std::string::npos && at + 2 < line.size() && ids.contains(line[at + 2])) {
        line.replace(at + 2, 1, std::to_string(ids.at(line[at + 2]).id));
      }
      resolved.push_back(line);
    }
    return testing::program(resolved);
  }
  const TimingDelay& delay(char from, char to) const {
    for (const auto& l : recorder.links()) {
      if (l.source == ids.at(from).id && l.target == ids.at(to).id) return l.delay;
    }
    throw std::logic_error("no such link");
  }
  void analyse(const std::vector<std::string>& lines) {
    program = list(lines);
    TimingAnalysis analysis(constants, program);
    analysis.run(recorder);
  }

  DeviceConstants constants;
  TimingRecorder recorder;
  std::map<char, TimingStatement> ids;
  std::vector<AsmEntry> program;
};

class TimingAnalysisOstrandTest : public TimingAnalysisTest {
 protected:
  TimingAnalysisOstrandTest() : TimingAnalysisTest(1) {}
};

TEST_F(TimingAnalysisTest, StatementCyclesWithUntaggedFollowersGoOnTheLinkToTheNextStatement) {
  statements("abc");
  link('a', 'b');
  link('b', 'c');
  analyse({"addi d1 s0 [5] ta", "label x", "nop", "st s1 [3] tb", "brnz s0 @x tb", "nop tc", "nop", "nop"});
  EXPECT_EQ(delay('a', 'b'), (TimingDelay{2, 0, K::exact, 1}));
  EXPECT_EQ(delay('b', 'c'), (TimingDelay{4, 0, K::exact, 1}));
  testing::expectJsonToolParses(recorder.toJson(true));
}

TEST_F(TimingAnalysisTest, KnownLoopRunsAsOftenAsTheSequencerWould) {
  statements("abc");
  link('a', 'b');
  link('b', 'c');
  analyse({"addi d1 s0 [3] ta", "label top", "addi d1 s1 [-1] tb", "brnz s1 @top tb", "nop tc"});
  EXPECT_EQ(delay('a', 'b'), TimingDelay({1, 0, K::exact, 1}));
  EXPECT_EQ(delay('b', 'c'), TimingDelay({12, 0, K::exact, 1}));
}

TEST_F(TimingAnalysisTest, LoopOverTwoStatementsMergesEqualDelaysExactly) {
  statements("abc");
  link('a', 'b');
  link('b', 'a');
  link('b', 'c');
  analyse({"addi d1 s0 [3] ta", "label top", "addi d1 s1 [-1] ta", "nop tb", "brnz s1 @top tb", "nop tc"});
  EXPECT_EQ(delay('b', 'a'), TimingDelay({4, 0, K::exact, 2}));
  // 2 cycles on the first pass (with the counter's load), 1 on the later ones.
  EXPECT_EQ(delay('a', 'b'), TimingDelay({1, 2, K::range, 3}));
  EXPECT_EQ(delay('b', 'c'), TimingDelay({4, 0, K::exact, 1}));
}

TEST_F(TimingAnalysisTest, UndeterminedBranchExploresBothWaysAndMergesToARange) {
  statements("ad");
  link('a', 'd');
  analyse({"ld d1 [119] ta", "brz s1 @skip ta", "nop", "nop", "label skip", "nop td"});
  EXPECT_EQ(delay('a', 'd'), TimingDelay({4, 6, K::range, 2}));
}

TEST_F(TimingAnalysisTest, UndeterminedLoopEndsAtTheFifthMerge) {
  statements("abc");
  link('a', 'b');
  link('b', 'c');
  link('c', 'b');
  analyse({"ld d1 [119] ta", "label top", "nop tb", "nop tc", "brnz s1 @top tc", "end"});
  // Every pass forks: the fall-through way ends the program, the taken way loops once more,
  // until the fifth measurement of b -> c ends the path.
  EXPECT_EQ(delay('b', 'c').merges, 5);
  EXPECT_EQ(delay('c', 'b').merges, 4);
}

TEST_F(TimingAnalysisTest, PlayTimesFollowTheConfiguredChannelsAndRate) {
  statements("abcd");
  link('a', 'b');
  link('b', 'c');
  link('c', 'd');
  // Two channels, rate divider 0: 64 / 4 >> 3 = 2 cycles of play. The first "wvf" starts it,
  // its own cycle passes, and "wwvf" (or the next "wvf") waits for the one that is left.
  // Then a "cwvf" without channel bits counts as one channel: 64 / 2 >> 3 = 4.
  analyse({"cwvf [3] ta", "wvf f1 [64] ta", "wwvf ta", "wvf f1 [64] tb", "wvf f1 [64] tb", "cwvf [0] tc",
           "wvf f1 [64] tc", "wwvf tc", "nop td"});
  EXPECT_EQ(delay('a', 'b'), TimingDelay({4, 0, K::exact, 1}));
  EXPECT_EQ(delay('b', 'c'), TimingDelay({1 + 2, 0, K::exact, 1}));
  EXPECT_EQ(delay('c', 'd'), TimingDelay({1 + 1 + 1 + 3, 0, K::exact, 1}));
}

TEST_F(TimingAnalysisTest, PrefetchWaitsAreApproximateAndTriggerWaitsAtLeast) {
  statements("abcde");
  link('a', 'b');
  link('b', 'c');
  link('c', 'd');
  link('d', 'e');
  analyse({"prf f1 s1 [160] ta", "wprf ta", "wtrig s0 f0 tb", "addi d3 s0 [0x20000000] tc", "addi d4 s0 [10] tc",
           "st s4 [26] tc", "wtrig s3 f3 tc", "nop td", "wtrig s3 f3 td", "nop te"});
  EXPECT_EQ(delay('a', 'b'), TimingDelay({1 + 1 + 9, 0, K::approximate, 1}));
  EXPECT_EQ(delay('b', 'c'), TimingDelay({1, 0, K::atLeast, 1}));
  // The wait register holds 10 + 4 cycles from the store; the store's own cycle has passed.
  EXPECT_EQ(delay('c', 'd'), TimingDelay({3 + 1 + 13, 0, K::exact, 1}));
  EXPECT_EQ(delay('d', 'e'), TimingDelay({2, 0, K::exact, 1}));
}

TEST_F(TimingAnalysisTest, KnownBranchesAndJumpsFollowTheirValues) {
  statements("abcdefgh");
  const std::vector<std::pair<char, char>> links = {{'a', 'b'}, {'a', 'c'}, {'b', 'c'}, {'c', 'd'},
                                                    {'c', 'e'}, {'e', 'f'}, {'e', 'g'}, {'g', 'h'}};
  for (const auto& [from, to] : links) link(from, to);
  // brgz branches when the register is greater than zero: a known 0 falls through, a known 1
  // takes it; "not 1" by xnor with ~1 is 0, so brz takes it; jmp goes to its label.
  analyse({"brgz s0 @c ta", "nop tb", "label c", "addi d1 s0 [1] tc", "brgz s1 @e tc", "nop td", "label e",
           "xnori d2 s1 [-2] te", "brz s2 @g te", "nop tf", "label g", "jmp @h tg", "nop tf", "label h", "nop th"});
  EXPECT_EQ(delay('a', 'b'), TimingDelay({3, 0, K::exact, 1}));
  EXPECT_EQ(delay('a', 'c').min, -1);
  EXPECT_EQ(delay('b', 'c'), TimingDelay({1, 0, K::exact, 1}));
  EXPECT_EQ(delay('c', 'e'), TimingDelay({1 + 3, 0, K::exact, 1}));
  EXPECT_EQ(delay('c', 'd').min, -1);
  EXPECT_EQ(delay('e', 'g'), TimingDelay({1 + 3, 0, K::exact, 1}));
  EXPECT_EQ(delay('e', 'f').min, -1);
  EXPECT_EQ(delay('g', 'h'), TimingDelay({1, 0, K::exact, 1}));
}

TEST_F(TimingAnalysisTest, PelmarShiftShiftsTheFirstRegister) {
  statements("abc");
  link('a', 'b');
  link('a', 'c');
  analyse({"addi d1 s0 [1] ta", "ssl f1 s0 ta", "addi d3 s1 [-2] ta", "brz s3 @yes ta", "nop tb", "label yes",
           "nop tc"});
  EXPECT_EQ(delay('a', 'c').min, 1 + 1 + 1 + 3);
  EXPECT_EQ(delay('a', 'b').min, -1);
}

TEST_F(TimingAnalysisOstrandTest, OstrandShiftReadsItsSourceRegister) {
  statements("abc");
  link('a', 'b');
  link('a', 'c');
  analyse({"addi d1 s0 [1] ta", "ssl f1 s1 ta", "xorr f1 s0 ta", "addi d3 s1 [-2] ta", "brz s3 @yes ta", "nop tb",
           "label yes", "nop tc"});
  EXPECT_EQ(delay('a', 'c').min, 1 + 1 + 1 + 1 + 3);
}

TEST_F(TimingAnalysisTest, EndlessLoopStopsAtTheStepLimitWithTheMessage) {
  statements("a");
  program = list({"label top", "wvf f1 [0] ta", "jmp @top ta"});
  TimingAnalysis analysis(constants, program);
  try {
    analysis.run(recorder);
    FAIL() << "no step limit";
  } catch (const TimingAnalysisException& e) {
    EXPECT_STREQ(e.what(), "Ops! Sorry, your simulation didn't reach an end");
  }
  EXPECT_EQ(analysis.steps(), 1'000'000u);
}

TEST_F(TimingAnalysisTest, EndlessLoopWithoutPlayEndsAtTheBranchBudget) {
  statements("a");
  program = list({"label top", "nop ta", "jmp @top ta"});
  TimingAnalysis analysis(constants, program);
  analysis.run(recorder);
  // A thousand jumps and the one that finds the budget used up, three steps a pass.
  EXPECT_EQ(analysis.steps(), 3 * 1001u);
}

TEST_F(TimingAnalysisTest, RefusedInstructionsNameThemselves) {
  statements("a");
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"brnz s1 @nowhere ta", "label 'nowhere' not found"},
      {"addi d-1 s0 [1] ta", nullptr},
      {"st s40 [3] ta", nullptr},
      {"wvfs <2> s1 [3] ta", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    program = list({"addi d1 s0 [1] ta", c.line});
    TimingAnalysis analysis(constants, program);
    try {
      analysis.run(recorder);
      ADD_FAILURE() << "accepted";
    } catch (const TimingAnalysisException& e) {
      EXPECT_EQ(e.what(), std::string(c.message ? c.message : program[1].instruction.toString()));
    }
  }
}

// 5000 undetermined branches in a row explore paths until the step limit, on a thread whose
// stack is far too small for one frame per pending branch.
TEST_F(TimingAnalysisTest, ThousandsOfForksRunOnASmallStack) {
  statements("ab");
  link('a', 'b');
  std::vector<std::string> lines = {"ld d1 [119] ta"};
  for (int k = 0; k < 5000; ++k) {
    lines.push_back("brz s1 @l" + std::to_string(k) + " ta");
    lines.push_back("nop ta");
    lines.push_back("label l" + std::to_string(k));
  }
  lines.push_back("nop tb");
  program = list(lines);
  struct Job {
    const DeviceConstants* constants;
    const std::vector<AsmEntry>* program;
    TimingRecorder* recorder;
    std::string outcome;
  } job{&constants, &program, &recorder, "not run"};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    try {
      TimingAnalysis analysis(*j->constants, *j->program);
      analysis.run(*j->recorder);
      j->outcome = "finished";
    } catch (const TimingAnalysisException& e) {
      j->outcome = e.what();
    }
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(job.outcome == "finished" || job.outcome == "Ops! Sorry, your simulation didn't reach an end")
      << job.outcome;
  EXPECT_GE(delay('a', 'b').merges, 1);
}

TEST(TimingDelayCombineTest, KindsCombineByTheTable) {
  struct Case {
    TimingDelay acc;
    TimingDelay d;
    TimingDelay result;
  };
  const TimingDelay ex{10, 0, K::exact, 3};
  const TimingDelay rg{10, 20, K::range, 0};
  const TimingDelay ap{10, 0, K::approximate, 0};
  const TimingDelay al{10, 0, K::atLeast, 0};
  const TimingDelay dEx{1, 0, K::exact, 0};
  const TimingDelay dRg{1, 5, K::range, 0};
  const TimingDelay dAp{1, 0, K::approximate, 0};
  const TimingDelay dAl{1, 0, K::atLeast, 0};
  const Case cases[] = {
      {ex, dEx, {11, 0, K::exact, 0}},        {rg, dRg, {11, 25, K::range, 0}},
      {ap, dAp, {11, 0, K::approximate, 0}},  {al, dAl, {11, 0, K::atLeast, 0}},
      {ex, dRg, {11, 15, K::range, 0}},       {ex, dAp, {11, 0, K::approximate, 0}},
      {ex, dAl, {11, 0, K::atLeast, 0}},      {rg, dEx, {11, 21, K::range, 0}},
      {ap, dEx, {11, 0, K::approximate, 0}},  {al, dEx, {11, 0, K::atLeast, 0}},
      {rg, dAl, {11, 21, K::range, 0}},       {al, dRg, {11, 15, K::range, 0}},
      {ap, dAl, {11, 0, K::approximate, 0}},  {al, dAp, {11, 0, K::approximate, 0}},
      {ap, dRg, {13, 0, K::approximate, 0}},  {rg, dAp, {16, 0, K::approximate, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.acc.kind) * 10 + static_cast<int>(c.d.kind));
    EXPECT_EQ(TimingAnalysis::combine(c.acc, c.d), c.result);
  }
}

}  // namespace
}  // namespace orvane::sequencer
