#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <sstream>
#include <typeinfo>

#include "daq_test_events.hpp"
#include "device/node_path_utils.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/command_output.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "modules/daq/trigger_low_pass.hpp"
#include "modules/daq/vq_trigger.hpp"
#include "nodes/vq_data.hpp"

namespace orvane::test {
namespace {

using logging::Severity;
using orvane::testing::LogCapture;
using orvane::testing::thrownMessage;

static_assert(sizeof(CoreDemodSample) == 64 && sizeof(CoreImpedanceSample) == 80);
static_assert(sizeof(CoreDioSample) == 16 && sizeof(CoreCounterSample) == 16 && sizeof(CoreTriggerSample) == 40);

constexpr double kTimeBase = 1e-6;  // one tick per microsecond

// Settings for the trigger tables: no pre-trigger wait, no holdoff, no filter.
TriggerSettings plainSettings(std::int64_t type, std::int64_t edge = 1) {
  TriggerSettings s;
  s.type = type;
  s.edge = edge;
  s.delay = 0.0;
  s.holdoffTime = 0.0;
  s.source = 0;
  s.gridMode = 2;
  return s;
}

// The times of the events a trigger of `valueType` queues for the blocks, one after another.
template <class Record>
std::vector<std::uint64_t> fire(const TriggerSettings& settings, std::uint32_t valueType,
                                const std::vector<std::vector<Record>>& blocks, std::uint64_t limit = 100,
                                std::deque<TriggerEvent>* queue = nullptr) {
  const auto trigger = makeTrigger(valueType, settings, kTimeBase);
  auto event = makeEventBuffer();
  std::deque<TriggerEvent> local;
  std::deque<TriggerEvent>& events = queue ? *queue : local;
  std::uint64_t blockTimestamp = 1000;
  for (const auto& block : blocks) {
    fillEvent(*event, valueType, block);
    trigger->evaluate(*event, events, limit, blockTimestamp);
    blockTimestamp += 1000;
  }
  std::vector<std::uint64_t> times;
  for (const TriggerEvent& e : events) times.push_back(e.timestamp);
  return times;
}

template <class Record>
std::vector<std::uint64_t> fire(const TriggerSettings& settings, std::uint32_t valueType,
                                const std::vector<Record>& block, std::uint64_t limit = 100,
                                std::deque<TriggerEvent>* queue = nullptr) {
  return fire(settings, valueType, std::vector<std::vector<Record>>{block}, limit, queue);
}

std::vector<std::uint64_t> fireDemod(const TriggerSettings& s, const std::vector<double>& values) {
  return fire(s, VQ_VALUE_TYPE_DEMOD_SAMPLE, std::vector{demodRamp(values)});
}

// ---- Settings and node tables

TEST(TriggerSettingsTest, DefaultsAndHysteresisOffsets) {
  TriggerSettings s;
  EXPECT_EQ(s.type, 1);
  EXPECT_EQ(s.edge, 1);
  EXPECT_EQ(s.source, 2);
  EXPECT_EQ(s.holdoffTime, 0.2);
  EXPECT_EQ(s.delay, -0.001);
  EXPECT_EQ(s.duration, 0.01);
  EXPECT_EQ(s.pulseMin, 0.0);
  EXPECT_EQ(s.pulseMax, 0.001);
  EXPECT_EQ(s.bits, 1);
  EXPECT_EQ(s.bitMask, 1u);
  EXPECT_EQ(s.hwTriggerMask, 4);
  EXPECT_EQ(s.gridCols, 512u);
  EXPECT_EQ(s.gridRows, 1u);
  EXPECT_EQ(s.gridRepetitions, 1u);

  struct Case {
    std::int64_t edge;
    double lower, upper;
  };
  for (const Case c : {Case{1, -0.5, 0.0}, Case{2, 0.0, 0.5}, Case{3, -0.5, 0.5}}) {
    s.edge = c.edge;
    s.setHysteresis(0.5);
    EXPECT_EQ(s.lowerArmOffset, c.lower) << c.edge;
    EXPECT_EQ(s.upperArmOffset, c.upper) << c.edge;
  }
  s.edge = 1;  // a later edge change keeps the offsets
  EXPECT_EQ(s.upperArmOffset, 0.5);
}

TEST(TriggerSettingsTest, SourceAndHardwareMaskOfTriggerNodes) {
  struct Case {
    const char* node;
    std::int64_t source;
    std::int64_t mask;  // 0: not a hardware trigger
  };
  const Case cases[] = {
      {"/DEV12/DEMODS/0/SAMPLE.R", 2, 0},
      {"/dev12/demods/0/sample.theta", 3, 0},
      {"/dev12/imps/0/sample.phasez", 3, 0},
      {"/dev12/demods/0/sample.frequency", 4, 0},
      {"/dev12/auxins/0/sample.auxin1", 7, 0},
      {"/dev12/cnts/0/sample.value", 9, 0},
      {"/DEV12/DEMODS/0/SAMPLE.TrigIn1", 254, 0x4},
      {"/dev12/demods/0/sample.trigout3", 254, 0x10},
      {"/dev12/demods/0/sample.trigawgmarker4", 254, 0x20000},
      {"/dev12/cnts/0/sample.trigin1", 254, 0x4},
      {"/dev12/cnts/0/sample.triginhd1", 254, 0x1},
      {"/dev12/triggers/streams/0/sample.trigin1", 254, 0x1},
      {"/dev12/triggers/streams/0/sample.trigawgtrig1", 254, 0x1},
      {"/dev12/triggers/streams/0/sample.trigmiss8", 254, 0x80},
  };
  for (const Case& c : cases) {
    const PathSignalPair pair(c.node);
    EXPECT_EQ(signalIndexFromNode(pair), c.source) << c.node;
    if (c.mask != 0) {
      EXPECT_EQ(hwTriggerIndexFromNode(pair), c.mask) << c.node;
    }
  }
}

TEST(TriggerSettingsTest, IllegalTriggerNodesAreRefusedWithTheirTexts) {
  EXPECT_EQ(thrownMessage<VQException>([] { signalIndexFromNode(PathSignalPair("/dev12/auxins/0/sample.x")); }),
            "Illegal source path/signal for trigger: /dev12/auxins/0/sample.x.");
  EXPECT_EQ(thrownMessage<VQException>([] { signalIndexFromNode(PathSignalPair("/dev12/pids/0/stream/value.x")); }),
            "Illegal source path/signal for trigger: /dev12/pids/0/stream/value.x.");
  EXPECT_EQ(thrownMessage<VQException>([] { hwTriggerIndexFromNode(PathSignalPair("/dev12/demods/0/sample.trigfoo")); }),
            "Illegal source path/signal for HW trigger: /dev12/demods/0/sample.trigfoo.");
}

// ---- Selection

TEST(MakeTriggerTest, TypesWithoutAClassGetAPlainTriggerAndUnknownValueTypesAreRefused) {
  TriggerSettings s = plainSettings(5);
  const auto classOf = [&](std::uint32_t valueType) -> const std::type_info& {
    const auto trigger = makeTrigger(valueType, s, kTimeBase);
    const auto& made = *trigger;
    return typeid(made);
  };
  EXPECT_EQ(classOf(VQ_VALUE_TYPE_DEMOD_SAMPLE), typeid(vqTrigger));
  s.type = 1;
  EXPECT_EQ(classOf(VQ_VALUE_TYPE_COMPLEX), typeid(vqTrigger));
  EXPECT_NE(classOf(VQ_VALUE_TYPE_DEMOD_SAMPLE), typeid(vqTrigger));
  EXPECT_EQ(thrownMessage<VQException>([&] { makeTrigger(VQ_VALUE_TYPE_TRV_RESULT_LOGGER_VECTOR, s, kTimeBase); }),
            "Unknown event type.");
  EXPECT_EQ(thrownMessage<VQException>([&] { makeTrigger(999, s, kTimeBase); }), "Unknown event type.");
}

// ---- Edge triggers

TEST(EdgeTriggerTest, FiresOnCrossingsFromTheArmingSide) {
  struct Case {
    const char* name;
    std::int64_t edge;
    double hysteresis;
    std::vector<double> values;
    std::vector<std::uint64_t> times;
  };
  const Case cases[] = {
      {"rising once, halfway", 1, 0.0, {-1, 1}, {150}},
      {"rising twice", 1, 0.0, {-1, 1, -1, 1}, {150, 350}},
      {"dip inside the hysteresis does not re-arm", 1, 0.5, {-1, 1, -0.2, 1}, {150}},
      {"falling mirrors rising", 2, 0.0, {1, -1, 1, -1}, {150, 350}},
      {"both edges", 3, 0.0, {-1, 1, -1}, {150, 250}},
      {"first sample above never fires", 1, 0.0, {1, 2, 3}, {}},
      {"a sample at the level interpolates to itself", 1, 0.0, {-1, 0, 1}, {200}},
      {"interpolation by distance", 1, 0.0, {-3, 1}, {175}},
  };
  for (const Case& c : cases) {
    TriggerSettings s = plainSettings(1, c.edge);
    s.setHysteresis(c.hysteresis);
    EXPECT_EQ(fireDemod(s, c.values), c.times) << c.name;
  }
}

TEST(EdgeTriggerTest, ExactGridModeDoesNotInterpolate) {
  TriggerSettings s = plainSettings(1);
  s.gridMode = 4;
  EXPECT_EQ(fireDemod(s, {-1, 1}), (std::vector<std::uint64_t>{200}));
}

TEST(EdgeTriggerTest, HoldoffCountAndStrictHoldoffTime) {
  TriggerSettings s = plainSettings(1);
  s.gridMode = 4;
  s.holdoffCount = 2;
  // Crossings at 200, 400, 600, 800: two candidates skipped after the first.
  EXPECT_EQ(fireDemod(s, {-1, 1, -1, 1, -1, 1, -1, 1}), (std::vector<std::uint64_t>{200, 800}));

  s.holdoffCount = 0;
  s.holdoffTime = 200e-6;  // 200 ticks: a crossing exactly 200 ticks later is refused
  EXPECT_EQ(fireDemod(s, {-1, 1, -1, 1, -1, 1}), (std::vector<std::uint64_t>{200, 600}));
}

TEST(EdgeTriggerTest, PreTriggerWaitSkipsTheFirstDelay) {
  TriggerSettings s = plainSettings(1);
  s.gridMode = 4;
  s.delay = -250e-6;  // waits until 100 + 250 ticks have passed
  EXPECT_EQ(fireDemod(s, {-1, 1, -1, 1, -1, 1}), (std::vector<std::uint64_t>{600}));
}

TEST(EdgeTriggerTest, AcceptedTriggersBeyondTheLimitAreNotQueued) {
  TriggerSettings s = plainSettings(1);
  std::deque<TriggerEvent> queue(3);  // more than the limit of 2
  const auto times = fire(s, VQ_VALUE_TYPE_DEMOD_SAMPLE, std::vector{demodRamp({-1, 1})}, 2, &queue);
  EXPECT_EQ(times.size(), 3u);
  s.endless = true;
  const auto endless = fire(s, VQ_VALUE_TYPE_DEMOD_SAMPLE, std::vector{demodRamp({-1, 1})}, 2, &queue);
  EXPECT_EQ(endless.size(), 4u);
}

TEST(EdgeTriggerTest, TriggerBitsAndPlainValuesAtTheBlockTime) {
  TriggerSettings s = plainSettings(1);
  auto trigger = makeTrigger(VQ_VALUE_TYPE_DEMOD_SAMPLE, s, kTimeBase);
  auto event = makeEventBuffer();
  std::vector<CoreDemodSample> samples = {demodSample(100, -1, 0x40000), demodSample(200, 1, 0x80000)};
  fillEvent(*event, VQ_VALUE_TYPE_DEMOD_SAMPLE, samples);
  std::deque<TriggerEvent> events;
  trigger->evaluate(*event, events, 10, 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].triggerBits, 0x80000u);

  // Plain doubles have no time of their own: every element of a block shares its timestamp.
  std::vector<CoreDouble> values(2);
  values[0].value = -1;
  values[1].value = 1;
  s.gridMode = 4;
  std::vector<std::vector<CoreDouble>> blocks = {values};
  EXPECT_EQ(fire(s, VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE, blocks), (std::vector<std::uint64_t>{1000}));
}

TEST(EdgeTriggerTest, IllegalSourceOfTheSampleTypeIsReported) {
  TriggerSettings s = plainSettings(1);
  s.source = 8;
  std::vector<CoreImpedanceSample> samples(1);
  EXPECT_EQ(thrownMessage<VQException>([&] { fire(s, VQ_VALUE_TYPE_IMPEDANCE_SAMPLE, std::vector{samples}); }),
            "Illegal source for impedance trigger.");
  std::vector<CoreAuxInSample> aux(1);
  s.source = 0;
  EXPECT_EQ(thrownMessage<VQException>([&] { fire(s, VQ_VALUE_TYPE_AUXIN_SAMPLE, std::vector{aux}); }),
            "Illegal source for auxin trigger.");
}

TEST(EdgeTriggerTest, TrackingEdgeWithoutBandwidthNeverFires) {
  TriggerSettings s = plainSettings(4);
  s.level = 0.1;
  EXPECT_TRUE(fireDemod(s, {-1, 1, -1, 1, -5, 5}).empty());
}

TEST(EdgeTriggerTest, LevelFinderFindsMidpointAndHysteresis) {
  struct Case {
    std::int64_t type, edge;
    double level, hysteresis;
  };
  for (const Case c : {Case{1, 1, 2.0, 0.2}, Case{1, 3, 2.0, 0.4}, Case{4, 1, 0.0, 0.0}}) {
    TriggerSettings s = plainSettings(c.type, c.edge);
    s.findLevel = true;
    auto trigger = makeTrigger(VQ_VALUE_TYPE_DEMOD_SAMPLE, s, kTimeBase);
    auto event = makeEventBuffer();
    std::vector<double> swing;
    for (int i = 0; i < 30; ++i) swing.push_back(i % 2 == 0 ? 1.0 : 3.0);
    // 0.1 s is 100000 ticks: samples 10000 ticks apart pass it after 11 samples.
    fillEvent(*event, VQ_VALUE_TYPE_DEMOD_SAMPLE, demodRamp(swing, 0, 10000));
    std::deque<TriggerEvent> events;
    trigger->evaluate(*event, events, 10, 0);
    ASSERT_TRUE(trigger->levelFinderDone()) << c.type << "/" << c.edge;
    EXPECT_DOUBLE_EQ(trigger->foundLevel(), c.level);
    EXPECT_DOUBLE_EQ(trigger->foundHysteresis(), c.hysteresis);
    EXPECT_FALSE(trigger->levelFinderDone());
    EXPECT_TRUE(events.empty());
  }
}

// ---- Pulse triggers

TEST(PulseTriggerTest, WidthWindowIsMinExclusiveMaxInclusive) {
  struct Case {
    const char* name;
    std::int64_t edge;
    std::vector<double> values;  // samples 100 ticks apart
    double min, max;
    std::vector<std::uint64_t> times;
  };
  const Case cases[] = {
      // Width from entry (200) to exit crossing (sample 400): 200 ticks = 0.0002 s.
      {"positive pulse inside", 1, {-1, 1, 1, -1}, 0.0, 0.001, {400}},
      {"positive pulse too long", 1, {-1, 1, 1, -1}, 0.0, 0.0001, {}},
      {"width equal to max is inside", 1, {-1, 1, 1, -1}, 0.0, 0.0002, {400}},
      {"width equal to min is outside", 1, {-1, 1, 1, -1}, 0.0002, 0.001, {}},
      {"a first leg above the level is a positive pulse", 1, {1, -1, -1, 1}, 0.0, 0.001, {200}},
      {"negative pulse", 2, {1, -1, -1, 1}, 0.0, 0.001, {400}},
  };
  for (const Case& c : cases) {
    TriggerSettings s = plainSettings(3, c.edge);
    s.gridMode = 4;
    s.pulseMin = c.min;
    s.pulseMax = c.max;
    EXPECT_EQ(fireDemod(s, c.values), c.times) << c.name;
  }
}

// ---- Change, digital, hardware and event-count triggers

TEST(ChangeTriggerTest, OneChangePerBlockAtTheBlockTime) {
  TriggerSettings s = plainSettings(5);
  auto values = [](std::vector<double> v) {
    std::vector<CoreDouble> samples(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) samples[i].value = v[i];
    return samples;
  };
  using Blocks = std::vector<std::vector<CoreDouble>>;
  constexpr auto kDouble = VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE;
  EXPECT_EQ(fire(s, kDouble, Blocks{values({1, 2, 2, 3})}), (std::vector<std::uint64_t>{1000}));
  EXPECT_EQ(fire(s, kDouble, Blocks{values({1, 2}), values({3})}),
            (std::vector<std::uint64_t>{1000, 2000}));
  EXPECT_TRUE(fire(s, kDouble, Blocks{values({2, 2}), values({2})}).empty());
  s.edge = 2;
  EXPECT_EQ(fire(s, kDouble, Blocks{values({3}), values({2})}), (std::vector<std::uint64_t>{2000}));
}

TEST(DigitalTriggerTest, PatternReachedAndLeft) {
  auto dio = [](std::vector<std::uint32_t> bits) {
    std::vector<CoreDioSample> samples(bits.size());
    for (std::size_t i = 0; i < bits.size(); ++i) {
      samples[i].timestamp = 100 * (i + 1);
      samples[i].bits = bits[i];
    }
    return std::vector{samples};
  };
  TriggerSettings s = plainSettings(2, 1);
  s.bits = 0b101;
  s.bitMask = 0b111;
  EXPECT_EQ(fire(s, VQ_VALUE_TYPE_DIO_SAMPLE, dio({0b001, 0b101, 0b111, 0b101})),
            (std::vector<std::uint64_t>{200, 400}));
  s.edge = 2;
  EXPECT_EQ(fire(s, VQ_VALUE_TYPE_DIO_SAMPLE, dio({0b001, 0b101, 0b111, 0b101})),
            (std::vector<std::uint64_t>{300}));

  // On demodulator samples the DIO field is compared and the trigger field is queued.
  s.edge = 1;
  auto trigger = makeTrigger(VQ_VALUE_TYPE_DEMOD_SAMPLE, s, kTimeBase);
  auto event = makeEventBuffer();
  fillEvent(*event, VQ_VALUE_TYPE_DEMOD_SAMPLE,
            std::vector{demodSample(100, 0, 0x7, 0b000), demodSample(200, 0, 0x9, 0b101)});
  std::deque<TriggerEvent> events;
  trigger->evaluate(*event, events, 10, 0);
  EXPECT_EQ(events, (std::deque<TriggerEvent>{{200, 0x9}}));
}

TEST(HardwareTriggerTest, MaskedBitsRiseAndFall) {
  auto demod = [](std::vector<std::uint32_t> triggers) {
    std::vector<CoreDemodSample> samples;
    for (std::size_t i = 0; i < triggers.size(); ++i) samples.push_back(demodSample(100 * (i + 1), 0, triggers[i]));
    return std::vector{samples};
  };
  TriggerSettings s = plainSettings(6, 1);
  s.hwTriggerMask = hwTriggerIndexFromNode(PathSignalPair("/dev1/demods/0/sample.trigin1"));
  EXPECT_EQ(fire(s, VQ_VALUE_TYPE_DEMOD_SAMPLE, demod({0, 4, 4, 0, 4})), (std::vector<std::uint64_t>{200, 500}));
  s.edge = 2;
  EXPECT_EQ(fire(s, VQ_VALUE_TYPE_DEMOD_SAMPLE, demod({0, 4, 4, 0, 4})), (std::vector<std::uint64_t>{400}));

  // A trigger stream tests its first trigger field, whatever the trigger type.
  std::vector<CoreTriggerSample> stream(3);
  const std::uint32_t fields[] = {0, 1, 1};
  for (int i = 0; i < 3; ++i) {
    stream[i].timestamp = 100 * (i + 1);
    stream[i].trigger = fields[i];
  }
  s = plainSettings(1, 1);
  s.hwTriggerMask = hwTriggerIndexFromNode(PathSignalPair("/dev1/triggers/streams/0/sample.trigawgtrig1"));
  EXPECT_EQ(fire(s, VQ_VALUE_TYPE_TRIGGER_SAMPLE, std::vector{stream}), (std::vector<std::uint64_t>{200}));
}

TEST(EventCountTriggerTest, EveryAndIncrementingSamplesAndTheEarlyStop) {
  auto counts = [](std::vector<std::int32_t> values) {
    std::vector<CoreCounterSample> samples(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      samples[i].timestamp = 100 * (i + 1);
      samples[i].counter = values[i];
    }
    return std::vector{samples};
  };
  TriggerSettings s = plainSettings(8);
  s.eventCountMode = 1;  // incrementing_counter
  EXPECT_EQ(fire(s, VQ_VALUE_TYPE_COUNTER_SAMPLE, counts({5, 5, 6, 4, 7})), (std::vector<std::uint64_t>{300, 500}));
  s.eventCountMode = 0;  // every_sample: fires on the very first sample
  EXPECT_EQ(fire(s, VQ_VALUE_TYPE_COUNTER_SAMPLE, counts({5, 5, 6})), (std::vector<std::uint64_t>{100, 200, 300}));
  s.eventCountMode = 2;
  EXPECT_TRUE(fire(s, VQ_VALUE_TYPE_COUNTER_SAMPLE, counts({5, 6, 7})).empty());

  // With limit 2 the block stops after the second event; the next block continues from it.
  s.eventCountMode = 1;
  EXPECT_EQ(fire(s, VQ_VALUE_TYPE_COUNTER_SAMPLE, counts({1, 2, 3, 4, 5, 6}), 2),
            (std::vector<std::uint64_t>{200, 300}));
}

TEST(DiscreteTriggerTest, LevelFindingOnBitTriggersFindsZero) {
  TriggerSettings s = plainSettings(2);
  s.findLevel = true;
  auto trigger = makeTrigger(VQ_VALUE_TYPE_DIO_SAMPLE, s, kTimeBase);
  auto event = makeEventBuffer();
  fillEvent(*event, VQ_VALUE_TYPE_DIO_SAMPLE, std::vector<CoreDioSample>(2));
  std::deque<TriggerEvent> events;
  trigger->evaluate(*event, events, 10, 0);
  EXPECT_TRUE(trigger->levelFinderDone());
  EXPECT_EQ(trigger->foundLevel(), 0.0);
  EXPECT_EQ(trigger->foundHysteresis(), 0.0);
}

// ---- The trigger low-pass

// Octave's butter(2, wn) as {b0 b1 b2 a0 a1 a2}.
std::vector<double> octaveButter(double wn) {
  std::ostringstream script;
  script.precision(17);
  script << "pkg load signal; [b, a] = butter(2, " << wn << "); printf('%.17g ', [b a]);";
  const std::string output =
      orvane::testing::commandOutput("octave-cli --no-gui --quiet --eval \"" + script.str() + "\" 2>/dev/null");
  std::istringstream in(output);
  std::vector<double> values;
  for (double v; in >> v;) values.push_back(v);
  return values;
}

TEST(TriggerLowPassTest, CoefficientsEqualOctaveButterworthDesign) {
  LogCapture log;
  // Steps of 20 ticks at 1 µs: Nyquist 25 kHz; the last bandwidth lies above 0.8 Nyquist.
  for (const double bandwidth : {250.0, 2500.0, 10000.0, 22000.0}) {
    double bw = bandwidth;
    TriggerLowPass filter(kTimeBase, &bw);
    for (std::uint64_t t = 20; t <= 200; t += 20) filter.step(1.0, t);
    const double wn = std::min(2.0 * 20 * bandwidth * kTimeBase, 0.8);
    const std::vector<double> expected = octaveButter(wn);
    ASSERT_EQ(expected.size(), 6u) << "octave-cli with the signal package is needed";
    const auto& c = filter.coefficients();
    const double got[] = {c.b0, c.b1, c.b2, c.a0, c.a1, c.a2};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], expected[i], 1e-12) << bandwidth << " coefficient " << i;
  }
  EXPECT_EQ(log.count(Severity::warning, "Bandwidth should be smaller than the 0.8 * Nyquist frequency to avoid "
                                         "instabilities.Will clamp the value."),
            1u);
}

TEST(TriggerLowPassTest, ZeroBandwidthPassesAndAStepChangeRestartsTheWarmUp) {
  double bw = 0.0;
  TriggerLowPass filter(kTimeBase, &bw);
  EXPECT_TRUE(filter.step(3.5, 10));
  EXPECT_EQ(filter.output(), 3.5);

  bw = 12500.0;  // a quarter of the Nyquist frequency at 20 ticks: settles after 5 samples
  std::vector<bool> settled;
  std::uint64_t t = 0;
  for (int i = 0; i < 12; ++i) settled.push_back(filter.step(1.0, t += 20));
  // The step changes from 1 to 20 (restart), three warm-up samples, the design, five
  // settling samples; then settled.
  EXPECT_EQ(std::count(settled.begin(), settled.end(), true), 5);
  EXPECT_TRUE(settled.back());
  EXPECT_FALSE(filter.step(1.0, t += 36));  // a step change of 16 ticks
  EXPECT_FALSE(filter.step(1.0, t += 36));
}

}  // namespace
}  // namespace orvane::test
