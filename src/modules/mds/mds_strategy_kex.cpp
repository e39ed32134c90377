// The KEX procedure's own steps: the devices' external clock, their own delay arithmetic and
// timestamp node, and the order of the devices parameter.

#include "foundation/logging.hpp"
#include "modules/mds/mds_arithmetic.hpp"
#include "modules/mds/mds_nodes.hpp"
#include "modules/mds/mds_strategies.hpp"
#include "session/client_session.hpp"

namespace orvane {

namespace {

using mds::Command;
constexpr const char* kKexTimestamp = "/$device$/raw/mds/timestamp";
// External-lock checks after the first, one per pass: about 5 s.
constexpr std::uint64_t kKexLockChecks = 50;
// Neighbouring devices' clocks may differ by this much while the synchronisation holds.
constexpr double kKexTimestampTolerance = 0.5;

}  // namespace

using Kex = MultiDeviceSyncModule::MultiDeviceSyncStrategyKEX;

Kex::MultiDeviceSyncStrategyKEX(MultiDeviceSyncModule& owner) : CommandWordStrategy(owner, steps(), kKexLockChecks) {}

// No trigger-chain detection: the devices keep the order of the devices parameter.
std::span<const Kex::Step> Kex::steps() {
  static constexpr Step kSteps[] = {
      Step::selectExternalClock, Step::externalLock,      Step::calibrateLines, Step::measureLines,
      Step::calibrateDelays,     Step::slowerClocks,      Step::prepareTimestamps, Step::armTrigger,
      Step::syncTimestamps,      Step::startMonitor,      Step::done,
  };
  return kSteps;
}

bool Kex::selectExternalClock() {
  for (std::size_t i = 0; i < module.deviceCount(); ++i) module.session().syncSetInt(module.devicePath(i, mds::kExtClk), 1);
  return true;
}

// Device 0 keeps its trigger delay.
void Kex::writeTriggerDelays(const std::vector<std::int32_t>& measured) {
  const std::vector<std::int32_t> delays = mds::kexCalibrationDelays(measured);
  for (std::size_t i = 1; i < delays.size(); ++i) {
    module.session().syncSetInt(module.devicePath(i, mds::kTrigDelay), delays[i]);
  }
}

bool Kex::startTimestampSync(std::int64_t target) {
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    const std::string path = module.devicePath(i, kKexTimestamp);
    module.session().syncSetInt(path, target);
    ORVANE_LOG(debug) << path << " = " << target;
    if (i != 0) module.setCommand(i, Command::followTimestamp);
  }
  module.setCommand(0, Command::startTimestamps);
  return true;
}

bool Kex::checkSynchronization() {
  return module.checkTimestamps(kKexTimestampTolerance) && externalClockHeld(mds::kExtClk);
}

void Kex::stop() { module.setStartAll(Command::stop); }

void Kex::prepare() {
  ClientSession& s = module.session();
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    s.syncSetInt(module.devicePath(i, mds::kReady), 0);
    module.setCommand(i, Command::stop);
  }
  for (std::size_t i = 0; i < module.deviceCount(); ++i) s.setInt(module.devicePath(i, mds::kIndex), static_cast<std::int64_t>(i));
}

void Kex::syncOscillatorPhases() { module.setMessage("Osc sync not supported on KEX."); }

}  // namespace orvane
