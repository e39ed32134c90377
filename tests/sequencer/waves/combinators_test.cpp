#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "wave_fixture.hpp"

namespace orvane::sequencer::testing {
namespace {

using ::testing::ElementsAre;
using Args = std::vector<Value>;

class Combinators : public WaveFixture {
 protected:
  std::string refusal(const std::string& function, const Args& arguments, int* position = nullptr) {
    const std::size_t before = table->waveforms().size();
    try {
      generator.call(function, arguments);
    } catch (const WaveformGeneratorValueException& e) {
      if (position) *position = e.position();
      EXPECT_EQ(table->waveforms().size(), before);
      return e.what();
    } catch (const WaveformGeneratorException& e) {
      if (position) *position = -1;
      EXPECT_EQ(table->waveforms().size(), before);
      return e.what();
    }
    ADD_FAILURE() << function << " was not refused";
    return {};
  }
};

TEST_F(Combinators, AddAndMultiplyCombineSampleBySample) {
  const std::string a = wave({0.1, 0.2, 0.3, 0.4}, 1, {1, 0, 2, 0});
  const std::string b = wave({0.5, 0.5, 0.5, 0.5, 0.6, 0.7}, 1, {2, 2, 2, 0, 1, 0});
  const Signal sum = run("add", {a, b});
  expectSamples(sum, {0.6, 0.7, 0.8, 0.9, 0.6, 0.7});
  EXPECT_THAT(sum.markers, ElementsAre(3, 2, 2, 0, 1, 0));
  EXPECT_THAT(sum.channelMarkers, ElementsAre(3));
  const Signal product = run("multiply", {a, b});
  expectSamples(product, {0.05, 0.1, 0.15, 0.2, 0.0, 0.0});
  EXPECT_THAT(product.markers, ElementsAre(2, 0, 4, 0, 0, 0));
  EXPECT_TRUE(warnings.empty());
}

// Two inputs of one length: sums and markers sample by sample, and a warning when the first
// input or the sum leaves full scale anywhere: in the first, a middle or the last sample (the
// samples are taken two at a time, so both halves of a pair and an odd tail are covered).
TEST_F(Combinators, AddOfTwoWavesOfOneLength) {
  struct Case {
    const char* name;
    std::size_t at;
    double first;
    double second;
    bool warns;
  };
  const Case cases[] = {
      {"within full scale", 4, 0.5, 0.5, false},
      {"first input beyond", 4, 1.5, -1.0, true},
      {"sum beyond", 4, -0.75, -0.5, true},
      {"first input below in the first sample", 0, -1.25, 0.5, true},
      {"sum beyond in the second of a pair", 3, 0.75, 0.5, true},
      {"second input beyond, the sum within", 1, -0.5, 1.25, false},
      {"sum at full scale exactly", 2, -0.5, -0.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    warnings.clear();
    std::vector<double> first{0.1, -0.2, 0.3, 0.0, 0.2};
    std::vector<double> second{0.25, 0.5, -0.25, 0.5, 0.0};
    first[c.at] = c.first;
    second[c.at] = c.second;
    std::vector<double> sums(first.size());
    for (std::size_t k = 0; k < sums.size(); ++k) sums[k] = first[k] + second[k];
    const Signal sum = run("add", {wave(first, 1, {1, 0, 4, 0, 2}), wave(second, 1, {2, 2, 0, 0, 1})});
    expectSamples(sum, sums);
    EXPECT_THAT(sum.markers, ElementsAre(3, 2, 4, 0, 3));
    EXPECT_THAT(sum.channelMarkers, ElementsAre(7));
    EXPECT_EQ(warnings.size(), c.warns ? 1u : 0u);
  }
}

TEST_F(Combinators, AddWarnsWhenTheRunningSumLeavesFullScale) {
  const Signal s = run("add", {wave({0.8}), wave({0.8}), wave({-0.8})});
  expectSamples(s, {0.8});
  EXPECT_THAT(warnings, ElementsAre(formatCompilerMessage(81, "add")));
}

TEST_F(Combinators, ListArgumentsAreCheckedInOrder) {
  const std::string one = wave({0.1, 0.2});
  const std::string two = wave({0.1, 0.2, 0.3, 0.4}, 2);
  int position = 0;
  EXPECT_EQ(refusal("add", {one, two}, &position), formatCompilerMessage(223, "add", two, 2, 1));
  EXPECT_EQ(position, 2);
  EXPECT_EQ(refusal("add", {one, Value(0.5)}, &position), formatCompilerMessage(79, "add"));
  EXPECT_EQ(refusal("multiply", {one, Value("nothing")}, &position), formatCompilerMessage(87, "multiply", "nothing"));
  EXPECT_EQ(position, 2);
  EXPECT_EQ(refusal("add", {one}), formatCompilerMessage(58, "add", 2, 1));
  EXPECT_EQ(refusal("join", {one, two}, &position), formatCompilerMessage(223, "join", two, 2, 1));
  EXPECT_EQ(refusal("join", {one, Value(2u)}), getCompilerMessage(86));
  EXPECT_EQ(refusal("join", {one, one, Value(-1)}, &position),
            formatCompilerMessage(91, "3 (interpolation length)", "join"));
  EXPECT_EQ(position, 3);
  EXPECT_EQ(refusal("interleave", {one, Value(3u)}), formatCompilerMessage(58, "interleave", 3, 2));
  EXPECT_EQ(refusal("scale", {Value(1.0), Value(2.0)}), formatCompilerMessage(83, "1 (wave)", "scale"));
  EXPECT_EQ(refusal("filter", {one, one}), formatCompilerMessage(88, "filter", 3, 2));
}

TEST_F(Combinators, AllPlaceholderInputsGiveAPlaceholderOfTheResultLength) {
  const std::string p4 = placeholderWave(4);
  const std::string p6 = placeholderWave(6);
  const Signal sum = run("add", {p4, p6});
  EXPECT_TRUE(sum.placeholder);
  EXPECT_EQ(sum.length, 6u);
  EXPECT_TRUE(sum.samples.empty());
  const Signal joined = run("join", {placeholderWave(10), placeholderWave(20), placeholderWave(30), Value(5u)});
  EXPECT_TRUE(joined.placeholder);
  EXPECT_EQ(joined.length, 70u);
  const Signal interleaved = run("interleave", {p4, p6});
  EXPECT_TRUE(interleaved.placeholder);
  EXPECT_EQ(interleaved.channels, 1);
  EXPECT_EQ(interleaved.length, 12u) << "the one-channel result stands for every interleaved sample";
  const Signal scaled = run("scale", {p4, Value(0.5)});
  EXPECT_TRUE(scaled.placeholder);
  EXPECT_EQ(scaled.length, 4u);
  // A placeholder among real inputs reads as zeros.
  expectSamples(run("add", {p4, wave({0.5, 0.5})}), {0.5, 0.5, 0, 0});
}

TEST_F(Combinators, ScaleCutFlipAndCircshift) {
  const std::string w = wave({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  expectSamples(run("scale", {wave({0.5, -0.25}), Value(2.0)}), {1.0, -0.5});
  EXPECT_TRUE(warnings.empty());
  expectSamples(run("scale", {wave({0.75}), Value(2.0)}), {1.5});
  EXPECT_THAT(warnings, ElementsAre(formatCompilerMessage(81, "scale")));

  expectSamples(run("cut", {w, Value(2u), Value(5u)}), {3, 4, 5, 6});
  expectSamples(run("cut", {w, Value(5u), Value(2u)}), {6, 5, 4, 3});
  const Signal empty = run("cut", {w, Value(3u), Value(3u)});
  EXPECT_EQ(empty.channels, 0);
  EXPECT_EQ(empty.length, 0u);
  int position = 0;
  EXPECT_EQ(refusal("cut", {w, Value(10u), Value(2u)}, &position), formatCompilerMessage(85, "2 (from)", "cut"));
  EXPECT_EQ(position, 2);
  EXPECT_EQ(refusal("cut", {w, Value(2u), Value(10u)}, &position), formatCompilerMessage(85, "3 (to)", "cut"));
  EXPECT_EQ(position, 3);

  const std::string frames = wave({1, 10, 2, 20, 3, 30}, 2);
  expectSamples(run("flip", {wave({1, 10, 2, 20}, 2)}), {2, 20, 1, 10});
  expectSamples(run("circshift", {wave({1, 2, 3, 4}), Value(1u)}), {2, 3, 4, 1});
  expectSamples(run("circshift", {wave({1, 2, 3, 4}), Value(5u)}), {2, 3, 4, 1});
  expectSamples(run("circshift", {frames, Value(1u)}), {2, 20, 3, 30, 1, 10});
}

TEST_F(Combinators, EmptyWaveformsAreRefusedWhereNothingIsDefined) {
  const std::string w = wave({1, 2, 3});
  const std::string empty = generator.call("cut", {w, Value(1u), Value(1u)})->name;
  const std::string zeroLength = generator.call("zeros", {Value(0u)})->name;
  int position = 0;
  EXPECT_EQ(refusal("circshift", {zeroLength, Value(1u)}, &position), formatCompilerMessage(85, "2 (n)", "circshift"));
  EXPECT_EQ(position, 2);
  EXPECT_EQ(refusal("join", {w, zeroLength, Value(2u)}, &position),
            formatCompilerMessage(85, "3 (interpolation length)", "join"));
  // Without interpolation an empty waveform just adds nothing.
  expectSamples(run("join", {w, zeroLength}), {1, 2, 3});
  // The combinators that walk samples handle an empty input without failing.
  EXPECT_EQ(run("flip", {empty}).samples.size(), 0u);
  EXPECT_EQ(run("scale", {empty, Value(2.0)}).samples.size(), 0u);
  EXPECT_EQ(run("filter", {w, w, zeroLength}).samples.size(), 0u);
}

TEST_F(Combinators, FilterIsARecursiveLinearFilter) {
  const std::string x = wave({1, 0, 0, 0});
  expectSamples(run("filter", {wave({1}), wave({1, -0.5}), x}), {1, 0.5, 0.25, 0.125});
  const struct {
    std::string b, a, x, message;
  } refusals[] = {
      {wave({1}), wave({0, 1}), x, "first element of wave a can't be zero"},
      {wave({1}), generator.call("zeros", {Value(0u)})->name, x, "wave a needs at least one sample"},
      {generator.call("zeros", {Value(0u)})->name, wave({1}), x, "wave b needs at least one sample"},
      {wave({1}), wave({1}), wave({1, 2}, 2), "the filter function just supports one channel waveforms"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.message);
    int position = -2;
    EXPECT_EQ(refusal("filter", {r.b, r.a, r.x}, &position), r.message);
    EXPECT_EQ(position, 0);
  }
}

TEST_F(Combinators, JoinInterpolatesBetweenWaveforms) {
  const Signal s = run("join", {wave({0, 0}, 1, {1, 1}), wave({1, 1}, 1, {2, 0}), Value(2u)});
  expectSamples(s, {0, 0, 0.5, 1, 1, 1});
  EXPECT_THAT(s.markers, ElementsAre(1, 1, 3, 3, 2, 0));
}

TEST_F(Combinators, InterleavePadsShortInputsAndOrsTheMarkers) {
  const std::string a = wave({1, 2}, 1, {1, 0});
  const std::string b = wave({10, 20, 30}, 1, {0, 2, 0});
  const Signal s = run("interleave", {a, b});
  expectSamples(s, {1, 10, 2, 20, 0, 30});
  EXPECT_EQ(s.channels, 1);
  EXPECT_EQ(s.length, 6u);
  EXPECT_THAT(s.channelMarkers, ElementsAre(3));
  EXPECT_THAT(warnings, ElementsAre(getCompilerMessage(226)));
  warnings.clear();
  expectSamples(run("interleave", {a, b, Value(4u)}), {1, 10, 2, 20, 0, 30, 0, 0});
  EXPECT_EQ(warnings.size(), 2u);
  const Signal channels = generator.interleaveChannels({a, b});
  EXPECT_EQ(channels.channels, 2);
  EXPECT_THAT(channels.channelMarkers, ElementsAre(1, 2));
}

TEST_F(Combinators, GrowPadsOrCutsAndAlwaysWarns) {
  const std::string w = wave({1, 2});
  expectSamples(generator.grow({w, Value(4u)}), {1, 2, 0, 0});
  expectSamples(generator.grow({w, Value(1u)}), {1});
  EXPECT_EQ(warnings.size(), 2u);
  const auto expectRefusal = [this](const Args& arguments, const std::string& message) {
    try {
      generator.grow(arguments);
      ADD_FAILURE() << message;
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), message);
    }
  };
  expectRefusal({Value(1.0), Value(4u)}, formatCompilerMessage(77, "grow"));
  expectRefusal({w, Value(4)}, formatCompilerMessage(78, "grow"));
  expectRefusal({Value("none"), Value(4u)}, formatCompilerMessage(87, "grow", "none"));
  expectRefusal({w}, formatCompilerMessage(58, "grow", 2, 1));
}

}  // namespace
}  // namespace orvane::sequencer::testing

namespace orvane::sequencer::testing {
namespace {

// Every combinator over an empty waveform (no channels, or one channel of length 0) and over a
// placeholder: a result or a compiler message, never a crash and never a NaN.
TEST_F(Combinators, EmptyAndPlaceholderInputsNeverCrash) {
  const std::string real = wave({0.5, -0.5, 0.25, 0.0});
  const std::string noChannels = generator.call("cut", {real, Value(1u), Value(1u)})->name;
  const std::string zeroLength = generator.call("zeros", {Value(0u)})->name;
  const std::string placeholder = placeholderWave(4);
  for (const std::string& odd : {noChannels, zeroLength, placeholder}) {
    const std::vector<std::pair<std::string, std::vector<Value>>> calls = {
        {"add", {real, odd}},           {"multiply", {odd, real}},       {"join", {odd, real}},
        {"join", {real, odd, Value(2u)}}, {"interleave", {odd, real}},   {"interleave", {odd, odd, Value(3u)}},
        {"scale", {odd, Value(2.0)}},   {"cut", {odd, Value(0u), Value(0u)}}, {"flip", {odd}},
        {"circshift", {odd, Value(1u)}}, {"filter", {real, real, odd}},  {"filter", {odd, real, real}},
    };
    for (const auto& [function, arguments] : calls) {
      SCOPED_TRACE(function + " with " + odd);
      try {
        const Signal s = run(function, arguments);
        for (double x : s.samples) EXPECT_FALSE(std::isnan(x));
        if (!s.placeholder) {
          EXPECT_EQ(s.samples.size(), s.length * s.channels);
        }
      } catch (const WaveformGeneratorValueException&) {
      } catch (const WaveformGeneratorException&) {
      }
    }
  }
  EXPECT_NO_THROW(generator.grow({placeholder, Value(8u)}));
  EXPECT_NO_THROW(generator.grow({zeroLength, Value(8u)}));
}

}  // namespace
}  // namespace orvane::sequencer::testing
