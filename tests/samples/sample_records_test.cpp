#include "samples/sample_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "event_builder.hpp"
#include "foundation/exceptions.hpp"
#include "samples/sample_paths.hpp"

namespace orvane {
namespace {

using testing::EventBuilder;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every element constructor reads element 1 of a two-element event, so a wrong stride or a
// wrong field offset shows.

TEST(ElementConstructors, DoubleAndIntegerWithAndWithoutTimestamp) {
  EventBuilder plainDouble(VQ_VALUE_TYPE_DOUBLE);
  plainDouble.f64(1.5).endElement().f64(-2.5).endElement();
  const CoreDouble d(plainDouble.event(), 1);
  EXPECT_EQ(d.timestamp, 0u);
  EXPECT_EQ(d.value, -2.5);

  EventBuilder stampedDouble(VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE);
  stampedDouble.u64(10).f64(1.5).endElement().u64(20).f64(3.25).endElement();
  const CoreDouble sd(stampedDouble.event(), 1);
  EXPECT_EQ(sd.timestamp, 20u);
  EXPECT_EQ(sd.value, 3.25);

  EventBuilder plainInteger(VQ_VALUE_TYPE_INTEGER);
  plainInteger.i64(7).endElement().i64(-9).endElement();
  const CoreInteger i(plainInteger.event(), 1);
  EXPECT_EQ(i.timestamp, 0u);
  EXPECT_EQ(i.value, -9);

  EventBuilder stampedInteger(VQ_VALUE_TYPE_TIMESTAMPED_INTEGER);
  stampedInteger.u64(1).i64(2).endElement().u64(0xFFFFFFFFFFFFFFFFull).i64(INT64_MIN).endElement();
  const CoreInteger si(stampedInteger.event(), 1);
  EXPECT_EQ(si.timestamp, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(si.value, INT64_MIN);
}

TEST(ElementConstructors, DemodulatorAndImpedanceSamplesFieldByField) {
  EventBuilder demod(VQ_VALUE_TYPE_DEMOD_SAMPLE);
  demod.fill(64, 0xAB).endElement();
  demod.u64(1000).f64(0.1).f64(0.2).f64(1e6).f64(0.5).u32(0xF0).u32(0x8).f64(1.25).f64(-1.25).endElement();
  const CoreDemodSample s(demod.event(), 1);
  EXPECT_EQ(s.timestamp, 1000u);
  EXPECT_EQ(s.x, 0.1);
  EXPECT_EQ(s.y, 0.2);
  EXPECT_EQ(s.frequency, 1e6);
  EXPECT_EQ(s.phase, 0.5);
  EXPECT_EQ(s.bits, 0xF0u);
  EXPECT_EQ(s.trigger, 0x8u);
  EXPECT_EQ(s.auxin0, 1.25);
  EXPECT_EQ(s.auxin1, -1.25);

  EventBuilder imp(VQ_VALUE_TYPE_IMPEDANCE_SAMPLE);
  imp.fill(80, 0xCD).endElement();
  imp.u64(5).f64(1).f64(2).f64(3).f64(4).u32(0x11).u32(0x22).f64(5).f64(6).f64(7).f64(8).endElement();
  const CoreImpedanceSample z(imp.event(), 1);
  EXPECT_EQ(z.timestamp, 5u);
  EXPECT_EQ(z.realz, 1);
  EXPECT_EQ(z.imagz, 2);
  EXPECT_EQ(z.frequency, 3);
  EXPECT_EQ(z.phase, 4);
  EXPECT_EQ(z.flags, 0x11u);
  EXPECT_EQ(z.trigger, 0x22u);
  EXPECT_EQ(z.param0, 5);
  EXPECT_EQ(z.param1, 6);
  EXPECT_EQ(z.drive, 7);
  EXPECT_EQ(z.bias, 8);
}

TEST(ElementConstructors, SmallTimestampedRecords) {
  EventBuilder aux(VQ_VALUE_TYPE_AUXIN_SAMPLE);
  aux.fill(24, 0xFF).endElement().u64(3).f64(0.5).f64(-0.5).endElement();
  const CoreAuxInSample a(aux.event(), 1);
  EXPECT_EQ(a.timestamp, 3u);
  EXPECT_EQ(a.ch0, 0.5);
  EXPECT_EQ(a.ch1, -0.5);

  EventBuilder complex(VQ_VALUE_TYPE_COMPLEX);
  complex.fill(24, 0xFF).endElement().u64(4).f64(3).f64(-4).endElement();
  const CoreComplex c(complex.event(), 1);
  EXPECT_EQ(c.timestamp, 4u);
  EXPECT_EQ(c.real, 3);
  EXPECT_EQ(c.imag, -4);

  EventBuilder dio(VQ_VALUE_TYPE_DIO_SAMPLE);
  dio.fill(16, 0xFF).endElement().u64(6).u32(0xA5).u32(0xDEADBEEF).endElement();
  const CoreDioSample d(dio.event(), 1);
  EXPECT_EQ(d.timestamp, 6u);
  EXPECT_EQ(d.bits, 0xA5u);  // the trailing reserved word is not read

  EventBuilder counter(VQ_VALUE_TYPE_COUNTER_SAMPLE);
  counter.fill(16, 0xFF).endElement().u64(7).i32(-5).u32(0x3).endElement();
  const CoreCounterSample n(counter.event(), 1);
  EXPECT_EQ(n.timestamp, 7u);
  EXPECT_EQ(n.counter, -5);
  EXPECT_EQ(n.trigger, 0x3u);

  EventBuilder trigger(VQ_VALUE_TYPE_TRIGGER_SAMPLE);
  trigger.fill(40, 0xFF).endElement();
  trigger.u64(8).u64(9).u32(10).u32(11).u32(12).u32(13).u32(14).u32(0xFFFFFFFF).endElement();
  const CoreTriggerSample t(trigger.event(), 1);
  EXPECT_EQ(t.timestamp, 8u);
  EXPECT_EQ(t.sampleTick, 9u);
  EXPECT_EQ(t.trigger, 10u);
  EXPECT_EQ(t.missedTriggers, 11u);
  EXPECT_EQ(t.awgTrigger, 12u);
  EXPECT_EQ(t.dio, 13u);
  EXPECT_EQ(t.sequenceIndex, 14u);

  EventBuilder reply(VQ_VALUE_TYPE_ASYNC_REPLY);
  reply.fill(24, 0xFF).endElement().u64(15).u64(16).u16(17).u16(0xFFFF).u32(18).endElement();
  const CoreAsyncReply r(reply.event(), 1);
  EXPECT_EQ(r.timestamp, 15u);
  EXPECT_EQ(r.sampletimestamp, 16u);
  EXPECT_EQ(r.command, 17u);
  EXPECT_EQ(r.resultcode, 65535u);  // widened without sign
  EXPECT_EQ(r.tag, 18u);
}

TEST(ElementConstructors, TreeChangesOfBothLayouts) {
  EventBuilder old(VQ_VALUE_TYPE_TREE_CHANGE_V1);
  old.u32(1).bytes("first").padElementTo(36).endElement();
  old.u32(2).bytes("/dev1/second").padElementTo(36).endElement();
  const CoreTreeChange a(old.event(), 1);
  EXPECT_EQ(a.timestamp, 0u);
  EXPECT_EQ(a.action, 2u);
  EXPECT_EQ(a.name, "/dev1/second");

  EventBuilder stamped(VQ_VALUE_TYPE_TREE_CHANGE);
  stamped.fill(48, 0x41).endElement();
  stamped.u64(99).u32(3).bytes("node").padElementTo(48).endElement();
  const CoreTreeChange b(stamped.event(), 1);
  EXPECT_EQ(b.timestamp, 99u);
  EXPECT_EQ(b.action, 3u);
  EXPECT_EQ(b.name, "node");

  // A name field without terminator ends with its 32 bytes, not in the next element.
  const CoreTreeChange unterminated(stamped.event(), 0);
  EXPECT_EQ(unterminated.name, std::string(32, 'A'));
}

TEST(ElementConstructors, ByteArraysKeepEveryByte) {
  const std::string withNul("a\0b", 3);
  EventBuilder plain(VQ_VALUE_TYPE_BYTE_ARRAY);
  plain.u32(3).bytes(withNul).endElement();
  const CoreString s(plain.event(), 0);
  EXPECT_EQ(s.timestamp, 0u);
  EXPECT_EQ(s.value, withNul);

  EventBuilder stamped(VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY);
  stamped.u64(42).u32(5).bytes("hello, world").endElement();
  const CoreString t(stamped.event(), 0);
  EXPECT_EQ(t.timestamp, 42u);
  EXPECT_EQ(t.value, "hello");

  EventBuilder empty(VQ_VALUE_TYPE_BYTE_ARRAY);
  empty.u32(0).endElement();
  EXPECT_EQ(CoreString(empty.event(), 0).value, "");
}

TEST(ElementConstructors, ReadsNeverLeaveTheValueArea) {
  // The last whole demodulator element is readable, the one after it is not.
  EventBuilder demod(VQ_VALUE_TYPE_DEMOD_SAMPLE);
  EXPECT_NO_THROW(CoreDemodSample(demod.event(), 0x400000 / 64 - 1));
  EXPECT_THROW(CoreDemodSample(demod.event(), 0x400000 / 64), VQOutOfRangeException);

  // 116508 elements of 36 bytes fit; the 116509th would end 20 bytes beyond the area.
  EventBuilder tree(VQ_VALUE_TYPE_TREE_CHANGE_V1);
  EXPECT_NO_THROW(CoreTreeChange(tree.event(), 116507));
  EXPECT_THROW(CoreTreeChange(tree.event(), 116508), VQOutOfRangeException);

  struct LengthCase {
    uint32_t type;
    std::size_t headerBytes;
    uint32_t length;
    bool fits;
  };
  const LengthCase lengths[] = {
      {VQ_VALUE_TYPE_BYTE_ARRAY, 4, 0x400000 - 4, true},
      {VQ_VALUE_TYPE_BYTE_ARRAY, 4, 0x400000 - 3, false},
      {VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY, 12, 0x400000 - 12, true},
      {VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY, 12, 0xFFFFFFFF, false},
  };
  for (const LengthCase& c : lengths) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << ", length " << c.length);
    EventBuilder b(c.type);
    if (c.headerBytes == 12) b.u64(1);
    b.u32(c.length).endElement();
    if (c.fits) {
      EXPECT_EQ(CoreString(b.event(), 0).value.size(), c.length);
    } else {
      EXPECT_THROW(CoreString(b.event(), 0), VQOutOfRangeException) << c.length;
    }
  }
}

TEST(ElementConstructors, WrongValueTypeIsRefused) {
  EventBuilder demod(VQ_VALUE_TYPE_DEMOD_SAMPLE);
  demod.fill(64).endElement();
  EXPECT_THROW(CoreDouble(demod.event(), 0), VQTypeMismatchException);
  EXPECT_THROW(CoreImpedanceSample(demod.event(), 0), VQTypeMismatchException);
  EXPECT_THROW(CoreString(demod.event(), 0), VQTypeMismatchException);
  EXPECT_THROW(CoreTreeChange(demod.event(), 0), VQTypeMismatchException);
}

TEST(SampleDefaults, NumbersReadAsNoData) {
  const CoreDemodSample demod;
  EXPECT_EQ(demod.timestamp, 0u);
  EXPECT_TRUE(std::isnan(demod.x) && std::isnan(demod.y) && std::isnan(demod.frequency) &&
              std::isnan(demod.phase) && std::isnan(demod.auxin0) && std::isnan(demod.auxin1));
  EXPECT_EQ(demod.bits, 0u);
  EXPECT_EQ(demod.trigger, 0u);

  const CoreImpedanceSample imp;
  EXPECT_TRUE(std::isnan(imp.realz) && std::isnan(imp.bias) && std::isnan(imp.drive));
  EXPECT_EQ(imp.flags, 0u);

  EXPECT_TRUE(std::isnan(CoreDouble().value));
  EXPECT_EQ(CoreInteger().value, 0);
  EXPECT_TRUE(std::isnan(CoreComplex().real));
  EXPECT_EQ(CoreComplex().imag, 0.0);
  EXPECT_TRUE(std::isnan(CoreAuxInSample().ch0));
  EXPECT_EQ(CoreDouble(2.5).timestamp, 0u);
  EXPECT_EQ(CoreInteger(int64_t{-3}).timestamp, 0u);
}

// One row per selector call: the record's selector as a function of the index.
struct SelectorCase {
  const char* what;
  double (*select)(uint64_t);
  uint64_t index;
  double expected;  // NaN: expect NaN
};

CoreDemodSample demodSample() {
  CoreDemodSample s;
  s.x = 3;
  s.y = 4;
  s.frequency = 5;
  s.phase = 6;
  s.bits = 7;
  s.trigger = 0b1000;
  s.auxin0 = 8;
  s.auxin1 = 9;
  return s;
}

CoreImpedanceSample impedanceSample() {
  CoreImpedanceSample s;
  s.realz = -1;
  s.imagz = 0;
  s.frequency = 2;
  s.phase = 3;
  s.flags = 4;
  s.trigger = 1u << 18 | 1u << 19;
  s.param0 = 5;
  s.param1 = 6;
  s.drive = 7;
  s.bias = 8;
  return s;
}

CoreTriggerSample triggerSample() {
  CoreTriggerSample s;
  s.trigger = 0x81;
  s.dio = 12;
  s.sequenceIndex = 13;
  s.awgTrigger = 0b0100;
  s.missedTriggers = 0b0010;
  return s;
}

const SelectorCase kSelectorCases[] = {
    {"demod x", [](uint64_t i) { return demodSample().getSignal(i); }, 0, 3},
    {"demod y", [](uint64_t i) { return demodSample().getSignal(i); }, 1, 4},
    {"demod r", [](uint64_t i) { return demodSample().getSignal(i); }, 2, 5},
    {"demod theta", [](uint64_t i) { return demodSample().getSignal(i); }, 3, std::atan2(4.0, 3.0)},
    {"demod frequency", [](uint64_t i) { return demodSample().getSignal(i); }, 4, 5},
    {"demod phase", [](uint64_t i) { return demodSample().getSignal(i); }, 5, 6},
    {"demod auxin0", [](uint64_t i) { return demodSample().getSignal(i); }, 6, 8},
    {"demod auxin1", [](uint64_t i) { return demodSample().getSignal(i); }, 7, 9},
    {"demod bits", [](uint64_t i) { return demodSample().getSignal(i); }, 8, 7},
    {"demod trigger", [](uint64_t i) { return demodSample().getSignal(i); }, 9, 8},
    {"demod trigger bit 3", [](uint64_t i) { return demodSample().getSignal(i); }, 103, 1},
    {"demod trigger bit 2", [](uint64_t i) { return demodSample().getSignal(i); }, 102, 0},
    {"default demod r", [](uint64_t i) { return CoreDemodSample().getSignal(i); }, 2, kNaN},
    {"default demod bits", [](uint64_t i) { return CoreDemodSample().getSignal(i); }, 8, 0},
    {"impedance abs", [](uint64_t i) { return impedanceSample().component(i); }, 2, 1},
    {"impedance angle", [](uint64_t i) { return impedanceSample().component(i); }, 3, std::numbers::pi},
    {"impedance param1", [](uint64_t i) { return impedanceSample().component(i); }, 7, 6},
    {"impedance flags", [](uint64_t i) { return impedanceSample().component(i); }, 8, 4},
    {"impedance drive", [](uint64_t i) { return impedanceSample().component(i); }, 10, 7},
    {"impedance bias", [](uint64_t i) { return impedanceSample().component(i); }, 11, 8},
    {"impedance index 118", [](uint64_t i) { return impedanceSample().component(i); }, 118, 3},
    {"complex abs", [](uint64_t i) { return CoreComplex(0, 3, -4).component(i); }, 2, 5},
    {"complex angle", [](uint64_t i) { return CoreComplex(0, 3, -4).component(i); }, 3, std::atan2(-4.0, 3.0)},
    {"aux ch1", [](uint64_t i) { return CoreAuxInSample{}.getSignal(i) ; }, 1, kNaN},
    {"counter value", [](uint64_t i) { CoreCounterSample c; c.counter = -5; return c.component(i); }, 0, -5},
    {"counter trigger", [](uint64_t i) { CoreCounterSample c; c.trigger = 0xFFFFFFFF; return c.component(i); }, 1, 4294967295.0},
    {"counter trigger bit", [](uint64_t i) { CoreCounterSample c; c.trigger = 2; return c.component(i); }, 101, 1},
    {"trigger trigger", [](uint64_t i) { return triggerSample().component(i); }, 0, 0x81},
    {"trigger dio", [](uint64_t i) { return triggerSample().component(i); }, 1, 12},
    {"trigger sequence", [](uint64_t i) { return triggerSample().component(i); }, 2, 13},
    {"trigger bit 7", [](uint64_t i) { return triggerSample().component(i); }, 107, 1},
    {"awg trigger bit 2", [](uint64_t i) { return triggerSample().component(i); }, 112, 1},
    {"awg trigger bit 1", [](uint64_t i) { return triggerSample().component(i); }, 111, 0},
    {"missed trigger bit 1", [](uint64_t i) { return triggerSample().component(i); }, 121, 1},
    {"double value", [](uint64_t) { return CoreDouble(1, 2.5).getSignal(); }, 0, 2.5},
    {"integer value", [](uint64_t) { return CoreInteger(uint64_t{1}, int64_t{-7}).getSignal(); }, 0, -7},
};

TEST(SignalSelectors, PickTheQuantityOfTheIndex) {
  for (const SelectorCase& c : kSelectorCases) {
    const double got = c.select(c.index);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << c.what;
    } else {
      EXPECT_DOUBLE_EQ(got, c.expected) << c.what;
    }
  }
}

TEST(SignalSelectors, UnlistedIndicesRaiseTheIllegalIndexError) {
  struct Case {
    const char* what;
    double (*select)(uint64_t);
    uint64_t index;
  };
  const Case cases[] = {
      {"demod", [](uint64_t i) { return CoreDemodSample().getSignal(i); }, 10},
      {"demod", [](uint64_t i) { return CoreDemodSample().getSignal(i); }, 119},
      {"demod", [](uint64_t i) { return CoreDemodSample().getSignal(i); }, 99},
      {"impedance", [](uint64_t i) { return CoreImpedanceSample().component(i); }, 12},
      {"complex", [](uint64_t i) { return CoreComplex().component(i); }, 4},
      {"complex", [](uint64_t i) { return CoreComplex().component(i); }, 100},
      {"aux", [](uint64_t i) { return CoreAuxInSample().getSignal(i); }, 2},
      {"counter", [](uint64_t i) { return CoreCounterSample().component(i); }, 2},
      {"trigger", [](uint64_t i) { return CoreTriggerSample().component(i); }, 3},
      {"trigger", [](uint64_t i) { return CoreTriggerSample().component(i); }, 108},
      {"trigger", [](uint64_t i) { return CoreTriggerSample().component(i); }, 109},
      {"trigger", [](uint64_t i) { return CoreTriggerSample().component(i); }, 114},
      {"trigger", [](uint64_t i) { return CoreTriggerSample().component(i); }, 119},
      {"trigger", [](uint64_t i) { return CoreTriggerSample().component(i); }, 128},
      {"demod", [](uint64_t i) { return CoreDemodSample().getSignal(i); }, UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << ", index " << c.index);
    try {
      c.select(c.index);
      ADD_FAILURE() << c.what << " accepted index " << c.index;
    } catch (const VQAPIException& e) {
      EXPECT_EQ(std::string(e.what()), "Illegal signal index " + std::to_string(c.index) + ".");
    }
  }
}

TEST(PairHelpers, AbsoluteValueAndPhaseOfTheXyPair) {
  CoreDemodSample demod;
  demod.x = -1;
  demod.y = 0;
  EXPECT_DOUBLE_EQ(sampleAbs(demod), 1);
  EXPECT_DOUBLE_EQ(samplePhase(demod), std::numbers::pi);
  const CoreComplex c(0, 0, -2);
  EXPECT_DOUBLE_EQ(sampleAbs(c), 2);
  EXPECT_DOUBLE_EQ(samplePhase(c), -std::numbers::pi / 2);
}

TEST(SamplePathPatterns, MatchWholePathsInAnyCase) {
  struct Case {
    const SamplePathPattern& pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {demodSamplePathRegex(), "/DEV12/DEMODS/3/SAMPLE", true},
      {demodSamplePathRegex(), "/dev12/demods/3/sample", true},
      {demodSamplePathRegex(), "/dev12/demods/3/sample/x", false},
      {demodSamplePathRegex(), "dev12/demods/3/sample", false},
      {demodSamplePathRegex(), "/dev/demods/3/sample", false},
      {auxinSamplePathRegex(), "/dev1/auxins/0/sample", true},
      {boxcarSamplePathRegex(), "/dev1/boxcars/1/sample", true},
      {counterSamplePathRegex(), "/dev1/cnts/2/sample", true},
      {counterSamplePathRegex(), "/dev1/demods/2/sample", false},
      {impedanceSamplePathRegex(), "/dev1/imps/0/sample", true},
      {pidStreamPathRegex(), "/dev1/pids/0/stream/shift", true},
      {pidStreamPathRegex(), "/dev1/pids/0/stream/Error", true},
      {pidStreamPathRegex(), "/dev1/pids/0/stream/other", false},
      {triggerSamplePathRegex(), "/dev1/triggers/streams/0/sample", true},
      {triggerSamplePathRegex(), "/dev1/triggers/0/sample", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.pattern.matches(c.path), c.matches) << c.path;
}

}  // namespace
}  // namespace orvane
