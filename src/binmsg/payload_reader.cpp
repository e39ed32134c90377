#include "binmsg/payload_reader.hpp"

#include "binmsg/byte_order.hpp"
#include "binmsg/corrupted_data.hpp"
#include "foundation/exceptions.hpp"

namespace orvane {

namespace {

template <class T>
T readField(const std::uint8_t*& cursor, const std::uint8_t* end) {
  if (cursor > end || static_cast<std::size_t>(end - cursor) < sizeof(T)) reportCorruptedData();
  const T value = detail::loadLittle<T>(cursor);
  cursor += sizeof(T);
  return value;
}

}  // namespace

std::uint16_t readUint16(const std::uint8_t*& cursor, const std::uint8_t* end) {
  return readField<std::uint16_t>(cursor, end);
}

std::uint32_t readUint32(const std::uint8_t*& cursor, const std::uint8_t* end) {
  return readField<std::uint32_t>(cursor, end);
}

std::uint64_t readUint64(const std::uint8_t*& cursor, const std::uint8_t* end) {
  return readField<std::uint64_t>(cursor, end);
}

std::string readString16(const std::uint8_t*& cursor, const std::uint8_t* end) {
  const std::uint16_t length = readUint16(cursor, end);
  if (static_cast<std::size_t>(end - cursor) < length) reportCorruptedData();
  std::string text(reinterpret_cast<const char*>(cursor), length);
  cursor += length;
  return text;
}

void checkIsValue(const SessionRawSequence& message) {
  constexpr std::uint16_t kNodeValue = 15;
  if (message.type != kNodeValue) {
    ORVANE_THROW(VQException("The message sequence contents do not represent a node value."));
  }
}

std::uint16_t readPayloadUint16(const SessionRawSequence& message) {
  const std::uint8_t* cursor = message.payload;
  return readUint16(cursor, message.payload + message.size);
}

StatusReply readStatusReply(const SessionRawSequence& message) {
  const std::uint8_t* cursor = message.payload;
  const std::uint8_t* const end = message.payload + message.size;
  StatusReply reply;
  reply.status = readUint16(cursor, end);
  if (message.size == 2) return reply;
  const std::uint32_t length = readUint32(cursor, end);
  if (static_cast<std::size_t>(end - cursor) < length) reportCorruptedData();
  if (length > 0) reply.text.emplace(reinterpret_cast<const char*>(cursor), length);
  return reply;
}

}  // namespace orvane
