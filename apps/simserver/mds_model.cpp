#include "simserver/mds_model.hpp"

#include <algorithm>
#include <regex>

#include "device/device_type_code.hpp"
#include "foundation/logging.hpp"

namespace orvane::sim {

namespace {

constexpr const char* kGroupRoot = "/vq/mds/groups/";
constexpr std::int64_t kReadyReached = 4;
constexpr std::int64_t kReadyError = 8;

std::int64_t asInt(const SimValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) return static_cast<std::int64_t>(*d);
  return 0;
}

std::string asText(const SimValue& value) {
  const auto* b = std::get_if<ByteValue>(&value);
  return b == nullptr ? std::string() : b->bytes;
}

}  // namespace

MdsModel::MdsModel(NodeTree& tree, Change change) : tree_(tree), change_(std::move(change)) {}

void MdsModel::addControls() {
  for (const char* path : {neverReadyPath, readyErrorPath, neverLockedPath, neverPulsePath}) {
    tree_.addNode(path, ByteValue{"", true});
  }
  tree_.addNode(noGroupLockPath, std::int64_t{0});
}

bool MdsModel::applyControl(const std::string& path, const SimValue& value) {
  if (path == neverReadyPath) {
    neverReady_ = asText(value);
  } else if (path == readyErrorPath) {
    readyError_ = asText(value);
  } else if (path == neverLockedPath) {
    neverLocked_ = asText(value);
  } else if (path == neverPulsePath) {
    neverPulse_ = asText(value);
  } else if (path == noGroupLockPath) {
    noGroupLock_ = asInt(value) != 0;
  } else {
    return false;
  }
  return true;
}

std::optional<std::pair<std::string, std::string>> MdsModel::groupOf(const std::string& path) {
  // Up to 19 digits: every group number a client can name with a signed 64-bit value.
  static const std::regex form("/vq/mds/groups/([0-9]{1,19})/(locked|keepalive|status|devices)");
  if (path.rfind(kGroupRoot, 0) != 0) return std::nullopt;  // every other request skips the pattern
  std::smatch match;
  if (!std::regex_match(path, match, form)) return std::nullopt;
  return std::make_pair(match[1].str(), match[2].str());
}

void MdsModel::ensureGroup(const std::string& path) {
  const auto group = groupOf(path);
  if (!group || groups_.contains(group->first) || groups_.size() >= maxGroups) return;
  groups_.emplace(group->first, Group{});
  const std::string root = kGroupRoot + group->first;
  tree_.addNode(root + "/locked", std::int64_t{0});
  tree_.addNode(root + "/keepalive", std::int64_t{0});
  tree_.addNode(root + "/status", std::int64_t{0});
  tree_.addNode(root + "/devices", ByteValue{"", true});
}

std::optional<std::pair<std::string, std::string>> MdsModel::modelled(const std::string& path) const {
  const auto id = NodeTree::deviceOf(path);
  if (!id) return std::nullopt;
  const DeviceSpec* spec = tree_.device(*id);
  if (spec == nullptr || !spec->mds) return std::nullopt;
  return std::make_pair(*id, path.substr(id->size() + 1));
}

std::int64_t MdsModel::intValue(const std::string& path) {
  const SimNode* node = tree_.find(path);
  return node == nullptr ? 0 : asInt(node->value);
}

void MdsModel::setInt(const std::string& path, std::int64_t value) {
  if (SimNode* node = tree_.find(path)) change_(path, *node, value);
}

std::optional<std::string> MdsModel::refusal(std::uint64_t client, const std::string& path,
                                             const SimValue& value) const {
  const auto group = groupOf(path);
  if (!group) return std::nullopt;
  if (group->second == "locked" && asInt(value) != 0) {
    return "LOCKED of synchronization group " + group->first + " takes only 0; the lock is requested through KEEPALIVE.";
  }
  const auto found = groups_.find(group->first);
  if (found != groups_.end() && found->second.locked && found->second.holder != client) {
    return "Synchronization group " + group->first + " is held by another connection.";
  }
  return std::nullopt;
}

void MdsModel::afterSet(std::uint64_t client, const std::string& path, SimTime now) {
  if (const auto group = groupOf(path)) {
    const auto found = groups_.find(group->first);
    if (found == groups_.end()) return;
    Group& g = found->second;
    const std::string root = kGroupRoot + group->first;
    if (group->second == "keepalive" && intValue(path) != 0) {
      if (g.locked) {
        g.lastKeepAlive = now;  // the holder's keep-alive: others are refused before this
      } else if (!noGroupLock_) {
        g = Group{true, client, now};
        setInt(root + "/locked", 1);
        ORVANE_LOG(debug) << "Synchronization group " << group->first << " locked by client " << client << ".";
      }
    } else if (group->second == "locked" && g.locked) {
      g = Group{};
      ORVANE_LOG(debug) << "Synchronization group " << group->first << " released by client " << client << ".";
    }
    return;
  }
  const auto device = modelled(path);
  if (!device) return;
  const auto& [id, relative] = *device;
  DeviceState& state = states_[id];
  if (relative == "/raw/mds/start") {
    command(id, intValue(path));
  } else if (relative == "/raw/mds/trigger") {
    state.driving = intValue(path) == 1;
  } else if (relative == "/raw/system/mds/timestamp" || relative == "/raw/mds/timestamp") {
    state.timestampWritten = true;
  } else if (relative == "/system/clocks/referenceclock/source" || relative == "/system/extclk") {
    // A device that cannot lock confirms 0 whatever was asked.
    if (id == neverLocked_ && intValue(path) != 0) tree_.find(path)->value = std::int64_t{0};
  } else if (relative == "/system/syncreset" && intValue(path) == 1) {
    // VRN: the devices that follow the start time take the resetting device's clock.
    for (const std::string& other : tree_.deviceIds()) {
      if (other != id && other != neverLocked_ && modelled("/" + other + "/status/time") &&
          intValue("/" + other + "/system/syncenable") == 1) {
        takeClock(other, id);
      }
    }
  } else if (relative == "/raw/mds/dspreset" && intValue(path) == 1) {
    // PZ: the device takes the clock of the device that drives the pulse and arms.
    for (const std::string& other : tree_.deviceIds()) {
      if (modelled("/" + other + "/raw/mds/drive") && intValue("/" + other + "/raw/mds/drive") == 1 &&
          state.pulses > 0) {
        takeClock(id, other);
        setInt("/" + id + "/raw/mds/armed", 1);
        break;
      }
    }
  }
  (void)now;
}

void MdsModel::command(const std::string& id, std::int64_t value) {
  DeviceState& state = states_[id];
  const std::string ready = "/" + id + "/raw/mds/ready";
  switch (value) {
    case 0:
      state.commandPending = false;
      setInt(ready, 0);
      return;
    case 17:  // trigger-chain detection: the trigger words carry the answer
      return;
    case 13:
    case 14:
      state.pulseSeen = false;
      return;
    case 15: {
      // The oscillator sync pulse runs along the trigger cabling from the first device.
      std::string at = tree_.device(id)->mds->next;
      for (std::size_t hops = 0; !at.empty() && hops <= states_.size() + tree_.deviceIds().size(); ++hops) {
        const DeviceSpec* spec = tree_.device(at);
        if (spec == nullptr || !spec->mds) break;
        states_[at].pulseSeen = true;
        if (at == id) break;
        at = spec->mds->next;
      }
      return;
    }
    default:
      state.commandPending = true;
      state.readsLeft = tree_.device(id)->mds->readyDelay;
      setInt(ready, 0);
      if (value == 7) alignTimestamps(id);
  }
}

void MdsModel::alignTimestamps(const std::string& leader) {
  for (auto& [id, state] : states_) {
    if (!state.timestampWritten || tree_.device(id) == nullptr) continue;
    takeClock(id, leader);
    state.timestampWritten = false;
  }
}

void MdsModel::takeClock(const std::string& device, const std::string& leader) {
  SimNode* own = tree_.find("/" + device + "/status/time");
  const SimNode* lead = tree_.find("/" + leader + "/status/time");
  if (own != nullptr && lead != nullptr) own->clockOffset = lead->clockOffset;
}

void MdsModel::beforeRead(const std::string& path, SimTime now) {
  const auto device = modelled(path);
  if (!device) return;
  const auto& [id, relative] = *device;
  SimNode* node = tree_.find(path);
  if (node == nullptr) return;
  DeviceState& state = states_[id];
  if (relative == "/status/time") {
    node->value = static_cast<std::int64_t>(stampAt(*node, wallTime(now)));
  } else if (relative == "/raw/mds/ready") {
    if (!state.commandPending || id == neverReady_) return;
    if (state.readsLeft > 0) {
      --state.readsLeft;
      return;
    }
    state.commandPending = false;
    node->value = id == readyError_ ? kReadyReached | kReadyError : kReadyReached;
  } else if (relative == "/raw/mds/trigger") {
    std::int64_t word = state.pulseSeen ? 2 : 0;
    for (const auto& [other, otherState] : states_) {
      const DeviceSpec* spec = tree_.device(other);
      if (otherState.driving && spec != nullptr && spec->mds && spec->mds->next == id) word |= 1;
    }
    node->value = word;
  } else if (relative == "/raw/mds/syncvalid") {
    node->value = std::int64_t{state.pulses > 0 ? 1 : 0};
  }
}

SimTime MdsModel::wallTime(SimTime fallback) const {
  if (!simulationStart_) return fallback;
  const SimTime elapsed = std::chrono::duration_cast<SimTime>(std::chrono::steady_clock::now().time_since_epoch() - *simulationStart_);
  return std::max(elapsed, fallback);
}

void MdsModel::advance(SimTime now) {
  if (!simulationStart_) simulationStart_ = std::chrono::steady_clock::now().time_since_epoch() - now;
  for (auto& [number, group] : groups_) {
    if (!group.locked || now - group.lastKeepAlive <= keepAliveTimeout_) continue;
    ORVANE_LOG(debug) << "Synchronization group " << number << " released: no keep-alive from client "
                      << group.holder << ".";
    group = Group{};
    setInt(kGroupRoot + number + "/locked", 0);
  }
  sendPulses(now);
}

void MdsModel::sendPulses(SimTime now) {
  for (const std::string& driver : tree_.deviceIds()) {
    const DeviceSpec* spec = tree_.device(driver);
    if (spec == nullptr || !spec->mds || toDeviceFamily(spec->type) != DeviceFamily::PZ) continue;
    const std::string root = "/" + driver;
    if (intValue(root + "/raw/mds/drive") != 1 || intValue(root + "/raw/mds/enable") != 1) continue;
    DeviceState& state = states_[driver];
    const auto period = std::chrono::duration_cast<SimTime>(std::chrono::duration<double>(spec->mds->pulsePeriod));
    if (state.lastPulse.count() >= 0 && now - state.lastPulse < period) continue;
    state.lastPulse = now;
    for (const std::string& id : tree_.deviceIds()) {
      const std::string at = "/" + id;
      if (id == neverPulse_ || !modelled(at + "/raw/mds/syncvalid")) continue;
      if (intValue(at + "/raw/mds/enable") != 1 || intValue(at + "/raw/mds/source") != 1) continue;
      ++states_[id].pulses;
      const SimNode* time = tree_.find(at + "/status/time");
      if (time != nullptr) setInt(at + "/raw/mds/timestamp", static_cast<std::int64_t>(stampAt(*time, now)));
    }
  }
}

}  // namespace orvane::sim
