#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "endpoint.hpp"
#include "node_tree.hpp"

namespace orvane::brevixmon {

// One node path queued for a data server, with where it stands.
struct PendingSubscription {
  enum State : int32_t {
    kNew = 0,       // to be requested and subscribed
    kInactive = 1,  // path not found or device absent: waits until its device is newly connected
    kDone = 2,      // requested and subscribed
  };
  int32_t state = kNew;
  // The full node path as the model registered it, such as /dev1234/execution/enable.
  std::string path;

  bool operator==(const PendingSubscription&) const = default;
};

// What the monitor keeps for one data server: the queued node paths with their states, the
// device ids wanted there and the ones the server currently lists. The worker of the server
// drives it with the steps below, once per cycle; `subscribe` is called from the main thread.
// A caller must know: the device-list callback runs on the worker, with this object's lock held,
// so it must not call back into this object.
class DataServer {
 public:
  // Called with the newly connected and the newly disconnected device ids (each sorted).
  using DeviceListCallback =
      std::function<void(const std::vector<std::string>& added, const std::vector<std::string>& removed)>;
  // Called with every non-empty poll result.
  using DataCallback = std::function<void(const NodeTree& tree)>;
  // Asks the data server for the current value of a path and subscribes it. Throws
  // ApiNotFoundException for an unknown path, ApiServerException for a refusal (code 0x801B:
  // the path's device is absent); anything else ends the connection attempt.
  using RequestAndSubscribe = std::function<void(const std::string& path)>;

  DataServer(Endpoint endpoint, DeviceListCallback deviceListCallback, DataCallback dataCallback);
  DataServer(const DataServer&) = delete;
  DataServer& operator=(const DataServer&) = delete;
  ~DataServer();

  // Queues `paths` as new (duplicates are not checked) and adds their device ids to the wanted
  // ids.
  void subscribe(const std::vector<std::string>& paths);

  // One listing of the data server: the node paths it returned for "/dev*". The wanted devices
  // among them become the connected ones; newly connected devices re-arm all their paths,
  // newly disconnected ones make theirs inactive; both are logged and reported through the
  // device-list callback.
  void updateDeviceList(const std::vector<std::string>& listedPaths);

  // One pass over the new paths, in queue order: `requestAndSubscribe` for each; success makes
  // it done, not found inactive, "Device not found" makes every path of that device inactive,
  // another refusal keeps it new for the next pass. The network calls run without the lock, so
  // `subscribe` never waits for them; the pass ends early once the server is stopping. Other
  // exceptions leave the pass.
  void applyPendingSubscriptions(const RequestAndSubscribe& requestAndSubscribe);

  // The connection to the data server is gone: every connected device counts as disconnected
  // (its paths inactive, reported removed), so that the next connection finds them newly
  // connected and requests and subscribes all their paths again.
  void connectionLost();

  // Hands a poll result to the data callback unless it is empty.
  void deliver(const NodeTree& tree) const;

  // Ends the steps above: a pass in progress stops before its next request.
  void stop();

  const Endpoint& endpoint() const { return endpoint_; }
  std::vector<PendingSubscription> pending() const;
  std::vector<std::string> wantedIds() const;
  // Read only by the worker.
  const std::vector<std::string>& connectedIds() const { return connected_; }

 private:
  // Applies a new set of connected ids (sorted) under the lock.
  void applyConnected(std::vector<std::string> current);
  void setStateOfDevices(const std::vector<std::string>& devids, int32_t state);

  Endpoint endpoint_;
  DeviceListCallback deviceListCallback_;
  DataCallback dataCallback_;
  std::atomic<bool> running_{true};
  mutable std::mutex mutex_;
  // Guarded by mutex_; only grow.
  std::vector<PendingSubscription> pending_;
  std::vector<std::string> wanted_;
  // Worker only.
  std::vector<std::string> connected_;
};

}  // namespace orvane::brevixmon
