#include <algorithm>
#include <bit>
#include <cstring>

#include "capnp/api_deserialization.hpp"
#include "samples/vq_event.hpp"
#include "foundation/text_utils.hpp"

// Event records filled from held session values.

namespace orvane {

namespace {

static_assert(std::endian::native == std::endian::little,
              "event records are little-endian and written in the host's order");

// Element layouts of the event area.
constexpr std::size_t kScalarElementSize = 16;   // timestamp, value
constexpr std::size_t kComplexElementSize = 24;  // timestamp, real, imaginary
constexpr std::size_t kStringDataOffset = 12;    // after timestamp and length

template <class T>
void put(std::uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

std::size_t elementLimit(orvane_capnp::Value::Which alternative) {
  using Which = orvane_capnp::Value::Which;
  switch (alternative) {
    case Which::INT64:
    case Which::DOUBLE:
      return kMaxEventSize / kScalarElementSize;
    case Which::COMPLEX:
      return kMaxEventSize / kComplexElementSize;
    case Which::STRING:
    case Which::VECTOR_DATA:
      return 1;
  }
  detail::throwUnknownValueAlternative();
}

// The size of one record when `vector` carries sample records of its value type (a stream of
// demodulator samples sends them as 64-byte records under value type 3), else 0: such records
// go into the event as the binary-message road delivers them, one element each, without the
// vector's header.
std::size_t recordStride(orvane_capnp::VectorData::Reader vector) {
  const auto info = findValueTypeInfo(vector.getValueType());
  return info ? info->stride : 0;
}

// Copies the next whole records of `vector`, from `consumed` bytes on, to the start of the
// area: as many as fit. Returns the bytes copied.
std::uint64_t writeRecords(orvane_capnp::VectorData::Reader vector, std::uint64_t consumed, std::size_t stride,
                           std::span<std::uint8_t, kMaxEventSize> area) {
  const capnp::Data::Reader data = vector.getData();
  const std::uint64_t size = data.size();
  if (size % stride != 0) throwPartialVectorElement(size, stride);
  const std::uint64_t start = std::min(consumed, size);
  const std::uint64_t bytes = std::min<std::uint64_t>(size - start, kMaxEventSize / stride * stride);
  if (bytes > 0) std::memcpy(area.data(), data.begin() + start, bytes);
  return bytes;
}

// Writes one element of a value into the area; returns the payload bytes written.
struct ElementWriter {
  std::span<std::uint8_t, kMaxEventSize> area;
  std::size_t index;
  std::uint64_t timestamp;
  std::uint64_t consumed;

  // The bytes of scalar element `index` of `size` bytes; the index is checked against the area.
  std::uint8_t* scalarElement(std::size_t size) const {
    if (index >= kMaxEventSize / size) ORVANE_THROW(VQOutOfRangeException("Event element index out of range"));
    return area.data() + index * size;
  }

  std::uint64_t operator()(std::int64_t integer) const {
    std::uint8_t* at = scalarElement(kScalarElementSize);
    put(at, timestamp);
    put(at + 8, integer);
    return sizeof integer;
  }

  std::uint64_t operator()(double number) const {
    std::uint8_t* at = scalarElement(kScalarElementSize);
    put(at, timestamp);
    put(at + 8, number);
    return sizeof number;
  }

  std::uint64_t operator()(orvane_capnp::Complex::Reader complex) const {
    std::uint8_t* at = scalarElement(kComplexElementSize);
    put(at, timestamp);
    put(at + 8, complex.getReal());
    put(at + 16, complex.getImag());
    return 2 * sizeof(double);
  }

  std::uint64_t operator()(capnp::Text::Reader text) const {
    if (text.size() > kMaxEventStringBytes) throwMessageTooLong(text.size());
    std::uint8_t* at = area.data();
    put(at, timestamp);
    put(at + 8, static_cast<std::uint32_t>(text.size()));
    std::memcpy(at + kStringDataOffset, text.begin(), text.size());
    at[kStringDataOffset + text.size()] = 0;
    return text.size();
  }

  std::uint64_t operator()(orvane_capnp::VectorData::Reader vector) const {
    if (const std::size_t stride = recordStride(vector); stride != 0) return writeRecords(vector, consumed, stride, area);
    return writeVectorBlock(vector, consumed, timestamp, area);
  }
};

// The elements a payload of `bytes` gives in the event: records of a vector of sample records,
// else one element.
std::uint32_t elementsWritten(orvane_capnp::Value::Reader value, std::uint64_t bytes) {
  if (value.which() != orvane_capnp::Value::VECTOR_DATA) return 1;
  const std::size_t stride = recordStride(value.getVectorData());
  return stride == 0 ? 1 : static_cast<std::uint32_t>(bytes / stride);
}

}  // namespace

std::uint32_t eventValueType(orvane_capnp::Value::Reader value) {
  struct ValueType {
    std::uint32_t operator()(std::int64_t) const { return VQ_VALUE_TYPE_TIMESTAMPED_INTEGER; }
    std::uint32_t operator()(double) const { return VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE; }
    std::uint32_t operator()(orvane_capnp::Complex::Reader) const { return VQ_VALUE_TYPE_COMPLEX; }
    std::uint32_t operator()(capnp::Text::Reader) const { return VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY; }
    std::uint32_t operator()(orvane_capnp::VectorData::Reader vector) const { return vector.getValueType(); }
  };
  return doVisit(value, ValueType{});
}

void storeEventPath(std::string_view path, VQEvent& event) {
  if (path.size() > kMaxEventPathLength) {
    throwPathTooLong(toUpperAscii(path));
  }
  std::transform(path.begin(), path.end(), event.path, [](char c) { return toUpperAscii(c); });
  event.path[path.size()] = '\0';
}

std::uint64_t writeVectorBlock(orvane_capnp::VectorData::Reader vector, std::uint64_t consumed,
                               std::uint64_t timestamp, std::span<std::uint8_t, kMaxEventSize> element) {
  const std::uint32_t elementType = vector.getVectorElementType();
  const std::size_t elementSize = vectorElementSize(elementType);
  if (elementType > VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE || elementSize == 0) {
    throwInvalidElementType(elementType);
  }
  const capnp::Data::Reader data = vector.getData();
  const std::uint64_t size = data.size();
  // A trailing part of an element would be announced as no element yet copied all the same,
  // and the receiver's assembly of the blocks would never add up.
  if (size % elementSize != 0) throwPartialVectorElement(size, elementSize);
  const std::uint64_t start = std::min(consumed, size);
  const std::uint64_t bytes = std::min<std::uint64_t>(size - start, kMaxEventVectorBlockBytes);

  std::uint8_t* at = element.data();
  put(at, timestamp);
  put(at + 8, std::uint32_t{0});  // transfer sequence number
  put(at + 12, static_cast<std::uint32_t>(start / kMaxEventVectorBlockBytes));
  put(at + 16, static_cast<std::uint64_t>(size / elementSize));
  put(at + 24, static_cast<std::uint64_t>(start / elementSize));
  put(at + 32, static_cast<std::uint32_t>(bytes / elementSize));
  put(at + 36, std::uint8_t{0});  // flags
  put(at + 37, static_cast<std::uint8_t>(elementType));
  put(at + 40, vector.getExtraHeaderInfo());
  if (bytes > 0) std::memcpy(at + kVectorBlockHeaderSize, data.begin() + start, bytes);
  return bytes;
}

std::uint32_t writeEventElement(StreamValue& value, VQEvent& event, std::size_t index) {
  const orvane_capnp::AnnotatedValue::Reader reader = value.reader();
  if (!reader.hasValue()) throwEmptyResponse();
  event.value = event.data;
  const ElementWriter writer{std::span<std::uint8_t, kMaxEventSize>(event.data), index,
                             reader.getMetadata().getTimestamp(), value.consumed()};
  const std::uint64_t bytes = doVisit(reader.getValue(), writer);
  value.advance(bytes);
  return elementsWritten(reader.getValue(), bytes);
}

void fillEventFromValue(StreamValue& value, VQEvent& event) {
  const orvane_capnp::AnnotatedValue::Reader reader = value.reader();
  // The event is named after the value's own path: without metadata it could not be routed.
  if (!reader.hasValue() || !reader.hasMetadata()) throwEmptyResponse();
  const std::uint32_t valueType = eventValueType(reader.getValue());
  const capnp::Text::Reader path = reader.getMetadata().getPath();
  storeEventPath(std::string_view(path.cStr(), path.size()), event);
  event.valueType = valueType;
  event.count = writeEventElement(value, event, 0);
}

namespace detail {

QueueEventShape startQueueEvent(std::string_view path, const StreamValue& first, VQEvent& event) {
  const orvane_capnp::AnnotatedValue::Reader reader = first.reader();
  if (!reader.hasValue()) throwEmptyResponse();
  const orvane_capnp::Value::Reader value = reader.getValue();
  const QueueEventShape shape{value.which(), elementLimit(value.which())};
  const std::uint32_t valueType = eventValueType(value);
  storeEventPath(path, event);
  event.valueType = valueType;
  return shape;
}

bool joinsQueueEvent(const QueueEventShape& shape, const StreamValue& value) {
  const orvane_capnp::AnnotatedValue::Reader reader = value.reader();
  return reader.hasValue() && reader.getValue().which() == shape.alternative;
}

}  // namespace detail

}  // namespace orvane
