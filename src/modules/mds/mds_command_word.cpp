// The procedure KORAX and KEX instruments share: the steps both take, the wait after each
// command, and the order each family gives them.

#include <algorithm>
#include <limits>

#include "foundation/logging.hpp"
#include "modules/mds/mds_arithmetic.hpp"
#include "modules/mds/mds_nodes.hpp"
#include "modules/mds/mds_strategies.hpp"
#include "session/client_session.hpp"

namespace orvane {

namespace {

// The slower clocks take longer to synchronise than the devices take for any other command.
constexpr auto kSlowerClocksLimit = std::chrono::milliseconds(12000);

}  // namespace

using Procedure = MultiDeviceSyncModule::CommandWordStrategy;
using mds::Command;

SyncState Procedure::synchronize() {
  switch (step) {
    case Step::selectExternalClock: stepSelectExternalClock(); break;
    case Step::externalLock: stepExternalLock(); break;
    case Step::detectChain: detectChain(); break;
    case Step::calibrateLines:
    case Step::measureLines:
    case Step::slowerClocks:
    case Step::prepareTimestamps:
    case Step::armTrigger:
    case Step::startMonitor: stepCommand(step); break;
    case Step::calibrateDelays: stepCalibrateDelays(); break;
    case Step::afterDelays: advance(); break;
    case Step::syncTimestamps: stepSyncTimestamps(); break;
    case Step::wait: stepWait(); break;
    case Step::done:
      module.setMessage("Synchronization done. Monitoring...");
      module.checkOnNextPass();
      return SyncState::monitoring;
    case Step::failed: return SyncState::error;
  }
  return SyncState::synchronizing;
}

void Procedure::advance() {
  const auto at = std::find(steps_.begin(), steps_.end(), step);
  step = at == steps_.end() || at + 1 == steps_.end() ? Step::failed : *(at + 1);
}

void Procedure::fail(const std::string& message) {
  module.setMessage(message);
  step = Step::failed;
}

void Procedure::waitForReady(const char* timeout, std::chrono::milliseconds limit) {
  timeoutMessage = timeout;
  waitLimit = limit;
  advance();
  nextStep = step;
  module.waitCounter = 0;
  step = Step::wait;
}

// One check per pass; the limit counts passes.
void Procedure::stepWait() {
  if (module.checkReady(mds::kReadyReached, true)) {
    step = nextStep;
    return;
  }
  if (module.waitCounter > static_cast<std::uint64_t>(waitLimit / kPassPause)) fail(timeoutMessage);
  ++module.waitCounter;
}

void Procedure::stepSelectExternalClock() {
  module.setMessage("Wait until all devices are locked to external clock...");
  if (!selectExternalClock()) {
    step = Step::failed;
    return;
  }
  module.waitCounter = 0;
  advance();
}

void Procedure::stepExternalLock() {
  if (module.waitCounter <= lockChecks_) {
    ++module.waitCounter;
    for (std::size_t i = 0; i < module.deviceCount(); ++i) {
      if (!module.isLockedToExternalClock(i)) return;
    }
    onExternalLock();
    advance();
    return;
  }
  fail("Timeout during external lock wait. The following device(s) did not lock in time:");
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    if (!module.isLockedToExternalClock(i)) module.appendMessage("\nDevice " + module.deviceId(i));
  }
}

// The steps that give the devices a command and wait until every one has carried it out.
void Procedure::stepCommand(Step command) {
  struct CommandStep {
    Step step;
    const char* message;
    void (*send)(MultiDeviceSyncModule& module);
    const char* timeout;
    std::chrono::milliseconds limit = kReadyLimit;
  };
  static constexpr CommandStep kCommandSteps[] = {
      {Step::calibrateLines, "Trigger line delay calibration...",
       [](MultiDeviceSyncModule& m) { m.setStartAll(Command::calibrateLines); },
       "Timeout during trigger cable delay calibration. Please check the trigger cables."},
      {Step::measureLines, "Measuring trigger line delay...",
       [](MultiDeviceSyncModule& m) { m.setStartAll(Command::measureLines); }, "Timeout during delay measurement."},
      {Step::slowerClocks, "Synchronizing slower clocks...", [](MultiDeviceSyncModule& m) { m.syncSlowerClocks(); },
       "Timeout during phase synchronization.", kSlowerClocksLimit},
      {Step::prepareTimestamps, "Preparing to synchronize timestamps...",
       [](MultiDeviceSyncModule& m) { m.prepareTimestampSync(); }, "Timeout during prepare timestamp sync."},
      {Step::armTrigger, "Arming trigger...", [](MultiDeviceSyncModule& m) { m.armTimestampSync(); },
       "Timeout during arming of timestamp synchronization."},
      {Step::startMonitor, "Starting monitoring...", [](MultiDeviceSyncModule& m) { m.startMonitoring(); },
       "Timeout during finalization."},
  };
  for (const CommandStep& entry : kCommandSteps) {
    if (entry.step != command) continue;
    module.setMessage(entry.message);
    entry.send(module);
    waitForReady(entry.timeout, entry.limit);
    return;
  }
}

void Procedure::stepCalibrateDelays() {
  ClientSession& s = module.session();
  std::vector<std::int32_t> measured;
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    const std::int64_t m = s.getInt(module.devicePath(i, mds::kMeasure));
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
  writeTriggerDelays(measured);
  advance();
}

void Procedure::stepSyncTimestamps() {
  module.setMessage("Synchronizing timestamps...");
  ClientSession& s = module.session();
  std::vector<std::uint64_t> times;
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    times.push_back(static_cast<std::uint64_t>(s.getInt(module.devicePath(i, mds::kTime))));
    ORVANE_LOG(debug) << "Timestamp device " << module.deviceId(i) << ":" << times.back();
  }
  if (startTimestampSync(mds::timestampTarget(times))) {
    waitForReady("Timeout during timestamp synchronization.");
  } else {
    advance();
  }
}

bool Procedure::externalClockHeld(const char* nodeTemplate) {
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    if (module.session().getInt(module.devicePath(i, nodeTemplate)) != 1) {
      module.setMessage("Lost external clock with " + module.deviceId(i) + ".");
      return false;
    }
  }
  return true;
}

}  // namespace orvane
