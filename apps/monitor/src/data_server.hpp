#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data_server_session.hpp"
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

// How a data-server worker reaches its data server and paces itself. The defaults are the
// monitor's own: a `ClientSession` at API level 6, a cycle every second, and a new attempt ten
// seconds after a connection could not be made or was lost.
struct DataServerSettings {
  // Opens the connected session of one attempt.
  SessionFactory connect = connectClientSession;
  // The pause after each cycle.
  std::chrono::milliseconds cycleWait{1000};
  // The pause after a failed or lost connection, before the next attempt.
  std::chrono::milliseconds retryWait{10000};
};

// The monitor's watch on one data server: a worker thread ("client_session") that connects,
// then once per cycle lists the devices the server serves, requests and subscribes the queued
// node paths of the wanted devices that are present, and polls. It keeps the queued paths with
// their states, the device ids wanted there and the ones the server currently lists.
//
// A caller must know: the device-list callback runs on the worker with this object's lock held,
// so it must not call back into this object; the data callback runs on the worker with no lock
// held. An established connection that fails, whatever the failure (one of an unforeseen kind
// also gets a warning), is logged as lost and every device of this server counts as
// disconnected until a later connection lists it again; a connection that cannot be made is
// retried quietly. Either way the worker tries anew after `DataServerSettings::retryWait`.
// Destruction stops the worker: a wait ends at once, a network call in progress is waited for
// (it is bounded by the connection's time-outs).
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

  // Does not start the worker yet (see `start`).
  DataServer(Endpoint endpoint, DeviceListCallback deviceListCallback, DataCallback dataCallback);
  DataServer(const DataServer&) = delete;
  DataServer& operator=(const DataServer&) = delete;
  // Stops and joins the worker.
  ~DataServer();

  // Starts the worker, at most once. Throws std::system_error when no thread can be started.
  void start(DataServerSettings settings);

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

  // Ends the steps above and the worker's waits: a pass in progress stops before its next
  // request, the worker after the step it is in. Does not join the worker.
  void stop();

  const Endpoint& endpoint() const { return endpoint_; }
  std::vector<PendingSubscription> pending() const;
  std::vector<std::string> wantedIds() const;
  // Read only by the worker.
  const std::vector<std::string>& connectedIds() const { return connected_; }

 private:
  // The worker: attempts and cycles until stopped.
  void run();
  // One cycle on a connected session: listing, pending requests, poll and delivery.
  void cycle(DataServerSession& session);
  // Waits for `duration` or until stopped.
  void wait(std::chrono::milliseconds duration);
  // Applies a new set of connected ids (sorted) under the lock.
  void applyConnected(std::vector<std::string> current);
  void setStateOfDevices(const std::vector<std::string>& devids, int32_t state);

  Endpoint endpoint_;
  DeviceListCallback deviceListCallback_;
  DataCallback dataCallback_;
  DataServerSettings settings_;
  std::atomic<bool> running_{true};
  mutable std::mutex mutex_;
  // Ends the worker's waits early; notified when running_ is cleared.
  std::condition_variable wakeUp_;
  // Guarded by mutex_; only grow.
  std::vector<PendingSubscription> pending_;
  std::vector<std::string> wanted_;
  // Worker only.
  std::vector<std::string> connected_;
  std::thread worker_;
};

}  // namespace orvane::brevixmon
