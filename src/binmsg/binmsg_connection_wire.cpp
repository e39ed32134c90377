#include "binmsg/binmsg_connection_wire.hpp"

#include "binmsg/byte_order.hpp"
#include "binmsg/corrupted_data.hpp"
#include "binmsg/payload_reader.hpp"
#include "foundation/exceptions.hpp"

namespace orvane::wire {

void appendText(std::vector<std::uint8_t>& out, std::string_view text) {
  if (text.size() > 0xFFFF) ORVANE_THROW(ApiLengthException());
  detail::appendLittle(out, static_cast<std::uint16_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

ValueView readValue(const SessionRawSequence& message) {
  ValueView view;
  const std::uint8_t* cursor = message.payload;
  view.end = message.payload + message.size;
  view.type = readUint16(cursor, view.end);
  view.count = readUint32(cursor, view.end);
  view.path = readString16(cursor, view.end);
  view.data = cursor;
  return view;
}

std::optional<std::string> valuePath(const SessionRawSequence& message) {
  if (message.size < 8) return std::nullopt;
  const std::uint8_t* cursor = message.payload + 6;
  const auto length = detail::loadLittle<std::uint16_t>(cursor);
  if (message.size < 8u + length) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(cursor + 2), length);
}

std::uint32_t readStatus(const SessionRawSequence& message) {
  if (message.size < 4) reportCorruptedData();
  return detail::loadLittle<std::uint32_t>(message.payload);
}

}  // namespace orvane::wire
