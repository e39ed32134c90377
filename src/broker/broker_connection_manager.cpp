#include "broker/broker_connection_manager.hpp"

#include <string>
#include <utility>

#include "async/join_promises.hpp"
#include "async/rpc_client.hpp"
#include "capnp/capnp_connection.hpp"
#include "device/node_path_utils.hpp"
#include "foundation/logging.hpp"
#include "foundation/result_codes.hpp"

namespace orvane::broker {

namespace {

using Placement = std::pair<KernelUid, ConnectionRef>;

// How long a wildcard listing leaves out a device it could not place before asking again.
constexpr kj::Duration kUnplacedMemory = 10 * kj::SECONDS;

// A kernel that cannot be reached fails the requests of its devices as a refusal of the
// device, not as a failure of the caller's whole connection.
ExceptionOr<Placement> kernelUnreachable(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ApiServerException&) {
    return ExceptionOr<Placement>(failure);
  } catch (const VQException& e) {
    return ApiServerException(VQ_ERROR_DEVICE_NOT_FOUND, e.message());
  } catch (const std::exception& e) {
    return ApiServerException(VQ_ERROR_DEVICE_NOT_FOUND, e.what());
  } catch (...) {
    return ExceptionOr<Placement>(failure);
  }
}

bool firstLevelHasWildcard(const NodePath& path) {
  const PathLevelRange levels = pathLevelRegex(path.str());
  return levels.begin() != levels.end() && (*levels.begin()).find('*') != std::string_view::npos;
}

ConnectionList valuesOf(const ConnectionMap& map) {
  ConnectionList list;
  list.reserve(map.size());
  for (const auto& entry : map) list.push_back(entry.second);
  return list;
}

}  // namespace

MainBrokerConnectionManager::MainBrokerConnectionManager(orvane_capnp::Orchestrator::Client orchestrator,
                                                         std::unique_ptr<AsyncClientConnectionFactory> factory,
                                                         VQAPIVersion_enum apiLevel, KernelTargetPolicy policy,
                                                         kj::Timer& timer)
    : router_(std::move(factory), apiLevel, std::move(policy)), timer_(timer), orchestrator_(kj::mv(orchestrator)) {}

MainBrokerConnectionManager::~MainBrokerConnectionManager() noexcept = default;

Hopefully<std::unique_ptr<BrokerConnectionManager>> MainBrokerConnectionManager::launch(
    orvane_capnp::Orchestrator::Client orchestrator, std::unique_ptr<AsyncClientConnectionFactory> factory,
    VQAPIVersion_enum apiLevel, KernelTargetPolicy policy, kj::Timer& timer) {
  auto manager = std::make_unique<MainBrokerConnectionManager>(kj::mv(orchestrator), std::move(factory), apiLevel,
                                                               std::move(policy), timer);
  MainBrokerConnectionManager& ready = *manager;
  return ready.setupVqPathRouting().then(
      [manager = std::move(manager)](
          ExceptionOr<void>&& routed) mutable -> ExceptionOr<std::unique_ptr<BrokerConnectionManager>> {
        if (!routed.hasValue()) {
          // Gone here, with any kernel connection it made, before the caller's sink goes.
          manager.reset();
          return routed.failureAs<std::unique_ptr<BrokerConnectionManager>>();
        }
        return std::unique_ptr<BrokerConnectionManager>(std::move(manager));
      });
}

Hopefully<KernelDescriptor> MainBrokerConnectionManager::requestKernelInfo(const DeviceSerial& serial,
                                                                          DeviceInterface interface) {
  auto request = orchestrator_.getKernelInfoRequest();
  request.initDevice().setDeviceId(serial.toString());
  auto settings = request.initDevConnSettings();
  settings.setDisableKernelAutoLaunch(false);
  settings.setInterface(toCapnp(interface));
  return request.send().then(
      [](capnp::Response<orvane_capnp::Orchestrator::GetKernelInfoResults>&& response) {
        return parseResponse(orvane_capnp::Orchestrator::GetKernelInfoResults::Reader(response));
      },
      returnError());
}

Hopefully<Placement> MainBrokerConnectionManager::askOrchestratorHelp(const DeviceSerial& serial,
                                                                      DeviceInterface interface) {
  return requestKernelInfo(serial, interface)
      .then([this, serial](ExceptionOr<KernelDescriptor>&& kernel) -> kj::Promise<ExceptionOr<Placement>> {
        if (!kernel.hasValue()) return kernel.failureAs<Placement>();
        const KernelUid uid{kernel.value().uid};
        return router_.newConnection(kernel.value())
            .then([this, serial, uid](ExceptionOr<ConnectionRef>&& connection) -> ExceptionOr<Placement> {
              if (!connection.hasValue()) return kernelUnreachable(connection.exception());
              router_.index().route(serial, uid);
              return Placement(uid, connection.value());
            });
      });
}

Hopefully<void> MainBrokerConnectionManager::setupVqPathRouting() {
  return orchestrator_.getSelfKernelInfoRequest()
      .send()
      .then(
          [](capnp::Response<orvane_capnp::Orchestrator::GetSelfKernelInfoResults>&& response) {
            return parseResponse(orvane_capnp::Orchestrator::GetSelfKernelInfoResults::Reader(response));
          },
          returnError())
      .then([this](ExceptionOr<KernelDescriptor>&& kernel) -> kj::Promise<ExceptionOr<void>> {
        if (!kernel.hasValue()) return static_cast<ExceptionOr<void>>(kernel);
        const KernelUid uid{kernel.value().uid};
        return router_.newConnection(kernel.value()).then(kj_asio::ifOk([this, uid](ConnectionRef) {
          router_.index().route("vq", uid);
        }));
      });
}

Hopefully<ConnectionMap> MainBrokerConnectionManager::doGetServersForPath(const NodePath& path) {
  ConnectionMap routed = router_.index().connectionsFor(path);
  if (!routed.empty()) return ExceptionOr<ConnectionMap>(std::move(routed));
  std::optional<DeviceSerial> serial;
  try {
    serial.emplace(DeviceSerial::fromPath(path.str()));
  } catch (const std::exception&) {
    // No device level (a digits-only level too large for a serial included): no kernel.
    return ExceptionOr<ConnectionMap>(ConnectionMap{});
  }
  devicesAsked_.insert(*serial);
  return askOrchestratorHelp(*serial, DeviceInterface::unrecognised).then(kj_asio::ifOk([](Placement&& placed) {
    ConnectionMap map;
    map.emplace(placed.first, placed.second);
    return map;
  }));
}

Hopefully<ConnectionList> MainBrokerConnectionManager::getServersForPath(const NodePath& path) {
  return doGetServersForPath(path).then(kj_asio::ifOk([](ConnectionMap&& map) { return valuesOf(map); }));
}

Hopefully<ConnectionList> MainBrokerConnectionManager::getServersForPaths(const NodePaths& paths) {
  auto pending = kj::heapArrayBuilder<Hopefully<ConnectionMap>>(paths.paths().size());
  for (const NodePath& path : paths.paths()) pending.add(doGetServersForPath(path));
  return kj_asio::joinPromises(pending.finish()).then(kj_asio::ifOk([](kj::Array<ConnectionMap>&& maps) {
    ConnectionMap merged;
    for (const ConnectionMap& map : maps) merged.insert(map.begin(), map.end());
    return valuesOf(merged);
  }));
}

Hopefully<ConnectionRef> MainBrokerConnectionManager::getServerFor(const DeviceSerial& serial,
                                                                   const DeviceInterface& interface) {
  if (AsyncClientConnection* known = router_.index().connectionFor(serial)) {
    return ExceptionOr<ConnectionRef>(ConnectionRef(*known));
  }
  devicesAsked_.insert(serial);
  return askOrchestratorHelp(serial, interface).then(kj_asio::ifOk([](Placement&& placed) { return placed.second; }));
}

ConnectionList MainBrokerConnectionManager::allServers() { return router_.index().all(); }

Hopefully<ConnectionList> MainBrokerConnectionManager::getServersForListing(const NodePaths& paths) {
  std::string named;
  bool wildcard = false;
  for (const NodePath& path : paths.paths()) {
    if (firstLevelHasWildcard(path)) {
      wildcard = true;
    } else {
      named += (named.empty() ? "" : ",") + path.str();
    }
  }
  if (!wildcard) return getServersForPaths(paths);

  // Devices whose kernel went away (or never came) are placed again, once for this listing;
  // one that could not be placed lately is left out without asking (a client that lists once a
  // second would otherwise cost the orchestrator a request per absent device every second).
  kj::Vector<kj::Promise<void>> placing;
  const kj::TimePoint now = timer_.now();
  for (const DeviceSerial& serial : devicesAsked_) {
    if (router_.index().connectionFor(serial) != nullptr) continue;
    if (const auto unplaced = unplacedAt_.find(serial);
        unplaced != unplacedAt_.end() && now - unplaced->second < kUnplacedMemory) {
      continue;
    }
    placing.add(
        askOrchestratorHelp(serial, DeviceInterface::unrecognised).then([this, serial](ExceptionOr<Placement>&& r) {
          if (r.hasValue()) {
            unplacedAt_.erase(serial);
            return;
          }
          unplacedAt_.insert_or_assign(serial, timer_.now());
          try {
            r.get();
          } catch (const std::exception& e) {
            ORVANE_LOG(debug) << "Device " << serial.toString() << " is left out of the listing: " << e.what();
          }
        }));
  }
  return kj::joinPromises(placing.releaseAsArray()).then([this, named]() -> kj::Promise<ExceptionOr<ConnectionList>> {
    if (named.empty()) return ExceptionOr<ConnectionList>(allServers());
    return getServersForPaths(NodePaths(named)).then(kj_asio::ifOk([this](ConnectionList&&) { return allServers(); }));
  });
}

Hopefully<std::unique_ptr<BrokerConnectionManager>> makeBrokerConnectionManager(
    kj_asio::RpcClient& rpc, kj::Network& network, kj::Timer& timer, FairQueue& queue, VQAPIVersion_enum apiLevel,
    KernelTargetPolicy policy) {
  auto factory = std::make_unique<MainAsyncClientConnectionFactory>(network, timer, capnpConnectionsInto(queue));
  return MainBrokerConnectionManager::launch(rpc.bootstrap().castAs<orvane_capnp::Orchestrator>(),
                                             std::move(factory), apiLevel, std::move(policy), timer);
}

}  // namespace orvane::broker
