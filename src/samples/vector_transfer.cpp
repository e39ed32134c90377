#include <algorithm>
#include <limits>

#include "foundation/logging.hpp"
#include "foundation/vector_element_type.hpp"
#include "samples/event_reading.hpp"
#include "samples/vector_data.hpp"

// Assembly of vector values from the blocks of a block transfer. Every inconsistency is logged
// and abandons the transfer until the next first block; nothing here throws for peer data.

namespace orvane {

namespace {

using detail::readLittleEndian;

// The header of one `VQVectorData` element.
struct VectorBlock {
  uint64_t timestamp;
  uint32_t sequenceNumber;
  uint32_t blockNumber;
  uint64_t totalElements;
  uint64_t blockOffset;
  uint32_t blockElements;
  uint8_t flags;
  uint8_t elementType;
  uint16_t extraHeaderWords;
  uint8_t extraHeaderVersion;
  uint8_t extraHeaderByte;
  std::span<const uint8_t> bytes;  // everything after the header that the event holds
};

constexpr uint8_t kTransferFailed = 2;

// Bytes reserved up front at a first block at most: the rest grows with the bytes that
// actually arrive, so a peer's total cannot make us allocate what it never sends.
constexpr uint64_t kMaxUpfrontReservation = kMaxEventSize;

VectorBlock parseBlock(std::span<const uint8_t> element) {
  VectorBlock b{};
  b.timestamp = readLittleEndian<uint64_t>(element, 0);
  b.sequenceNumber = readLittleEndian<uint32_t>(element, 8);
  b.blockNumber = readLittleEndian<uint32_t>(element, 12);
  b.totalElements = readLittleEndian<uint64_t>(element, 16);
  b.blockOffset = readLittleEndian<uint64_t>(element, 24);
  b.blockElements = readLittleEndian<uint32_t>(element, 32);
  b.flags = readLittleEndian<uint8_t>(element, 36);
  b.elementType = readLittleEndian<uint8_t>(element, 37);
  b.extraHeaderWords = readLittleEndian<uint16_t>(element, 40);
  b.extraHeaderVersion = readLittleEndian<uint8_t>(element, 42);
  b.extraHeaderByte = readLittleEndian<uint8_t>(element, 43);
  b.bytes = element.subspan(kVectorBlockHeaderSize);
  return b;
}

// Whether the block continues (or starts) the state's transfer; a rejection logs its reason.
bool acceptBlock(const VectorTransferState& state, const VectorBlock& b) {
  const unsigned flags = b.flags;
  const unsigned elementType = b.elementType;
  if (b.blockNumber == 0) {
    if ((b.flags & kTransferFailed) != 0) {
      ORVANE_LOG(error) << "Vector transfer: transfer from device failed with flags " << flags;
      return false;
    }
    if (b.blockOffset != 0) {
      ORVANE_LOG(error) << "Vector transfer: invalid block offset " << b.blockOffset << " for the first block";
      return false;
    }
    if (vectorElementSize(b.elementType) == 0) {
      ORVANE_LOG(error) << "Vector transfer: invalid vector element type " << elementType;
      return false;
    }
    return true;
  }
  if (!state.inProgress) {
    ORVANE_LOG(error) << "Vector transfer: skipped block " << b.blockNumber << " due to previous errors";
    return false;
  }
  if (b.sequenceNumber != state.sequenceNumber) {
    ORVANE_LOG(error) << "Vector transfer: sequence number has changed during transfer: "
                      << state.sequenceNumber << "->" << b.sequenceNumber;
    return false;
  }
  if (b.elementType != state.elementType) {
    ORVANE_LOG(error) << "Vector transfer: element type has changed during transfer: "
                      << state.elementType << "->" << elementType;
    return false;
  }
  if (b.blockNumber != state.blocksReceived) {
    ORVANE_LOG(error) << "Vector transfer: lost block(s) " << state.blocksReceived << " - "
                      << (b.blockNumber - 1);
    return false;
  }
  if (b.blockOffset != state.elementsReceived) {
    ORVANE_LOG(error) << "Vector transfer: block offset inconsistency " << state.elementsReceived
                      << " != " << b.blockOffset;
    return false;
  }
  if (b.totalElements != state.totalElements) {
    ORVANE_LOG(error) << "Vector transfer: total elements inconsistency " << state.totalElements
                      << " != " << b.totalElements;
    return false;
  }
  return true;
}

// Starts a transfer at an accepted first block. False (logged) when the block's totals cannot
// describe a transfer: element bytes beyond 64 bits, or an extra header longer than the whole.
bool startTransfer(VectorTransferState& state, const VectorBlock& b, uint64_t size) {
  const uint64_t extraHeaderSize = uint64_t{b.extraHeaderWords} * 4;
  const bool totalFits = b.totalElements <= std::numeric_limits<uint64_t>::max() / size;
  if (!totalFits || size * b.totalElements < extraHeaderSize) {
    ORVANE_LOG(error) << "Vector transfer: invalid total elements " << b.totalElements
                      << " with an extra header of " << extraHeaderSize << " bytes";
    return false;
  }
  state.elementType = b.elementType;
  state.extraHeaderByte = b.extraHeaderByte;
  state.extraHeaderVersion = {uint32_t{b.extraHeaderVersion} >> 5, uint32_t{b.extraHeaderVersion} & 0x1FU, 0};
  state.extraHeaderSize = static_cast<uint32_t>(extraHeaderSize);
  state.extraHeaderRemaining = extraHeaderSize;
  state.sequenceNumber = b.sequenceNumber;
  state.blocksReceived = 0;
  state.elementsReceived = 0;
  state.totalElements = b.totalElements;
  state.data.clear();
  state.data.reserve(std::min(size * b.totalElements - extraHeaderSize, kMaxUpfrontReservation));
  state.extraHeader.clear();
  state.extraHeader.reserve(extraHeaderSize);
  state.inProgress = true;
  return true;
}

void feedBlock(VectorTransferState& state, const VectorBlock& b) {
  if (b.blockNumber == 0) state.timestamp = b.timestamp;
  if (!acceptBlock(state, b)) {
    if ((b.flags & kTransferFailed) != 0) state.complete = true;
    state.inProgress = false;
    return;
  }
  const uint64_t size = vectorElementSize(b.elementType);
  if (b.blockNumber == 0 && !startTransfer(state, b, size)) {
    state.inProgress = false;
    return;
  }
  const uint64_t received = state.elementsReceived + b.blockElements;
  if (received > state.totalElements) {
    ORVANE_LOG(error) << "Vector transfer: received " << received << " elements, > "
                      << state.totalElements << " expected total elements";
    state.inProgress = false;
    return;
  }
  const uint64_t bytes = size * b.blockElements;
  if (bytes > b.bytes.size()) {
    ORVANE_LOG(error) << "Vector transfer: block " << b.blockNumber << " claims " << bytes
                      << " bytes, more than the " << b.bytes.size() << " bytes received";
    state.inProgress = false;
    return;
  }
  const auto headerBytes = static_cast<std::size_t>(std::min(bytes, state.extraHeaderRemaining));
  state.extraHeader.insert(state.extraHeader.end(), b.bytes.begin(), b.bytes.begin() + headerBytes);
  state.extraHeaderRemaining -= headerBytes;
  state.data.insert(state.data.end(), b.bytes.begin() + headerBytes, b.bytes.begin() + bytes);
  state.blocksReceived += 1;
  state.elementsReceived = received;
  if (state.elementsReceived >= state.totalElements) state.complete = true;
}

}  // namespace

bool CoreVectorData::assembleVectorTransfer(std::span<const uint8_t> block) {
  if (block.size() < kVectorBlockHeaderSize) {
    ORVANE_LOG(error) << "Vector transfer: block of " << block.size() << " bytes is shorter than its header";
    transfer.inProgress = false;
    return false;
  }
  feedBlock(transfer, parseBlock(block));
  if (!transfer.complete) return false;
  timestamp = transfer.timestamp;
  elementType = transfer.elementType;
  transfer.complete = false;
  if (!transfer.inProgress) {
    flags = kTransferFailed;
    return true;
  }
  transfer.inProgress = false;
  extraHeaderByte = transfer.extraHeaderByte;
  extraHeaderVersion = transfer.extraHeaderVersion;
  data->swap(transfer.data);
  extraHeader->swap(transfer.extraHeader);
  flags = 0;
  parseExtraHeader();
  return true;
}

bool assembleVectorTransfer(CoreVectorData& value, const VQEvent& event) {
  return value.assembleVectorTransfer(eventValueArea(event));
}

}  // namespace orvane
