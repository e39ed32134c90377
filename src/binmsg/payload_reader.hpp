#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "binmsg/session_raw_sequence.hpp"

namespace orvane {

// Cursor readers over a received payload. Each reads a little-endian field at cursor,
// advances the cursor past it, and reports corrupted data (reportCorruptedData) when the
// field would run past end, before anything is read.
std::uint16_t readUint16(const std::uint8_t*& cursor, const std::uint8_t* end);
std::uint32_t readUint32(const std::uint8_t*& cursor, const std::uint8_t* end);
std::uint64_t readUint64(const std::uint8_t*& cursor, const std::uint8_t* end);
// A uint16 length, then that many bytes, returned as text.
std::string readString16(const std::uint8_t*& cursor, const std::uint8_t* end);

// Accepts a message that carries a node value (type 15); any other type throws VQException
// "The message sequence contents do not represent a node value.".
void checkIsValue(const SessionRawSequence& message);

// The first uint16 of a message's payload (the reply of a vector set).
std::uint16_t readPayloadUint16(const SessionRawSequence& message);

// The short reply of a set command or an error reply: a status and an optional text.
struct StatusReply {
  std::uint16_t status = 0;
  // Present only when the reply carries a text of at least one byte.
  std::optional<std::string> text;
};

// Decodes a status-reply payload: uint16 status, then (only when the payload is longer than
// 2 bytes) a uint32 text length and the text. Bytes after the text are ignored. A payload that
// is too short for its fields reports corrupted data.
StatusReply readStatusReply(const SessionRawSequence& message);

}  // namespace orvane
