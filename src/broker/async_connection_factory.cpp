#include "broker/async_connection_factory.hpp"

#include <chrono>

#include "async/async_connection_adapter.hpp"
#include "async/executors.hpp"
#include "async/unavailable_connection.hpp"
#include "binmsg/binmsg_connection.hpp"
#include "foundation/logging.hpp"

namespace orvane {

namespace {

constexpr const char* kBrokerUnavailable = "This factory makes no broker connections.";
constexpr const char* kCapnpUnavailable = "The Cap'n Proto session client is not available.";

}  // namespace

MainAsyncClientConnectionFactory::MainAsyncClientConnectionFactory(kj::Network& network, kj::Timer& timer,
                                                                   CapnpConnectionMaker capnp, ConnectionMaker broker)
    : network_(network), timer_(timer), capnp_(std::move(capnp)), broker_(std::move(broker)) {}

namespace {

kj_asio::Hopefully<std::unique_ptr<AsyncClientConnection>> connected(std::unique_ptr<AsyncClientConnection> connection,
                                                                     const std::string& host, std::uint16_t port,
                                                                     VQAPIVersion_enum apiLevel) {
  kj::Promise<kj_asio::ExceptionOr<void>> done = connection->connect(host, port, apiLevel);
  return done.then(kj_asio::ifOk(
      [connection = std::move(connection)]() mutable -> std::unique_ptr<AsyncClientConnection> {
        return std::move(connection);
      }));
}

}  // namespace

kj_asio::Hopefully<std::unique_ptr<AsyncClientConnection>>
MainAsyncClientConnectionFactory::makeAsyncClientConnection(const std::string& host, std::uint16_t port,
                                                            VQAPIVersion_enum apiLevel,
                                                            std::optional<WireProtocol> protocol) {
  if (!protocol) {
    ORVANE_LOG(trace) << "Will create a new async broker connection";
    if (!broker_) {
      return AsyncClientConnection::launch<UnavailableConnection>(host, port, apiLevel, kBrokerUnavailable,
                                                                  VQ_API_LEVEL6);
    }
    return connected(broker_(network_, timer_), host, port, apiLevel);
  }
  if (*protocol == WireProtocol::capnp) {
    ORVANE_LOG(trace) << "Will create a new async capnp connection";
    if (!capnp_) {
      return AsyncClientConnection::launch<UnavailableConnection>(host, port, apiLevel, kCapnpUnavailable,
                                                                  apiLevel);
    }
    return connected(capnp_(network_, timer_), host, port, apiLevel);
  }
  kj_asio::AnyExecutor executor = kj_asio::makeExecutor(kj_asio::AsyncBehavior::immediate);
  return AsyncClientConnection::launch<AsyncConnectionAdapter>(host, port, apiLevel, std::move(executor),
                                                               std::make_unique<BinmsgConnection>());
}

}  // namespace orvane
