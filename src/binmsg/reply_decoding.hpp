#pragma once

#include <cstdint>

#include "binmsg/session_raw_sequence.hpp"
#include "samples/vq_event.hpp"

namespace orvane {

// Decoding of node-value payloads (message type 15) into the event record. Stateless: each
// call reads one payload and fills one event. Every length, count and offset the peer sends
// is checked against the bytes received before anything is read or written; a payload that
// does not hold what it announces is corrupted data (reportCorruptedData). After an exception
// the event holds whatever was filled before it and is not to be used.

// Largest vector block, in data bytes: the vector element's 296-byte header and a terminator
// stay inside the event's value area.
inline constexpr std::size_t maxVectorBlockBytes = 4194000;

// Reads value type, element count and path (as received, at most 255 characters) of the
// node-value payload [payload, end) into event, points the event's value at its value area and
// returns the position of the value bytes.
const std::uint8_t* fillEvent(const std::uint8_t* payload, const std::uint8_t* end, VQEvent& event);

// A whole node-value message into event: checkIsValue, fillEvent, then the value bytes.
void setEventData(const SessionRawSequence& message, VQEvent& event);

// The value bytes [cursor, end) into an event whose value type, count and path are already
// set: vector frames for the vector types, the elements copied unchanged for every other
// type. Throws ApiLengthException for more than the value area holds.
void setEventData(const std::uint8_t* cursor, const std::uint8_t* end, VQEvent& event);

// One vector frame [cursor, end) into the event's vector element. Error frames give an element
// flagged as failed and are logged, not thrown.
void setEventVectorData(const std::uint8_t* cursor, const std::uint8_t* end, VQEvent& event);

}  // namespace orvane
