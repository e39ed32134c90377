// The KORAX procedure's own steps: reference clocks, synchronisation mode, trigger-chain
// detection, its delay arithmetic and timestamp node, and oscillator linking.

#include "foundation/logging.hpp"
#include "modules/mds/mds_arithmetic.hpp"
#include "modules/mds/mds_nodes.hpp"
#include "modules/mds/mds_strategies.hpp"
#include "session/client_session.hpp"

namespace orvane {

namespace {

using mds::Command;
constexpr const char* kMode = "/$device$/raw/system/mds/mode";
constexpr const char* kKoraxTimestamp = "/$device$/RAW/SYSTEM/MDS/TIMESTAMP";
constexpr const char* kCheckCabling = "Error: Check if devices are correctly connected! ";
// External-lock checks after the first, one per pass: about 20 s.
constexpr std::uint64_t kKoraxLockChecks = 200;
// The reference clocks are read this often, and given up on after this many reads that found
// one still settling: about 10 s.
constexpr auto kReferenceClockPoll = std::chrono::milliseconds(100);
constexpr int kReferenceClockReads = 102;
// The time a trigger pulse is given to travel the cables before the devices are read.
constexpr auto kTriggerSettle = std::chrono::milliseconds(500);
// The time given the chain detection's last writes, and the timestamps on either side of the
// start command.
constexpr auto kChainSettle = std::chrono::milliseconds(100);
constexpr auto kTimestampSettle = std::chrono::milliseconds(500);
// The time the oscillators are given after each linking command.
constexpr auto kOscillatorSettle = std::chrono::milliseconds(500);

}  // namespace

using Korax = MultiDeviceSyncModule::MultiDeviceSyncStrategyKORAX;

Korax::MultiDeviceSyncStrategyKORAX(MultiDeviceSyncModule& owner) : CommandWordStrategy(owner, steps(), kKoraxLockChecks) {}

std::span<const Korax::Step> Korax::steps() {
  static constexpr Step kSteps[] = {
      Step::selectExternalClock, Step::externalLock, Step::detectChain,       Step::calibrateLines,
      Step::measureLines,        Step::calibrateDelays, Step::afterDelays,    Step::prepareTimestamps,
      Step::armTrigger,          Step::syncTimestamps, Step::startMonitor,    Step::done,
  };
  return kSteps;
}

// Waits within the step until every reference clock has settled, then selects the external
// reference.
bool Korax::selectExternalClock() {
  ClientSession& s = module.session();
  for (int unsettledReads = 0; unsettledReads < kReferenceClockReads;) {
    bool settled = true;
    for (std::size_t i = 0; i < module.deviceCount(); ++i) {
      if (s.getInt(module.devicePath(i, mds::kClockStatus)) != 0) {
        ORVANE_LOG(debug) << "Waiting for reference clock to finish.";
        settled = false;
        break;
      }
    }
    module.pause(kReferenceClockPoll);
    if (settled) {
      for (std::size_t i = 0; i < module.deviceCount(); ++i) s.syncSetInt(module.devicePath(i, mds::kClockSource), 1);
      return true;
    }
    ++unsettledReads;
  }
  module.setMessage("Timeout while waiting for extclock to be ready.");
  return false;
}

void Korax::onExternalLock() {
  for (std::size_t i = 0; i < module.deviceCount(); ++i) module.session().syncSetInt(module.devicePath(i, kMode), 1);
}

std::vector<std::size_t> Korax::triggerActivity(std::size_t driven, bool confirmed) {
  ClientSession& s = module.session();
  if (confirmed) {
    s.syncSetInt(module.devicePath(driven, mds::kTrigger), 1);
  } else {
    s.setInt(module.devicePath(driven, mds::kTrigger), 1);
  }
  module.pause(kTriggerSettle);
  std::vector<std::size_t> active;
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    if ((s.getInt(module.devicePath(i, mds::kTrigger)) & mds::kTriggerActivity) != 0) active.push_back(i);
  }
  return active;
}

void Korax::detectChain() {
  ClientSession& s = module.session();
  const std::size_t n = module.deviceCount();
  const auto cablingFault = [&](const char* what) { fail(std::string(kCheckCabling) + what); };
  std::vector<std::size_t> order{0};
  std::size_t driven = 0;
  while (order.size() < n) {
    for (std::size_t i = 0; i < n; ++i) {
      s.setInt(module.devicePath(i, mds::kStart), mds::value(Command::detectChain));
      s.setInt(module.devicePath(i, mds::kTrigger), 0);
    }
    for (std::size_t i = 0; i < n; ++i) s.setInt(module.devicePath(i, mds::kTrigger), 0);
    const std::vector<std::size_t> active = triggerActivity(driven, false);
    if (active.size() > 1) return cablingFault("(activity found at more than 1 device)");
    if (active.empty()) return cablingFault("(no activity found)");
    order.push_back(active.front());
    driven = active.front();
  }
  // The closing check drives the last device of the list, not of the found order: only a
  // list that ends where the cable returns to the first device closes the loop.
  for (int twice = 0; twice < 2; ++twice) {
    for (std::size_t i = 0; i < n; ++i) s.setInt(module.devicePath(i, mds::kTrigger), 0);
  }
  const std::vector<std::size_t> active = triggerActivity(n - 1, true);
  if (active.size() > 1) return cablingFault("(activity found at more than 1 device)");
  if (active.size() == 1 && active.front() != 0) return cablingFault("(loop not closed)");
  for (std::size_t k = 0; k < order.size(); ++k) {
    s.setInt(module.devicePath(order[k], mds::kIndex), static_cast<std::int64_t>(k));
  }
  module.reorderDevices(order);
  advance();
  module.pause(kChainSettle);
}

void Korax::writeTriggerDelays(const std::vector<std::int32_t>& measured) {
  const std::vector<std::int32_t> delays = mds::koraxTriggerDelays(measured);
  for (std::size_t i = 0; i < delays.size(); ++i) {
    module.session().syncSetInt(module.devicePath(i, mds::kTrigDelay), delays[i]);
    ORVANE_LOG(status) << "Set delay of " << delays[i] << " for device " << i;
  }
}

bool Korax::startTimestampSync(std::int64_t target) {
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    const std::string path = module.devicePath(i, kKoraxTimestamp);
    module.session().syncSetInt(path, target);
    ORVANE_LOG(debug) << path << " = " << target;
  }
  module.pause(kTimestampSettle);
  module.setCommand(0, Command::startTimestamps);
  module.pause(kTimestampSettle);
  return false;
}

bool Korax::checkSynchronization() { return externalClockHeld(mds::kClockSource); }

void Korax::stop() {
  for (std::size_t i = 0; i < module.deviceCount(); ++i) module.session().syncSetInt(module.devicePath(i, kMode), 0);
  module.setStartAll(Command::stop);
}

void Korax::syncOscillatorPhases() {
  ClientSession& s = module.session();
  module.setMessage("");
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    if (s.getInt(module.devicePath(i, mds::kStart)) != mds::value(Command::monitor)) {
      module.setMessage("Not all devices were ready for oscillator linking, stopped\n");
      return;
    }
  }
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    module.setCommand(i, i == 0 ? Command::linkOscillatorsFirst : Command::linkOscillatorsOthers);
  }
  module.pause(kOscillatorSettle);
  module.setCommand(0, Command::oscillatorPulse);
  module.pause(kOscillatorSettle);
  bool received = true;
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    if ((s.getInt(module.devicePath(i, mds::kTrigger)) & mds::kTriggerSyncPulse) == 0) received = false;
  }
  if (received) {
    module.setMessage("Osc phase sync done.\n");
  } else {
    module.setMessage("Not all devices received sync. pulse, review cabling and retry!\n");
    module.setStartAll(Command::oscillatorSyncFailed);
  }
  module.setStartAll(Command::monitor);
  module.appendMessage("Monitoring...");
}

}  // namespace orvane
