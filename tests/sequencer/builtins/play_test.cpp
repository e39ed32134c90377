#include <gtest/gtest.h>

#include "builtins_fixture.hpp"
#include "sequencer/builtins/play_args.hpp"

namespace orvane::sequencer::testing {
namespace {

// The play node a call left: its entry carries it and it is the result's node.
std::shared_ptr<Node> playNode(const std::shared_ptr<EvalResults>& r) {
  EXPECT_TRUE(r->node);
  EXPECT_EQ(r->asmList.size(), 1u);
  return r->node;
}

TEST(PlayWave, UnnumberedFormFillsConsecutiveChannels) {
  BuiltinsFixture f(2);
  const auto w1 = f.wave(64);
  const auto w2 = f.wave(64);
  const auto node = playNode(f.call("playWave", {stringArg(w1), waveArg(w2)}));
  EXPECT_EQ(node->type, NodeType::play);
  EXPECT_EQ(node->playSettings.playParam, 0x3EFE);
  EXPECT_EQ(node->playSettings.rate, -1);
  ASSERT_TRUE(node->waveform);
  EXPECT_EQ(node->waveform->getChannels(), 2);
  EXPECT_EQ(node->waveform->signal.length, 64u);
  EXPECT_EQ(node->waveform->functionName, "playWave");
  EXPECT_EQ(node->waveform->name.rfind("__playWave_", 0), 0u) << node->waveform->name;
  EXPECT_EQ(f.table->findWaveform(node->waveform->name), node->waveform);
  ASSERT_EQ(node->coreWaveforms.size(), 1u);
  EXPECT_EQ(node->coreWaveforms[0], node->waveform);
  EXPECT_TRUE(node->waveform->markedForLoad);
}

TEST(PlayWave, IdenticalCombinationsAreMadeOnce) {
  BuiltinsFixture f(2);
  const auto w1 = f.wave(64);
  const auto w2 = f.wave(64);
  const auto first = playNode(f.call("playWave", {stringArg(w1), stringArg(w2)}))->waveform;
  const std::size_t count = f.table->waveforms().size();
  const auto second = playNode(f.call("playWave", {stringArg(w1), stringArg(w2)}))->waveform;
  EXPECT_EQ(first, second);
  EXPECT_EQ(f.table->waveforms().size(), count);
}

TEST(PlayWave, SingleWaveformIsPlayedAsItIsWithARate) {
  BuiltinsFixture f(2);
  const auto w = f.wave(64);
  const auto node = playNode(f.call("playWave", {stringArg(w), intArg(3)}));
  EXPECT_EQ(node->waveform->name, w);
  EXPECT_EQ(node->playSettings.rate, 3);
  EXPECT_EQ(node->playSettings.playParam, 0x3FFE);
}

TEST(PlayWave, NumberedFormAcrossTwoCores) {
  // Two channels per core, two cores: channel 3 is channel 1 of core 1.
  BuiltinsFixture core0(2, 2, 0);
  const auto w = core0.wave(64);
  const auto both = playNode(core0.call("playWave", {intArg(1), intArg(2), stringArg(w)}));
  EXPECT_EQ(both->playSettings.playParam, 0x3FFC);
  ASSERT_EQ(both->coreWaveforms.size(), 2u);
  EXPECT_TRUE(both->coreWaveforms[0]);
  EXPECT_FALSE(both->coreWaveforms[1]);

  BuiltinsFixture core1(2, 2, 1);
  const auto v = core1.wave(64);
  const auto other = core1.call("playWave", {intArg(3), stringArg(v)});
  const auto node = playNode(other);
  ASSERT_TRUE(node->waveform);
  EXPECT_EQ(node->waveform->name, v);
  EXPECT_FALSE(node->coreWaveforms[0]);
}

TEST(PlayWave, OtherCoresCombineInTheScratchTable) {
  BuiltinsFixture f(2, 2, 0);
  const auto a = f.wave(64);
  const auto b = f.wave(32);
  const std::size_t before = f.table->waveforms().size();
  const auto node = playNode(f.call("playWave", {intArg(1), stringArg(a), intArg(3), stringArg(b), intArg(4), stringArg(a)}));
  ASSERT_TRUE(node->coreWaveforms[1]);
  // Core 0 plays a (64), core 1 interleaves b grown to 64 with a.
  EXPECT_EQ(node->coreWaveforms[1]->getChannels(), 2);
  EXPECT_EQ(node->coreWaveforms[1]->signal.length, 64u);
  EXPECT_EQ(f.functions->scratchWavetable().waveforms().size(), 1u);
  EXPECT_EQ(f.table->waveforms().size(), before);
}

TEST(PlayWave, ShorterWaveformsAreZeroFilledWithAWarning) {
  BuiltinsFixture f(2);
  const auto a = f.wave(64);
  const auto b = f.wave(32);
  const auto node = playNode(f.call("playWave", {stringArg(a), stringArg(b)}));
  EXPECT_EQ(node->waveform->signal.length, 64u);
  EXPECT_NE(std::find(f.warnings.begin(), f.warnings.end(), getCompilerMessage(226)), f.warnings.end());
}

TEST(PlayWave, ChannelErrors) {
  BuiltinsFixture f(2, 2, 0);
  const auto w = f.wave(64);
  const auto w2 = f.wave(64);
  const auto two = f.wave(64, 2);
  struct Case {
    Args args;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "function 'playWave' expects at least 1 argument(s), 0 arguments given"},
      {{intArg(1), intArg(1), stringArg(w)}, "Channel 1 has been defined multiple times"},
      {{intArg(5), stringArg(w)}, "can't play channel 5, valid values for channel are from 1 to 4"},
      {{intArg(0), stringArg(w)}, "can't play channel 0, valid values for channel are from 1 to 4"},
      {{intArg(1), intArg(2)}, "no waveform found in function playWave"},
      {{intArg(1), stringArg(w), stringArg(w2)}, "mixing of numbered and unnumbered channels [ playWave(1,w1,w2) ] is not allowed"},
      {{stringArg(w), intArg(1), stringArg(w2)}, "mixing of numbered and unnumbered channels [ playWave(1,w1,w2) ] is not allowed"},
      {{stringArg(w), intArg(3), intArg(4)}, "mixing of numbered and unnumbered channels [ playWave(1,w1,w2) ] is not allowed"},
      {{intArg(1), stringArg(two)}, "wave '" + two + "' expected to have 1 channel(s) but has 2"},
      {{stringArg("nothing")}, "waveform 'nothing' does not exist"},
      {{stringArg(w), varArg(3)}, "playWave sample rate can only be described with a const, not with a var"},
      {{stringArg(w), stringArg(w), stringArg(w), stringArg(w), stringArg(w)},
       "can't play channel 5, valid values for channel are from 1 to 4"},
      {{stringArg(two), stringArg(two), stringArg(w)}, "can't play channel 5, valid values for channel are from 1 to 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(f.refusal("playWave", c.args), c.expected);
  }
}

TEST(PlayWave, ValueRefusalsNameTheArgument) {
  BuiltinsFixture f(2);
  const auto w = f.wave(64);
  try {
    f.call("playWave", {intArg(1), stringArg(w), intArg(9), stringArg(w)});
    FAIL() << "no refusal";
  } catch (const CustomFunctionsValueException& e) {
    EXPECT_EQ(e.argumentIndex, 2u);
  }
}

TEST(PlayWave, PlaceholdersEmitNothing) {
  BuiltinsFixture f(2);
  const auto w = f.wave(64);
  EvalResultValue p = stringArg("");
  p.operandKind = OperandKind::arg;
  const auto r = f.call("playWave", {stringArg(w), p});
  EXPECT_TRUE(r->asmList.empty());
  ASSERT_EQ(r->values.size(), 1u);
  EXPECT_EQ(r->values[0].varType, VarType::void_);
}

TEST(PlayWave, ACoreWithoutWaveformWaitsThePlayDuration) {
  struct Case {
    std::int32_t device;
    Texts expected;
  };
  // 32 samples at rate 0: KORAX (32 + 7) / 8 - 3 = 1 cycle, the others (32 + 3) / 4 = 8.
  const Case cases[] = {{2, {"-", "addi d1 s0 [1]", "st s1 [30]"}}, {1, {"-", "addi d1 s0 [8]", "st s1 [30]"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    BuiltinsFixture f(c.device, 2, 1);
    const auto w = f.wave(32);
    const auto r = f.call("playWave", {intArg(1), stringArg(w)});
    EXPECT_EQ(recordTexts(r->asmList), c.expected);
    ASSERT_TRUE(r->node);
    EXPECT_EQ(r->node->type, NodeType::dummyplay);
    EXPECT_EQ(r->node->coreWaveforms.size(), 2u);
  }
}

TEST(PlayWave, PlayCyclesPerDevice) {
  BuiltinsFixture korax(2);
  EXPECT_EQ(korax.functions->playCycles(32, 0), 1u);
  EXPECT_EQ(korax.functions->playCycles(32, -1), 1u);
  EXPECT_EQ(korax.functions->playCycles(8, 0), 0u);
  EXPECT_EQ(korax.functions->playCycles(32, 2), 16u);
  BuiltinsFixture darev(1);
  EXPECT_EQ(darev.functions->playCycles(32, 0), 8u);
  EXPECT_EQ(darev.functions->playCycles(32, 3), 70u);
  // A rate code beyond the word's width: the power of two wraps to 0, never an undefined shift.
  EXPECT_EQ(darev.functions->playCycles(32, 40), 0u);
  EXPECT_EQ(korax.functions->playCycles(32, 70), 0u);
}

TEST(PlayWave, FourCoresPlayTheCurrentCoresChannels) {
  BuiltinsFixture f(2, 4, 3);
  const auto w = f.wave(64);
  const auto node = playNode(f.call("playWave", {intArg(7), stringArg(w), intArg(1), stringArg(w)}));
  ASSERT_EQ(node->coreWaveforms.size(), 4u);
  EXPECT_TRUE(node->coreWaveforms[0]);
  EXPECT_TRUE(node->coreWaveforms[3]);
  EXPECT_EQ(node->waveform, node->coreWaveforms[3]);
  EXPECT_EQ(node->playSettings.playParam, 0x3FFE);
  EXPECT_EQ(f.refusal("playWave", {intArg(9), stringArg(w)}), "can't play channel 9, valid values for channel are from 1 to 8");
}

TEST(PlayWave, SizeWarnings) {
  BuiltinsFixture f(2);  // minimum 32, granularity 16
  const auto small = f.wave(20);
  const auto odd = f.wave(40);
  playNode(f.call("playWave", {stringArg(small)}));
  playNode(f.call("playWave", {stringArg(odd)}));
  ASSERT_EQ(f.warnings.size(), 2u);
  EXPECT_EQ(f.warnings[0],
            "waveform '" + small + "' size 20 is below the minimal waveform length and will be zero-extended to 32 samples");
  EXPECT_EQ(f.warnings[1],
            "waveform '" + odd + "' size 40 is not aligned to 16 samples and will be zero-extended to 48 samples");
}

TEST(PlayWaveDigTrigger, IndexDeviceCoresAndLength) {
  BuiltinsFixture f(2);
  const auto shortWave = f.wave(64);
  const auto longWave = f.wave(128);
  EXPECT_EQ(f.refusal("playWaveDigTrigger", {intArg(3), stringArg(longWave)}), "'playWaveDigTrigger' index must be 1 or 2");
  EXPECT_EQ(f.refusal("playWaveDigTrigger", {stringArg(longWave)}), "function 'playWaveDigTrigger' expects (const) as argument");
  EXPECT_EQ(f.refusal("playWaveDigTrigger", {intArg(1), stringArg(shortWave)}),
            "minimal waveform length for playWaveDigTrigger() command is 128 samples");
  const auto node = playNode(f.call("playWaveDigTrigger", {intArg(2), stringArg(longWave)}));
  EXPECT_EQ(node->playSettings.extraBits, 2);

  BuiltinsFixture two(2, 2, 0);
  EXPECT_EQ(two.refusal("playWaveDigTrigger", {intArg(1), stringArg(two.wave(128))}),
            "function 'playWaveDigTrigger' is not supported in multi-core mode");
  BuiltinsFixture darev(1);
  EXPECT_EQ(darev.refusal("playWaveDigTrigger", {intArg(1)}), "function 'playWaveDigTrigger' not supported on DAREV devices");
}

TEST(Prefetch, RefusedWithoutTheFlagAndSilentWithoutAWaveform) {
  BuiltinsFixture f(2, 2, 1);
  const auto w = f.wave(64);
  EXPECT_TRUE(f.call("prefetch", {intArg(1), stringArg(w)})->asmList.empty());
  EXPECT_EQ(f.refusal("prefetch", {intArg(3), stringArg(w)}), "explicit prefetch is not supported on this HW type");

  BuiltinsFixture flagged(2);
  flagged.config.explicitPrefetch = true;
  const auto r = flagged.call("prefetch", {stringArg(flagged.wave(64))});
  ASSERT_TRUE(r->node);
  EXPECT_EQ(r->node->type, NodeType::plainload);
  EXPECT_EQ(r->node->sizeOverride, 64);
}

TEST(PlayAuxWave, RatesAndZeroFilledSlots) {
  BuiltinsFixture f(1);  // four auxiliary channels per core
  const auto w = f.wave(64);
  EXPECT_EQ(f.refusal("playAuxWave", {stringArg(w), intArg(6)}), "playAuxWave sample rate can not be greater than 14.0 MHz");
  const auto node = playNode(f.call("playAuxWave", {stringArg(w), intArg(7)}));
  EXPECT_EQ(node->playSettings.rate, 5);
  EXPECT_EQ(node->playSettings.playParam, 0x3FC3);
  EXPECT_TRUE(node->playSettings.aux);
  // Four slots, three of them zeros of w's length, interleaved as one channel.
  EXPECT_EQ(node->waveform->getChannels(), 1);
  EXPECT_EQ(node->waveform->signal.length, 256u);
  EXPECT_EQ(playNode(f.call("playAuxWave", {stringArg(w)}))->playSettings.rate, 5);
}

TEST(PlayDIOWave, NeedsARateAndClaimsTheDioMode) {
  BuiltinsFixture f(1);
  const auto w = f.wave(64);
  EXPECT_EQ(f.refusal("playDIOWave", {stringArg(w)}), "playDIOWave sample rate can not be greater than 450 MHz");
  EXPECT_EQ(f.functions->externalTriggerMode(), 1);
  const auto node = playNode(f.call("playDIOWave", {stringArg(w), intArg(2)}));
  // Channel 1 clears bit 13 of the 14-bit parameter.
  EXPECT_EQ(node->playSettings.playParam, 0x1FFF);

  BuiltinsFixture t(4);
  t.call("waitTsyncTrigger");
  EXPECT_EQ(t.refusal("playDIOWave", {stringArg(t.wave(64)), intArg(2)}),
            "DIO and Tsync external triggering can't be mixed in the same program");
}

TEST(PlayArgsUnit, SecondChannelOnly) {
  BuiltinsFixture f(2);
  const auto w = f.wave(64);
  const auto node = playNode(f.call("playWave", {intArg(1), stringArg(""), intArg(2), stringArg(w)}));
  EXPECT_EQ(node->playSettings.channelMask, 2);
}

}  // namespace
}  // namespace orvane::sequencer::testing
