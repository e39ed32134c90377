#include "nodes/chunk_header_record.hpp"

#include <cstring>

#include "nodes/chunk_header.hpp"

namespace orvane {

namespace {

// The longest prefix of `text` of at most `limit` bytes that does not end inside a UTF-8
// sequence, so that a C reader never meets half a character.
size_t utf8PrefixLength(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t end = limit;
  // Step back over continuation bytes to the lead byte of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

}  // namespace

void copyChunkHeaderToRecord(VQChunkHeader& record, const ChunkHeader& h) {
  record.systemTime = h.systemTime;
  record.createdTimestamp = h.createdTimestamp;
  record.changedTimestamp = h.changedTimestamp;
  record.flags = h.flags;
  record.moduleFlags = h.moduleFlags;
  record.status = h.status;
  record.chunkSizeBytes = h.chunkSizeBytes;
  record.triggerNumber = h.triggerNumber;
  std::memset(record.name, 0, sizeof record.name);
  std::memcpy(record.name, h.name.data(), utf8PrefixLength(h.name, sizeof record.name - 1));
  record.groupIndex = h.groupIndex;
  record.color = h.color;
  record.activeRow = h.activeRow;
  record.gridRows = h.gridRows;
  record.gridCols = h.gridCols;
  record.gridMode = h.gridMode;
  record.gridOperation = h.gridOperation;
  record.gridDirection = h.gridDirection;
  record.gridRepetitions = h.gridRepetitions;
  record.gridColDelta = h.gridColDelta;
  record.gridColOffset = h.gridColOffset;
  record.gridRowDelta = h.gridRowDelta;
  record.gridRowOffset = h.gridRowOffset;
  record.bandwidth = h.bandwidth;
  record.center = h.center;
  record.nenbw = h.nenbw;
}

}  // namespace orvane
