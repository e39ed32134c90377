#pragma once

// The records of module events whose layout the public header does not spell out (it names
// their value types only). Module events carry them little-endian and without gaps between
// records; a field named `unwritten` is a run of bytes the conversion leaves as the block held
// them. Each record's size is asserted, so a field widened or moved fails the build.

#include <cstddef>
#include <cstdint>

namespace orvane::module_records {

// VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE; VQ_VALUE_TYPE_DOUBLE is the bare double.
struct TimestampedDouble {
  std::uint64_t timeStamp;
  double value;
};
static_assert(sizeof(TimestampedDouble) == 16);

// VQ_VALUE_TYPE_TIMESTAMPED_INTEGER; VQ_VALUE_TYPE_INTEGER is the bare 64-bit integer.
struct TimestampedInteger {
  std::uint64_t timeStamp;
  std::int64_t value;
};
static_assert(sizeof(TimestampedInteger) == 16);

// VQ_VALUE_TYPE_COMPLEX.
struct Complex {
  std::uint64_t timeStamp;
  double real;
  double imag;
};
static_assert(sizeof(Complex) == 24);

// VQ_VALUE_TYPE_COUNTER_SAMPLE.
struct CounterSample {
  std::uint64_t timeStamp;
  std::int32_t counter;
  std::uint32_t trigger;
};
static_assert(sizeof(CounterSample) == 16);

// VQ_VALUE_TYPE_TRIGGER_SAMPLE.
struct TriggerSample {
  std::uint64_t timeStamp;
  std::uint64_t sampleTick;
  std::uint32_t trigger;
  std::uint32_t missedTriggers;
  std::uint32_t awgTrigger;
  std::uint32_t dio;
  std::uint32_t sequenceIndex;
  std::uint8_t unwritten[4];
};
static_assert(sizeof(TriggerSample) == 40);

// VQ_VALUE_TYPE_IMPEDANCE_SAMPLE.
struct ImpedanceSample {
  std::uint64_t timeStamp;
  double realZ;
  double imagZ;
  double frequency;
  double phase;
  std::uint32_t flags;
  std::uint32_t trigger;
  double param0;
  double param1;
  double drive;
  double bias;
};
static_assert(sizeof(ImpedanceSample) == 80);

// VQ_VALUE_TYPE_ASYNC_REPLY.
struct AsyncReply {
  std::uint64_t timeStamp;
  std::uint64_t sampleTimeStamp;
  std::uint16_t command;
  std::uint16_t resultCode;
  std::uint32_t tag;
};
static_assert(sizeof(AsyncReply) == 24);

// Bytes of a tree change's node name: at most 31 of the name, then zero bytes.
inline constexpr std::size_t kTreeChangeNameSize = 32;

// VQ_VALUE_TYPE_TREE_CHANGE.
struct TreeChange {
  std::uint64_t timeStamp;
  std::uint32_t action;
  char name[kTreeChangeNameSize];
  std::uint8_t unwritten[4];
};
static_assert(sizeof(TreeChange) == 48);

// VQ_VALUE_TYPE_TREE_CHANGE_V1.
struct TreeChangeV1 {
  std::uint32_t action;
  char name[kTreeChangeNameSize];
};
static_assert(sizeof(TreeChangeV1) == 36);

// VQ_VALUE_TYPE_BYTE_ARRAY: the length, then the text's `length` bytes right after it. A
// record of L bytes is sized sizeof(Text) + L.
struct Text {
  std::uint32_t length;
};
static_assert(sizeof(Text) == 4);

// VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY: as Text behind a time stamp; the bytes start right
// after `length`, inside the struct's padding, and a record of L bytes is sized
// sizeof(TimestampedText) + L all the same.
struct TimestampedText {
  std::uint64_t timeStamp;
  std::uint32_t length;
};
static_assert(sizeof(TimestampedText) == 16);

// Where the text of each text record starts.
template <class Record>
inline constexpr std::size_t kTextOffset = offsetof(Record, length) + sizeof(std::uint32_t);
static_assert(kTextOffset<Text> == 4 && kTextOffset<TimestampedText> == 12);

// VQ_VALUE_TYPE_PWA_WAVE: this header, then one PwaBin per bin of the wave.
struct PwaWaveHeader {
  std::uint64_t timeStamp;
  std::uint64_t sampleCount;
  std::uint32_t inputSelect;
  std::uint32_t oscSelect;
  std::uint32_t harmonic;
  std::uint32_t binCount;
  double frequency;
  std::uint8_t type;
  std::uint8_t mode;
  std::uint8_t overflow;
  std::uint8_t commensurable;
  std::uint32_t reserved;  // 0
};
static_assert(sizeof(PwaWaveHeader) == 48);

struct PwaBin {
  double binPhase;
  double x;
  double y;
  std::uint32_t countBin;
  std::uint8_t unwritten[4];
};
static_assert(sizeof(PwaBin) == 32);

}  // namespace orvane::module_records
