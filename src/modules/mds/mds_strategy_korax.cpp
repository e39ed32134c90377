// The KORAX procedure: one step per pass through the devices' command words.

#include <limits>

#include "foundation/logging.hpp"
#include "modules/mds/mds_arithmetic.hpp"
#include "modules/mds/mds_nodes.hpp"
#include "modules/mds/mds_strategies.hpp"
#include "session/client_session.hpp"

namespace orvane {

namespace {

using mds_nodes::kStart;
constexpr const char* kTrigger = "/$device$/raw/mds/trigger";
constexpr const char* kClockStatus = "/$device$/system/clocks/referenceclock/status";
constexpr const char* kClockSource = "/$device$/system/clocks/referenceclock/source";
constexpr const char* kMode = "/$device$/raw/system/mds/mode";
constexpr const char* kTrigDelay = "/$device$/raw/mds/trigdelay";
constexpr const char* kCheckCabling = "Error: Check if devices are correctly connected! ";
constexpr auto kTriggerSettle = std::chrono::milliseconds(500);

}  // namespace

using Korax = MultiDeviceSyncModule::MultiDeviceSyncStrategyKORAX;

SyncState Korax::synchronize() {
  switch (step) {
    case waitReferenceClocks: stepWaitReferenceClocks(); break;
    case externalLock: stepExternalLock(); break;
    case detectChain: stepDetectChain(); break;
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
    case afterDelays: step = prepareTimestamps; break;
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
    case syncTimestamps: stepSyncTimestamps(); break;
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

void Korax::waitFor(std::int32_t next, const char* timeout, std::uint32_t limit) {
  readyWait.begin(module, next, timeout, limit);
  step = wait;
}

void Korax::stepWait() { step = readyWait.poll(module, wait, failed); }

void Korax::stepWaitReferenceClocks() {
  module.setMessage("Wait until all devices are locked to external clock...");
  ClientSession& s = module.session();
  for (int failedCycles = 0; failedCycles < 102;) {
    bool settled = true;
    for (std::size_t i = 0; i < module.deviceCount(); ++i) {
      if (s.getInt(module.devicePath(i, kClockStatus)) != 0) {
        ORVANE_LOG(debug) << "Waiting for reference clock to finish.";
        settled = false;
        break;
      }
    }
    module.pause(std::chrono::milliseconds(100));
    if (settled) {
      for (std::size_t i = 0; i < module.deviceCount(); ++i) s.syncSetInt(module.devicePath(i, kClockSource), 1);
      module.waitCounter = 0;
      step = externalLock;
      return;
    }
    ++failedCycles;
  }
  module.setMessage("Timeout while waiting for extclock to be ready.");
  step = failed;
}

void Korax::stepExternalLock() {
  if (module.waitCounter <= 200) {
    ++module.waitCounter;
    for (std::size_t i = 0; i < module.deviceCount(); ++i) {
      if (!module.isLockedToExternalClock(i)) return;
    }
    for (std::size_t i = 0; i < module.deviceCount(); ++i) module.session().syncSetInt(module.devicePath(i, kMode), 1);
    step = detectChain;
    return;
  }
  module.setMessage("Timeout during external lock wait. The following device(s) did not lock in time:");
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    if (!module.isLockedToExternalClock(i)) module.appendMessage("\nDevice " + module.deviceId(i));
  }
  step = failed;
}

std::vector<std::size_t> Korax::triggerActivity(std::size_t driven, bool confirmed) {
  ClientSession& s = module.session();
  if (confirmed) {
    s.syncSetInt(module.devicePath(driven, kTrigger), 1);
  } else {
    s.setInt(module.devicePath(driven, kTrigger), 1);
  }
  module.pause(kTriggerSettle);
  std::vector<std::size_t> active;
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    if ((s.getInt(module.devicePath(i, kTrigger)) & 1) != 0) active.push_back(i);
  }
  return active;
}

void Korax::stepDetectChain() {
  ClientSession& s = module.session();
  const std::size_t n = module.deviceCount();
  const auto fail = [&](const char* what) {
    module.setMessage(std::string(kCheckCabling) + what);
    step = failed;
  };
  std::vector<std::size_t> order{0};
  std::size_t driven = 0;
  while (order.size() < n) {
    for (std::size_t i = 0; i < n; ++i) {
      s.setInt(module.devicePath(i, kStart), 17);
      s.setInt(module.devicePath(i, kTrigger), 0);
    }
    for (std::size_t i = 0; i < n; ++i) s.setInt(module.devicePath(i, kTrigger), 0);
    const std::vector<std::size_t> active = triggerActivity(driven, false);
    if (active.size() > 1) return fail("(activity found at more than 1 device)");
    if (active.empty()) return fail("(no activity found)");
    order.push_back(active.front());
    driven = active.front();
  }
  // The closing check drives the last device of the list, not of the found order: only a
  // list that ends where the cable returns to the first device closes the loop.
  for (int twice = 0; twice < 2; ++twice) {
    for (std::size_t i = 0; i < n; ++i) s.setInt(module.devicePath(i, kTrigger), 0);
  }
  const std::vector<std::size_t> active = triggerActivity(n - 1, true);
  if (active.size() > 1) return fail("(activity found at more than 1 device)");
  if (active.size() == 1 && active.front() != 0) return fail("(loop not closed)");
  for (std::size_t k = 0; k < order.size(); ++k) {
    s.setInt(module.devicePath(order[k], "/$device$/raw/mds/index"), static_cast<std::int64_t>(k));
  }
  module.reorderDevices(order);
  step = calibrateLines;
  module.pause(std::chrono::milliseconds(100));
}

void Korax::stepCalibrateDelays() {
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
  const std::vector<std::int32_t> delays = mds::koraxTriggerDelays(measured);
  for (std::size_t i = 0; i < delays.size(); ++i) {
    s.syncSetInt(module.devicePath(i, kTrigDelay), delays[i]);
    ORVANE_LOG(status) << "Set delay of " << delays[i] << " for device " << i;
  }
  step = afterDelays;
}

void Korax::stepSyncTimestamps() {
  module.setMessage("Synchronizing timestamps...");
  ClientSession& s = module.session();
  std::vector<std::uint64_t> times;
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    times.push_back(static_cast<std::uint64_t>(s.getInt(module.devicePath(i, "/$device$/status/time"))));
    ORVANE_LOG(debug) << "Timestamp device " << module.deviceId(i) << ":" << times.back();
  }
  const std::int64_t target = mds::timestampTarget(times);
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    const std::string path = module.devicePath(i, "/$device$/RAW/SYSTEM/MDS/TIMESTAMP");
    s.syncSetInt(path, target);
    ORVANE_LOG(debug) << path << " = " << target;
  }
  module.pause(std::chrono::milliseconds(500));
  s.syncSetInt(module.devicePath(0, kStart), 7);
  module.pause(std::chrono::milliseconds(500));
  step = startMonitor;
}

bool Korax::checkSynchronization() {
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    if (module.session().getInt(module.devicePath(i, kClockSource)) != 1) {
      module.setMessage("Lost external clock with " + module.deviceId(i) + ".");
      return false;
    }
  }
  return true;
}

void Korax::stop() {
  for (std::size_t i = 0; i < module.deviceCount(); ++i) module.session().syncSetInt(module.devicePath(i, kMode), 0);
  module.setStartAll(0);
}

void Korax::syncOscillatorPhases() {
  ClientSession& s = module.session();
  module.setMessage("");
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    if (s.getInt(module.devicePath(i, kStart)) != 9) {
      module.setMessage("Not all devices were ready for oscillator linking, stopped\n");
      return;
    }
  }
  for (std::size_t i = 0; i < module.deviceCount(); ++i) s.syncSetInt(module.devicePath(i, kStart), i == 0 ? 13 : 14);
  module.pause(std::chrono::milliseconds(500));
  s.syncSetInt(module.devicePath(0, kStart), 15);
  module.pause(std::chrono::milliseconds(500));
  bool received = true;
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    if ((s.getInt(module.devicePath(i, kTrigger)) & 2) == 0) received = false;
  }
  if (received) {
    module.setMessage("Osc phase sync done.\n");
  } else {
    module.setMessage("Not all devices received sync. pulse, review cabling and retry!\n");
    module.setStartAll(18);
  }
  module.setStartAll(9);
  module.appendMessage("Monitoring...");
}

}  // namespace orvane
