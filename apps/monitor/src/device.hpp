#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/device_type_code.hpp"
#include "device_state.hpp"
#include "node_tree.hpp"

namespace orvane::brevixmon {

class DataProvider;

// The model of an instrument type: KORAX4/8, HOLVA, TRVQA2/4, TRVSG4/8, VOVAV and ZIVID have
// their own; every other type (none and unknown included) gets `DeviceStateNull`.
std::unique_ptr<DeviceState> makeDeviceState(DeviceTypeCode type, const std::string& devid);

// One instrument of a system: its device-state model, whether its data server lists it, and a
// callback that tells the owning system when anything visible changed. Constructing it
// subscribes the model's node paths through the provider, so the provider must know the device
// id's data server first. Used on the main thread only.
class Device {
 public:
  using ChangeCallback = std::function<void(const Device& device)>;

  Device(DataProvider& provider, DeviceTypeCode type, std::string devid, ChangeCallback onChange);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Reachable while the id is in `connectedIds` (exact match). A change calls the callback;
  // becoming unreachable first resets the model, so no stale value is shown.
  void updateReachable(const std::vector<std::string>& connectedIds);

  // Feeds one poll result to the model and calls the callback when something visible changed.
  // An exception from the model leaves this call.
  void update(const NodeTree& tree);

  const std::string& id() const { return devid_; }
  bool isReachable() const { return reachable_; }
  int32_t connected() const { return state_->connected(); }
  int32_t executing() const { return state_->executing(); }
  std::vector<Property> visibleProperties() const { return state_->visibleProperties(); }
  const DeviceState& state() const { return *state_; }

 private:
  std::string devid_;
  ChangeCallback onChange_;
  bool reachable_ = false;
  std::unique_ptr<DeviceState> state_;
};

}  // namespace orvane::brevixmon
