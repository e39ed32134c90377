#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "foundation/exceptions.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/cache.hpp"
#include "planner_fixture.hpp"

namespace orvane::sequencer::testing {
namespace {

using ::testing::ElementsAre;

class Planner : public PlannerFixture {};

TEST_F(Planner, PreparationGivesEveryPlayALoadThatSharesItsRegister) {
  const auto w = wave(64);
  const auto p = play(w);
  const auto silent = play(nullptr);
  const auto t = node(NodeType::table, wave(32));
  prepare(chain({p, silent, t}));
  EXPECT_THAT(types(planner->root()), ElementsAre("load", "load", "play", "play", "load", "table"));
  const auto load = p->loadNode.lock();
  ASSERT_TRUE(load);
  EXPECT_EQ(load->next, p);
  EXPECT_EQ(load->asmId, p->asmId);
  EXPECT_EQ(load->registers[1], p->registers[1]);
  EXPECT_GE(p->registers[1], 1);
  EXPECT_TRUE(silent->loadNode.expired());
  EXPECT_THAT(planner->getUsedWaveforms(0), ElementsAre(w, t->waveform));
  EXPECT_EQ(w->usage, 1);
  EXPECT_THROW(planner->getUsedWaveforms(1), std::out_of_range);
}

TEST_F(Planner, EmptyAlternativesAreDroppedAndAlternativesCounted) {
  const auto gone = node(NodeType::branch);
  gone->branches = {nullptr, nullptr};
  const auto partly = node(NodeType::branch);
  partly->branches = {play(wave(32)), nullptr};
  const auto outer = node(NodeType::branch);
  const auto inner = node(NodeType::branch);
  inner->branches = {play(wave(32)), play(wave(32)), play(wave(32))};
  outer->branches = {inner, play(wave(32))};
  prepare(chain({gone, partly, outer}));
  EXPECT_THAT(types(planner->root()), ElementsAre("load", "branch", "branch"));
  EXPECT_TRUE(partly->emptyBranch);
  EXPECT_EQ(partly->branches.size(), 1u);
  EXPECT_EQ(planner->divisor(), 4u);
}

TEST_F(Planner, SetvarIsRepeatedAtTheStartOfEveryEnclosingLoopBody) {
  const auto setvar = node(NodeType::setvar);
  setvar->setvarRegister = 7;
  const auto inner = node(NodeType::loop);
  inner->body = chain({play(wave(32)), setvar});
  const auto outer = node(NodeType::loop);
  outer->body = inner;
  prepare(outer);
  ASSERT_EQ(outer->body->type, NodeType::setvar);
  EXPECT_EQ(outer->body->setvarRegister, 7);
  EXPECT_EQ(inner->body->type, NodeType::setvar);
  EXPECT_EQ(inner->body->asmId, setvar->asmId);
}

TEST_F(Planner, PlayedWaveformsArePaddedToTheGranularity) {
  const auto w = wave(20);
  const auto placeholder = wave(0);
  placeholder->signal.placeholder = true;
  placeholder->signal.length = 20;
  prepare(chain({play(w), play(placeholder)}));
  EXPECT_EQ(w->signal.length, 24u);
  EXPECT_EQ(w->signal.samples.size(), 24u);
  EXPECT_EQ(w->signal.samples.back(), 0.0);
  EXPECT_EQ(placeholder->signal.length, 20u);
}

TEST_F(Planner, WaveformsLargerThanTheCacheAreStreamed) {
  const auto big = wave(200000);  // 400000 bytes against a cache of 131072
  const auto p = play(big);
  prepare(p);
  EXPECT_EQ(p->sizeDivisor, 200000u * 2 / (0x20000 / 2) + 1);
  const auto load = p->loadNode.lock();
  EXPECT_EQ(load->sizeDivisor, p->sizeDivisor);
  EXPECT_EQ(load->registers[0], p->registers[0]);
}

TEST_F(Planner, AllFittingWaveformsArePreloadedBehindTheRoot) {
  const auto a = wave(64);
  const auto b = wave(64);
  const auto first = play(a);
  const auto second = play(b);
  const auto again = play(a);
  prepare(chain({first, second, again}));
  planner->plan();
  EXPECT_TRUE(planner->allFits());
  EXPECT_TRUE(warnings.empty());
  EXPECT_THAT(types(planner->root()), ElementsAre("load", "load", "load", "play", "play", "play"));
  const auto loadA = planner->root()->next;
  EXPECT_EQ(loadA->waveform, a);
  EXPECT_EQ(first->loadNode.lock(), loadA);
  EXPECT_EQ(again->loadNode.lock(), loadA);
  EXPECT_EQ(again->registers[1], loadA->registers[1]);
  EXPECT_TRUE(loadA->cacheAllocation);
}

TEST_F(Planner, FitChecksWarnOrRefuse) {
  const auto tree = chain({play(wave(40000)), play(wave(40000))});
  prepare(tree);
  planner->plan();
  EXPECT_FALSE(planner->allFits());
  EXPECT_THAT(warnings, ElementsAre(getCompilerMessage(48)));
}

class PlannerSg : public PlannerFixture {
 protected:
  PlannerSg() : PlannerFixture(16) {}
};

TEST_F(PlannerSg, WaveformsBeyondTheCacheAreAnErrorAndFittingOnesGetAnAwgReady) {
  prepare(chain({play(wave(120000)), play(wave(120000))}));
  try {
    planner->plan();
    FAIL();
  } catch (const VQAWGCompilerException& e) {
    EXPECT_EQ(e.message(), getCompilerMessage(49));
  }
  program.clear();
  prepare(play(wave(64)));
  planner->plan();
  EXPECT_THAT(types(planner->root()), ElementsAre("load", "load", "awg_ready", "play"));
}

class PlannerMultiCore : public PlannerFixture {
 protected:
  PlannerMultiCore() : PlannerFixture(2) { config.coreCount = 2; }
};

TEST_F(PlannerMultiCore, CoresOnTheSameDeviceAreSynchronised) {
  prepare(chain({play(wave(300000)), play(wave(300000))}));
  planner->plan();
  EXPECT_THAT(warnings, ElementsAre(getCompilerMessage(47)));
  EXPECT_EQ(planner->root()->next->type, NodeType::sync_pelmar);
}

TEST_F(Planner, ConsecutivePlaysOfOneWaveformShareOneLoad) {
  const auto w = wave(40000);
  const auto first = play(w);
  const auto second = play(w);
  const auto other = play(wave(40000));
  prepare(chain({first, second, other}));
  planner->plan();
  EXPECT_THAT(types(planner->root()), ElementsAre("load", "load", "play", "play", "load", "play"));
  EXPECT_EQ(second->loadNode.lock(), first->loadNode.lock());
  EXPECT_EQ(first->releaseMode, 0);
}

TEST_F(Planner, LoadsMoveInFrontOfTriggerWaitsAndSyncNodes) {
  const auto w = wave(40000);
  const auto wtrig = node(NodeType::wtrig);
  const auto sync = node(NodeType::sync_ostrand);
  const auto p1 = play(w);
  const auto p2 = play(wave(40000));
  const auto p3 = play(wave(40000));
  prepare(chain({play(wave(40000)), wtrig, p1, sync, p2, p3}));
  planner->plan();
  // The load of p1 went in front of the trigger wait; the one of p2 in front of the sync.
  EXPECT_THAT(types(planner->root()),
              ElementsAre("load", "load", "play", "load", "wtrig", "play", "load", "sync_ostrand", "play", "load",
                          "play"));
}

TEST_F(Planner, SyncAtTheEndOfAnAlternativeDoesNotFail) {
  const auto branch = node(NodeType::branch);
  branch->branches = {chain({play(wave(40000)), node(NodeType::sync_ostrand)}), play(wave(40000))};
  prepare(chain({branch, play(wave(40000))}));
  EXPECT_NO_THROW(planner->plan());
}

TEST_F(Planner, PlaySettingsPropagate) {
  const auto rate = node(NodeType::rate);
  rate->globalRate = 3;
  const auto p1 = play(wave(32));
  const auto p2 = play(wave(32));
  p2->playSettings.rate = 5;
  prepare(chain({rate, p1, p2}));
  planner->plan();
  EXPECT_EQ(p1->globalRate, 3);
  EXPECT_EQ(p1->playSettings.rate, 3);
  EXPECT_EQ(p2->playSettings.rate, 5);
  EXPECT_TRUE(planner->needsConfigChange(p2)) << "another rate than the play before";
}

TEST_F(Planner, BranchesMustAgreeOnPrecompensation) {
  const auto set = node(NodeType::setprecomp);
  set->playSettings.precompFlags = 2;
  const auto branch = node(NodeType::branch);
  branch->branches = {chain({set, play(wave(32))}), play(wave(32))};
  prepare(chain({branch, play(wave(32))}));
  try {
    planner->plan();
    FAIL();
  } catch (const VQAWGCompilerException& e) {
    EXPECT_EQ(e.message(), getCompilerMessage(191));
  }
}

TEST_F(Planner, LoopsMustLeavePrecompensationDeterminate) {
  const auto set = node(NodeType::setprecomp);
  set->playSettings.precompFlags = 1;
  const auto loop = node(NodeType::loop);
  loop->body = chain({play(wave(32)), set});
  prepare(chain({loop, play(wave(32))}));
  try {
    planner->plan();
    FAIL();
  } catch (const VQAWGCompilerException& e) {
    EXPECT_EQ(e.message(), getCompilerMessage(192));
  }
}

TEST_F(Planner, APlayWithoutLoadIsRefusedByTheSimulation) {
  const auto p = play(wave(32));
  makePlanner();
  program.insert(program.begin(), asmCommands->nodeLoad());
  planner->setRoot(program.front(), p);
  try {
    planner->simulateCache(planner->root(), std::make_shared<Cache>(0x20000, 32, false));
    FAIL();
  } catch (const VQAWGCompilerException& e) {
    EXPECT_EQ(e.message(), formatCompilerMessage(158, "play without load"));
  }
}

TEST_F(Planner, TheDumpShowsTheTreeInHex) {
  const auto w = wave(64, "wave");
  prepare(play(w));
  planner->plan();
  std::ostringstream out;
  planner->dump(out);
  EXPECT_NE(out.str().find("load wave (1) @ 0 with R"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("play wave (1) @ 0 (load-asmID"), std::string::npos) << out.str();
}

class FixedAllocation : public PlannerFixture {
 protected:
  FixedAllocation() : PlannerFixture(2) { config.fifoMode = true; }
};

TEST_F(FixedAllocation, SmallAndFirstPlaysAndPlaysAfterBranchesStayResident) {
  const auto small = wave(32);
  small->allocationSize = 64;
  const auto first = wave(8192);
  first->allocationSize = 16384;
  const auto followsFirst = wave(8192);
  followsFirst->allocationSize = 16384;
  const auto afterBranch = wave(8192);
  afterBranch->allocationSize = 16384;
  const auto branch = node(NodeType::branch);
  branch->branches = {play(small)};
  prepare(chain({play(first), play(followsFirst), branch, play(afterBranch)}));
  planner->markFixedWaveforms();
  EXPECT_TRUE(first->fixedAllocation);
  EXPECT_FALSE(followsFirst->fixedAllocation) << "the play before it has a fixed waveform";
  EXPECT_TRUE(small->fixedAllocation);
  EXPECT_TRUE(afterBranch->fixedAllocation);
}

}  // namespace
}  // namespace orvane::sequencer::testing

namespace orvane::sequencer::testing {
namespace {

TEST_F(Planner, LoopsWithLoadsAndWaveformsOfSizeZero) {
  const auto empty = wave(0);
  const auto loop = node(NodeType::loop);
  loop->body = chain({play(wave(40000)), play(empty), play(wave(40000))});
  const auto after = play(empty);
  prepare(chain({play(wave(40000)), loop, after}));
  EXPECT_NO_THROW(planner->plan());
  // Loads of nothing move across the loop; every play still has its load.
  EXPECT_FALSE(after->loadNode.expired());
  for (auto n = loop->body; n; n = n->next) {
    if (n->type == NodeType::play) {
      EXPECT_FALSE(n->loadNode.expired());
    }
  }
  EXPECT_NO_THROW(planner->buildProgram(program));
}

}  // namespace
}  // namespace orvane::sequencer::testing
