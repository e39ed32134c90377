#include "data_provider.hpp"

#include <algorithm>

#include "device_paths.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "nodes/vq_node.hpp"

namespace orvane::brevixmon {

DataProvider::DataProvider(ConnectedDevicesCallback connectedDevicesCallback, DataCallback dataCallback,
                           DataServerSettings settings)
    : connectedDevicesCallback_(std::move(connectedDevicesCallback)),
      dataCallback_(std::move(dataCallback)),
      settings_(std::move(settings)) {}

DataProvider::~DataProvider() {
  for (const auto& server : servers_) server->stop();
  servers_.clear();
}

bool DataProvider::addDevice(const Endpoint& endpoint, const std::string& devid) {
  std::string id = toLowerAscii(devid);
  auto found = deviceMap_.find(id);
  if (found != deviceMap_.end()) return found->second->endpoint() == endpoint;
  deviceMap_.emplace(std::move(id), &makeDataServer(endpoint));
  return true;
}

DataServer& DataProvider::makeDataServer(const Endpoint& endpoint) {
  for (const auto& server : servers_) {
    if (server->endpoint() == endpoint) return *server;
  }
  auto deviceListChanged = [this](const std::vector<std::string>& added, const std::vector<std::string>& removed) {
    onDeviceListChanged(added, removed);
  };
  servers_.push_back(std::make_unique<DataServer>(endpoint, std::move(deviceListChanged), dataCallback_));
  servers_.back()->start(settings_);
  return *servers_.back();
}

void DataProvider::subscribe(const std::vector<std::string>& paths) {
  for (const auto& devid : deviceIdsOfPaths(paths)) {
    auto found = deviceMap_.find(devid);
    if (found == deviceMap_.end()) {
      ORVANE_LOG(warning) << "No data server found for device " << devid << ".";
      continue;
    }
    found->second->subscribe(pathsOfDevice(paths, devid));
  }
}

void DataProvider::onDeviceListChanged(const std::vector<std::string>& added,
                                       const std::vector<std::string>& removed) {
  std::lock_guard lock(mutex_);
  for (const auto& id : removed) {
    auto found = std::find(connected_.begin(), connected_.end(), id);
    if (found != connected_.end()) connected_.erase(found);
  }
  connected_.insert(connected_.end(), added.begin(), added.end());
  std::sort(connected_.begin(), connected_.end());
  // Handed over under the lock: a list merged later can never overtake an earlier one.
  if (connectedDevicesCallback_) connectedDevicesCallback_(connected_);
}

std::vector<std::string> DataProvider::connectedDevices() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

}  // namespace orvane::brevixmon
