#include "async/async_connection_adapter.hpp"

#include "foundation/logging.hpp"

namespace orvane {

AsyncConnectionAdapter::AsyncConnectionAdapter(kj_asio::AnyExecutor executor,
                                               std::unique_ptr<ClientConnection> connection)
    : executor_(std::move(executor)), connection_(std::move(connection)) {}

AsyncConnectionAdapter::~AsyncConnectionAdapter() = default;

template <class F>
auto AsyncConnectionAdapter::asHopefully(F&& call) {
  if (executor_.asyncBehavior() != kj_asio::AsyncBehavior::immediate) {
    ORVANE_THROW(ApiInternalException(
        "AsyncBehavior::defer is not supported because it causes stack overflow on poll due a "
        "needed copy of a VQEvent function argument onto the stack."));
  }
  return executor_.executeAsync(std::forward<F>(call));
}

std::unique_ptr<AsyncClientConnection> AsyncConnectionAdapter::clone() const {
  std::unique_ptr<ClientConnection> connection = connection_->clone();
  return std::make_unique<AsyncConnectionAdapter>(executor_, std::move(connection));
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::connect(const std::string& host, std::uint16_t port,
                                                         VQAPIVersion_enum apiLevel) {
  return asHopefully([&] { connection_->connect(host, port, apiLevel); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::onDisconnect() {
  return disconnected_.wait().then(
      [] { return kj_asio::ExceptionOr<void>(); },
      [](kj::Exception&& e) {
        ORVANE_LOG(trace) << "onDisconnect completed with an exception: " << kj_asio::kjDescription(e);
        return kj_asio::ExceptionOr<void>();
      });
}

bool AsyncConnectionAdapter::isConnected() const noexcept {
  return executor_.execute([this] { return connection_->isConnected(); });
}

kj_asio::Hopefully<std::int64_t> AsyncConnectionAdapter::getIntegerData(const NodePath& path) {
  return asHopefully([&] { return connection_->getIntegerData(path); });
}

void AsyncConnectionAdapter::disconnect() {
  const bool wasConnected = isConnected();
  executor_.execute([this] { connection_->disconnect(); });
  if (wasConnected && !isConnected()) disconnected_.fire();
}

kj_asio::Hopefully<bool> AsyncConnectionAdapter::isVrnServer() {
  return asHopefully([&] { return connection_->isVrnServer(); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  return asHopefully([&] { connection_->setCancelCallback(callback); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::setProgressCallback(
    std::weak_ptr<ProgressCallback> callback) {
  return asHopefully([&] { connection_->setProgressCallback(callback); });
}

VQAPIVersion_enum AsyncConnectionAdapter::getApiLevel() const noexcept {
  return executor_.execute([this] { return connection_->getApiLevel(); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::updateDevices() {
  return asHopefully([&] { connection_->updateDevices(); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::disconnectDevice(const DeviceSerial& serial) {
  return asHopefully([&] { connection_->disconnectDevice(serial); });
}

kj_asio::Hopefully<std::vector<SyncTimestamp>> AsyncConnectionAdapter::sync() {
  kj::Promise<kj_asio::ExceptionOr<void>> synced = asHopefully([&] { connection_->sync(); });
  return synced.then(kj_asio::ifOk([] { return std::vector<SyncTimestamp>(); }));
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::echoDevice(const DeviceSerial& serial) {
  return asHopefully([&] { connection_->echoDevice(serial); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::connectDevice(const DeviceSerial& serial,
                                                               const DeviceInterface& interface,
                                                               const std::string& parameters) {
  return asHopefully([&] { connection_->connectDevice(serial, interface, parameters); });
}

kj_asio::Hopefully<std::vector<std::string>> AsyncConnectionAdapter::listNodes(const NodePaths& paths,
                                                                              std::uint32_t flags) {
  return asHopefully([&] { return connection_->listNodes(paths, flags); });
}

kj_asio::Hopefully<JsonString> AsyncConnectionAdapter::listNodesJson(const NodePaths& paths,
                                                                    std::uint32_t flags) {
  return asHopefully([&] { return connection_->listNodesJson(paths, flags); });
}

kj_asio::Hopefully<bool> AsyncConnectionAdapter::asyncGetValueAsPollData(const NodePath& path,
                                                                        std::uint32_t tag) {
  return asHopefully([&] { return connection_->asyncGetValueAsPollData(path, tag); });
}

bool AsyncConnectionAdapter::hasGetNodesSupport() const {
  return executor_.execute([this] { return connection_->hasGetNodesSupport(); });
}

kj_asio::Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> AsyncConnectionAdapter::getNodes(
    const NodePaths& paths, std::uint32_t flags) {
  return asHopefully([&] { return connection_->getNodes(paths, flags); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::getSample(const NodePath& path, void* buffer,
                                                           std::uint64_t size,
                                                           std::uint16_t valueType) {
  return asHopefully([&] { connection_->getSample(path, buffer, size, valueType); });
}

kj_asio::Hopefully<double> AsyncConnectionAdapter::getDoubleData(const NodePath& path) {
  return asHopefully([&] { return connection_->getDoubleData(path); });
}

kj_asio::Hopefully<std::complex<double>> AsyncConnectionAdapter::getComplexData(const NodePath& path) {
  return asHopefully([&] { return connection_->getComplexData(path); });
}

kj_asio::Hopefully<std::vector<std::uint8_t>> AsyncConnectionAdapter::getBinaryData(const NodePath& path) {
  return asHopefully([&] { return connection_->getBinaryData(path); });
}

kj_asio::Hopefully<std::optional<double>> AsyncConnectionAdapter::setDoubleData(const NodePath& path,
                                                                               double value,
                                                                               SetValueMode mode) {
  return asHopefully([&] { return connection_->setDoubleData(path, value, mode); });
}

kj_asio::Hopefully<std::optional<std::complex<double>>> AsyncConnectionAdapter::setComplexData(
    const NodePath& path, const std::complex<double>& value, SetValueMode mode) {
  return asHopefully([&] { return connection_->setComplexData(path, value, mode); });
}

kj_asio::Hopefully<std::optional<std::int64_t>> AsyncConnectionAdapter::setIntegerData(
    const NodePath& path, std::int64_t value, SetValueMode mode) {
  return asHopefully([&] { return connection_->setIntegerData(path, value, mode); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::setBinaryData(const NodePath& path,
                                                               const std::vector<std::uint8_t>& value,
                                                               SetValueMode mode) {
  return asHopefully([&] { connection_->setBinaryData(path, value, mode); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::setStringData(const NodePath& path,
                                                               const std::string& value,
                                                               SetValueMode mode) {
  return asHopefully([&] { connection_->setStringData(path, value, mode); });
}

kj_asio::Hopefully<bool> AsyncConnectionAdapter::hasTransactionSupport() {
  return asHopefully([&] { return connection_->hasTransactionSupport(); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::beginTransaction() {
  return asHopefully([&] { connection_->beginTransaction(); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::endTransaction() {
  return asHopefully([&] { connection_->endTransaction(); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::poll(VQEvent& event, std::chrono::milliseconds timeout) {
  return asHopefully([&] { connection_->poll(event, timeout); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::setVector(const NodePath& path, const void* data,
                                                           VQVectorElementType_enum type,
                                                           std::uint64_t count, SetValueMode mode) {
  return asHopefully([&] { connection_->setVector(path, data, type, count, mode); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::subscribe(const NodePath& path) {
  return asHopefully([&] { connection_->subscribe(path); });
}

kj_asio::Hopefully<std::vector<std::string>> AsyncConnectionAdapter::unsubscribe(const NodePath& path) {
  return asHopefully([&] { return connection_->unsubscribe(path); });
}

kj_asio::Hopefully<bool> AsyncConnectionAdapter::asyncSubscribe(const NodePath& path, bool subscribe,
                                                                std::uint32_t tag) {
  return asHopefully([&] { return connection_->asyncSubscribe(path, subscribe, tag); });
}

kj_asio::Hopefully<void> AsyncConnectionAdapter::getValueAsPollData(const NodePath& path) {
  return asHopefully([&] { connection_->getValueAsPollData(path); });
}

bool AsyncConnectionAdapter::needsRevisionCheck() const noexcept {
  return executor_.execute([this] { return connection_->needsRevisionCheck(); });
}

}  // namespace orvane
