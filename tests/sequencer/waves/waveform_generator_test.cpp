#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sequencer/front/eval_results.hpp"
#include "wave_fixture.hpp"

namespace orvane::sequencer::testing {
namespace {

using ::testing::ElementsAre;

class Generator : public WaveFixture {};

TEST_F(Generator, KnowsItsFunctionsAndDeprecatedNames) {
  for (const char* name : {"zeros", "sine", "rand", "mask", "circshift", "filter", "placeholder"}) {
    EXPECT_TRUE(generator.hasFunction(name)) << name;
  }
  EXPECT_FALSE(generator.hasFunction("grow"));
  EXPECT_FALSE(generator.hasFunction("Sine"));
}

TEST_F(Generator, DeprecatedMaskWarnsAndRunsItsOwnFunction) {
  const auto w = generator.call("mask", {Value(4), Value(2)});
  EXPECT_THAT(warnings, ElementsAre(formatCompilerMessage(52, "mask", "marker")));
  EXPECT_THAT(w->signal.markers, ElementsAre(2, 2, 2, 2));
  EXPECT_EQ(w->functionName, "mask");
  warnings.clear();
  generator.call("mask", {Value(4), Value(9)});
  EXPECT_EQ(warnings.back(), formatCompilerMessage(96, 9, 1, "mask")) << "messages name the function called";
}

TEST_F(Generator, IdenticalCallsShareOneWaveform) {
  table->currentLine = 12;
  const auto first = generator.call("sine", {Value(64), Value(0.0), Value(1.0)});
  const auto second = generator.call("sine", {Value(64), Value(0.0), Value(1.0)});
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->useCount, 2);
  EXPECT_EQ(first->name, "__sine_12_0");
  EXPECT_EQ(first->line, 12);
  // Another function, other arguments, an argument of another type: new waveforms.
  EXPECT_NE(generator.call("cosine", {Value(64), Value(0.0), Value(1.0)}), first);
  EXPECT_NE(generator.call("sine", {Value(64), Value(0.0), Value(2.0)}), first);
  EXPECT_NE(generator.call("sine", {Value(64u), Value(0.0), Value(1.0)}), first);
  // Doubles within 2^-52 of each other are the same argument.
  EXPECT_EQ(generator.call("sine", {Value(64), Value(0.1 + 0.2), Value(1.0)}),
            generator.call("sine", {Value(64), Value(0.3), Value(1.0)}));
  // A modified waveform is not reused.
  first->modified = true;
  EXPECT_NE(generator.call("sine", {Value(64), Value(0.0), Value(1.0)}), first);
  // Fresh-result functions always make a new waveform.
  EXPECT_NE(generator.call("randomUniform", {Value(8)}), generator.call("randomUniform", {Value(8)}));
  EXPECT_NE(generator.call("placeholder", {Value(8)}), generator.call("placeholder", {Value(8)}));
}

TEST_F(Generator, ReuseFindsTheFirstEqualWaveformEvenWithManySmallDoubles) {
  std::vector<Value> values;
  for (int i = 0; i < 12; ++i) values.emplace_back(0.01 * i);
  const auto first = generator.call("vect", values);
  std::vector<Value> same = values;
  same[3] = Value(0.01 * 3 + 1e-17);
  EXPECT_EQ(generator.call("vect", same), first);
  same[3] = Value(0.031);
  EXPECT_NE(generator.call("vect", same), first);
}

TEST_F(Generator, CallAsEvalResultsHoldsTheWaveformByName) {
  const auto results = generator.callAsEvalResults("ones", {Value(16)});
  ASSERT_EQ(results->values.size(), 1u);
  const EvalResultValue& v = results->values[0];
  EXPECT_EQ(v.varType, VarType::wave);
  EXPECT_EQ(v.reg, -1);
  ASSERT_TRUE(results->wave);
  EXPECT_EQ(v.value.toString(), results->wave->name);
  EXPECT_EQ(table->findWaveform(results->wave->name), results->wave);
}

TEST_F(Generator, MakeZerosMarksOneSharedWaveform) {
  generator.makeZeros(32);
  generator.makeZeros(32);
  ASSERT_EQ(table->waveforms().size(), 1u);
  const auto& w = table->waveforms()[0];
  EXPECT_TRUE(w->markedForLoad);
  EXPECT_EQ(w->signal.samples, std::vector<double>(32, 0.0));
  EXPECT_EQ(w->useCount, 2);
}

TEST_F(Generator, ConvertersNameTheArgument) {
  EXPECT_EQ(generator.uintArgument(Value(7.9), "1 (length)", 1, "f"), 7u);
  EXPECT_EQ(generator.intArgument(Value(-7), "2 (x)", 2, "f"), -7);
  EXPECT_EQ(generator.doubleArgument(Value(true), "2 (x)", "f"), 1.0);
  try {
    generator.intArgument(Value(5.0e9), "2 (x)", 2, "f");
    FAIL();
  } catch (const WaveformGeneratorValueException& e) {
    EXPECT_EQ(e.what(), formatCompilerMessage(93, "2 (x)", "f", "positive"));
    EXPECT_EQ(e.position(), 2);
  }
  try {
    generator.waveformArgument(Value(3), "1 (wave)", 1, "f");
    FAIL();
  } catch (const WaveformGeneratorException& e) {
    EXPECT_EQ(e.what(), formatCompilerMessage(83, "1 (wave)", "f"));
  }
  EXPECT_THROW(generator.uintArgument(Value(), "1 (length)", 1, "f"), WaveformGeneratorException);
  warnings.clear();
  EXPECT_EQ(generator.amplitudeArgument(Value(-1.25), "2 (amplitude)", "f"), -1.25);
  EXPECT_THAT(warnings, ElementsAre(formatCompilerMessage(81, "f")));
}

}  // namespace
}  // namespace orvane::sequencer::testing
