#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class VqNode;

// Microseconds of the steady clock since the first call in the process.
std::uint64_t steadyMicroseconds();

// The last synthetic timestamp given per device, for node values that carry no timestamps of
// their own, so that successive values of one device are ordered. What a caller must know:
// paths under "/vq/" take the process clock instead, and a path without a device id takes 1.
class DeviceTimestamps {
 public:
  struct Entry {
    std::string deviceId;
    std::uint64_t timestamp;
  };

  std::uint64_t get(const std::string& path);
  // Stores `timestamp` for the path's device; a path without a device id changes nothing.
  void set(const std::string& path, std::uint64_t timestamp);
  // The entry of the device id in any letter case, appended lower-cased with timestamp 1 when
  // new.
  Entry& findOrInsert(std::string_view deviceId);
  void clear() { entries_.clear(); }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// After data was appended to `node` at `path`: records the device time of timestamped
// demodulator nodes, or gives a node without timestamps a synthetic last timestamp (stepping
// the device's entry when the node caught up with it; "Timestamp inversion on path" at status
// severity when it is ahead). A path that is neither under "/vq/" nor of a device gets
// timestamp 1 and steps nothing.
void updateNodeTimestamps(VqNode& node, const std::string& path, DeviceTimestamps& timestamps);

}  // namespace orvane
