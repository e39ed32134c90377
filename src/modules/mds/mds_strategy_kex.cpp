// The KEX procedure: the KORAX command-word procedure in the devices' own order, with an
// external-clock step, a slower-clock step and its own delay arithmetic.

#include <limits>

#include "foundation/logging.hpp"
#include "modules/mds/mds_arithmetic.hpp"
#include "modules/mds/mds_nodes.hpp"
#include "modules/mds/mds_strategies.hpp"
#include "session/client_session.hpp"

namespace orvane {

namespace {

using mds_nodes::kStart;
constexpr const char* kExtClk = "/$device$/system/extclk";

}  // namespace

using Kex = MultiDeviceSyncModule::MultiDeviceSyncStrategyKEX;

SyncState Kex::synchronize() {
  switch (step) {
    case lockClocks:
      module.setMessage("Wait until all devices are locked to external clock...");
      for (std::size_t i = 0; i < module.deviceCount(); ++i) module.session().syncSetInt(module.devicePath(i, kExtClk), 1);
      module.waitCounter = 0;
      step = externalLock;
      break;
    case externalLock: stepExternalLock(); break;
    case 2:
    case calibrateLines:
      module.setMessage("Trigger line delay calibration...");
      module.setStartAll(2);
      waitFor(measureLines, "Timeout during trigger cable delay calibration. Please check the trigger cables.");
      break;
    case measureLines:
      module.setMessage("Measuring trigger line delay...");
      module.setStartAll(3);
      waitFor(calibrateDelays, "Timeout during delay measurement.");
      break;
    case calibrateDelays: stepCalibrateDelays(); break;
    case slowerClocks:
      module.setMessage("Synchronizing slower clocks...");
      module.syncSlowerClocks();
      waitFor(prepareTimestamps, "Timeout during phase synchronization.", 12000);
      break;
    case prepareTimestamps:
      module.setMessage("Preparing to synchronize timestamps...");
      module.prepareTimestampSync();
      waitFor(armTrigger, "Timeout during prepare timestamp sync.");
      break;
    case armTrigger:
      module.setMessage("Arming trigger...");
      module.armTimestampSync();
      waitFor(syncTimestamps, "Timeout during arming of timestamp synchronization.");
      break;
    case syncTimestamps:
      module.setMessage("Synchronizing timestamps...");
      stepSyncTimestamps();
      waitFor(startMonitor, "Timeout during timestamp synchronization.");
      break;
    case wait: stepWait(); break;
    case startMonitor:
      module.setMessage("Starting monitoring...");
      module.startMonitoring();
      waitFor(done, "Timeout during finalization.");
      break;
    case done:
      module.setMessage("Synchronization done. Monitoring...");
      module.monitorCounter = 1000;
      return SyncState::monitoring;
    default: return SyncState::error;
  }
  return SyncState::synchronizing;
}

void Kex::waitFor(std::int32_t next, const char* timeout, std::uint32_t limit) {
  readyWait.begin(module, next, timeout, limit);
  step = wait;
}

void Kex::stepWait() { step = readyWait.poll(module, wait, failed); }

void Kex::stepExternalLock() {
  if (module.waitCounter <= 50) {
    ++module.waitCounter;
    for (std::size_t i = 0; i < module.deviceCount(); ++i) {
      if (!module.isLockedToExternalClock(i)) return;
    }
    step = calibrateLines;
    return;
  }
  module.setMessage("Timeout during external lock wait. The following device(s) did not lock in time:");
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    if (!module.isLockedToExternalClock(i)) module.appendMessage("\nDevice " + module.deviceId(i));
  }
  step = failed;
}

void Kex::stepCalibrateDelays() {
  ClientSession& s = module.session();
  std::vector<std::int32_t> measured;
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    const std::int64_t m = s.getInt(module.devicePath(i, "/$device$/raw/mds/measure"));
    if (m < std::numeric_limits<std::int32_t>::min() || m > std::numeric_limits<std::int32_t>::max()) {
      throw mds::OutOfRange("Device " + module.deviceId(i) + " reports a trigger line delay of " + std::to_string(m) +
                            ", outside the signed 32-bit range.");
    }
    measured.push_back(static_cast<std::int32_t>(m));
    module.delayRecords.at(i).delay = measured.back();
    const std::string text = "Got delay of " + std::to_string(m) + " for device " + std::to_string(i);
    module.setMessage(text);
    ORVANE_LOG(status) << text;
  }
  const std::vector<std::int32_t> delays = mds::kexCalibrationDelays(measured);
  for (std::size_t i = 1; i < delays.size(); ++i) s.syncSetInt(module.devicePath(i, "/$device$/raw/mds/trigdelay"), delays[i]);
  step = slowerClocks;
}

void Kex::stepSyncTimestamps() {
  ClientSession& s = module.session();
  std::vector<std::uint64_t> times;
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    times.push_back(static_cast<std::uint64_t>(s.getInt(module.devicePath(i, "/$device$/status/time"))));
    ORVANE_LOG(debug) << "Timestamp device " << module.deviceId(i) << ":" << times.back();
  }
  const std::int64_t target = mds::timestampTarget(times);
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    const std::string path = module.devicePath(i, "/$device$/raw/mds/timestamp");
    s.syncSetInt(path, target);
    ORVANE_LOG(debug) << path << " = " << target;
    if (i != 0) s.syncSetInt(module.devicePath(i, kStart), 8);
  }
  s.syncSetInt(module.devicePath(0, kStart), 7);
}

bool Kex::checkSynchronization() {
  if (!module.checkTimestamps(0.5)) return false;
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    if (module.session().getInt(module.devicePath(i, kExtClk)) != 1) {
      module.setMessage("Lost external clock with " + module.deviceId(i) + ".");
      return false;
    }
  }
  return true;
}

void Kex::stop() { module.setStartAll(0); }

void Kex::prepare() {
  ClientSession& s = module.session();
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    s.syncSetInt(module.devicePath(i, "/$device$/raw/mds/ready"), 0);
    s.syncSetInt(module.devicePath(i, kStart), 0);
  }
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    s.setInt(module.devicePath(i, "/$device$/raw/mds/index"), static_cast<std::int64_t>(i));
  }
}

void Kex::syncOscillatorPhases() { module.setMessage("Osc sync not supported on KEX."); }

}  // namespace orvane
