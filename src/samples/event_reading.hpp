#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "samples/vq_event.hpp"

// Bounded little-endian reads from an event's value area, shared by the decoders of the
// sample, vector and wave records. Nothing here reads outside the area it is given.

namespace orvane::detail {

// The little-endian value of type T at `offset` in `bytes`; the caller has checked that
// offset + sizeof(T) lies within `bytes`. The hosts this system runs on are little-endian.
template <class T>
inline T readLittleEndian(std::span<const uint8_t> bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// The bytes of element `index` of `stride` bytes; throws `VQOutOfRangeException` when the
// element does not lie wholly within the event's value area.
std::span<const uint8_t> eventElement(const VQEvent& event, std::size_t index, std::size_t stride);

// Throws `VQTypeMismatchException` naming the record and the event's value type.
[[noreturn]] void throwWrongValueType(std::string_view record, uint32_t valueType);

// The NUL-terminated text in the first `width` bytes of `field` (all of them when there is
// no NUL).
std::string boundedText(std::span<const uint8_t> field, std::size_t width);

}  // namespace orvane::detail
