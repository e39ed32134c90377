#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane {

struct ChunkHeader;

// The header of a chunk in the fixed 184-byte C layout that module events of the C API carry
// (little-endian, natural alignment). The two reserved words stay as the caller zeroed them.
struct VQChunkHeader {
  uint64_t systemTime;
  uint64_t createdTimestamp;
  uint64_t changedTimestamp;
  uint32_t flags;
  uint32_t moduleFlags;
  uint32_t status;
  uint32_t reserved0;
  uint64_t chunkSizeBytes;
  uint64_t triggerNumber;
  char name[32];
  uint32_t groupIndex;
  uint32_t color;
  uint32_t activeRow;
  uint32_t gridRows;
  uint32_t gridCols;
  uint32_t gridMode;
  uint32_t gridOperation;
  uint32_t gridDirection;
  uint32_t gridRepetitions;
  uint32_t reserved1;
  double gridColDelta;
  double gridColOffset;
  double gridRowDelta;
  double gridRowOffset;
  double bandwidth;
  double center;
  double nenbw;
};

static_assert(sizeof(VQChunkHeader) == 184);
static_assert(offsetof(VQChunkHeader, systemTime) == 0);
static_assert(offsetof(VQChunkHeader, createdTimestamp) == 8);
static_assert(offsetof(VQChunkHeader, changedTimestamp) == 16);
static_assert(offsetof(VQChunkHeader, flags) == 24);
static_assert(offsetof(VQChunkHeader, moduleFlags) == 28);
static_assert(offsetof(VQChunkHeader, status) == 32);
static_assert(offsetof(VQChunkHeader, reserved0) == 36);
static_assert(offsetof(VQChunkHeader, chunkSizeBytes) == 40);
static_assert(offsetof(VQChunkHeader, triggerNumber) == 48);
static_assert(offsetof(VQChunkHeader, name) == 56);
static_assert(offsetof(VQChunkHeader, groupIndex) == 88);
static_assert(offsetof(VQChunkHeader, color) == 92);
static_assert(offsetof(VQChunkHeader, activeRow) == 96);
static_assert(offsetof(VQChunkHeader, gridRows) == 100);
static_assert(offsetof(VQChunkHeader, gridCols) == 104);
static_assert(offsetof(VQChunkHeader, gridMode) == 108);
static_assert(offsetof(VQChunkHeader, gridOperation) == 112);
static_assert(offsetof(VQChunkHeader, gridDirection) == 116);
static_assert(offsetof(VQChunkHeader, gridRepetitions) == 120);
static_assert(offsetof(VQChunkHeader, reserved1) == 124);
static_assert(offsetof(VQChunkHeader, gridColDelta) == 128);
static_assert(offsetof(VQChunkHeader, gridColOffset) == 136);
static_assert(offsetof(VQChunkHeader, gridRowDelta) == 144);
static_assert(offsetof(VQChunkHeader, gridRowOffset) == 152);
static_assert(offsetof(VQChunkHeader, bandwidth) == 160);
static_assert(offsetof(VQChunkHeader, center) == 168);
static_assert(offsetof(VQChunkHeader, nenbw) == 176);

// Copies every carried field of `header` (which must exist) into `record`. The name is cut to
// at most 31 bytes, never inside a UTF-8 character, and the rest of the field is zero.
void copyChunkHeaderToRecord(VQChunkHeader& record, const ChunkHeader& header);

}  // namespace orvane
