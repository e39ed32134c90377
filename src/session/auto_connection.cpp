#include "session/auto_connection.hpp"

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"

namespace orvane {

AutoConnection::AutoConnection(std::unique_ptr<ClientConnectionFactory> factory)
    : factory_(std::move(factory)), connection_(factory_->makeClientConnection(ServerKind::dataServer)) {}

AutoConnection::AutoConnection(std::unique_ptr<ClientConnectionFactory> factory,
                               std::unique_ptr<ClientConnection> connection)
    : factory_(std::move(factory)), connection_(std::move(connection)) {}

AutoConnection::~AutoConnection() = default;

std::unique_ptr<ClientConnection> AutoConnection::clone() const {
  std::unique_ptr<ClientConnection> connection = connection_->clone();
  return std::unique_ptr<ClientConnection>(new AutoConnection(factory_->clone(), std::move(connection)));
}

void AutoConnection::connect(const std::string& host, std::uint16_t port, VQAPIVersion_enum apiLevel) {
  try {
    connection_->connect(host, port, apiLevel);
    return;
  } catch (const ClientException& first) {
    ORVANE_LOG(debug) << "Attempt to connect to " << host << ":" << port
                      << " using the binmsg protocol failed. Attempting with the capnp protocol";
    try {
      connection_ = factory_->makeClientConnection(ServerKind::broker);
      connection_->connect(host, port, apiLevel);
      return;
    } catch (const VQException& second) {
      ORVANE_LOG(debug) << "Connection to " << host << ":" << port
                        << " failed with both the capnp and binmsg protocol. Reason: "
                        << describeException(second);
    }
    // The caller learns why the data server refused, in the class every client failure has.
    ORVANE_THROW(ClientException(first));
  }
}

bool AutoConnection::isConnected() const noexcept { return connection_->isConnected(); }

std::int64_t AutoConnection::getIntegerData(const NodePath& path) { return connection_->getIntegerData(path); }

void AutoConnection::disconnect() { connection_->disconnect(); }

bool AutoConnection::isVrnServer() const { return connection_->isVrnServer(); }

void AutoConnection::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  connection_->setCancelCallback(callback);
}

void AutoConnection::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  connection_->setProgressCallback(callback);
}

VQAPIVersion_enum AutoConnection::getApiLevel() const noexcept { return connection_->getApiLevel(); }

void AutoConnection::updateDevices() { connection_->updateDevices(); }

void AutoConnection::disconnectDevice(const DeviceSerial& serial) { connection_->disconnectDevice(serial); }

void AutoConnection::sync() { connection_->sync(); }

void AutoConnection::echoDevice(const DeviceSerial& serial) { connection_->echoDevice(serial); }

void AutoConnection::connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                                   const std::string& parameters) {
  connection_->connectDevice(serial, interface, parameters);
}

std::vector<std::string> AutoConnection::listNodes(const NodePaths& paths, std::uint32_t flags) {
  return connection_->listNodes(paths, flags);
}

JsonString AutoConnection::listNodesJson(const NodePaths& paths, std::uint32_t flags) {
  return connection_->listNodesJson(paths, flags);
}

bool AutoConnection::hasGetNodesSupport() const { return connection_->hasGetNodesSupport(); }

std::vector<std::unique_ptr<LazyNodeEvent>> AutoConnection::getNodes(const NodePaths& paths,
                                                                     std::uint32_t flags) {
  return connection_->getNodes(paths, flags);
}

void AutoConnection::getSample(const NodePath& path, void* buffer, std::uint64_t size,
                               std::uint16_t valueType) {
  connection_->getSample(path, buffer, size, valueType);
}

double AutoConnection::getDoubleData(const NodePath& path) { return connection_->getDoubleData(path); }

std::complex<double> AutoConnection::getComplexData(const NodePath& path) {
  return connection_->getComplexData(path);
}

std::vector<std::uint8_t> AutoConnection::getBinaryData(const NodePath& path) {
  return connection_->getBinaryData(path);
}

std::optional<double> AutoConnection::setDoubleData(const NodePath& path, double value, SetValueMode mode) {
  return connection_->setDoubleData(path, value, mode);
}

std::optional<std::complex<double>> AutoConnection::setComplexData(const NodePath& path,
                                                                   const std::complex<double>& value,
                                                                   SetValueMode mode) {
  return connection_->setComplexData(path, value, mode);
}

std::optional<std::int64_t> AutoConnection::setIntegerData(const NodePath& path, std::int64_t value,
                                                           SetValueMode mode) {
  return connection_->setIntegerData(path, value, mode);
}

void AutoConnection::setBinaryData(const NodePath& path, const std::vector<std::uint8_t>& value,
                                   SetValueMode mode) {
  connection_->setBinaryData(path, value, mode);
}

void AutoConnection::setStringData(const NodePath& path, const std::string& value, SetValueMode mode) {
  connection_->setStringData(path, value, mode);
}

bool AutoConnection::hasTransactionSupport() const { return connection_->hasTransactionSupport(); }

void AutoConnection::beginTransaction() { connection_->beginTransaction(); }

void AutoConnection::endTransaction() { connection_->endTransaction(); }

void AutoConnection::poll(VQEvent& event, std::chrono::milliseconds timeout) {
  connection_->poll(event, timeout);
}

void AutoConnection::setVector(const NodePath& path, const void* data, VQVectorElementType_enum type,
                               std::uint64_t count, SetValueMode mode) {
  connection_->setVector(path, data, type, count, mode);
}

void AutoConnection::subscribe(const NodePath& path) { connection_->subscribe(path); }

std::vector<std::string> AutoConnection::unsubscribe(const NodePath& path) {
  return connection_->unsubscribe(path);
}

bool AutoConnection::asyncSubscribe(const NodePath& path, bool subscribe, std::uint32_t tag) {
  return connection_->asyncSubscribe(path, subscribe, tag);
}

void AutoConnection::getValueAsPollData(const NodePath& path) { connection_->getValueAsPollData(path); }

bool AutoConnection::asyncGetValueAsPollData(const NodePath& path, std::uint32_t tag) {
  return connection_->asyncGetValueAsPollData(path, tag);
}

bool AutoConnection::needsRevisionCheck() const noexcept { return connection_->needsRevisionCheck(); }

}  // namespace orvane
