#include "binmsg/reply_decoding.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "binmsg/byte_order.hpp"
#include "binmsg/corrupted_data.hpp"
#include "binmsg/payload_reader.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/result_codes.hpp"
#include "foundation/vector_element_type.hpp"

namespace orvane {

namespace {

// Offsets within the VQVectorData element of a vector event.
namespace vector_element {
constexpr std::size_t kTimestamp = 0;
constexpr std::size_t kSequenceNumber = 8;
constexpr std::size_t kBlockNumber = 12;
constexpr std::size_t kTotalElements = 16;
constexpr std::size_t kBlockOffset = 24;
constexpr std::size_t kBlockElements = 32;
constexpr std::size_t kFlags = 36;
constexpr std::size_t kElementType = 37;
constexpr std::size_t kExtraHeader = 40;
}  // namespace vector_element

constexpr std::uint8_t kLastBlock = 1;
constexpr std::uint8_t kTransferFailed = 2;

// Offsets within a vector frame.
constexpr std::size_t kFrameHeaderBytes = 32;

bool isVectorType(std::uint32_t type) {
  return type == VQ_VALUE_TYPE_VECTOR_DATA ||
         (type >= VQ_VALUE_TYPE_TRV_WAVEFORM_VECTOR && type <= VQ_VALUE_TYPE_TRV_DEMOD_VECTOR);
}

// Checks that the value bytes hold the elements the event's count announces, so that no
// consumer reads bytes an earlier event left in the value area.
void checkValueBytes(const VQEvent& event, const std::uint8_t* cursor, std::size_t bytes) {
  if (event.count == 0) return;
  const auto info = findValueTypeInfo(event.valueType);
  if (!info) return;
  if (info->stride != 0) {
    if (std::uint64_t{event.count} * info->stride > bytes) reportCorruptedData();
    return;
  }
  // Single-element types whose element carries its own length.
  auto lengthAt = [&](std::size_t offset) -> std::uint64_t {
    if (bytes < offset + 4) reportCorruptedData();
    return detail::loadLittle<std::uint32_t>(cursor + offset);
  };
  switch (event.valueType) {
    case VQ_VALUE_TYPE_BYTE_ARRAY:
      if (4 + lengthAt(0) > bytes) reportCorruptedData();
      break;
    case VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY:
      if (12 + lengthAt(8) > bytes) reportCorruptedData();
      break;
    case VQ_VALUE_TYPE_PWA_WAVE:
      if (48 + 32 * lengthAt(28) > bytes) reportCorruptedData();
      break;
    default:
      break;
  }
}

void errorFrame(VQEvent& event, std::uint16_t frameLength, const std::uint8_t* cursor,
                const std::uint8_t* end) {
  std::uint16_t status = 0;
  if (frameLength == 4) {
    status = readUint16(cursor, end);
    readUint16(cursor, end);  // not interpreted
  }
  std::uint8_t* element = event.data;
  std::memset(element + vector_element::kSequenceNumber, 0, kVectorBlockHeaderSize - vector_element::kSequenceNumber);
  element[vector_element::kFlags] = kTransferFailed;
  if (frameLength == 4) {
    ORVANE_LOG(error) << "Error on vector read: " << getResultCodeMessage(deviceStatusToResult(status));
    return;
  }
  ORVANE_LOG(error) << "Found a vector transfer error by payload length 0, which will trigger a flag 0x02.";
}

}  // namespace

const std::uint8_t* fillEvent(const std::uint8_t* payload, const std::uint8_t* end, VQEvent& event) {
  const std::uint8_t* cursor = payload;
  event.valueType = readUint16(cursor, end);
  event.count = readUint32(cursor, end);
  const std::uint16_t pathLength = readUint16(cursor, end);
  if (pathLength >= kEventPathSize) {
    ORVANE_THROW(VQException("The node path contained in the message sequence is too large."));
  }
  if (static_cast<std::size_t>(end - cursor) < pathLength) reportCorruptedData();
  std::memcpy(event.path, cursor, pathLength);
  event.path[pathLength] = '\0';
  cursor += pathLength;
  event.value = event.data;
  return cursor;
}

void setEventData(const SessionRawSequence& message, VQEvent& event) {
  checkIsValue(message);
  const std::uint8_t* const end = message.payload + message.size;
  setEventData(fillEvent(message.payload, end, event), end, event);
}

void setEventData(const std::uint8_t* cursor, const std::uint8_t* end, VQEvent& event) {
  if (cursor > end) reportCorruptedData();
  event.value = event.data;
  if (isVectorType(event.valueType)) {
    setEventVectorData(cursor, end, event);
    return;
  }
  const std::size_t bytes = static_cast<std::size_t>(end - cursor);
  if (bytes > kMaxEventSize) {
    ORVANE_LOG(error) << "Node data larger than max event size";
    ORVANE_THROW(ApiLengthException());
  }
  checkValueBytes(event, cursor, bytes);
  if (bytes != 0) std::memcpy(event.data, cursor, bytes);
}

void setEventVectorData(const std::uint8_t* cursor, const std::uint8_t* end, VQEvent& event) {
  if (cursor > end || end - cursor < 10) reportCorruptedData();
  std::uint8_t* const element = event.data;
  detail::storeLittle(element + vector_element::kTimestamp, readUint64(cursor, end));
  const std::uint16_t frameLength = readUint16(cursor, end);
  if (frameLength == 0 || frameLength == 4) {
    errorFrame(event, frameLength, cursor, end);
    return;
  }
  if (frameLength < kFrameHeaderBytes ||
      static_cast<std::size_t>(end - cursor) < frameLength) {
    reportCorruptedData();
  }
  const std::uint32_t totalBlocks = readUint32(cursor, end);
  const std::uint32_t blockNumber = readUint32(cursor, end);
  const std::uint32_t elementType = readUint32(cursor, end);
  const std::uint32_t totalBytes = readUint32(cursor, end);
  const std::uint32_t errorWord = readUint32(cursor, end);
  const std::uint32_t offsetWords = readUint32(cursor, end);
  readUint32(cursor, end);  // not interpreted
  const std::uint32_t extraHeader = readUint32(cursor, end);
  const std::size_t dataBytes = frameLength - kFrameHeaderBytes;
  if (dataBytes > maxVectorBlockBytes) {
    ORVANE_LOG(error) << "Vector frame larger than max event size";
    ORVANE_THROW(ApiLengthException());
  }
  const std::size_t size = vectorElementSize(elementType);
  if (size == 0) ORVANE_THROW(ApiLengthException());
  // The block's place in the vector comes from the peer: a block that starts beyond the
  // vector's end cannot be placed.
  const std::uint64_t offsetBytes = std::uint64_t{offsetWords} * 4;
  if (offsetBytes > totalBytes) reportCorruptedData();
  const std::uint64_t blockBytes =
      offsetBytes + dataBytes > totalBytes ? totalBytes - offsetBytes : dataBytes;
  const std::uint64_t blockElements = blockBytes / size;

  std::memset(element + vector_element::kSequenceNumber, 0, kVectorBlockHeaderSize - vector_element::kSequenceNumber);
  std::memcpy(element + kVectorBlockHeaderSize, cursor, dataBytes);
  detail::storeLittle(element + vector_element::kBlockNumber, blockNumber);
  detail::storeLittle(element + vector_element::kTotalElements, std::uint64_t{totalBytes / size});
  detail::storeLittle(element + vector_element::kBlockOffset, offsetBytes / size);
  detail::storeLittle(element + vector_element::kBlockElements, static_cast<std::uint32_t>(blockElements));
  element[vector_element::kFlags] = static_cast<std::uint8_t>((std::uint64_t{blockNumber} + 1 == totalBlocks ? kLastBlock : 0) |
                                              (errorWord != 0 ? kTransferFailed : 0));
  element[vector_element::kElementType] = static_cast<std::uint8_t>(elementType);
  detail::storeLittle(element + vector_element::kExtraHeader, extraHeader);

  if (elementType != VQ_VECTOR_ELEMENT_TYPE_ASCIIZ) return;
  const auto* text = element + kVectorBlockHeaderSize;
  const std::size_t textLength =
      static_cast<std::size_t>(std::find(text, text + blockElements, std::uint8_t{0}) - text);
  if (textLength != blockElements) {
    ORVANE_LOG(warning) << "Vector frame of type ASCIIZ contains null-characters (" << event.path
                        << "). The number of vector elements (" << blockElements
                        << ") does not match the string length (" << textLength << ").";
  }
  if (blockElements > maxVectorBlockBytes - 1) ORVANE_THROW(ApiLengthException());
  element[kVectorBlockHeaderSize + blockElements] = 0;
}

}  // namespace orvane
