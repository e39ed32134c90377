#include "modules/mds/multi_device_sync_module.hpp"

#include <limits>
#include <thread>

#include "device/node_path.hpp"
#include "device/read_device_type.hpp"
#include "foundation/logging.hpp"
#include "modules/mds/mds_arithmetic.hpp"
#include "modules/mds/mds_strategies.hpp"
#include "session/client_session.hpp"

namespace orvane {

namespace {

constexpr auto kFinishedSleep = std::chrono::milliseconds(10);
// A pause looks for a stop request and a due keep-alive this often.
constexpr auto kSleepSlice = std::chrono::milliseconds(20);
// How long setStatus tries for the module mutex before it changes the status without it: a
// caller that holds the mutex may be waiting for this very thread to apply its sets.
constexpr auto kStatusLockPatience = std::chrono::milliseconds(50);

const char* statusName(std::int64_t value) {
  switch (value) {
    case -1: return "STATUS_ERROR";
    case 0: return "STATUS_NEW";
    case 1: return "STATUS_SYNC";
    case 2: return "STATUS_ALIVE";
    default: return "unknown status";
  }
}

}  // namespace

MultiDeviceSyncModule::MultiDeviceSyncModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                             const std::string& baseDirectory, const std::string& extraPath)
    : BasicCoreModule(kName, carrier, session, baseDirectory, extraPath) {
  ModuleParamFactory f = paramFactory();
  groupParam = declare<std::int64_t>(f, "group", byDefault(-1), onChange(&MultiDeviceSyncModule::onGroupChange),
                                     range(-1, std::numeric_limits<std::int64_t>::max()));
  devicesParam = declare<std::string>(f, "devices", bindTo(devices), onChange(&MultiDeviceSyncModule::onDevicesChange));
  startParam = declare<std::int64_t>(f, "start", bindTo(startFlag), range(0, 1));
  statusParam = declare<std::int64_t>(f, "status", readOnly);
  messageParam = declare<std::string>(f, "message", readOnly);
  recoverParam = declare<std::int64_t>(f, "recover", range(0, 1));
  phaseSyncParam = declare<std::int64_t>(f, "phasesync", bindTo(phaseSyncFlag), range(0, 1));
}

MultiDeviceSyncModule::~MultiDeviceSyncModule() { releaseHeldGroup(); }

std::shared_ptr<CoreModule> makeMultiDeviceSyncModuleInstance(threading::ExceptionCarrier& carrier,
                                                              ClientSession& session,
                                                              const std::string& baseDirectory,
                                                              const std::string& extraPath) {
  return std::make_shared<MultiDeviceSyncModule>(carrier, session, baseDirectory, extraPath);
}

// ---- Parameters

void MultiDeviceSyncModule::onDevicesChange() {
  deviceFormatters.clear();
  delayRecords.clear();
  deviceIds_.clear();
  deviceNames = mds::splitDeviceList(devices);
  // Names become node paths: a list with anything but serials is refused whole, so that no
  // text of another session or user decides which nodes are written.
  deviceListValid_ = mds::isValidDeviceList(devices);
  if (!deviceListValid_) {
    setMessage("One or more device serials in device list '" + devices + "' is ill formed");
    showStatus(-1);
    return;
  }
  for (const std::string& name : deviceNames) {
    deviceFormatters.emplace_back("device", name);
    deviceIds_.push_back(name);
    delayRecords.push_back({});
  }
}

void MultiDeviceSyncModule::reorderDevices(const std::vector<std::size_t>& order) {
  std::vector<PlaceholderFormatter> formatters;
  std::vector<std::string> ids;
  std::vector<DeviceFamily> families;
  std::vector<DelayRecord> records;
  for (const std::size_t i : order) {
    formatters.push_back(deviceFormatters.at(i));
    ids.push_back(deviceIds_.at(i));
    families.push_back(deviceFamilies.at(i));
    records.push_back(delayRecords.at(i));
  }
  deviceFormatters = std::move(formatters);
  deviceIds_ = std::move(ids);
  deviceFamilies = std::move(families);
  delayRecords = std::move(records);
}

void MultiDeviceSyncModule::onGroupChange() { groupFormatter = PlaceholderFormatter("group", std::to_string(groupParam->get())); }

void MultiDeviceSyncModule::setMessage(const std::string& text) {
  ORVANE_LOG(debug) << text;
  messageParam->set(text);
}

void MultiDeviceSyncModule::appendMessage(const std::string& text) {
  ORVANE_LOG(debug) << text;
  messageParam->set(messageParam->get() + text);
}

void MultiDeviceSyncModule::showStatus(std::int64_t value) { statusParam->set(value); }

std::string MultiDeviceSyncModule::groupPath(const char* leaf) const {
  return NodePath(groupFormatter.format(std::string("/VQ/MDS/GROUPS/$group$/") + leaf)).str();
}

std::string MultiDeviceSyncModule::devicePath(std::size_t index, const char* nodeTemplate) const {
  return NodePath(deviceFormatters.at(index).format(nodeTemplate)).str();
}

void MultiDeviceSyncModule::setStatus(std::int64_t value) {
  if (statusParam->get() == value && groupSet() && session().getInt(groupPath("STATUS")) == value &&
      !(value == -1 && startFlag)) {
    return;
  }
  std::unique_lock lock(operationMutex(), std::defer_lock);
  const auto giveUp = std::chrono::steady_clock::now() + kStatusLockPatience;
  while (!lock.try_lock() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ORVANE_LOG(debug) << "New Status " << statusName(value);
  statusParam->set(value);
  if (groupSet()) session().setInt(groupPath("STATUS"), value);
}

// ---- Strategy selection

bool MultiDeviceSyncModule::prepareStrategy() {
  strategy.reset();
  if (!deviceListValid_) {
    setMessage("One or more device serials in device list '" + devices + "' is ill formed");
    return false;
  }
  if (deviceFormatters.size() < 2) {
    setMessage("Error: Too few devices detected!");
    return false;
  }
  deviceFamilies.clear();
  DeviceFamily reference = DeviceFamily::None;
  try {
    for (const std::string& id : deviceIds_) {
      const DeviceFamily f = readDeviceType(session(), id).getFamily();
      deviceFamilies.push_back(f);
      if (reference == DeviceFamily::None) reference = f;
      if (f != reference) {
        setMessage("Error: Devices are of incompatible types!");
        return false;
      }
    }
  } catch (const std::exception& e) {
    ORVANE_LOG(debug) << "Reading the device types failed: " << e.what();
    setMessage("Error: Could not connect all devices.");
    return false;
  }
  family = reference;
  timebase = session().getDouble(devicePath(0, "/$device$/system/properties/timebase"));
  // Timestamps are turned into seconds with it and back: a zero, negative or non-finite time
  // base would make every comparison and target meaningless.
  if (!mds::isValidTimebase(timebase)) {
    setMessage("Error: Device " + deviceIds_.front() + " reports an invalid timebase of " + std::to_string(timebase) + ".");
    return false;
  }
  switch (family) {
    case DeviceFamily::KORAX: strategy = std::make_shared<MultiDeviceSyncStrategyKORAX>(*this); break;
    case DeviceFamily::VRN: strategy = std::make_shared<MultiDeviceSyncStrategyVRN>(*this); break;
    case DeviceFamily::PZ: strategy = std::make_shared<MultiDeviceSyncStrategyPZ>(*this); break;
    case DeviceFamily::KEX: strategy = std::make_shared<MultiDeviceSyncStrategyKEX>(*this); break;
    default:
      setMessage("Error: Unkown device family " + deviceFamilyName(family));
      return false;
  }
  return true;
}

// ---- The run pass

void MultiDeviceSyncModule::onStart() { setPriorityOfCurrentThread(threading::threadPriorityNormal); }

void MultiDeviceSyncModule::run() {
  handleRequests();
  if (finishedFlag) {
    waitForRequests(kFinishedSleep);
    return;
  }
  // A pass in the error state handles the failure an earlier pass found, with the sets it saw.
  if (state != SyncState::error) startTaken_.take({startParam.get()});
  try {
    pass();
    lastFailure_.clear();
  } catch (const PassInterrupted&) {
    return;
  } catch (const PassAbort& abort) {
    setMessage(abort.message);
    state = SyncState::error;
  } catch (const std::exception& e) {
    // A failed pass must not end the module: report it and leave the group the way the error
    // handling does, once the next pass runs.
    const std::string text = std::string("Error: ") + e.what();
    if (text != lastFailure_) ORVANE_LOG(warning) << "Multi-device synchronisation pass failed: " << e.what();
    lastFailure_ = text;
    setMessage(text);
    if (state != SyncState::idle || startFlag || holdsGroup_) {
      state = SyncState::error;
    } else {
      showStatus(-1);
    }
  }
  try {
    sleepFor(kPassPause, false);
  } catch (const PassInterrupted&) {
    // The stop ends the loop after this pass.
  }
}

void MultiDeviceSyncModule::pass() {
  const SyncState s0 = state;
  switch (s0) {
    case SyncState::idle: handleGroup(); break;
    case SyncState::synchronizing: state = strategy->synchronize(); break;
    case SyncState::error: handleErrorState(); break;
    case SyncState::monitoring:
      if (++monitorCounter > kPassesPerCheck) {
        monitorCounter = 0;
        if (strategy->checkSynchronization()) {
          setStatus(2);
        } else {
          state = SyncState::error;
        }
      }
      break;
  }
  if (!startFlag && (s0 == SyncState::synchronizing || s0 == SyncState::monitoring)) {
    setMessage("");
    setStatus(0);
    if (strategy) strategy->stop();
    releaseGroup();
    state = SyncState::idle;
  }
  if (state == SyncState::synchronizing || state == SyncState::monitoring) {
    if (++keepAliveCounter > kPassesPerKeepAlive) {
      writeKeepAlive();
      keepAliveCounter = 0;
    }
  }
  if (phaseSyncFlag) {
    if (strategy) strategy->syncOscillatorPhases();
    phaseSyncParam->set(std::int64_t{0});
  }
}

void MultiDeviceSyncModule::handleErrorState() {
  // Each step on its own: a dropped connection must not keep the module out of idle.
  if (groupLost_) {
    showStatus(-1);
  } else {
    bestEffort("status", [&] { setStatus(-1); });
    if (strategy) bestEffort("stop", [&] { strategy->stop(); });
  }
  // A start the caller set after the failing pass began asks for a new attempt: it stands.
  startTaken_.endCommand(*startParam);
  state = SyncState::idle;
  if (groupSet() && !groupLost_) bestEffort("release", [&] { releaseGroup(); });
  holdsGroup_ = false;
  groupLost_ = false;
}

template <class Action>
void MultiDeviceSyncModule::bestEffort(const char* what, Action&& action) noexcept {
  try {
    action();
  } catch (const std::exception& e) {
    ORVANE_LOG(warning) << "Multi-device synchronisation " << what << " after an error failed: " << e.what();
  } catch (...) {
    ORVANE_LOG(warning) << "Multi-device synchronisation " << what << " after an error failed.";
  }
}

void MultiDeviceSyncModule::sleepFor(std::chrono::milliseconds duration, bool keepAlive) {
  const auto end = std::chrono::steady_clock::now() + duration;
  for (;;) {
    if (isStopped()) throw PassInterrupted{};
    if (keepAlive && holdsGroup_ && std::chrono::steady_clock::now() - lastKeepAlive_ >= kKeepAliveInterval) {
      writeKeepAlive();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, kSleepSlice));
  }
}

void MultiDeviceSyncModule::finishSpecifics() {
  releaseHeldGroup();
  state = SyncState::idle;
}

void MultiDeviceSyncModule::releaseHeldGroup() noexcept {
  if (!holdsGroup_) return;
  holdsGroup_ = false;
  try {
    statusParam->set(std::int64_t{0});
    session().setInt(groupPath("STATUS"), 0);
    session().setInt(groupPath("LOCKED"), 0);
  } catch (const std::exception& e) {
    ORVANE_LOG(warning) << "Releasing synchronization group " << groupParam->get() << " failed: " << e.what();
  }
}

}  // namespace orvane
