#include "device.hpp"

#include <algorithm>

#include "data_provider.hpp"
#include "device_state_korax.hpp"
#include "device_state_trv.hpp"

namespace orvane::brevixmon {

std::unique_ptr<DeviceState> makeDeviceState(DeviceTypeCode type, const std::string& devid) {
  switch (type) {
    case DeviceTypeCode::ZIVID:
      return std::make_unique<DeviceStateZivid>(devid);
    case DeviceTypeCode::KORAX4:
      return std::make_unique<DeviceStateKorax>(devid, 4);
    case DeviceTypeCode::KORAX8:
      return std::make_unique<DeviceStateKorax>(devid, 8);
    case DeviceTypeCode::TRVQA2:
      return std::make_unique<DeviceStateTrvqa>(devid, 2);
    case DeviceTypeCode::TRVQA4:
      return std::make_unique<DeviceStateTrvqa>(devid, 4);
    case DeviceTypeCode::TRVSG4:
      return std::make_unique<DeviceStateTrvsg>(devid, 4);
    case DeviceTypeCode::TRVSG8:
      return std::make_unique<DeviceStateTrvsg>(devid, 8);
    case DeviceTypeCode::VOVAV:
      return std::make_unique<DeviceStateVovav>(devid);
    case DeviceTypeCode::HOLVA:
      return std::make_unique<DeviceStateHolva>(devid);
    default:
      return std::make_unique<DeviceStateNull>(devid);
  }
}

Device::Device(DataProvider& provider, DeviceTypeCode type, std::string devid, ChangeCallback onChange)
    : devid_(std::move(devid)), onChange_(std::move(onChange)), state_(makeDeviceState(type, devid_)) {
  provider.subscribe(state_->pathsToSubscribe());
}

void Device::updateReachable(const std::vector<std::string>& connectedIds) {
  const bool reachable = std::find(connectedIds.begin(), connectedIds.end(), devid_) != connectedIds.end();
  if (reachable == reachable_) return;
  if (!reachable) state_->reset();
  reachable_ = reachable;
  if (onChange_) onChange_(*this);
}

void Device::update(const NodeTree& tree) {
  state_->update(tree);
  if (state_->hasChanged() && onChange_) onChange_(*this);
}

}  // namespace orvane::brevixmon
