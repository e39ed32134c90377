// The device operations the step procedures share: command words, ready words, clocks and
// timestamps, over the devices in synchronisation order.

#include <cmath>
#include <cstdio>

#include "foundation/logging.hpp"
#include "modules/mds/mds_arithmetic.hpp"
#include "modules/mds/mds_nodes.hpp"
#include "modules/mds/multi_device_sync_module.hpp"
#include "session/client_session.hpp"

namespace orvane {

namespace {

using mds_nodes::kStart;
constexpr const char* kReady = "/$device$/raw/mds/ready";
constexpr std::int64_t kReadyError = 8;

}  // namespace

bool MultiDeviceSyncModule::checkReady(std::int64_t mask, bool includeFirst) {
  bool ready = true;
  std::string failed;
  for (std::size_t i = includeFirst ? 0 : 1; i < deviceCount(); ++i) {
    const std::int64_t word = session().getInt(devicePath(i, kReady));
    const std::int64_t low = word & 0xFF;
    if ((low & mask) == 0) {
      ORVANE_LOG(debug) << deviceId(i) << " does not have the state " << mask << " - has " << low << " (" << word << ")";
      ready = false;
    }
    if ((low & kReadyError) != 0) {
      ORVANE_LOG(debug) << "Error received from " << deviceId(i);
      ready = false;
      if (failed.empty()) failed = deviceId(i);
    }
  }
  // A device that reports an error ends the synchronisation on this pass.
  if (!failed.empty()) throw PassAbort{"Error received from " + failed};
  return ready;
}

bool MultiDeviceSyncModule::isLockedToExternalClock(std::size_t index) {
  if (deviceFamilies.at(index) == DeviceFamily::KORAX) {
    return session().getInt(devicePath(index, "/$device$/system/clocks/referenceclock/status")) == 0 &&
           session().getInt(devicePath(index, "/$device$/system/clocks/referenceclock/source")) == 1;
  }
  return session().getInt(devicePath(index, "/$device$/system/extclk")) == 1;
}

void MultiDeviceSyncModule::setStartAll(std::int64_t value) {
  for (std::size_t i = 0; i < deviceCount(); ++i) session().syncSetInt(devicePath(i, kStart), value);
}

void MultiDeviceSyncModule::prepareTimestampSync() {
  const std::size_t n = deviceCount();
  std::vector<std::int32_t> kexDelays;
  if (family == DeviceFamily::KEX) {
    std::vector<std::int32_t> measured;
    for (const DelayRecord& record : delayRecords) measured.push_back(record.delay);
    kexDelays = mds::kexPrepareDelays(measured);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = n - 1 - i;
    if (deviceFamilies.at(j) == DeviceFamily::KEX && !kexDelays.empty()) {
      if (j != 0) ORVANE_LOG(status) << "Setting delay for device " << j << " to " << kexDelays[j];
      session().setInt(devicePath(j, "/$device$/raw/mds/trigdelay"), kexDelays[j]);
    }
    session().syncSetInt(devicePath(j, kStart), 10);
  }
}

void MultiDeviceSyncModule::armTimestampSync() {
  for (std::size_t i = 0; i < deviceCount(); ++i) session().syncSetInt(devicePath(i, kStart), i == 0 ? 11 : 12);
}

void MultiDeviceSyncModule::startMonitoring() { setStartAll(9); }

void MultiDeviceSyncModule::syncSlowerClocks() {
  for (std::size_t i = 0; i < deviceCount(); ++i) session().syncSetInt(devicePath(i, kStart), i == 0 ? 5 : 6);
}

bool MultiDeviceSyncModule::checkTimestamps(double tolerance) {
  try {
    for (std::size_t i = 0; i + 1 < deviceCount(); ++i) {
      const double a = static_cast<double>(static_cast<std::uint64_t>(session().getInt(devicePath(i, "/$device$/status/time")))) * timebase;
      const double b = static_cast<double>(static_cast<std::uint64_t>(session().getInt(devicePath(i + 1, "/$device$/status/time")))) * timebase;
      const double difference = std::fabs(a - b);
      if (difference > tolerance) {
        char text[64];
        std::snprintf(text, sizeof text, "%f", difference);
        setMessage(std::string("Timestamp mismatch detected (") + text + "). ");
        return false;
      }
    }
  } catch (const std::exception& e) {
    ORVANE_LOG(debug) << "Reading the device times failed: " << e.what();
    setMessage("Unable to get timestamp from all devices.");
    return false;
  }
  return true;
}

}  // namespace orvane
