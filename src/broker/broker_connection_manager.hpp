#pragma once

#include <map>
#include <memory>
#include <set>

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/timer.h>

#include "broker/connections_index.hpp"
#include "broker/fair_queue.hpp"
#include "capnp/orchestrator.hpp"
#include "device/device_serial.hpp"
#include "foundation/device_interface.hpp"

namespace orvane::kj_asio {
class RpcClient;
}

namespace orvane::broker {

// Answers which kernel connections serve a path, a list of paths or a device. Connection
// lists hold each kernel once, in uid order.
class BrokerConnectionManager {
 public:
  virtual ~BrokerConnectionManager() = default;

  // Empty when no kernel serves the path and it names no device.
  virtual Hopefully<ConnectionList> getServersForPath(const NodePath& path) = 0;
  virtual Hopefully<ConnectionList> getServersForPaths(const NodePaths& paths) = 0;
  virtual Hopefully<ConnectionRef> getServerFor(const DeviceSerial& serial, const DeviceInterface& interface) = 0;
  // Every kernel connection held; never asks the orchestrator.
  virtual ConnectionList allServers() = 0;
  // The connections of a listing. A path whose first level holds a wildcard goes to every
  // kernel held, after the devices asked for before that have no route now were placed
  // anew (those that cannot be placed are left out, and are not asked for again by a listing
  // for ten seconds); other paths as `getServersForPaths`.
  virtual Hopefully<ConnectionList> getServersForListing(const NodePaths& paths) = 0;
};

// The manager of a broker connection: routes from the index, and the orchestrator asked for
// the kernel of every device the index does not know yet.
//
// What a caller must know: it runs on the broker's event loop; it exists for its caller only
// once the orchestrator's own kernel ("vq") is routed.
class MainBrokerConnectionManager final : public BrokerConnectionManager {
 public:
  // `timer` tells how long ago a device could not be placed.
  MainBrokerConnectionManager(orvane_capnp::Orchestrator::Client orchestrator,
                              std::unique_ptr<AsyncClientConnectionFactory> factory, VQAPIVersion_enum apiLevel,
                              KernelTargetPolicy policy, kj::Timer& timer);
  ~MainBrokerConnectionManager() noexcept override;

  // Builds the manager and routes "vq" to the orchestrator's own kernel.
  static Hopefully<std::unique_ptr<BrokerConnectionManager>> launch(
      orvane_capnp::Orchestrator::Client orchestrator, std::unique_ptr<AsyncClientConnectionFactory> factory,
      VQAPIVersion_enum apiLevel, KernelTargetPolicy policy, kj::Timer& timer);

  Hopefully<ConnectionList> getServersForPath(const NodePath& path) override;
  Hopefully<ConnectionList> getServersForPaths(const NodePaths& paths) override;
  Hopefully<ConnectionRef> getServerFor(const DeviceSerial& serial, const DeviceInterface& interface) override;
  ConnectionList allServers() override;
  Hopefully<ConnectionList> getServersForListing(const NodePaths& paths) override;

 private:
  Hopefully<ConnectionMap> doGetServersForPath(const NodePath& path);
  Hopefully<std::pair<KernelUid, ConnectionRef>> askOrchestratorHelp(const DeviceSerial& serial,
                                                                     DeviceInterface interface);
  Hopefully<KernelDescriptor> requestKernelInfo(const DeviceSerial& serial, DeviceInterface interface);
  Hopefully<void> setupVqPathRouting();

  // Declared so that the orchestrator goes before the router and its kernel connections.
  BrokerRouter router_;
  // Every device a request named, to be placed again by a wildcard listing.
  std::set<DeviceSerial> devicesAsked_;
  // When a wildcard listing last failed to place a device: later listings leave it out without
  // asking the orchestrator until `kUnplacedMemory` has passed (a request naming it still asks).
  std::map<DeviceSerial, kj::TimePoint> unplacedAt_;
  kj::Timer& timer_;
  orvane_capnp::Orchestrator::Client orchestrator_;
};

// The manager of a broker connection whose orchestrator link is `rpc`: kernel connections are
// made on `network` and `timer` and stream their values into `queue`.
Hopefully<std::unique_ptr<BrokerConnectionManager>> makeBrokerConnectionManager(
    kj_asio::RpcClient& rpc, kj::Network& network, kj::Timer& timer, FairQueue& queue, VQAPIVersion_enum apiLevel,
    KernelTargetPolicy policy);

}  // namespace orvane::broker
