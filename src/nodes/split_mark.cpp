#include "nodes/split_mark.hpp"

namespace orvane {

uint64_t SplitMark::timestampFor(const std::string& deviceId) const {
  for (const auto& entry : timestamps) {
    if (entry.deviceId == deviceId) return entry.timestamp;
  }
  return timestamps.empty() ? 0 : timestamps.front().timestamp;
}

}  // namespace orvane
