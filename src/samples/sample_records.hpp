#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "samples/vq_event.hpp"

// The plain value records of node data: one sample of one data-server stream each, handed
// around by value. The records built from events take the event and the index of the element
// (from 0); they read at the element strides of the value type and throw
// `VQOutOfRangeException` for an element, or a length inside an element, that reaches beyond
// the event's value area, and `VQTypeMismatchException` for an event of a value type they
// are not made from. Timestamps are unsigned 64-bit ticks of the device's time base.

namespace orvane {

inline constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// A double value, with or without a timestamp (value types 1 and 32).
struct CoreDouble {
  uint64_t timestamp = 0;
  double value = kNoValue;

  CoreDouble() = default;
  // An untimestamped value: timestamp 0.
  explicit CoreDouble(double v) : value(v) {}
  CoreDouble(uint64_t ts, double v) : timestamp(ts), value(v) {}
  // Element `index` of an event of value type 1 or 32.
  CoreDouble(const VQEvent& event, std::size_t index);

  // The record's one quantity, its value.
  double getSignal() const { return value; }
};

// A signed 64-bit value, with or without a timestamp (value types 2 and 33).
struct CoreInteger {
  uint64_t timestamp = 0;
  int64_t value = 0;

  CoreInteger() = default;
  // An untimestamped value: timestamp 0.
  explicit CoreInteger(int64_t v) : value(v) {}
  CoreInteger(uint64_t ts, int64_t v) : timestamp(ts), value(v) {}
  // Element `index` of an event of value type 2 or 33.
  CoreInteger(const VQEvent& event, std::size_t index);

  // The record's one quantity, its value converted to double.
  double getSignal() const { return static_cast<double>(value); }
};

// A timestamped complex value (value type 34).
struct CoreComplex {
  uint64_t timestamp = 0;
  double real = kNoValue;
  double imag = 0.0;

  CoreComplex() = default;
  CoreComplex(uint64_t ts, double re, double im) : timestamp(ts), real(re), imag(im) {}
  // Element `index` of an event of value type 34.
  CoreComplex(const VQEvent& event, std::size_t index);

  // 0 real, 1 imag, 2 magnitude, 3 angle (atan2(imag, real)); any other index throws
  // `VQAPIException` "Illegal signal index N.".
  double component(uint64_t index) const;
};

// A timestamped text of arbitrary bytes (value type 38 from API level 6; type 7 gives
// timestamp 0).
struct CoreString {
  uint64_t timestamp = 0;
  std::string value;

  CoreString() = default;
  CoreString(uint64_t ts, std::string text) : timestamp(ts), value(std::move(text)) {}
  // The one element of an event of value type 7 or 38; `index` must be 0.
  CoreString(const VQEvent& event, std::size_t index);
};

// One demodulator sample (value type 3). A default sample reads as "no data": every double
// NaN, every integer 0. Its layout is the event element's, byte for byte.
struct CoreDemodSample {
  uint64_t timestamp = 0;
  double x = kNoValue;
  double y = kNoValue;
  double frequency = kNoValue;
  double phase = kNoValue;
  uint32_t bits = 0;     // digital input bits
  uint32_t trigger = 0;  // trigger bits
  double auxin0 = kNoValue;
  double auxin1 = kNoValue;

  CoreDemodSample() = default;
  // Element `index` of an event of value type 3.
  CoreDemodSample(const VQEvent& event, std::size_t index);

  // 0 x, 1 y, 2 r, 3 theta, 4 frequency, 5 phase, 6 auxin0, 7 auxin1, 8 bits, 9 trigger,
  // 100 to 118 a bit of `trigger` (`bitSignalValue`); any other index throws
  // `VQAPIException` "Illegal signal index N.".
  double getSignal(uint64_t index) const;
};

// One impedance sample (value type 68); defaults as the demodulator sample's. Its layout is
// the event element's, byte for byte.
struct CoreImpedanceSample {
  uint64_t timestamp = 0;
  double realz = kNoValue;
  double imagz = kNoValue;
  double frequency = kNoValue;
  double phase = kNoValue;
  uint32_t flags = 0;
  uint32_t trigger = 0;
  double param0 = kNoValue;
  double param1 = kNoValue;
  double drive = kNoValue;
  double bias = kNoValue;

  CoreImpedanceSample() = default;
  // Element `index` of an event of value type 68.
  CoreImpedanceSample(const VQEvent& event, std::size_t index);

  // 0 realz, 1 imagz, 2 magnitude, 3 angle, 4 frequency, 5 phase, 6 param0, 7 param1,
  // 8 flags, 9 trigger, 10 drive, 11 bias, 100 to 118 a bit of `trigger`; any other index
  // throws `VQAPIException` "Illegal signal index N.".
  double component(uint64_t index) const;
};

// One auxiliary-input sample (value type 5).
struct CoreAuxInSample {
  uint64_t timestamp = 0;
  double ch0 = kNoValue;
  double ch1 = kNoValue;

  CoreAuxInSample() = default;
  // Element `index` of an event of value type 5.
  CoreAuxInSample(const VQEvent& event, std::size_t index);

  // 0 ch0, 1 ch1; any other index throws `VQAPIException` "Illegal signal index N.".
  double getSignal(uint64_t index) const;
};

// One digital I/O sample (value type 6); the element's 4 trailing bytes are not kept.
struct CoreDioSample {
  uint64_t timestamp = 0;
  uint32_t bits = 0;

  CoreDioSample() = default;
  // Element `index` of an event of value type 6.
  CoreDioSample(const VQEvent& event, std::size_t index);
};

// One pulse-counter sample (value type 46).
struct CoreCounterSample {
  uint64_t timestamp = 0;
  int32_t counter = 0;
  uint32_t trigger = 0;

  CoreCounterSample() = default;
  // Element `index` of an event of value type 46.
  CoreCounterSample(const VQEvent& event, std::size_t index);

  // 0 counter (signed), 1 trigger, 100 to 118 a bit of `trigger`; any other index throws
  // `VQAPIException` "Illegal signal index N.".
  double component(uint64_t index) const;
};

// One trigger sample (value type 47); the element's last 4 bytes are not kept.
struct CoreTriggerSample {
  uint64_t timestamp = 0;
  uint64_t sampleTick = 0;
  uint32_t trigger = 0;
  uint32_t missedTriggers = 0;
  uint32_t awgTrigger = 0;
  uint32_t dio = 0;
  uint32_t sequenceIndex = 0;

  CoreTriggerSample() = default;
  // Element `index` of an event of value type 47.
  CoreTriggerSample(const VQEvent& event, std::size_t index);

  // 0 trigger, 1 dio, 2 sequenceIndex, 100 to 107 a bit of `trigger`, 110 to 113 a bit of
  // `awgTrigger`, 120 to 127 a bit of `missedTriggers`; any other index throws
  // `VQAPIException` "Illegal signal index N.".
  double component(uint64_t index) const;
};

// A change of the node tree (value types 16 and 48): what happened to which node.
struct CoreTreeChange {
  uint64_t timestamp = 0;
  uint32_t action = 0;
  std::string name;  // the node that changed; at most the element's 32 name bytes

  CoreTreeChange() = default;
  CoreTreeChange(uint64_t ts, uint32_t act, std::string node)
      : timestamp(ts), action(act), name(std::move(node)) {}
  // Element `index` of an event of value type 16 (timestamp 0) or 48.
  CoreTreeChange(const VQEvent& event, std::size_t index);
};

// The answer to an asynchronous request (value type 50), matched to it by `tag`.
struct CoreAsyncReply {
  uint64_t timestamp = 0;
  uint64_t sampletimestamp = 0;
  uint16_t command = 0;
  uint32_t resultcode = 0;  // a 16-bit code, widened without sign
  uint32_t tag = 0;         // the tag of the request it answers

  CoreAsyncReply() = default;
  // Element `index` of an event of value type 50.
  CoreAsyncReply(const VQEvent& event, std::size_t index);
};

static_assert(sizeof(CoreDouble) == 16);
static_assert(sizeof(CoreInteger) == 16);
static_assert(sizeof(CoreComplex) == 24);
static_assert(sizeof(CoreDemodSample) == 64);
static_assert(sizeof(CoreImpedanceSample) == 80);
static_assert(sizeof(CoreAuxInSample) == 24);
static_assert(sizeof(CoreDioSample) == 16);
static_assert(sizeof(CoreCounterSample) == 16);
static_assert(sizeof(CoreTriggerSample) == 40);
static_assert(sizeof(CoreAsyncReply) == 32);

// The fixed-size records whose layout equals their event element's (same size, same field
// offsets): a block of such elements may be copied into records as it stands.
static_assert(offsetof(CoreDemodSample, x) == 8 && offsetof(CoreDemodSample, bits) == 40 &&
              offsetof(CoreDemodSample, trigger) == 44 && offsetof(CoreDemodSample, auxin1) == 56);
static_assert(offsetof(CoreImpedanceSample, flags) == 40 &&
              offsetof(CoreImpedanceSample, param0) == 48 && offsetof(CoreImpedanceSample, bias) == 72);
static_assert(offsetof(CoreAuxInSample, ch1) == 16);
static_assert(offsetof(CoreComplex, imag) == 16);
static_assert(offsetof(CoreCounterSample, trigger) == 12);
static_assert(offsetof(CoreTriggerSample, sequenceIndex) == 32);
static_assert(std::is_trivially_copyable_v<CoreDemodSample> &&
              std::is_trivially_copyable_v<CoreImpedanceSample> &&
              std::is_trivially_copyable_v<CoreAuxInSample> &&
              std::is_trivially_copyable_v<CoreComplex>);

// Pair helpers for records whose first two doubles after the timestamp form an x/y pair
// (demodulator samples, complex values): sqrt(x² + y²) and atan2(y, x), the latter in [-π, π].
inline double sampleAbs(const CoreDemodSample& s) { return std::sqrt(s.x * s.x + s.y * s.y); }
inline double sampleAbs(const CoreComplex& s) { return std::sqrt(s.real * s.real + s.imag * s.imag); }
inline double samplePhase(const CoreDemodSample& s) { return std::atan2(s.y, s.x); }
inline double samplePhase(const CoreComplex& s) { return std::atan2(s.imag, s.real); }

}  // namespace orvane
