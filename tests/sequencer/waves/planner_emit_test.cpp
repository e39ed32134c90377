#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/cache.hpp"
#include "planner_fixture.hpp"

namespace orvane::sequencer::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class Emit : public PlannerFixture {
 protected:
  std::vector<AsmEntry> build(const std::shared_ptr<Node>& tree) {
    prepare(tree);
    planner->plan();
    return planner->buildProgram(program);
  }
};

TEST_F(Emit, OneConfigurationForPlaysThatShareIt) {
  const auto w = wave(64);
  const auto p = play(w);
  const auto list = build(p);
  EXPECT_THAT(mnemonics(list), ElementsAre("cwvf", "addi", "addi", "prf", "wprf", "wvf"));
  // The play instruction comes right before the play's own entry, with the cache register
  // and the waveform's memory size.
  const auto at = std::find_if(list.begin(), list.end(), [&](const AsmEntry& e) { return e.asmId == p->asmId && e.node; });
  ASSERT_NE(at, list.begin());
  const Assembler& wvf = std::prev(at)->instruction;
  EXPECT_EQ(getMnemonic(wvf.opcode), "wvf");
  EXPECT_EQ(wvf.immediates, std::vector<std::int32_t>{128});
  EXPECT_EQ(planner->getConfigMask(), ~0u);
  EXPECT_FALSE(planner->hasConfigFlag());
}

TEST_F(Emit, DifferentConfigurationsStartFromTheResetWordAndChangeWhereNeeded) {
  const auto p1 = play(wave(64));
  const auto p2 = play(wave(64));
  p2->playSettings.rate = 2;
  const auto p3 = play(wave(64));
  p3->playSettings.rate = 2;
  const auto list = build(chain({p1, p2, p3}));
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(getMnemonic(list.front().instruction.opcode), "cwvf");
  EXPECT_EQ(list.front().instruction.immediates, std::vector<std::int32_t>{0x4fffc0});
  const auto names = mnemonics(list);
  EXPECT_EQ(std::count(names.begin(), names.end(), "cwvf"), 3) << "reset, first play, second play; the third "
                                                                   "keeps the second's";
}

TEST_F(Emit, LargeConfigurationWordsGoThroughARegister) {
  const auto precomp = node(NodeType::setprecomp);
  precomp->playSettings.precompFlags = 1;
  const auto list = build(chain({precomp, play(wave(64))}));
  const auto names = mnemonics(list);
  ASSERT_GE(names.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 3), ElementsAre("addi", "addiu", "cwvfr"))
      << "the word is split over two immediates into a register";
}

TEST_F(Emit, StreamedPlaysLoopOverTwoHalfBuffers) {
  const auto p = play(wave(100000));  // 200000 bytes through a 131072-byte cache
  const auto list = build(p);
  const auto names = mnemonics(list);
  const auto load = p->loadNode.lock();
  ASSERT_TRUE(load && load->cacheAllocation);
  const CacheAllocation& a = *load->cacheAllocation;
  ASSERT_GE(a.segments, 2u);
  const std::int64_t total = 200000;
  const bool tail = total < std::int64_t{a.segments} * a.size / 2;
  std::vector<std::string> expected = {"addi", "addi", "prf", "wprf",                    // the load
                                       "addi", "addi", "addi", "label", "wvf", "xnori",  // first half
                                       "addi", "addi", "subr"};
  if (!tail) expected.push_back("brgz");
  expected.insert(expected.end(), {"prf", "wprf"});
  if (tail) expected.push_back("brgz");
  expected.push_back("brz");
  if (tail) expected.insert(expected.end(), {"label", "wvf", "xnori"});
  expected.push_back("label");
  // The whole program plays one configuration, set first.
  expected.insert(expected.begin(), "cwvf");
  EXPECT_EQ(names, expected);
}

TEST_F(Emit, SilentPlaysUseTheSelectForm) {
  config.deviceCode = 2;
  constants = getDeviceConstants(2);
  const auto silent = play(nullptr);
  silent->playSettings.rate = 0;
  silent->sizeOverride = 64;
  const auto list = build(silent);
  EXPECT_THAT(mnemonics(list), ElementsAre("wvfs"));
}

TEST_F(Emit, AnEntryThatIsMissingFails) {
  const auto p = play(wave(64));
  prepare(p);
  planner->plan();
  std::vector<AsmEntry> withoutPlay;
  for (const auto& e : program) {
    if (e.asmId != p->asmId) withoutPlay.push_back(e);
  }
  try {
    planner->buildProgram(withoutPlay);
    FAIL();
  } catch (const VQAWGCompilerException& e) {
    EXPECT_EQ(e.message(), getCompilerMessage(159));
  }
}

TEST_F(Emit, ReadyAndSyncMarkers) {
  config.deviceCode = 16;
  constants = getDeviceConstants(16);
  const auto list = build(play(wave(64)));
  const auto names = mnemonics(list);
  EXPECT_NE(std::find(names.begin(), names.end(), "st"), names.end());
}

}  // namespace
}  // namespace orvane::sequencer::testing
