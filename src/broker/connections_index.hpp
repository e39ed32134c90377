#pragma once

// The kernel connections of one broker connection: who owns them, how a node path's first
// level is routed to one of them, and how a kernel connection is made for an orchestrator's
// answer.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/async.h>

#include "async/async_client_connection.hpp"
#include "broker/async_connection_factory.hpp"
#include "broker/kernel_uid.hpp"
#include "foundation/kernel_descriptor.hpp"
#include "path_index/path_index.hpp"

namespace orvane::broker {

using kj_asio::ExceptionOr;
using kj_asio::Hopefully;
using ConnectionRef = std::reference_wrapper<AsyncClientConnection>;
// Kernel connections keyed and ordered by their kernel's uid.
using ConnectionMap = std::map<KernelUid, ConnectionRef>;
using ConnectionList = std::vector<ConnectionRef>;

namespace detail {
// The route of one first path level: the kernel that serves it and its connection.
struct IndexingNode {
  KernelUid uid;
  AsyncClientConnection* connection = nullptr;
};
}  // namespace detail

// Owns the kernel connections by kernel uid and routes first path levels ("vq", "dev1234") to
// them. A connection is removed, with every route to it, once its end promise settles.
//
// What a caller must know: it runs on the broker's event loop and never waits; references it
// hands out stay valid until the clean-up of their kernel has run, so use them only inside
// the continuation that received them.
class ConnectionsIndex {
 public:
  ConnectionsIndex();
  ~ConnectionsIndex();
  ConnectionsIndex(const ConnectionsIndex&) = delete;
  ConnectionsIndex& operator=(const ConnectionsIndex&) = delete;

  // Registers the connection of `uid` unless one is registered: then the offered one is
  // closed at once and the first stays. `ended` settles when the connection has ended.
  void addConnection(const KernelUid& uid, std::unique_ptr<AsyncClientConnection> connection,
                     kj::Promise<void> ended);

  // Every registered connection once, in uid order.
  ConnectionList all() const;
  AsyncClientConnection* find(const KernelUid& uid) const;

  // Routes the first level `name` (or the serial's "dev" level) to the kernel `uid`, replacing
  // an earlier route of the name. Without a registered connection of `uid` nothing changes
  // (debug line).
  void route(std::string_view name, const KernelUid& uid);
  void route(const DeviceSerial& serial, const KernelUid& uid);

  // The kernels whose routes the path's first level selects ("*" a wildcard; no level: all).
  ConnectionMap connectionsFor(const NodePath& path);
  // The connection routed at the device's level, or null.
  AsyncClientConnection* connectionFor(const DeviceSerial& serial);

  // The clean-up after a connection has ended: its routes, then the connection itself.
  void removeConnection(const KernelUid& uid);

 private:
  // A failing clean-up is logged at error; the event loop goes on.
  class CleanUpErrorHandler final : public kj::TaskSet::ErrorHandler {
   public:
    void taskFailed(kj::Exception&& exception) override;
  };

  // Destroyed in reverse: the clean-up tasks first, then the routes, then the connections.
  // Kept in uid order, the order in which `all` lists them.
  std::map<KernelUid, std::unique_ptr<AsyncClientConnection>> connections_;
  PathIndex<detail::IndexingNode> routes_;
  CleanUpErrorHandler errorHandler_;
  kj::TaskSet cleanUps_;
};

// Which kernel targets an orchestrator may name: its own host (loopback names count as one
// host) or one of `allowedHosts`, and never port 0.
struct KernelTargetPolicy {
  std::string orchestratorHost;
  std::vector<std::string> allowedHosts;

  // Throws `ApiServerException` 0x801B naming the target when it is not allowed.
  void check(const KernelDescriptor& kernel) const;
};

// Hands out the connection of a kernel that the orchestrator named, making it through the
// factory when the kernel has none, and keeps the index.
//
// What a caller must know: the factory's connections must deliver their streamed values
// wherever the broker polls them; everything runs on the broker's event loop.
class BrokerRouter {
 public:
  BrokerRouter(std::unique_ptr<AsyncClientConnectionFactory> factory, VQAPIVersion_enum apiLevel,
               KernelTargetPolicy policy);

  // The connection of the kernel: the registered one at once, else a new one once connected.
  // A refused target or a failed connect is the failure, and nothing is registered.
  Hopefully<ConnectionRef> newConnection(const KernelDescriptor& kernel);

  ConnectionsIndex& index() noexcept { return index_; }

 private:
  std::unique_ptr<AsyncClientConnectionFactory> factory_;
  ConnectionsIndex index_;
  VQAPIVersion_enum apiLevel_;
  KernelTargetPolicy policy_;
};

}  // namespace orvane::broker
