#include "async/async_connection_factory.hpp"

#include <chrono>

#include "async/async_connection_adapter.hpp"
#include "async/blocking_connection_adapter.hpp"
#include "async/executors.hpp"
#include "async/unavailable_connection.hpp"
#include "binmsg/binmsg_connection.hpp"
#include "foundation/logging.hpp"

namespace orvane {

namespace {

constexpr std::chrono::milliseconds kBrokerCallTimeout{20000};
constexpr const char* kCapnpUnavailable = "The Cap'n Proto session client is not available.";

}  // namespace

MainAsyncClientConnectionFactory::MainAsyncClientConnectionFactory(kj::Network& network, kj::Timer& timer,
                                                                   CapnpConnectionMaker capnp)
    : network_(network), timer_(timer), capnp_(std::move(capnp)) {}

kj_asio::Hopefully<std::unique_ptr<AsyncClientConnection>>
MainAsyncClientConnectionFactory::makeAsyncClientConnection(const std::string& host, std::uint16_t port,
                                                            VQAPIVersion_enum apiLevel,
                                                            std::optional<WireProtocol> protocol) {
  if (!protocol) {
    ORVANE_LOG(trace) << "Will create a new async broker connection";
    return AsyncClientConnection::launch<UnavailableConnection>(host, port, apiLevel,
                                                                kBrokerUnavailable, VQ_API_LEVEL6);
  }
  if (*protocol == WireProtocol::capnp) {
    ORVANE_LOG(trace) << "Will create a new async capnp connection";
    if (!capnp_) {
      return AsyncClientConnection::launch<UnavailableConnection>(host, port, apiLevel, kCapnpUnavailable,
                                                                  apiLevel);
    }
    std::unique_ptr<AsyncClientConnection> connection = capnp_(network_, timer_);
    kj::Promise<kj_asio::ExceptionOr<void>> connected = connection->connect(host, port, apiLevel);
    return connected.then(kj_asio::ifOk(
        [connection = std::move(connection)]() mutable -> std::unique_ptr<AsyncClientConnection> {
          return std::move(connection);
        }));
  }
  kj_asio::AnyExecutor executor = kj_asio::makeExecutor(kj_asio::AsyncBehavior::immediate);
  return AsyncClientConnection::launch<AsyncConnectionAdapter>(host, port, apiLevel, std::move(executor),
                                                               std::make_unique<BinmsgConnection>());
}

std::unique_ptr<ClientConnection> makeBlockingBrokerConnection(const kj_asio::ExecutorOption& option) {
  kj_asio::AnyExecutor executor = kj_asio::makeExecutor(option);
  auto broker = std::make_unique<UnavailableConnection>(kBrokerUnavailable, VQ_API_LEVEL6);
  return std::make_unique<BlockingConnectionAdapter>(std::move(executor), std::move(broker),
                                                     kBrokerCallTimeout);
}

}  // namespace orvane
