#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane {

// The 12-byte header that opens every binary message: type, total length (header included)
// and the reference that matches a reply to its request. Both reserved fields are written as
// zero and never read.
struct MessageHeader {
  // Size of the header on the wire, in bytes.
  static constexpr std::size_t size = 12;

  std::uint16_t type = 0;
  std::uint16_t reserved0 = 0;
  std::uint32_t totalLength = 0;
  std::uint16_t reference = 0;
  std::uint16_t reserved1 = 0;

  // The header of a message with the given type and reference whose payload (everything
  // after the header, a path included) has payloadSize bytes. Throws VQIOException when the
  // total length does not fit the 32-bit length field.
  static MessageHeader fill(std::uint16_t type, std::uint16_t reference, std::size_t payloadSize);

  // Reads a header from its 12 wire bytes.
  static MessageHeader parse(const std::uint8_t* bytes) noexcept;

  // Appends the 12 wire bytes of this header to block.
  void appendTo(std::vector<std::uint8_t>& block) const;
};
static_assert(sizeof(MessageHeader) == MessageHeader::size, "laid out as on the wire");

// True when messages of this type carry a path after the header. Every type carries one
// except those the protocol lists as path-less; unknown types (0 and above 53) carry one.
bool typeCarriesPath(std::uint16_t type) noexcept;

// True when a message with this header carries a path: its type carries one and the message
// is more than a header alone.
bool messageCarriesPath(const MessageHeader& header) noexcept;

}  // namespace orvane
