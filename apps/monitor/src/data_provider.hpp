#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "data_server.hpp"
#include "endpoint.hpp"
#include "node_tree.hpp"

namespace orvane::brevixmon {

// The monitor's single entry to its data servers: systems tell it which server serves which
// device (`addDevice`), devices hand it the node paths their models need (`subscribe`), and it
// reports, through the two callbacks it was given, the devices currently connected at all
// servers together and every non-empty poll result. It owns one `DataServer` per distinct
// endpoint. A caller must know: both callbacks run on data-server workers; the connected-devices
// callback runs with the provider's lock held, so consecutive lists reach it in the order in
// which they were merged, and it must not call back into the provider.
class DataProvider {
 public:
  using ConnectedDevicesCallback = std::function<void(const std::vector<std::string>& devids)>;
  using DataCallback = DataServer::DataCallback;

  // `settings` tell every data server's worker how to connect and pace itself.
  DataProvider(ConnectedDevicesCallback connectedDevicesCallback, DataCallback dataCallback,
               DataServerSettings settings = {});
  DataProvider(const DataProvider&) = delete;
  DataProvider& operator=(const DataProvider&) = delete;
  // Stops every worker at once, then destroys the servers, so that no worker calls into the
  // provider any more and the wait is that of the slowest worker, not the sum of all.
  ~DataProvider();

  // Maps the device id (lower-cased) to the server of `endpoint`, creating that server when it
  // is new. When the id is mapped already, nothing changes and the result tells whether it is
  // mapped to this endpoint. Main thread only.
  bool addDevice(const Endpoint& endpoint, const std::string& devid);

  // The server of `endpoint`, created with its worker started when there is none yet. Main
  // thread only.
  DataServer& makeDataServer(const Endpoint& endpoint);

  // Queues each path at the server of its device; the paths of a device without a server are
  // dropped with a warning. Main thread only.
  void subscribe(const std::vector<std::string>& paths);

  // A server's change of its connected devices: merges it into the list of all connected devices
  // (each removed id takes out one entry) and hands the merged list to the connected-devices
  // callback. Called on the workers.
  void onDeviceListChanged(const std::vector<std::string>& added, const std::vector<std::string>& removed);

  // The merged list of connected device ids, sorted.
  std::vector<std::string> connectedDevices() const;

  const std::vector<std::unique_ptr<DataServer>>& servers() const { return servers_; }

 private:
  ConnectedDevicesCallback connectedDevicesCallback_;
  DataCallback dataCallback_;
  DataServerSettings settings_;
  std::vector<std::unique_ptr<DataServer>> servers_;
  // Written on the main thread only, while the systems are built.
  std::unordered_map<std::string, DataServer*> deviceMap_;
  mutable std::mutex mutex_;
  std::vector<std::string> connected_;
};

}  // namespace orvane::brevixmon
