// The group on the data server: mirroring a group another session holds, taking, keeping,
// regaining and releasing the lock.

#include <thread>

#include "foundation/logging.hpp"
#include "modules/mds/multi_device_sync_module.hpp"
#include "session/client_session.hpp"

namespace orvane {

namespace {

constexpr auto kLockPoll = std::chrono::milliseconds(10);
constexpr auto kLockTimeout = std::chrono::seconds(5);
constexpr auto kObserverSleep = std::chrono::milliseconds(2000);

}  // namespace

void MultiDeviceSyncModule::handleGroup() {
  if (!groupSet()) {
    // Without a group there is nothing to agree on with other sessions: refuse the start
    // before any group node is named.
    if (startFlag) {
      setMessage("Error: No synchronization group set.");
      showStatus(-1);
      startParam->set(std::int64_t{0});
    }
    return;
  }
  ClientSession& s = session();
  if (s.getInt(groupPath("LOCKED")) != 0) {
    setMessage("Devices are synchronized by another session.");
    showStatus(s.getInt(groupPath("STATUS")));
    devicesParam->set(s.getString(groupPath("DEVICES")));
    pause(kObserverSleep);
    return;
  }
  const std::int64_t st = s.getInt(groupPath("STATUS"));
  if (recoverParam->get() == 1 && (st == 1 || st == 2)) {
    regainGroup(st);
    return;
  }
  if (!startFlag && st == 0 && !messageParam->get().empty()) messageParam->set(std::string());
  if (!startFlag) return;
  if (recoverParam->get() == 0 && (st == 1 || st == 2) && !resetLapsedStatus()) {
    setMessage("Devices are synchronized by another session.");
    return;
  }
  if (!prepareStrategy()) {
    state = SyncState::error;
    return;
  }
  setMessage("Starting Multi-Device Sync.");
  if (st != -1 && st != 0) return;  // the lock is requested once STATUS reads 0
  if (!requestLock()) {
    setMessage("Devices are synchronized by another session.");
    return;
  }
  setStatus(1);
  s.setString(groupPath("DEVICES"), devices);
  state = SyncState::synchronizing;
  keepAliveCounter = 0;
  strategy->prepare();
}

void MultiDeviceSyncModule::regainGroup(std::int64_t groupStatus) {
  if (!requestLock()) {
    setMessage("Devices are synchronized by another session.");
    return;
  }
  ORVANE_LOG(debug) << "Regaining group control.";
  devicesParam->set(session().getString(groupPath("DEVICES")));
  if (groupStatus == 1) {
    setMessage("Error during synchronization.");
    state = SyncState::error;
    return;
  }
  if (!prepareStrategy()) {
    state = SyncState::error;
    return;
  }
  startParam->set(std::int64_t{1});
  // The message first, as after a synchronisation of its own: whoever sees status 2 reads it.
  setMessage("Multi-Device Sync done. Monitoring...");
  setStatus(2);
  checkOnNextPass();
  keepAliveCounter = 0;
  state = SyncState::monitoring;
}

bool MultiDeviceSyncModule::resetLapsedStatus() {
  try {
    setStatus(0);
    return true;
  } catch (const std::exception&) {
    // The status was read after the lock: a session that locked the group between the two
    // reads refuses the write, and this one watches it. Anything else (a lost connection)
    // fails the read below as well and goes on up.
    if (session().getInt(groupPath("LOCKED")) != 0) return false;
    throw;
  }
}

bool MultiDeviceSyncModule::requestLock() {
  ClientSession& s = session();
  try {
    s.setInt(groupPath("KEEPALIVE"), 1);
  } catch (const std::exception&) {
    // The data server refuses the request of a session that does not hold a locked group;
    // anything else (a lost connection) fails the read below as well and goes on up.
    if (s.getInt(groupPath("LOCKED")) != 0) return false;
    throw;
  }
  const auto giveUp = std::chrono::steady_clock::now() + kLockTimeout;
  while (s.getInt(groupPath("LOCKED")) == 0) {
    if (std::chrono::steady_clock::now() >= giveUp) throw PassAbort{"Error: Timeout while waiting for the group lock."};
    if (isStopped()) throw PassInterrupted{};
    std::this_thread::sleep_for(kLockPoll);
  }
  holdsGroup_ = true;
  lastKeepAlive_ = std::chrono::steady_clock::now();
  return true;
}

void MultiDeviceSyncModule::writeKeepAlive() {
  ClientSession& s = session();
  try {
    s.setInt(groupPath("KEEPALIVE"), 1);
  } catch (const std::exception&) {
    if (!holdsGroup_) throw;
    // Refused while this module held the group: the data server gave it to another session
    // (after a keep-alive time-out). A lost connection fails the read and goes on up.
    (void)s.getInt(groupPath("LOCKED"));
    holdsGroup_ = false;
    groupLost_ = true;
    throw PassAbort{"Error: Lost control of the synchronization group."};
  }
  lastKeepAlive_ = std::chrono::steady_clock::now();
}

void MultiDeviceSyncModule::releaseGroup() {
  holdsGroup_ = false;
  if (groupSet()) session().setInt(groupPath("LOCKED"), 0);
}

}  // namespace orvane
