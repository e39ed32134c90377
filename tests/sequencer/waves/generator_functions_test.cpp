#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "foundation/operation_callbacks.hpp"
#include "wave_fixture.hpp"

namespace orvane::sequencer::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using Args = std::vector<Value>;

struct SampleCase {
  const char* label;
  const char* function;
  Args arguments;
  std::vector<double> samples;
  std::vector<std::string> warnings;
};

class GeneratorFunctions : public WaveFixture {};

TEST_F(GeneratorFunctions, SamplesFollowTheFormulas) {
  const double h = 0.08000000000000007;
  const std::vector<SampleCase> cases = {
      {"zeros of 0", "zeros", {Value(0u)}, {}, {}},
      {"ones", "ones", {Value(3)}, {1, 1, 1}, {}},
      {"rect", "rect", {Value(2), Value(-0.25)}, {-0.25, -0.25}, {}},
      {"rect above 1 warns", "rect", {Value(1), Value(1.5)}, {1.5}, {formatCompilerMessage(81, "rect")}},
      {"ramp of 1 is the end", "ramp", {Value(1), Value(-0.5), Value(0.5)}, {0.5}, {}},
      {"ramp of 5", "ramp", {Value(5), Value(0.0), Value(1.0)}, {0, 0.25, 0.5, 0.75, 1}, {}},
      {"vect", "vect", {Value(0.5), Value(-1), Value(2u)}, {0.5, -1, 2}, {}},
      {"sine", "sine", {Value(4), Value(0.0), Value(1.0)}, {0, 1, 0, -1}, {}},
      {"cosine", "cosine", {Value(4), Value(0.0), Value(1.0)}, {1, 0, -1, 0}, {}},
      {"sine with amplitude 1.5", "sine", {Value(4), Value(1.5), Value(0.0), Value(1.0)}, {0, 1.5, 0, -1.5},
       {formatCompilerMessage(81, "sine")}},
      {"sawtooth", "sawtooth", {Value(8), Value(0.0), Value(1.0)}, {0, 0.25, 0.5, 0.75, -1, -0.75, -0.5, -0.25}, {}},
      {"triangle", "triangle", {Value(8), Value(0.0), Value(1.0)}, {0, 0.5, 1, 0.5, 0, -0.5, -1, -0.5}, {}},
      {"hamming of 3", "hamming", {Value(3)}, {h, 1.0, h}, {}},
      {"hann of 3", "hann", {Value(3), Value(0.5)}, {0, 0.5, 0}, {}},
      {"gauss at 1", "gauss", {Value(3), Value(1.0), Value(1.0)}, {std::exp(-0.5), 1, std::exp(-0.5)}, {}},
      {"gauss beyond the length warns", "gauss", {Value(1), Value(12.5), Value(1.0)}, {std::exp(-12.5 * 12.5 / 2)},
       {formatCompilerMessage(92, "2 (position)", "gauss")}},
      {"gauss at -1 warns", "gauss", {Value(1), Value(0.5), Value(-1.0), Value(1.0)}, {0.5 * std::exp(-0.5)},
       {formatCompilerMessage(92, "3 (position)", "gauss")}},
      {"drag extremes are the amplitude", "drag", {Value(3), Value(1.0), Value(1.0)}, {1, 0, -1}, {}},
      {"sinc is the amplitude at its position", "sinc", {Value(3), Value(0.5), Value(1u), Value(1.0)},
       {0.5 * std::sin(-2 * M_PI / 3) / (-2 * M_PI / 3), 0.5, 0.5 * std::sin(2 * M_PI / 3) / (2 * M_PI / 3)}, {}},
      {"marker caps 5 to 1", "marker", {Value(2), Value(5)}, {0, 0}, {formatCompilerMessage(96, 5, 1, "marker")}},
      {"marker caps -1 to 3", "marker", {Value(1), Value(-1)}, {0}, {formatCompilerMessage(96, -1, 3, "marker")}},
      {"placeholder", "placeholder", {Value(256), Value(1)}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    warnings.clear();
    const Signal s = run(c.function, c.arguments);
    expectSamples(s, c.samples);
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(s.channels, 1);
  }
}

TEST_F(GeneratorFunctions, PulsePositionWarnsOnlyBeyondTheLength) {
  EXPECT_EQ(run("gauss", {Value(10), Value(10.7), Value(1.0)}).samples.size(), 10u);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(run("sinc", {Value(10), Value(11u), Value(1.0)}).samples.size(), 10u);
  EXPECT_THAT(warnings, ElementsAre(formatCompilerMessage(92, "2 (position)", "sinc")));
}

TEST_F(GeneratorFunctions, ChirpIsPaddedToSixteenSamples) {
  const Signal s100 = run("chirp", {Value(100), Value(0.01), Value(0.1)});
  ASSERT_EQ(s100.samples.size(), 112u);
  for (std::size_t i = 100; i < 112; ++i) EXPECT_EQ(s100.samples[i], 0.0);
  const double k = (0.1 - 0.01) / 100 * 6.283185307179586 * 0.5;
  EXPECT_NEAR(s100.samples[7], std::sin(49 * k + 0.01 * 6.283185307179586 * 7), 1e-12);
  EXPECT_EQ(run("chirp", {Value(96), Value(0.01), Value(0.1), Value(0.5)}).samples.size(), 96u);
  EXPECT_NEAR(run("chirp", {Value(16), Value(0.5), Value(0.0), Value(0.0), Value(0.3)}).samples[0], 0.5 * std::sin(0.3),
              1e-15);
}

TEST_F(GeneratorFunctions, RrcTakesItsEdgeValueOneSampleFromThePosition) {
  const double beta = 0.25;
  const Signal s = run("rrc", {Value(5), Value(2.0), Value(beta)});
  const double edge = beta / std::sqrt(2.0) *
                      (1.6366197723675815 * std::sin(M_PI / (4 * beta)) + 0.3633802276324186 * std::cos(M_PI / (4 * beta)));
  EXPECT_DOUBLE_EQ(s.samples[1], edge);
  EXPECT_DOUBLE_EQ(s.samples[3], edge);
  EXPECT_DOUBLE_EQ(s.samples[2], 4 * beta / M_PI + (1 - beta));
}

TEST_F(GeneratorFunctions, MarkerPatterns) {
  const Signal m = run("marker", {Value(3), Value(2)});
  EXPECT_THAT(m.markers, ElementsAre(2, 2, 2));
  EXPECT_THAT(m.channelMarkers, ElementsAre(2));

  const std::vector<std::uint8_t> period = {1, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 0, 0, 0};
  const Signal lfsr = run("lfsrGaloisMarker", {Value(30), Value(1u), Value(12u), Value(1u)});
  std::vector<std::uint8_t> twice = period;
  twice.insert(twice.end(), period.begin(), period.end());
  EXPECT_EQ(lfsr.markers, twice);
  const Signal lfsr2 = run("lfsrGaloisMarker", {Value(15), Value(2u), Value(12u), Value(1u)});
  for (std::size_t i = 0; i < period.size(); ++i) EXPECT_EQ(lfsr2.markers[i], period[i] * 2);

  const Signal p = run("placeholder", {Value(256), Value(1), Value(0)});
  EXPECT_TRUE(p.placeholder);
  EXPECT_EQ(p.length, 256u);
  EXPECT_THAT(p.channelMarkers, ElementsAre(1));
  EXPECT_TRUE(p.samples.empty());
  EXPECT_THAT(run("placeholder", {Value(4), Value(1), Value(7)}).channelMarkers, ElementsAre(3));
}

TEST_F(GeneratorFunctions, VectWithManyValuesWarns) {
  Args values(101, Value(0.5));
  EXPECT_EQ(run("vect", values).samples.size(), 101u);
  EXPECT_THAT(warnings, ElementsAre(formatCompilerMessage(219, 100)));
}

struct FailureCase {
  const char* label;
  const char* function;
  Args arguments;
  std::string message;
  // -1: a WaveformGeneratorException; otherwise the position of a value exception.
  int position;
};

TEST_F(GeneratorFunctions, BadArgumentsAreRefusedWithTheirMessages) {
  const std::vector<FailureCase> cases = {
      {"count", "sine", {Value(4)}, formatCompilerMessage(88, "sine", 3, 1), -1},
      {"count of chirp", "chirp", {Value(4)}, formatCompilerMessage(89, "chirp", 3, 4, 1), -1},
      {"count of placeholder", "placeholder", {}, formatCompilerMessage(88, "placeholder", "1 to 3", 0), -1},
      {"count of blackman", "blackman", {Value(4)}, formatCompilerMessage(88, "blackman", 2, 1), -1},
      {"string as length", "sine", {Value("4"), Value(0.0), Value(1.0)},
       formatCompilerMessage(82, "1 (length)", "sine"), -1},
      {"negative length", "sine", {Value(-5), Value(0.0), Value(1.0)},
       formatCompilerMessage(91, "1 (length)", "sine"), 1},
      {"length of 5e9", "sine", {Value(5.0e9), Value(0.0), Value(1.0)},
       formatCompilerMessage(93, "1 (length)", "sine", "positive"), 1},
      {"string as a double", "gauss", {Value(4), Value("x"), Value(1.0)},
       formatCompilerMessage(82, "2 (position)", "gauss"), -1},
      {"marker below the int range", "marker", {Value(4), Value(-3.0e9)},
       formatCompilerMessage(93, "2 (markerValue)", "marker", "negative"), 2},
      {"negative periods", "sine", {Value(4), Value(1.0), Value(0.0), Value(-1.0)},
       formatCompilerMessage(91, "4 (number of periods)", "sine"), 4},
      {"sawtooth of 0 periods", "sawtooth", {Value(4), Value(0.0), Value(0.0)},
       formatCompilerMessage(95, "3 (number of periods)", "sawtooth"), 3},
      {"triangle of 0 periods", "triangle", {Value(4), Value(1.0), Value(0.0), Value(0.0)},
       formatCompilerMessage(95, "4 (number of periods)", "triangle"), 4},
      {"hann of 1", "hann", {Value(1)}, formatCompilerMessage(91, "1 (length)", "hann"), 1},
      {"hamming of 1", "hamming", {Value(1), Value(0.5)}, formatCompilerMessage(91, "1 (length)", "hamming"), 1},
      {"blackman of 1", "blackman", {Value(1), Value(0.16)}, formatCompilerMessage(91, "1 (length)", "blackman"), 1},
      {"ramp start", "ramp", {Value(4), Value(1.5), Value(0.0)}, formatCompilerMessage(84, "2", "ramp"), 2},
      {"ramp end", "ramp", {Value(4), Value(0.0), Value(-1.5)}, formatCompilerMessage(84, "3", "ramp"), 3},
      {"sigma 0", "gauss", {Value(4), Value(1.0), Value(0.0)}, formatCompilerMessage(95, "3 (sigma)", "gauss"), -1},
      {"drag sigma 0", "drag", {Value(4), Value(1.0), Value(1.0), Value(0.0)},
       formatCompilerMessage(95, "4 (sigma)", "drag"), -1},
      {"sinc beta 0", "sinc", {Value(4), Value(1u), Value(0.0)}, formatCompilerMessage(95, "3 (beta)", "sinc"), 3},
      {"marker bit 3", "lfsrGaloisMarker", {Value(4), Value(3u), Value(12u), Value(1u)},
       formatCompilerMessage(97, 3, "2 (markerBit)"), -1},
      {"LFSR start 0", "lfsrGaloisMarker", {Value(4), Value(1u), Value(12u), Value(0u)},
       formatCompilerMessage(98, "4 (initial)"), -1},
      {"unknown function", "sawtoothish", {Value(4)}, formatCompilerMessage(210, "sawtoothish"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t before = table->waveforms().size();
    try {
      generator.call(c.function, c.arguments);
      ADD_FAILURE() << "no exception";
    } catch (const WaveformGeneratorValueException& e) {
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(e.position(), c.position);
    } catch (const WaveformGeneratorException& e) {
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(c.position, -1);
    }
    EXPECT_EQ(table->waveforms().size(), before) << "a refused call stores nothing";
  }
}

TEST_F(GeneratorFunctions, RandIsReproducibleFromItsSeed) {
  const auto first = generator.call("rand", {Value(64), Value(0.0), Value(1.0)});
  const auto second = generator.call("rand", {Value(64), Value(0.0), Value(1.0)});
  EXPECT_NE(first, second);
  EXPECT_EQ(first->signal.samples, second->signal.samples);
  EXPECT_THAT(warnings, ElementsAre(formatCompilerMessage(52, "rand", "randomGauss"),
                                    formatCompilerMessage(52, "rand", "randomGauss")));
  double sum = 0;
  for (double x : first->signal.samples) sum += x;
  EXPECT_LT(std::fabs(sum / 64), 0.5);
}

TEST_F(GeneratorFunctions, RandomGaussContinuesTheThreadSequenceAndStartsAlikeOnEveryThread) {
  const auto sampleOnNewThread = [this] {
    std::vector<double> samples;
    std::thread([&] { samples = generator.randomGauss({Value(8), Value(0.0), Value(1.0)}).samples; }).join();
    return samples;
  };
  const auto a = sampleOnNewThread();
  const auto b = sampleOnNewThread();
  EXPECT_EQ(a, b);
  std::vector<double> first;
  std::vector<double> second;
  std::thread([&] {
    first = generator.randomGauss({Value(8), Value(0.0), Value(1.0)}).samples;
    second = generator.randomGauss({Value(8), Value(0.0), Value(1.0)}).samples;
  }).join();
  EXPECT_EQ(first, a);
  EXPECT_NE(second, first);
  const Signal uniform = generator.randomUniform({Value(1000), Value(0.5)});
  for (double x : uniform.samples) {
    EXPECT_GE(x, -0.5);
    EXPECT_LE(x, 0.5);
  }
}

class StopAfter : public CancelCallback {
 public:
  bool cancelled() override { return ++calls > 1; }
  int calls = 0;
};

TEST_F(GeneratorFunctions, RandomFunctionsStopWhenCancelled) {
  auto cancel = std::make_shared<StopAfter>();
  generator.setCancelCallback(cancel);
  const Signal s = generator.randomUniform({Value(200000)});
  EXPECT_EQ(s.samples.size(), 65536u);
  EXPECT_EQ(cancel->calls, 2);
}

}  // namespace
}  // namespace orvane::sequencer::testing
