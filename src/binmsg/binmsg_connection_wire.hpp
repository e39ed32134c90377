#pragma once

// Message types and payload helpers of the client requests and server replies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binmsg/session_raw_sequence.hpp"

namespace orvane::wire {

// Message types.
inline constexpr std::uint16_t hello = 1;
inline constexpr std::uint16_t listRequest = 2;
inline constexpr std::uint16_t listReply = 3;
inline constexpr std::uint16_t getRequest = 4;
inline constexpr std::uint16_t getAsPollDataRequest = 5;
inline constexpr std::uint16_t statusReply = 6;
inline constexpr std::uint16_t setInteger = 7;
inline constexpr std::uint16_t setDouble = 8;
inline constexpr std::uint16_t setBytes = 9;
inline constexpr std::uint16_t setAcknowledge = 10;
inline constexpr std::uint16_t subscribeRequest = 11;
inline constexpr std::uint16_t subscribeReply = 12;
inline constexpr std::uint16_t unsubscribeRequest = 13;
inline constexpr std::uint16_t unsubscribeReply = 14;
inline constexpr std::uint16_t value = 15;
inline constexpr std::uint16_t errorReply = 16;
inline constexpr std::uint16_t updateDevicesRequest = 17;
inline constexpr std::uint16_t updateDevicesReply = 18;
inline constexpr std::uint16_t syncSetInteger = 19;
inline constexpr std::uint16_t syncSetDouble = 20;
inline constexpr std::uint16_t syncSetBytes = 21;
inline constexpr std::uint16_t connectDeviceRequest = 22;
inline constexpr std::uint16_t connectDeviceReply = 23;
inline constexpr std::uint16_t disconnectDeviceRequest = 24;
inline constexpr std::uint16_t disconnectDeviceReply = 25;
inline constexpr std::uint16_t syncRequest = 26;
inline constexpr std::uint16_t syncReply = 27;
inline constexpr std::uint16_t asyncSubscribeRequest = 28;
inline constexpr std::uint16_t asyncUnsubscribeRequest = 29;
inline constexpr std::uint16_t asyncGetAsPollDataRequest = 30;
inline constexpr std::uint16_t vectorBlock = 31;
inline constexpr std::uint16_t vectorBlockAcknowledge = 32;
inline constexpr std::uint16_t listJsonRequest = 35;
inline constexpr std::uint16_t listJsonReply = 36;
inline constexpr std::uint16_t bulkGetRequest = 37;
inline constexpr std::uint16_t bulkGetCount = 38;
inline constexpr std::uint16_t bulkGetEnd = 39;
inline constexpr std::uint16_t abandonRequest = 40;
inline constexpr std::uint16_t setComplex = 48;
inline constexpr std::uint16_t syncSetComplex = 49;
inline constexpr std::uint16_t transactionOld = 50;
inline constexpr std::uint16_t transactionEnded = 51;
inline constexpr std::uint16_t transactionBegin = 52;
inline constexpr std::uint16_t transactionEnd = 53;

// Value types the commands look at.
inline constexpr std::uint16_t valueDouble = 1;
inline constexpr std::uint16_t valueInteger = 2;
inline constexpr std::uint16_t valueBytes = 7;
inline constexpr std::uint16_t valueDoubleTimed = 32;
inline constexpr std::uint16_t valueIntegerTimed = 33;
inline constexpr std::uint16_t valueComplex = 34;
inline constexpr std::uint16_t valueScope = 35;
inline constexpr std::uint16_t valueBytesTimed = 38;

// Appends a text as uint16 length and bytes. Throws ApiLengthException, with nothing
// appended, for more than 65535 bytes.
void appendText(std::vector<std::uint8_t>& out, std::string_view text);

// The parts of a node-value payload: value type, count, path, then the value bytes.
struct ValueView {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::string path;
  const std::uint8_t* data = nullptr;
  const std::uint8_t* end = nullptr;
};

// Reads the head of a node-value payload; corrupted data when it does not hold it.
ValueView readValue(const SessionRawSequence& message);

// The path of a node-value message, or nothing when the payload does not hold one.
std::optional<std::string> valuePath(const SessionRawSequence& message);

// The first uint32 of a status reply's payload; corrupted data when it has fewer than 4 bytes.
std::uint32_t readStatus(const SessionRawSequence& message);

}  // namespace orvane::wire
