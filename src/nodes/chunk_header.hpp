#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// Describes one chunk to the outside: when it was begun and last changed, whether it is
// finished, its name in a module's history, grid and spectral settings. Headers are shared
// by pointer between chunks and the modules that fill them; a change made through any holder
// is seen by all of them. The node model only carries the module-owned fields, it never
// interprets them.
struct ChunkHeader {
  // Bit 0 of `flags`: the producer has completed the chunk.
  static constexpr uint32_t kFinished = 0x1;
  // Bits 3 to 5 of `flags`, set by the named constructor; bit 3 tells a named header apart.
  static constexpr uint32_t kNamedFlags = 0x38;
  static constexpr uint32_t kNamed = 0x8;
  // Bit 4 of `flags`, which the advisor-wave module parameter also sets on the node it hands out.
  static constexpr uint32_t kAdvisorWave = 0x10;
  // Bits of `status`: selected for copying, colour kept, name kept.
  static constexpr uint32_t kStatusSelected = 0x1;
  static constexpr uint32_t kStatusKeepColor = 0x2;
  static constexpr uint32_t kStatusKeepName = 0x4;

  // Every number zero, empty name: the header of every chunk the node model makes.
  ChunkHeader() = default;

  // A module's header: `systemTime` is now in whole seconds since 1970, `createdTimestamp`
  // and `changedTimestamp` are `timestamp`, `flags` is 0x38, every other field zero.
  ChunkHeader(uint64_t timestamp, std::string name);

  // Sets the bits of `bits` in `flags` when `on`, clears them otherwise; other bits stay.
  void setFlag(uint32_t bits, bool on);

  // Replaces `moduleFlags` by `value` shifted to the lowest set bit of `mask`, masked with
  // `mask`; bits outside the mask become zero. A zero mask changes nothing.
  void setModuleFlag(uint32_t mask, uint32_t value);

  // Bit 0 of `flags`.
  bool isFinished() const { return (flags & kFinished) != 0; }

  // Bit 3 of `flags`: the header was made by the named constructor.
  bool hasFlagBit3() const { return (flags & kNamed) != 0; }

  uint64_t systemTime = 0;
  uint64_t createdTimestamp = 0;
  uint64_t changedTimestamp = 0;
  uint32_t flags = 0;
  uint32_t moduleFlags = 0;
  uint64_t chunkSizeBytes = 0;
  std::string name;
  uint32_t status = 0;
  uint32_t groupIndex = 0;
  uint32_t color = 0;
  uint32_t activeRow = 0;
  uint64_t triggerNumber = 0;
  uint32_t gridRows = 0;
  uint32_t gridCols = 0;
  uint32_t gridReserved = 0;
  uint32_t gridMode = 0;
  uint32_t gridOperation = 0;
  uint32_t gridDirection = 0;
  uint32_t gridRepetitions = 0;
  double gridColDelta = 0.0;
  double gridColOffset = 0.0;
  double gridRowDelta = 0.0;
  double gridRowOffset = 0.0;
  double bandwidth = 0.0;
  double center = 0.0;
  double nenbw = 0.0;
};

}  // namespace orvane
