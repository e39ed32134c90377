// Sample streams beyond the plain demodulator: bit patterns and counter ramps, rate and filter
// changes while a stream runs, the records of each stream type on the wire, and the controls
// that steer them.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "simserver/generators.hpp"
#include "simserver/simulation.hpp"
#include "sim_client_outbox.hpp"
#include "wire_client.hpp"

namespace orvane::sim {
namespace {

using std::chrono::milliseconds;
using test::Bytes;
using test::drain;

TEST(BitPattern, RepeatsItsWordsWithHoldAndAwgRows) {
  struct Case {
    BitPattern pattern;
    std::vector<std::uint32_t> words;  // of samples 0, 1, 2, ...
  };
  const Case cases[] = {
      {BitPattern{}, {0, 0, 0}},
      {BitPattern{{0, 4, 4, 0, 4}, 1, 0}, {0, 4, 4, 0, 4, 0, 4}},
      {BitPattern{{1, 2}, 2, 0}, {1, 1, 2, 2, 1, 1}},
      // Each pass through the pattern is the next AWG row, in bits 18 and up, over three rows.
      {BitPattern{{0, 4}, 1, 3}, {0, 4, 1u << 18, 4 | 1u << 18, 2u << 18, 4 | 2u << 18, 0, 4}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> words;
    for (std::uint64_t k = 0; k < c.words.size(); ++k) words.push_back(c.pattern.at(k));
    EXPECT_EQ(words, c.words);
  }
}

TEST(CountRamp, StepsEveryHoldAndWrapsAt32Bits) {
  EXPECT_EQ((CountRamp{1, 3}.at(0)), 0);
  EXPECT_EQ((CountRamp{1, 3}.at(2)), 0);
  EXPECT_EQ((CountRamp{1, 3}.at(3)), 1);
  EXPECT_EQ((CountRamp{-2, 1}.at(5)), -10);
  EXPECT_EQ((CountRamp{0x40000000, 1}.at(2)), std::numeric_limits<std::int32_t>::min()) << "wraps as a counter";
}

std::vector<std::uint64_t> stamps(const std::vector<DemodSample>& samples) {
  std::vector<std::uint64_t> out;
  for (const DemodSample& s : samples) out.push_back(s.timestamp);
  return out;
}

TEST(DemodStream, ARateChangeRespacesTheSamplesFromThatMoment) {
  DemodStream::Settings settings;
  settings.rate = 1000;
  settings.clockbase = 1000;  // one tick per millisecond
  settings.clockOffset = 5;
  DemodStream stream(settings);
  EXPECT_EQ(stamps(stream.advance(milliseconds(3))), (std::vector<std::uint64_t>{5, 6, 7}));
  stream.setRate(250, milliseconds(3));
  EXPECT_EQ(stream.rate(), 250);
  EXPECT_EQ(stream.ticksPerSample(), 4u);
  EXPECT_EQ(stamps(stream.advance(milliseconds(15))), (std::vector<std::uint64_t>{8, 12, 16}));
  stream.skip(1);
  EXPECT_EQ(stamps(stream.advance(milliseconds(23))), (std::vector<std::uint64_t>{24}));

  for (const double refused : {0.0, -1.0, 2e7, std::nan("")}) {
    stream.setRate(refused, milliseconds(23));
    EXPECT_EQ(stream.rate(), 250) << refused;
  }
}

TEST(DemodStream, ARateChangeWhileSamplesAreOutstandingStampsAfterTheLastSent) {
  DemodStream::Settings settings;
  settings.rate = 100;
  settings.clockbase = 1000;
  settings.ticksPerSample = 20;  // stamps run ahead of the clock
  DemodStream stream(settings);
  EXPECT_EQ(stamps(stream.advance(milliseconds(30))), (std::vector<std::uint64_t>{0, 20, 40}));
  stream.setRate(1000, milliseconds(30));
  const auto after = stamps(stream.advance(milliseconds(32)));
  EXPECT_EQ(after, (std::vector<std::uint64_t>{41, 42})) << "never at or before a stamp already sent";
}

TEST(DemodStream, AVectorStreamKeepsTheMaximumDemodulatorRate) {
  DemodStream::Settings settings;
  settings.vector = true;
  settings.rate = 1000;
  DemodStream stream(settings);
  stream.setRate(10, milliseconds(0));
  EXPECT_EQ(stream.rate(), 1000);
}

TEST(DemodStream, TheFilterFollowsAStepWithItsTimeConstantAndOrder) {
  // A square wave starting at +1 and turning to -1 after half a period: the filtered x follows
  // the step as cascaded first-order low-pass stages do.
  const double rate = 1000;
  const double tc = 0.005;
  const double alpha = 1 - std::exp(-1 / (rate * tc));
  for (const int order : {1, 3}) {
    DemodStream::Settings settings;
    settings.rate = rate;
    settings.shape = DemodStream::Settings::Shape::square;
    settings.amplitude = 1;
    settings.signalFrequency = 10;  // 100 samples per period
    DemodStream stream(settings);
    stream.setFilter(tc, order);
    const auto samples = stream.advance(milliseconds(100));
    ASSERT_EQ(samples.size(), 100u);
    std::vector<double> stages(static_cast<std::size_t>(order), 1.0);
    for (std::size_t k = 0; k < samples.size(); ++k) {
      double value = std::cos(2 * std::numbers::pi * 10 * static_cast<double>(k) / rate) >= 0 ? 1.0 : -1.0;
      for (double& stage : stages) {
        stage += alpha * (value - stage);
        value = stage;
      }
      ASSERT_NEAR(samples[k].x, value, 1e-12) << "order " << order << " sample " << k;
    }
    EXPECT_LT(samples[26].x, 1.0) << "the step at sample 25 is smoothed";
  }
  DemodStream::Settings plain;
  plain.shape = DemodStream::Settings::Shape::square;
  plain.amplitude = 1;
  DemodStream off(plain);
  off.setFilter(0, 4);
  EXPECT_EQ(off.advance(milliseconds(5)).back().x, 1.0) << "no time constant, no filter";
}

constexpr const char* kStreamsScenario = R"({"devices": [{"id": "dev1", "type": "T", "clockbase": 1000, "nodes": {
  "/demods/0/sample": {"type": "demod", "rate": 100, "amplitude": 1,
                       "triggerbits": {"values": [0, 4], "hold": 2, "awgrows": 2},
                       "diobits": {"values": [5, 7]}, "auxin": [0.3, -0.7]},
  "/demods/0/rate": 100.0,
  "/demods/0/timeconstant": 0.0,
  "/demods/0/order": 1,
  "/auxins/0/sample": {"type": "auxin", "rate": 100, "amplitude": 2, "shape": "square"},
  "/dios/0/input": {"type": "dio", "rate": 100, "diobits": {"values": [1, 3]}},
  "/cnts/0/sample": {"type": "counter", "rate": 100, "count": {"step": 3, "hold": 2},
                     "triggerbits": {"values": [8]}},
  "/triggers/streams/0/sample": {"type": "trigger", "rate": 100, "triggerbits": {"values": [1, 0]},
                                 "diobits": {"values": [9]}},
  "/imps/0/sample": {"type": "impedance", "rate": 100, "triggerbits": {"values": [2]}, "diobits": {"values": [6]}}
}}, {"id": "dev2", "type": "T", "clockbase": 1e8, "nodes": {
  "/demods/0/sample": {"type": "demod", "vector": true, "rate": 1000}
}}]})";

class SampleStreams : public ::testing::Test {
 protected:
  SampleStreams() : simulation_(parseScenario(kStreamsScenario, "test")) { simulation_.attach(client_); }
  ~SampleStreams() override { simulation_.detach(client_); }

  void subscribe(const std::string& path) {
    SessionRawSequence request;
    request.type = 11;
    request.reference = 1;
    request.path = path;
    simulation_.handle(client_, request);
    ASSERT_EQ(drain(client_).at(0).type, 12);
  }

  // The value messages pushed for `path` since the last call.
  std::vector<test::Reply> pushed(const std::string& path) {
    std::vector<test::Reply> out;
    for (test::Reply& reply : drain(client_)) {
      if (reply.type == 15 && reply.path() == path) out.push_back(std::move(reply));
    }
    return out;
  }

  std::vector<std::uint64_t> demodStamps(const std::string& path) {
    std::vector<std::uint64_t> out;
    for (const test::Reply& reply : pushed(path)) {
      for (std::uint32_t i = 0; i < reply.count(); ++i) out.push_back(reply.value<std::uint64_t>(64 * i));
    }
    return out;
  }

  Simulation simulation_;
  SimClient client_{1};
};

TEST_F(SampleStreams, EachStreamTypeSendsItsOwnRecord) {
  struct Field {
    std::size_t offset;
    std::uint64_t value;  // the field's bytes, read as far as its size
    std::size_t size;
  };
  struct Case {
    const char* path;
    std::uint16_t valueType;
    std::size_t stride;
    std::vector<Field> second;  // fields of the second sample (timestamp 10)
  };
  const auto bitsOf = [](double d) { return std::bit_cast<std::uint64_t>(d); };
  const Case cases[] = {
      // x and y of a sine of 1 Hz, bits and trigger words, AWG row 0, the aux inputs.
      {"/dev1/demods/0/sample", 3, 64,
       {{0, 10, 8}, {40, 7, 4}, {44, 0, 4}, {48, bitsOf(0.3), 8}, {56, bitsOf(-0.7), 8}}},
      {"/dev1/auxins/0/sample", 5, 24, {{0, 10, 8}, {8, bitsOf(2.0), 8}, {16, bitsOf(2.0), 8}}},
      {"/dev1/dios/0/input", 6, 16, {{0, 10, 8}, {8, 3, 4}, {12, 0, 4}}},
      {"/dev1/cnts/0/sample", 46, 16, {{0, 10, 8}, {8, 0, 4}, {12, 8, 4}}},
      {"/dev1/triggers/streams/0/sample", 47, 40,
       {{0, 10, 8}, {8, 10, 8}, {16, 0, 4}, {20, 0, 4}, {24, 0, 4}, {28, 9, 4}, {32, 0, 4}}},
      {"/dev1/imps/0/sample", 68, 80, {{0, 10, 8}, {40, 6, 4}, {44, 2, 4}}},
  };
  for (const Case& c : cases) subscribe(c.path);
  simulation_.advance(milliseconds(50));
  const auto messages = drain(client_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto it = std::find_if(messages.begin(), messages.end(), [&](const test::Reply& r) { return r.path() == c.path; });
    ASSERT_NE(it, messages.end());
    EXPECT_EQ(it->valueType(), c.valueType);
    ASSERT_EQ(it->count(), 5u);
    EXPECT_EQ(it->payload.size() - it->valueOffset(), 5 * c.stride);
    for (const Field& f : c.second) {
      const std::uint64_t read = f.size == 8 ? it->value<std::uint64_t>(c.stride + f.offset)
                                             : it->value<std::uint32_t>(c.stride + f.offset);
      EXPECT_EQ(read, f.value) << "offset " << f.offset;
    }
  }
}

TEST_F(SampleStreams, TriggerWordsCarryTheAwgRowAndCountersRamp) {
  subscribe("/dev1/demods/0/sample");
  subscribe("/dev1/cnts/0/sample");
  simulation_.advance(milliseconds(90));  // samples 0..8
  std::vector<std::uint32_t> triggers;
  for (const test::Reply& r : pushed("/dev1/demods/0/sample")) {
    for (std::uint32_t i = 0; i < r.count(); ++i) triggers.push_back(r.value<std::uint32_t>(64 * i + 44));
  }
  const std::uint32_t row1 = 1u << 18;
  EXPECT_EQ(triggers, (std::vector<std::uint32_t>{0, 0, 4, 4, row1, row1, 4 | row1, 4 | row1, 0}));

  simulation_.advance(milliseconds(150));  // samples 9..14
  std::vector<std::int32_t> counts;
  for (const test::Reply& r : pushed("/dev1/cnts/0/sample")) {
    for (std::uint32_t i = 0; i < r.count(); ++i) counts.push_back(r.value<std::int32_t>(16 * i + 8));
  }
  EXPECT_EQ(counts, (std::vector<std::int32_t>{12, 15, 15, 18, 18, 21}));
}

TEST_F(SampleStreams, ASetOfTheRateNodeRespacesItsStreamAndIsPushed) {
  subscribe("/dev1/demods/0/sample");
  subscribe("/dev1/demods/0/rate");
  simulation_.advance(milliseconds(30));
  EXPECT_EQ(demodStamps("/dev1/demods/0/sample"), (std::vector<std::uint64_t>{0, 10, 20}));
  ASSERT_EQ(simulation_.setValue("/dev1/demods/0/rate", 50.0).code, 0);
  const auto echoed = pushed("/dev1/demods/0/rate");
  ASSERT_EQ(echoed.size(), 1u) << "the set is pushed to subscribers";
  EXPECT_EQ(echoed[0].value<double>(8), 50.0);
  simulation_.advance(milliseconds(90));
  EXPECT_EQ(demodStamps("/dev1/demods/0/sample"), (std::vector<std::uint64_t>{30, 50, 70}));
}

TEST_F(SampleStreams, ATimeConstantSetFiltersTheStream) {
  subscribe("/dev1/demods/0/sample");
  ASSERT_EQ(simulation_.setValue("/dev1/demods/0/order", std::int64_t{2}).code, 0);
  ASSERT_EQ(simulation_.setValue("/dev1/demods/0/timeconstant", 0.5).code, 0);
  simulation_.advance(milliseconds(300));
  double lastX = 0;
  for (const test::Reply& r : pushed("/dev1/demods/0/sample")) lastX = r.value<double>(64 * (r.count() - 1) + 8);
  // Unfiltered, x is cos(2 pi 0.29) = -0.25 at sample 29; two stages of 0.5 s barely move.
  EXPECT_GT(lastX, 0.9);
  EXPECT_EQ(simulation_.setValue("/dev1/demods/0/timeconstant", 0.0).code, 0);
  simulation_.advance(milliseconds(310));
  for (const test::Reply& r : pushed("/dev1/demods/0/sample")) lastX = r.value<double>(64 * (r.count() - 1) + 8);
  EXPECT_NEAR(lastX, std::cos(2 * std::numbers::pi * 0.30), 1e-12) << "a time constant of 0 turns it off";
}

TEST_F(SampleStreams, TheRateControlRespacesAStreamAndLeavesItsNode) {
  subscribe("/dev1/demods/0/sample");
  simulation_.advance(milliseconds(20));
  EXPECT_EQ(demodStamps("/dev1/demods/0/sample"), (std::vector<std::uint64_t>{0, 10}));
  ASSERT_EQ(simulation_.setValue(Simulation::streamRatePath, ByteValue{"/DEV1/demods/0/sample 200", true}).code, 0);
  simulation_.advance(milliseconds(40));
  EXPECT_EQ(demodStamps("/dev1/demods/0/sample"), (std::vector<std::uint64_t>{20, 25, 30, 35}));
  EXPECT_EQ(std::get<double>(simulation_.tree().find("/dev1/demods/0/rate")->value), 100.0);

  for (const char* refused : {"/dev1/demods/0/sample", "/dev1/demods/0/sample 0", "/dev1/demods/0/sample x",
                              "/dev1/demods/9/sample 100", "/dev1/demods/0/rate 100", "/dev2/demods/0/sample 10"}) {
    const auto outcome = simulation_.setValue(Simulation::streamRatePath, ByteValue{refused, true});
    EXPECT_NE(outcome.code, 0) << refused;
    EXPECT_NE(outcome.message.find("/sim/streams/rate: "), std::string::npos) << outcome.message;
  }
  simulation_.advance(milliseconds(50));
  EXPECT_EQ(demodStamps("/dev1/demods/0/sample").size(), 2u) << "refusals left the stream at 200 per second";
}

TEST(SampleStreamScenarios, RefuseMalformedPatterns) {
  struct Case {
    const char* node;
    const char* error;
  };
  const Case cases[] = {
      {R"({"type": "dio", "rate": 10, "diobits": {"values": []}})", "diobits.values: expected a non-empty array of words"},
      {R"({"type": "dio", "rate": 10, "diobits": {"values": [1], "hold": 0}})", "expected 1 or more samples"},
      {R"({"type": "dio", "rate": 10, "diobits": {"values": [1], "awgrows": 2}})", "awgrows: unknown key"},
      {R"({"type": "demod", "triggerbits": {"values": [262144], "awgrows": 2}})", "bits 18 and up carry the AWG row"},
      {R"({"type": "demod", "triggerbits": {"values": [4294967296]}})", "expected a 32-bit word"},
      {R"({"type": "counter", "count": {"step": 1, "every": 2}})", "count.every: unknown key"},
      {R"({"type": "auxin", "dut": {"r": 1}})", "dut: unknown key"},
      {R"({"type": "demod", "auxin": [0.5]})", "auxin: expected [volts at input 0, volts at input 1]"},
      {R"({"type": "demod", "auxin": [0.5, "x"]})", "auxin[1]: expected a number"},
      {R"({"type": "auxin", "auxin": [0, 0]})", "auxin: unknown key"},
      {R"({"type": "trigger", "vector": true})", "vector: unknown key"},
  };
  for (const Case& c : cases) {
    const std::string text =
        std::string(R"({"devices": [{"id": "dev1", "type": "T", "nodes": {"/s": )") + c.node + "}}]}";
    try {
      parseScenario(text, "s.json");
      ADD_FAILURE() << "accepted " << c.node;
    } catch (const ScenarioError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.error), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace orvane::sim
