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

using mds::Command;

bool MultiDeviceSyncModule::checkReady(std::int64_t mask, bool includeFirst) {
  bool ready = true;
  std::string failed;
  for (std::size_t i = includeFirst ? 0 : 1; i < deviceCount(); ++i) {
    const std::int64_t word = session().getInt(devicePath(i, mds::kReady));
    const std::int64_t low = word & 0xFF;
    if ((low & mask) == 0) {
      ORVANE_LOG(debug) << deviceId(i) << " does not have the state " << mask << " - has " << low << " (" << word << ")";
      ready = false;
    }
    if ((low & mds::kReadyError) != 0) {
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
    return session().getInt(devicePath(index, mds::kClockStatus)) == 0 &&
           session().getInt(devicePath(index, mds::kClockSource)) == 1;
  }
  return session().getInt(devicePath(index, mds::kExtClk)) == 1;
}

void MultiDeviceSyncModule::setCommand(std::size_t index, Command command) {
  session().syncSetInt(devicePath(index, mds::kStart), mds::value(command));
}

void MultiDeviceSyncModule::setStartAll(Command command) {
  for (std::size_t i = 0; i < deviceCount(); ++i) setCommand(i, command);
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
      session().setInt(devicePath(j, mds::kTrigDelay), kexDelays[j]);
    }
    setCommand(j, Command::prepareTimestamps);
  }
}

void MultiDeviceSyncModule::armTimestampSync() {
  for (std::size_t i = 0; i < deviceCount(); ++i) setCommand(i, i == 0 ? Command::armFirst : Command::armOthers);
}

void MultiDeviceSyncModule::startMonitoring() { setStartAll(Command::monitor); }

void MultiDeviceSyncModule::syncSlowerClocks() {
  for (std::size_t i = 0; i < deviceCount(); ++i) {
    setCommand(i, i == 0 ? Command::slowerClocksFirst : Command::slowerClocksOthers);
  }
}

bool MultiDeviceSyncModule::checkTimestamps(double tolerance) {
  try {
    for (std::size_t i = 0; i + 1 < deviceCount(); ++i) {
      const double a = static_cast<double>(static_cast<std::uint64_t>(session().getInt(devicePath(i, mds::kTime)))) * timebase;
      const double b = static_cast<double>(static_cast<std::uint64_t>(session().getInt(devicePath(i + 1, mds::kTime)))) * timebase;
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
