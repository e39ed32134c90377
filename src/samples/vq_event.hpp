#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

// The value type of a data-server event: it decides the layout of the event's elements and
// the node series that stores them. A 32-bit number on the wire and in the C API. An event
// whose value type is not in `kValueTypes` is unknown (see `findValueTypeInfo`); the module
// waves are among those, as no data server sends them.
enum VQValueType_enum : uint32_t {
  VQ_VALUE_TYPE_NONE = 0,
  VQ_VALUE_TYPE_DOUBLE = 1,
  VQ_VALUE_TYPE_INTEGER = 2,
  VQ_VALUE_TYPE_DEMOD_SAMPLE = 3,
  VQ_VALUE_TYPE_SCOPE_WAVE_V1 = 4,
  VQ_VALUE_TYPE_AUXIN_SAMPLE = 5,
  VQ_VALUE_TYPE_DIO_SAMPLE = 6,
  VQ_VALUE_TYPE_BYTE_ARRAY = 7,
  VQ_VALUE_TYPE_PWA_WAVE = 8,
  VQ_VALUE_TYPE_TREE_CHANGE_V1 = 16,
  VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE = 32,
  VQ_VALUE_TYPE_TIMESTAMPED_INTEGER = 33,
  VQ_VALUE_TYPE_COMPLEX = 34,
  VQ_VALUE_TYPE_SCOPE_WAVE = 35,
  VQ_VALUE_TYPE_SCOPE_WAVE_EX = 36,
  VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY = 38,
  VQ_VALUE_TYPE_COUNTER_SAMPLE = 46,
  VQ_VALUE_TYPE_TRIGGER_SAMPLE = 47,
  VQ_VALUE_TYPE_TREE_CHANGE = 48,
  VQ_VALUE_TYPE_ASYNC_REPLY = 50,
  // The result waves of the measurement modules, which reach callers only as the C API's
  // module events and the value types it reports for result nodes.
  VQ_VALUE_TYPE_SWEEPER_WAVE = 64,
  VQ_VALUE_TYPE_SPECTRUM_WAVE = 65,
  VQ_VALUE_TYPE_ADVISOR_WAVE = 66,
  VQ_VALUE_TYPE_VECTOR_DATA = 67,
  VQ_VALUE_TYPE_IMPEDANCE_SAMPLE = 68,
  VQ_VALUE_TYPE_TRV_WAVEFORM_VECTOR = 69,
  VQ_VALUE_TYPE_TRV_RESULT_LOGGER_VECTOR = 70,
  VQ_VALUE_TYPE_TRV_SCOPE_VECTOR = 71,
  VQ_VALUE_TYPE_TRV_DEMOD_VECTOR = 72,
};

// Bytes in the value area of one event: the largest value that one event can carry.
inline constexpr std::size_t kMaxEventSize = 0x400000;

// Bytes of the path field, terminator included.
inline constexpr std::size_t kEventPathSize = 256;

// One value delivered by the data server: value type, element count, node path and the
// elements. A plain C record with a fixed binary layout (also handed out by the C API); it is
// 4 MiB large, so it always lives on the heap. The elements lie in `data`; `value` points at
// them once the record has been filled. Readers of elements go through `eventValueArea`,
// which is bounded by the value area, never through `value`.
struct VQEvent {
  uint32_t valueType;           // a VQValueType_enum value; 0: no value
  uint32_t count;               // number of elements in the value area
  char path[kEventPathSize];    // NUL-terminated node path
  void* value;                  // address of the first element (normally `data`)
  uint8_t data[kMaxEventSize];  // the elements, one after another, little-endian
};

static_assert(offsetof(VQEvent, valueType) == 0);
static_assert(offsetof(VQEvent, count) == 4);
static_assert(offsetof(VQEvent, path) == 8);
static_assert(offsetof(VQEvent, value) == 264);
static_assert(offsetof(VQEvent, data) == 272);
static_assert(sizeof(VQEvent) == 4194576);

// What the system knows of one value type: the distance between its elements, or 0 for the
// types whose event carries exactly one element of variable length (scope waves, byte arrays,
// PWA waves, vectors), and whether its node series is timestamped.
struct ValueTypeInfo {
  VQValueType_enum type;
  std::string_view name;   // short description, for messages
  uint32_t stride;         // bytes between elements; 0 for single-element types
  bool timestamped;        // the node series made for the type is timestamped
};

// The value types of the data server, in ascending order of their numbers.
inline constexpr std::array<ValueTypeInfo, 25> kValueTypes{{
    {VQ_VALUE_TYPE_DOUBLE, "double", 8, false},
    {VQ_VALUE_TYPE_INTEGER, "integer", 8, false},
    {VQ_VALUE_TYPE_DEMOD_SAMPLE, "demodulator sample", 64, true},
    {VQ_VALUE_TYPE_SCOPE_WAVE_V1, "scope wave, first layout", 0, false},
    {VQ_VALUE_TYPE_AUXIN_SAMPLE, "auxiliary-input sample", 24, true},
    {VQ_VALUE_TYPE_DIO_SAMPLE, "digital I/O sample", 16, true},
    {VQ_VALUE_TYPE_BYTE_ARRAY, "byte array", 0, false},
    {VQ_VALUE_TYPE_PWA_WAVE, "periodic-waveform-analyser wave", 0, true},
    {VQ_VALUE_TYPE_TREE_CHANGE_V1, "tree change, first layout", 36, false},
    {VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE, "timestamped double", 16, true},
    {VQ_VALUE_TYPE_TIMESTAMPED_INTEGER, "timestamped integer", 16, true},
    {VQ_VALUE_TYPE_COMPLEX, "complex", 24, true},
    {VQ_VALUE_TYPE_SCOPE_WAVE, "scope wave", 0, true},
    {VQ_VALUE_TYPE_SCOPE_WAVE_EX, "scope wave with segments", 0, true},
    {VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY, "timestamped byte array", 0, true},
    {VQ_VALUE_TYPE_COUNTER_SAMPLE, "pulse-counter sample", 16, true},
    {VQ_VALUE_TYPE_TRIGGER_SAMPLE, "trigger sample", 40, true},
    {VQ_VALUE_TYPE_TREE_CHANGE, "tree change", 48, true},
    {VQ_VALUE_TYPE_ASYNC_REPLY, "asynchronous reply", 24, true},
    {VQ_VALUE_TYPE_VECTOR_DATA, "vector", 0, true},
    {VQ_VALUE_TYPE_IMPEDANCE_SAMPLE, "impedance sample", 80, true},
    {VQ_VALUE_TYPE_TRV_WAVEFORM_VECTOR, "TRV waveform vector", 0, true},
    {VQ_VALUE_TYPE_TRV_RESULT_LOGGER_VECTOR, "TRV result-logger vector", 0, true},
    {VQ_VALUE_TYPE_TRV_SCOPE_VECTOR, "TRV scope vector", 0, true},
    {VQ_VALUE_TYPE_TRV_DEMOD_VECTOR, "TRV demodulator vector", 0, true},
}};

// The table entry of a value type, or nothing for a type the system does not know.
constexpr std::optional<ValueTypeInfo> findValueTypeInfo(uint32_t type) {
  for (const ValueTypeInfo& info : kValueTypes) {
    if (info.type == type) return info;
  }
  return std::nullopt;
}

// Bytes of one `VQVectorData` element ahead of the block's data.
inline constexpr std::size_t kVectorBlockHeaderSize = 296;

// The value area of an event: every element read goes through it, so no read can leave the
// record whatever the count or the lengths inside the elements claim.
inline std::span<const uint8_t, kMaxEventSize> eventValueArea(const VQEvent& event) {
  return std::span<const uint8_t, kMaxEventSize>(event.data, kMaxEventSize);
}

// The number of elements the event's count claims, checked against the value area: for
// types with a fixed stride, count x stride must fit in the area; single-element types count
// as one element when count is not 0. Throws `VQOutOfRangeException` for a count that does not
// fit and `VQTypeMismatchException` for an unknown value type; 0 for an empty event.
std::size_t checkedElementCount(const VQEvent& event);

// The event's path as text, up to its terminator (at most 255 characters), unchanged.
std::string getEventPath(const VQEvent& event);

// The event's path in lower case (ASCII letters only, independent of the locale): the form
// used for node names and per-path keys.
std::string getEventPathLowerCase(const VQEvent& event);

// True when the event carries a value: value type and count both non-zero.
bool eventHasData(const VQEvent& event);

// Makes the event empty: value type and count 0, path the empty text.
void clearEvent(VQEvent& event);

// Stores the path converted to upper case (ASCII) with its terminator; a longer path is cut
// to 255 characters.
void setEventPath(VQEvent& event, std::string_view path);

}  // namespace orvane
