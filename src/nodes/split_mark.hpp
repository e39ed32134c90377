#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

// One time mark at which `VqNode::split` cuts a node's first chunk: its time on the clock of
// each device, and whether it opens or closes a part.
struct SplitMark {
  struct DeviceTimestamp {
    std::string deviceId;
    uint64_t timestamp = 0;
  };

  // The time of the mark on `deviceId`'s clock (exact, case-sensitive match); the first
  // entry's time when no entry names the device; 0 without entries.
  uint64_t timestampFor(const std::string& deviceId) const;

  std::vector<DeviceTimestamp> timestamps;
  // The mark opens a part; otherwise it closes one.
  bool opensSegment = false;
  // When the last mark of a list has it, a node without timestamps yields no part.
  bool withholdsUntimed = false;
};

}  // namespace orvane
