// The VRN procedure (a common start time in one step) and the PZ procedure (a sync pulse and a
// common timestamp after it).

#include <algorithm>

#include "foundation/logging.hpp"
#include "modules/mds/mds_arithmetic.hpp"
#include "modules/mds/mds_nodes.hpp"
#include "modules/mds/mds_strategies.hpp"
#include "nodes/core_node_tree.hpp"
#include "session/client_session.hpp"

namespace orvane {

namespace {

// Neighbouring devices' clocks may differ by this much while the synchronisation holds.
constexpr double kVrnTimestampTolerance = 0.1;
constexpr double kPzTimestampTolerance = 0.5;
// The common start time lies this far (in seconds) ahead of the latest device clock.
constexpr double kVrnStartLead = 1.0;
// Passes the PZ devices are given to take over the new timestamp, after the first: about 5 s.
constexpr std::uint64_t kPzSettlePasses = 50;
// The time the oscillators are given after their reset.
constexpr auto kOscillatorResetSettle = std::chrono::milliseconds(1000);

}  // namespace

using Vrn = MultiDeviceSyncModule::MultiDeviceSyncStrategyVRN;
using Pz = MultiDeviceSyncModule::MultiDeviceSyncStrategyPZ;

// ---- VRN

SyncState Vrn::synchronize() {
  ClientSession& s = module.session();
  s.setInt(module.devicePath(0, mds::kExtClk), 0);
  s.setInt(module.devicePath(0, "/$device$/system/syncenable"), 0);
  s.sync();
  double start = 0.0;
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    const auto ticks = static_cast<std::uint64_t>(s.getInt(module.devicePath(i, mds::kTime)));
    start = std::max(start, static_cast<double>(ticks) * module.timebase);
  }
  start += kVrnStartLead;
  for (std::size_t i = 1; i < module.deviceCount(); ++i) {
    s.setInt(module.devicePath(i, mds::kExtClk), 1);
    s.setInt(module.devicePath(i, "/$device$/system/syncenable"), 1);
    s.setDouble(module.devicePath(i, "/$device$/system/synctime"), start);
  }
  s.sync();
  s.setDouble(module.devicePath(0, "/$device$/system/synctime"), start);
  s.setInt(module.devicePath(0, "/$device$/system/syncreset"), 1);
  s.sync();
  s.setInt(module.devicePath(0, "/$device$/system/syncreset"), 0);
  s.sync();
  module.setMessage("Sync Done. Monitoring...");
  module.checkOnNextPass();
  return SyncState::monitoring;
}

bool Vrn::checkSynchronization() { return module.checkTimestamps(kVrnTimestampTolerance); }

void Vrn::syncOscillatorPhases() { module.setMessage("Osc sync not supported on VRN."); }

// ---- PZ

SyncState Pz::synchronize() {
  switch (step) {
    case 0: return stepEnable();
    case 1: return stepWaitValid();
    case 2: return stepWaitPulse();
    default: return stepSettle();
  }
}

SyncState Pz::stepEnable() {
  ClientSession& s = module.session();
  const std::size_t n = module.deviceCount();
  for (std::size_t i = 0; i < n; ++i) {
    s.setInt(module.devicePath(i, "/$device$/raw/mds/enable"), 0);
    s.setInt(module.devicePath(i, "/$device$/raw/mds/source"), 1);
  }
  for (std::size_t i = 1; i < n; ++i) s.setInt(module.devicePath(i, mds::kExtClk), 1);
  s.setInt(module.devicePath(0, "/$device$/raw/mds/drive"), 1);
  for (std::size_t i = 0; i < n; ++i) {
    s.setInt(module.devicePath(i, "/$device$/raw/mds/enable"), 1);
    s.setInt(module.devicePath(i, "/$device$/raw/mds/epsilonlow"), 15);
    s.setInt(module.devicePath(i, "/$device$/raw/mds/epsilonhigh"), 15);
  }
  module.setMessage("Waiting for sync pulse on all devices.");
  waitStarted = std::chrono::steady_clock::now();
  step = 1;
  return SyncState::synchronizing;
}

bool Pz::pulseWaitExpired() {
  if (std::chrono::steady_clock::now() - waitStarted < kPulseTimeout) return false;
  module.setMessage("Error: Timeout while waiting for the sync pulse.");
  return true;
}

SyncState Pz::stepWaitValid() {
  ClientSession& s = module.session();
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    if (s.getInt(module.devicePath(i, "/$device$/raw/mds/syncvalid")) != 1) {
      return pulseWaitExpired() ? SyncState::error : SyncState::synchronizing;
    }
  }
  std::int64_t latest = 0;
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    latest = std::max(latest, s.getInt(module.devicePath(i, "/$device$/raw/mds/timestamp")));
  }
  module.pulseTimestamp = latest;
  s.subscribe(module.devicePath(0, "/$device$/raw/mds/timestamp"));
  module.setMessage("Waiting for pulse to start sync.");
  waitStarted = std::chrono::steady_clock::now();
  step = 2;
  return SyncState::synchronizing;
}

SyncState Pz::stepWaitPulse() {
  ClientSession& s = module.session();
  CoreNodeTree tree;
  s.pollAndAppend(0.02, 20, tree, 0);
  if (tree.empty()) return pulseWaitExpired() ? SyncState::error : SyncState::synchronizing;
  s.unsubscribe(module.devicePath(0, "/$device$/raw/mds/timestamp"));
  const std::int64_t target = mds::pulseTarget(module.pulseTimestamp, module.timebase);
  for (std::size_t i = 0; i < module.deviceCount(); ++i) s.setInt(module.devicePath(i, "/$device$/raw/mds/timestamp"), target);
  for (std::size_t i = 0; i < module.deviceCount(); ++i) s.setInt(module.devicePath(i, "/$device$/raw/mds/dspreset"), 1);
  module.setMessage("Waiting for synchronization to complete.");
  module.waitCounter = 0;
  step = 3;
  return SyncState::synchronizing;
}

SyncState Pz::stepSettle() {
  if (module.waitCounter > kPzSettlePasses) {
    module.setMessage("Sync Done. Monitoring...");
    module.checkOnNextPass();
    checkBoardRevisions();
    return SyncState::monitoring;
  }
  ++module.waitCounter;
  return SyncState::synchronizing;
}

void Pz::checkBoardRevisions() {
  std::vector<std::string> revisions;
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    revisions.push_back(module.session().getString(module.devicePath(i, "/$device$/system/boardrevisions/0")));
  }
  if (const auto warning = mds::boardRevisionWarning(revisions)) module.appendMessage(*warning);
}

bool Pz::checkSynchronization() {
  if (!module.checkTimestamps(kPzTimestampTolerance)) return false;
  try {
    for (std::size_t i = 0; i < module.deviceCount(); ++i) {
      if (module.session().getInt(module.devicePath(i, "/$device$/raw/mds/armed")) != 1) {
        module.setMessage("Device " + module.deviceId(i) + " not able to synchronize.");
        return false;
      }
    }
  } catch (const std::exception& e) {
    ORVANE_LOG(debug) << "Reading the armed state failed: " << e.what();
    module.setMessage("Unable to get armed state from all devices.");
    return false;
  }
  return true;
}

void Pz::stop() {
  ClientSession& s = module.session();
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    s.setInt(module.devicePath(i, "/$device$/raw/mds/enable"), 0);
    s.setInt(module.devicePath(i, "/$device$/raw/mds/source"), 0);
    s.setInt(module.devicePath(i, "/$device$/raw/mds/drive"), 0);
  }
}

void Pz::syncOscillatorPhases() {
  ClientSession& s = module.session();
  for (std::size_t i = 0; i < module.deviceCount(); ++i) {
    s.setInt(module.devicePath(i, "/$device$/raw/mds/oscresetmask"), 4294967295LL);
    s.setInt(module.devicePath(i, "/$device$/raw/mds/oscreset"), 1);
  }
  module.pause(kOscillatorResetSettle);
}

}  // namespace orvane
