#include "broker/broker_connection.hpp"

#include <cstdlib>

#include "async/blocking_connection_adapter.hpp"
#include "async/executors.hpp"
#include "async/rpc_client.hpp"
#include "broker/broker.hpp"
#include "capnp/orchestrator.hpp"
#include "device/node_path_utils.hpp"
#include "foundation/logging.hpp"

namespace orvane {

namespace {

// Bytes each node path may hold in the queue of streamed values.
constexpr std::uint64_t kPathByteLimit = 320000000;
constexpr std::chrono::milliseconds kBlockingCallTimeout{20000};
constexpr const char* kNotConnected = "Broker not connected to a data server/orchestrator.";

capnp::ReaderOptions orchestratorReaderOptions() {
  capnp::ReaderOptions options;
  options.traversalLimitInWords = 8388608;
  options.nestingLimit = 64;
  return options;
}

}  // namespace

BrokerClientConnection::BrokerClientConnection(kj::Network& network, kj::Timer& timer, BrokerClientOptions options)
    : network_(network), timer_(timer), options_(std::move(options)) {}

BrokerClientConnection::~BrokerClientConnection() noexcept { disconnect(); }

std::unique_ptr<AsyncClientConnection> BrokerClientConnection::clone() const {
  return std::make_unique<BrokerClientConnection>(network_, timer_, options_);
}

broker::Broker& BrokerClientConnection::ensureConnection() {
  if (broker_ == nullptr) ORVANE_THROW(VQAPIException(kNotConnected));
  return *broker_;
}

template <class T>
kj_asio::Hopefully<T> BrokerClientConnection::guarded(Hopefully<T>&& result) {
  return pending_.wrap(kj::Promise<kj_asio::ExceptionOr<T>>(std::move(result))).catch_([](kj::Exception&& e) {
    return kj_asio::ExceptionOr<T>(ApiConnectionException(kj_asio::kjDescription(e)));
  });
}

template <class F>
auto BrokerClientConnection::routed(const NodePath& path, F call) {
  return guarded(ensureConnection().onConnectionFor(path, std::move(call)));
}

kj_asio::Hopefully<void> BrokerClientConnection::connect(const std::string& host, std::uint16_t port,
                                                         VQAPIVersion_enum apiLevel) {
  disconnect();
  apiLevel_ = apiLevel;
  const std::string endpoint = host + ":" + std::to_string(port);
  broker::KernelTargetPolicy policy{host, options_.allowedKernelHosts};
  kj::Promise<kj_asio::ExceptionOr<void>> linked =
      kj_asio::RpcClient::launch(network_, timer_, host, port, orchestratorReaderOptions(), kj_asio::orchestratorDescriptor())
          .then(
              [this, endpoint, policy = std::move(policy), apiLevel](
                  std::unique_ptr<kj_asio::RpcClient>&& rpc) mutable -> kj::Promise<kj_asio::ExceptionOr<void>> {
                rpcClient_ = std::move(rpc);
                auto queue = std::make_unique<broker::FairQueue>(timer_, kPathByteLimit);
                broker::FairQueue& sink = *queue;
                return broker::makeBrokerConnectionManager(*rpcClient_, network_, timer_, sink, apiLevel,
                                                           std::move(policy))
                    .then([this, endpoint, queue = std::move(queue)](
                              kj_asio::ExceptionOr<std::unique_ptr<broker::BrokerConnectionManager>>&&
                                  manager) mutable -> kj_asio::ExceptionOr<void> {
                      if (!manager.hasValue()) return static_cast<kj_asio::ExceptionOr<void>>(manager);
                      broker_ = std::make_unique<broker::Broker>(std::move(queue), manager.get());
                      connected_ = true;
                      ORVANE_LOG(debug) << "Broker successfully connected to Orchestrator at " << endpoint;
                      return kj_asio::ExceptionOr<void>();
                    });
              },
              [](kj::Exception&& e) -> kj::Promise<kj_asio::ExceptionOr<void>> {
                const std::string description = kj_asio::kjDescription(e);
                ORVANE_LOG(error) << "Failed to connect to Orchestrator, " << description;
                return kj_asio::ExceptionOr<void>(VQException(description));
              });
  return linking_.wrap(kj::mv(linked)).catch_([](kj::Exception&& e) {
    return kj_asio::ExceptionOr<void>(VQException(kj_asio::kjDescription(e)));
  });
}

kj_asio::Hopefully<void> BrokerClientConnection::onDisconnect() {
  if (rpcClient_ == nullptr) return kj_asio::ExceptionOr<void>(VQAPIException(kNotConnected));
  return guarded(rpcClient_->onDisconnect());
}

void BrokerClientConnection::disconnect() {
  linking_.cancel("The broker connection was disconnected while connecting.");
  pending_.cancel("The broker connection was disconnected.");
  connected_ = false;
  broker_.reset();
  rpcClient_.reset();
}

kj_asio::Hopefully<std::int64_t> BrokerClientConnection::getIntegerData(const NodePath& path) {
  return routed(path, [path](AsyncClientConnection& kernel) { return kernel.getIntegerData(path); });
}

kj_asio::Hopefully<bool> BrokerClientConnection::isVrnServer() { return guarded(ensureConnection().isVrnServer()); }

kj_asio::Hopefully<void> BrokerClientConnection::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  return guarded(ensureConnection().setCancelCallback(std::move(callback)));
}

kj_asio::Hopefully<void> BrokerClientConnection::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  return guarded(ensureConnection().setProgressCallback(std::move(callback)));
}

kj_asio::Hopefully<void> BrokerClientConnection::updateDevices() { return guarded(ensureConnection().updateDevices()); }

kj_asio::Hopefully<void> BrokerClientConnection::disconnectDevice(const DeviceSerial& serial) {
  return guarded(ensureConnection().disconnectDevice(serial));
}

kj_asio::Hopefully<std::vector<SyncTimestamp>> BrokerClientConnection::sync() {
  return guarded(ensureConnection().sync());
}

kj_asio::Hopefully<void> BrokerClientConnection::echoDevice(const DeviceSerial& serial) {
  return guarded(ensureConnection().echoDevice(serial));
}

kj_asio::Hopefully<void> BrokerClientConnection::connectDevice(const DeviceSerial& serial,
                                                               const DeviceInterface& interface,
                                                               const std::string& parameters) {
  return guarded(ensureConnection().connectDevice(serial, interface, parameters));
}

kj_asio::Hopefully<std::vector<std::string>> BrokerClientConnection::listNodes(const NodePaths& paths,
                                                                               std::uint32_t flags) {
  return guarded(ensureConnection().listNodes(paths, flags));
}

kj_asio::Hopefully<JsonString> BrokerClientConnection::listNodesJson(const NodePaths& paths, std::uint32_t flags) {
  return guarded(ensureConnection().listNodesJson(paths, flags));
}

kj_asio::Hopefully<bool> BrokerClientConnection::asyncGetValueAsPollData(const NodePath& path, std::uint32_t tag) {
  return routed(path, [path, tag](AsyncClientConnection& kernel) { return kernel.asyncGetValueAsPollData(path, tag); });
}

kj_asio::Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> BrokerClientConnection::getNodes(
    const NodePaths& paths, std::uint32_t flags) {
  return guarded(ensureConnection().getNodes(paths, flags));
}

kj_asio::Hopefully<void> BrokerClientConnection::getSample(const NodePath& path, void* buffer, std::uint64_t size,
                                                           std::uint16_t valueType) {
  return routed(path, [path, buffer, size, valueType](AsyncClientConnection& kernel) {
    return kernel.getSample(path, buffer, size, valueType);
  });
}

kj_asio::Hopefully<double> BrokerClientConnection::getDoubleData(const NodePath& path) {
  return routed(path, [path](AsyncClientConnection& kernel) { return kernel.getDoubleData(path); });
}

kj_asio::Hopefully<std::complex<double>> BrokerClientConnection::getComplexData(const NodePath& path) {
  return routed(path, [path](AsyncClientConnection& kernel) { return kernel.getComplexData(path); });
}

kj_asio::Hopefully<std::vector<std::uint8_t>> BrokerClientConnection::getBinaryData(const NodePath& path) {
  return routed(path, [path](AsyncClientConnection& kernel) { return kernel.getBinaryData(path); });
}

kj_asio::Hopefully<std::optional<double>> BrokerClientConnection::setDoubleData(const NodePath& path, double value,
                                                                               SetValueMode mode) {
  return routed(path,
                [path, value, mode](AsyncClientConnection& kernel) { return kernel.setDoubleData(path, value, mode); });
}

kj_asio::Hopefully<std::optional<std::complex<double>>> BrokerClientConnection::setComplexData(
    const NodePath& path, const std::complex<double>& value, SetValueMode mode) {
  return routed(path,
                [path, value, mode](AsyncClientConnection& kernel) { return kernel.setComplexData(path, value, mode); });
}

kj_asio::Hopefully<std::optional<std::int64_t>> BrokerClientConnection::setIntegerData(const NodePath& path,
                                                                                      std::int64_t value,
                                                                                      SetValueMode mode) {
  return routed(path,
                [path, value, mode](AsyncClientConnection& kernel) { return kernel.setIntegerData(path, value, mode); });
}

kj_asio::Hopefully<void> BrokerClientConnection::setBinaryData(const NodePath& path,
                                                               const std::vector<std::uint8_t>& value,
                                                               SetValueMode mode) {
  return routed(path,
                [path, value, mode](AsyncClientConnection& kernel) { return kernel.setBinaryData(path, value, mode); });
}

kj_asio::Hopefully<void> BrokerClientConnection::setStringData(const NodePath& path, const std::string& value,
                                                               SetValueMode mode) {
  return routed(path,
                [path, value, mode](AsyncClientConnection& kernel) { return kernel.setStringData(path, value, mode); });
}

kj_asio::Hopefully<bool> BrokerClientConnection::hasTransactionSupport() {
  return guarded(ensureConnection().hasTransactionSupport());
}

kj_asio::Hopefully<void> BrokerClientConnection::beginTransaction() {
  return guarded(ensureConnection().beginTransaction());
}

kj_asio::Hopefully<void> BrokerClientConnection::endTransaction() { return guarded(ensureConnection().endTransaction()); }

kj_asio::Hopefully<void> BrokerClientConnection::poll(VQEvent& event, std::chrono::milliseconds timeout) {
  return guarded(ensureConnection().poll(event, timeout));
}

kj_asio::Hopefully<void> BrokerClientConnection::setVector(const NodePath& path, const void* data,
                                                           VQVectorElementType_enum type, std::uint64_t count,
                                                           SetValueMode mode) {
  return routed(path, [path, data, type, count, mode](AsyncClientConnection& kernel) {
    return kernel.setVector(path, data, type, count, mode);
  });
}

kj_asio::Hopefully<void> BrokerClientConnection::subscribe(const NodePath& path) {
  return guarded(ensureConnection().subscribe(path));
}

kj_asio::Hopefully<std::vector<std::string>> BrokerClientConnection::unsubscribe(const NodePath& path) {
  return guarded(ensureConnection().unsubscribe(path));
}

kj_asio::Hopefully<bool> BrokerClientConnection::asyncSubscribe(const NodePath& path, bool subscribe,
                                                                std::uint32_t tag) {
  return routed(path, [path, subscribe, tag](AsyncClientConnection& kernel) {
    return kernel.asyncSubscribe(path, subscribe, tag);
  });
}

kj_asio::Hopefully<void> BrokerClientConnection::getValueAsPollData(const NodePath& path) {
  return routed(path, [path](AsyncClientConnection& kernel) { return kernel.getValueAsPollData(path); });
}

BrokerClientOptions BrokerClientOptions::fromEnvironment() {
  BrokerClientOptions options;
  const char* hosts = std::getenv(kBrokerKernelHostsVariable);
  if (hosts != nullptr) options.allowedKernelHosts = splitCommaList(hosts);
  return options;
}

std::unique_ptr<AsyncClientConnection> makeBrokerClientConnection(kj::Network& network, kj::Timer& timer) {
  return makeBrokerClientConnection(network, timer, BrokerClientOptions::fromEnvironment());
}

std::unique_ptr<AsyncClientConnection> makeBrokerClientConnection(kj::Network& network, kj::Timer& timer,
                                                                  BrokerClientOptions options) {
  return std::make_unique<BrokerClientConnection>(network, timer, std::move(options));
}

std::unique_ptr<ClientConnection> makeBlockingBrokerConnection(const kj_asio::ExecutorOption& option) {
  kj_asio::AnyExecutor executor = kj_asio::makeExecutor(option);
  kj_asio::IoProvider& io = executor.ioProvider();
  auto broker = makeBrokerClientConnection(io.getNetwork(), io.getTimer());
  return std::make_unique<BlockingConnectionAdapter>(std::move(executor), std::move(broker), kBlockingCallTimeout);
}

}  // namespace orvane
