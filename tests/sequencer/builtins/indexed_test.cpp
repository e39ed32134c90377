#include <gtest/gtest.h>

#include "builtins_fixture.hpp"

namespace orvane::sequencer::testing {
namespace {

TEST(PlayWaveIndexed, ConstantOffsetLoadsARegisterAndSetsItFirst) {
  BuiltinsFixture f(1);
  const auto w = f.wave(1000);
  const auto r = f.call("playWaveIndexed", {stringArg(w), intArg(0), intArg(100), intArg(3)});
  EXPECT_EQ(recordTexts(r->asmList), (Texts{"addi d1 s0 [0]", "-", "-"}));
  ASSERT_TRUE(r->node);
  EXPECT_EQ(r->node->type, NodeType::setvar);
  EXPECT_EQ(r->node->setvarRegister, 1);
  ASSERT_TRUE(r->node->next);
  const auto play = r->node->next;
  EXPECT_EQ(play->type, NodeType::play);
  EXPECT_EQ(play->setvarRegister, 1);
  EXPECT_EQ(play->sizeOverride, 100);
  EXPECT_EQ(play->playSettings.rate, 3);
}

TEST(PlayWaveIndexed, VarOffsetUsesItsRegister) {
  BuiltinsFixture f(4);
  const auto w = f.wave(1000);
  const auto r = f.call("playWaveIndexed", {stringArg(w), varArg(7), intArg(100)});
  EXPECT_EQ(recordTexts(r->asmList), (Texts{"-"}));
  EXPECT_EQ(r->node->setvarRegister, 7);
}

TEST(PlayWaveIndexed, Refusals) {
  BuiltinsFixture f(1);
  const auto w = f.wave(1000);
  const auto w2 = f.wave(1000);
  struct Case {
    const char* name;
    Args args;
    const char* expected;
  };
  const Case cases[] = {
      {"playWaveIndexed", {stringArg(w), intArg(0)}, "function 'playWaveIndexed' expects at least 3 argument(s), 2 arguments given"},
      {"playWaveIndexed", {stringArg(w), intArg(900), intArg(200)}, "playWaveIndexed length is too long for the given offset"},
      {"playWaveIndexed", {stringArg(w), intArg(1200), intArg(10)}, "playWaveIndexed offset is higher than the waveform length itself"},
      {"playWaveIndexed", {stringArg(w), intArg(0), intArg(2000)}, "playWaveIndexed length is too long for the given offset"},
      {"playWaveIndexed", {stringArg(w), intArg(0), varArg(4)}, "playWaveIndexed expects the number of samples to play as a const argument"},
      {"playWaveIndexed", {stringArg(w), stringArg(w2), intArg(5)}, "playWaveIndexed expects an offset and a length, just one parameter given"},
      {"playAuxWaveIndexed", {stringArg(w), intArg(0), intArg(10), intArg(6)}, "playAuxWaveIndexed sample rate can not be greater than 14.0 MHz"},
      {"playWaveIndexedNow", {stringArg(w), intArg(0), intArg(10), intArg(1), intArg(2)},
       "mixing of numbered and unnumbered channels [ playWaveIndexedNow(1,w1,w2) ] is not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(f.refusal(c.name, c.args), c.expected);
  }
  try {
    f.call("playWaveIndexed", {stringArg(w), intArg(1200), intArg(10)});
  } catch (const CustomFunctionsValueException& e) {
    EXPECT_EQ(e.argumentIndex, 1u);
  }
  try {
    f.call("playWaveIndexed", {stringArg(w), intArg(900), intArg(200)});
  } catch (const CustomFunctionsValueException& e) {
    EXPECT_EQ(e.argumentIndex, 2u);
  }
}

TEST(PlayWaveIndexed, ZeroLengthWarnsAndEmitsNothing) {
  BuiltinsFixture f(1);
  EXPECT_TRUE(f.call("playWaveIndexed", {stringArg(f.wave(100)), intArg(0), intArg(0)})->asmList.empty());
  ASSERT_EQ(f.warnings.size(), 1u);
  EXPECT_EQ(f.warnings[0], "playWaveIndexed length is 0, no wave will be played");
}

TEST(PlayWaveIndexed, ACoreWithoutWaveformWaits) {
  BuiltinsFixture f(1, 2, 1);
  const auto r = f.call("playWaveIndexed", {intArg(1), stringArg(f.wave(100)), intArg(0), intArg(32)});
  // (32 + 3) / 4 + 3 cycles.
  EXPECT_EQ(recordTexts(r->asmList), (Texts{"-", "addi d1 s0 [11]", "st s1 [30]"}));
}

TEST(PlayHoldZero, LengthsAreRaisedAndAligned) {
  BuiltinsFixture f(2);  // minimum 32, granularity 16
  auto node = f.call("playHold", {intArg(20)})->node;
  EXPECT_EQ(node->sizeOverride, 32);
  EXPECT_TRUE(node->playSettings.hold);
  node = f.call("playHold", {intArg(40)})->node;
  EXPECT_EQ(node->sizeOverride, 48);
  ASSERT_EQ(f.warnings.size(), 2u);
  EXPECT_EQ(f.warnings[0], "play length 20 is below minimum of 32 samples, will be extended");
  EXPECT_EQ(f.warnings[1], "play length 40 is not aligned to 16 samples and will be extended to 48 samples");
  node = f.call("playHold", {varArg(6)})->node;
  EXPECT_EQ(node->lengthRegister, 6);
  EXPECT_EQ(node->sizeOverride, 0);
  node = f.call("playZero", {intArg(64), intArg(2)})->node;
  EXPECT_FALSE(node->playSettings.hold);
  EXPECT_EQ(node->playSettings.rate, 2);
}

TEST(PlayHoldZero, Refusals) {
  BuiltinsFixture darev(1);
  EXPECT_EQ(darev.refusal("playZero", {varArg(3)}), "playZero can't be called with var arguments");
  EXPECT_EQ(darev.refusal("playZero", {intArg(200000)}), "function 'playZero' expects argument 1 to be less than 65536");
  EXPECT_EQ(darev.refusal("playHold", {intArg(32)}), "function 'playHold' not supported on DAREV devices");
  BuiltinsFixture korax(2);
  EXPECT_EQ(korax.refusal("playHold", {intArg(32), intArg(1), intArg(2)}), "function 'playHold' expects 2 or fewer argument(s), 3 arguments given");
  EXPECT_EQ(korax.refusal("playHold"), "function 'playHold' expects at least 1 argument(s), 0 arguments given");
  EXPECT_EQ(korax.refusal("playZero", {intArg(32), varArg(1)}), "playZero sample rate can only be described with a const, not with a var");
}

// On codes 1 and 4 zeros play out of the 131072-byte cache, which holds 65536 samples of 16 bits.
TEST(PlayHoldZero, ZeroLengthsStayBelowTheSamplesTheCacheHolds) {
  for (const std::int32_t device : {1, 4}) {
    SCOPED_TRACE(device);
    BuiltinsFixture f(device);
    const auto node = f.call("playZero", {intArg(65528)})->node;
    ASSERT_TRUE(node);
    EXPECT_EQ(node->sizeOverride, 65528);
    EXPECT_EQ(f.refusal("playZero", {intArg(65536)}), "function 'playZero' expects argument 1 to be less than 65536");
    // Aligned to 8 samples first, 65535 becomes 65536.
    EXPECT_EQ(f.refusal("playZero", {intArg(65535)}), "function 'playZero' expects argument 1 to be less than 65536");
  }
  // The other devices play zeros without the cache.
  BuiltinsFixture korax(2);
  EXPECT_EQ(korax.call("playZero", {intArg(200000)})->node->sizeOverride, 200000);
}

TEST(AssignWaveIndex, GivesTheWaveformItsIndexOnce) {
  BuiltinsFixture f(2);
  const auto w = f.wave(64);
  const auto r = f.call("assignWaveIndex", {stringArg(w), intArg(3)});
  ASSERT_TRUE(r->node);
  EXPECT_EQ(r->node->type, NodeType::load);
  const auto waveform = f.table->findWaveform(w);
  EXPECT_EQ(r->node->waveform, waveform);
  EXPECT_EQ(waveform->index, 3);
  EXPECT_TRUE(waveform->markedForLoad);
  EXPECT_NE(waveform->playConfig, 0);
  EXPECT_EQ(f.refusal("assignWaveIndex", {stringArg(w), intArg(3)}), "");
  EXPECT_EQ(f.refusal("assignWaveIndex", {stringArg(w), intArg(4)}), "waveform " + w + " has already assigned index");
  EXPECT_EQ(f.refusal("assignWaveIndex", {stringArg(f.wave(64)), intArg(3)}), "waveform index already used");
  EXPECT_EQ(f.refusal("assignWaveIndex", {stringArg(w)}), "assignWaveIndex: only const waveform index allowed");
  EXPECT_EQ(f.refusal("assignWaveIndex", {stringArg(w), varArg(2)}), "assignWaveIndex: only const waveform index allowed");
  EXPECT_EQ(f.refusal("assignWaveIndex", {stringArg(w), intArg(3), intArg(4)}), "assignWaveIndex: unexpected arguments");
  EXPECT_EQ(f.refusal("assignWaveIndex", {stringArg(f.wave(64)), intArg(1 << 20)}), "waveform index exceeds wavetable size");
}

TEST(PrefetchIndexed, RefusedEverywhere) {
  for (std::int32_t d : {1, 2, 4, 8, 16, 32}) {
    SCOPED_TRACE(d);
    BuiltinsFixture f(d);
    EXPECT_NE(f.refusal("prefetchIndexed").find("function 'prefetchIndexed' not supported on"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvane::sequencer::testing
