#include "binmsg/message_header.hpp"

#include <limits>

#include "binmsg/byte_order.hpp"
#include "foundation/exceptions.hpp"

namespace orvane {

namespace {

// One bit per message type below 64 that carries no path; the decoder asks for every message.
constexpr std::uint64_t kTypesWithoutPath = [] {
  std::uint64_t mask = 0;
  for (const int type : {1, 3, 6, 10, 12, 14, 15, 16, 22, 23, 24, 25, 32, 36, 38, 50, 51, 52, 53}) {
    mask |= std::uint64_t{1} << type;
  }
  return mask;
}();

}  // namespace

MessageHeader MessageHeader::fill(std::uint16_t type, std::uint16_t reference,
                                  std::size_t payloadSize) {
  if (payloadSize > std::numeric_limits<std::uint32_t>::max() - size) {
    ORVANE_THROW(VQIOException("Message payload of " + std::to_string(payloadSize) +
                               " bytes is too large for a binary message."));
  }
  MessageHeader header;
  header.type = type;
  header.totalLength = static_cast<std::uint32_t>(payloadSize + size);
  header.reference = reference;
  return header;
}

MessageHeader MessageHeader::parse(const std::uint8_t* bytes) noexcept {
  MessageHeader header;
  header.type = detail::loadLittle<std::uint16_t>(bytes);
  header.reserved0 = detail::loadLittle<std::uint16_t>(bytes + 2);
  header.totalLength = detail::loadLittle<std::uint32_t>(bytes + 4);
  header.reference = detail::loadLittle<std::uint16_t>(bytes + 8);
  header.reserved1 = detail::loadLittle<std::uint16_t>(bytes + 10);
  return header;
}

void MessageHeader::appendTo(std::vector<std::uint8_t>& block) const {
  detail::appendLittle(block, type);
  detail::appendLittle(block, reserved0);
  detail::appendLittle(block, totalLength);
  detail::appendLittle(block, reference);
  detail::appendLittle(block, reserved1);
}

bool typeCarriesPath(std::uint16_t type) noexcept {
  return type >= 64 || (kTypesWithoutPath & (std::uint64_t{1} << type)) == 0;
}

bool messageCarriesPath(const MessageHeader& header) noexcept {
  return header.totalLength != MessageHeader::size && typeCarriesPath(header.type);
}

}  // namespace orvane
