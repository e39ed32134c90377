#include "session/device_timestamps.hpp"

#include <typeinfo>

#include <boost/algorithm/string/predicate.hpp>

#include "device/node_path_utils.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "foundation/time_utils.hpp"
#include "nodes/vq_data.hpp"
#include "samples/sample_records.hpp"

namespace orvane {

namespace {

bool isVqPath(const std::string& path) { return boost::algorithm::istarts_with(path, "/vq/"); }

}  // namespace

std::uint64_t steadyMicroseconds() {
  static const std::int64_t reference = steadyNanoseconds();
  return static_cast<std::uint64_t>((steadyNanoseconds() - reference) / 1000);
}

std::uint64_t DeviceTimestamps::get(const std::string& path) {
  if (isVqPath(path)) return steadyMicroseconds();
  const std::string id = extractDeviceId(path);
  if (id.empty()) return 1;
  return findOrInsert(id).timestamp;
}

void DeviceTimestamps::set(const std::string& path, std::uint64_t timestamp) {
  // Runs after every polled demodulator value: the device level is compared where it stands.
  const std::string_view id = deviceIdLevel(path);
  if (id.empty()) return;
  findOrInsert(id).timestamp = timestamp;
}

DeviceTimestamps::Entry& DeviceTimestamps::findOrInsert(std::string_view deviceId) {
  for (Entry& entry : entries_) {
    if (equalsIgnoringAsciiCase(entry.deviceId, deviceId)) return entry;
  }
  return entries_.emplace_back(Entry{toLowerAscii(deviceId), 1});
}

void updateNodeTimestamps(VqNode& node, const std::string& path, DeviceTimestamps& timestamps) {
  if (node.timestamped()) {
    // The class is final: comparing the type is the cheaper test, run for every polled value.
    if (typeid(node) == typeid(vqData<CoreDemodSample>)) {
      timestamps.set(path, node.getLastChunkTimestamp());
    }
    return;
  }
  if (isVqPath(path)) {
    node.setLastTimestamp(steadyMicroseconds());
    return;
  }
  const std::string id = extractDeviceId(path);
  if (id.empty()) {
    // No device to order against: the node gets the fixed synthetic timestamp.
    node.setLastTimestamp(1);
    return;
  }
  DeviceTimestamps::Entry& entry = timestamps.findOrInsert(id);
  const std::uint64_t last = node.getLastChunkTimestamp();
  if (last == entry.timestamp) {
    entry.timestamp = last + 1;
  } else if (last > entry.timestamp) {
    ORVANE_LOG(status) << "Timestamp inversion on path " << path;
  }
  node.setLastTimestamp(entry.timestamp);
}

}  // namespace orvane
