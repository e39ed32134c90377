#include "samples/vq_event.hpp"

#include <algorithm>
#include <cstring>

#include "foundation/exceptions.hpp"
#include "foundation/text_utils.hpp"
#include "samples/event_reading.hpp"

namespace orvane {

std::size_t checkedElementCount(const VQEvent& event) {
  if (!eventHasData(event)) return 0;
  const auto info = findValueTypeInfo(event.valueType);
  if (!info) {
    ORVANE_THROW(VQTypeMismatchException("Unknown value type " + std::to_string(event.valueType) +
                                         " in event."));
  }
  if (info->stride == 0) return 1;
  if (event.count > kMaxEventSize / info->stride) {
    ORVANE_THROW(VQOutOfRangeException("Event of " + std::to_string(event.count) + " elements of " +
                                       std::to_string(info->stride) +
                                       " bytes exceeds the event's value area."));
  }
  return event.count;
}

std::string getEventPath(const VQEvent& event) {
  return std::string(event.path, strnlen(event.path, kEventPathSize - 1));
}

std::string getEventPathLowerCase(const VQEvent& event) {
  return toLowerAscii(getEventPath(event));
}

bool eventHasData(const VQEvent& event) { return event.valueType != 0 && event.count != 0; }

void clearEvent(VQEvent& event) {
  event.valueType = 0;
  event.count = 0;
  event.path[0] = '\0';
}

void setEventPath(VQEvent& event, std::string_view path) {
  const std::size_t n = std::min(path.size(), kEventPathSize - 1);
  std::transform(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n), event.path,
                 [](char c) { return toUpperAscii(c); });
  event.path[n] = '\0';
}

namespace detail {

std::span<const uint8_t> eventElement(const VQEvent& event, std::size_t index, std::size_t stride) {
  if (index >= kMaxEventSize / stride) {
    ORVANE_THROW(VQOutOfRangeException("Element " + std::to_string(index) +
                                       " lies beyond the event's value area."));
  }
  return eventValueArea(event).subspan(index * stride, stride);
}

void throwWrongValueType(std::string_view record, uint32_t valueType) {
  ORVANE_THROW(VQTypeMismatchException("Cannot build " + std::string(record) +
                                       " from an event of value type " +
                                       std::to_string(valueType) + "."));
}

std::string boundedText(std::span<const uint8_t> field, std::size_t width) {
  const auto* begin = reinterpret_cast<const char*>(field.data());
  return std::string(begin, strnlen(begin, std::min(width, field.size())));
}

}  // namespace detail
}  // namespace orvane
