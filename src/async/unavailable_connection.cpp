#include "async/unavailable_connection.hpp"

namespace orvane {

UnavailableConnection::UnavailableConnection(std::string reason, VQAPIVersion_enum apiLevel)
    : reason_(std::move(reason)), apiLevel_(apiLevel) {}

std::unique_ptr<AsyncClientConnection> UnavailableConnection::clone() const {
  return std::make_unique<UnavailableConnection>(reason_, apiLevel_);
}

kj_asio::Hopefully<void> UnavailableConnection::connect(const std::string&, std::uint16_t, VQAPIVersion_enum) {
  return refusal<void>();
}

// There is never a link to lose.
kj_asio::Hopefully<void> UnavailableConnection::onDisconnect() {
  return kj::Promise<kj_asio::ExceptionOr<void>>(kj::NEVER_DONE);
}

kj_asio::Hopefully<std::int64_t> UnavailableConnection::getIntegerData(const NodePath&) {
  return refusal<std::int64_t>();
}
kj_asio::Hopefully<bool> UnavailableConnection::isVrnServer() { return refusal<bool>(); }
kj_asio::Hopefully<void> UnavailableConnection::setCancelCallback(std::weak_ptr<CancelCallback>) {
  return refusal<void>();
}
kj_asio::Hopefully<void> UnavailableConnection::setProgressCallback(std::weak_ptr<ProgressCallback>) {
  return refusal<void>();
}
kj_asio::Hopefully<void> UnavailableConnection::updateDevices() { return refusal<void>(); }
kj_asio::Hopefully<void> UnavailableConnection::disconnectDevice(const DeviceSerial&) {
  return refusal<void>();
}
kj_asio::Hopefully<std::vector<SyncTimestamp>> UnavailableConnection::sync() {
  return refusal<std::vector<SyncTimestamp>>();
}
kj_asio::Hopefully<void> UnavailableConnection::echoDevice(const DeviceSerial&) { return refusal<void>(); }
kj_asio::Hopefully<void> UnavailableConnection::connectDevice(const DeviceSerial&, const DeviceInterface&,
                                                              const std::string&) {
  return refusal<void>();
}
kj_asio::Hopefully<std::vector<std::string>> UnavailableConnection::listNodes(const NodePaths&, std::uint32_t) {
  return refusal<std::vector<std::string>>();
}
kj_asio::Hopefully<JsonString> UnavailableConnection::listNodesJson(const NodePaths&, std::uint32_t) {
  return refusal<JsonString>();
}
kj_asio::Hopefully<bool> UnavailableConnection::asyncGetValueAsPollData(const NodePath&, std::uint32_t) {
  return refusal<bool>();
}
kj_asio::Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> UnavailableConnection::getNodes(
    const NodePaths&, std::uint32_t) {
  return refusal<std::vector<std::unique_ptr<LazyNodeEvent>>>();
}
kj_asio::Hopefully<void> UnavailableConnection::getSample(const NodePath&, void*, std::uint64_t,
                                                          std::uint16_t) {
  return refusal<void>();
}
kj_asio::Hopefully<double> UnavailableConnection::getDoubleData(const NodePath&) {
  return refusal<double>();
}
kj_asio::Hopefully<std::complex<double>> UnavailableConnection::getComplexData(const NodePath&) {
  return refusal<std::complex<double>>();
}
kj_asio::Hopefully<std::vector<std::uint8_t>> UnavailableConnection::getBinaryData(const NodePath&) {
  return refusal<std::vector<std::uint8_t>>();
}
kj_asio::Hopefully<std::optional<double>> UnavailableConnection::setDoubleData(const NodePath&, double,
                                                                              SetValueMode) {
  return refusal<std::optional<double>>();
}
kj_asio::Hopefully<std::optional<std::complex<double>>> UnavailableConnection::setComplexData(
    const NodePath&, const std::complex<double>&, SetValueMode) {
  return refusal<std::optional<std::complex<double>>>();
}
kj_asio::Hopefully<std::optional<std::int64_t>> UnavailableConnection::setIntegerData(const NodePath&,
                                                                                     std::int64_t,
                                                                                     SetValueMode) {
  return refusal<std::optional<std::int64_t>>();
}
kj_asio::Hopefully<void> UnavailableConnection::setBinaryData(const NodePath&, const std::vector<std::uint8_t>&,
                                                              SetValueMode) {
  return refusal<void>();
}
kj_asio::Hopefully<void> UnavailableConnection::setStringData(const NodePath&, const std::string&,
                                                              SetValueMode) {
  return refusal<void>();
}
kj_asio::Hopefully<bool> UnavailableConnection::hasTransactionSupport() { return refusal<bool>(); }
kj_asio::Hopefully<void> UnavailableConnection::beginTransaction() { return refusal<void>(); }
kj_asio::Hopefully<void> UnavailableConnection::endTransaction() { return refusal<void>(); }
kj_asio::Hopefully<void> UnavailableConnection::poll(VQEvent&, std::chrono::milliseconds) {
  return refusal<void>();
}
kj_asio::Hopefully<void> UnavailableConnection::setVector(const NodePath&, const void*,
                                                          VQVectorElementType_enum, std::uint64_t,
                                                          SetValueMode) {
  return refusal<void>();
}
kj_asio::Hopefully<void> UnavailableConnection::subscribe(const NodePath&) { return refusal<void>(); }
kj_asio::Hopefully<std::vector<std::string>> UnavailableConnection::unsubscribe(const NodePath&) {
  return refusal<std::vector<std::string>>();
}
kj_asio::Hopefully<bool> UnavailableConnection::asyncSubscribe(const NodePath&, bool, std::uint32_t) {
  return refusal<bool>();
}
kj_asio::Hopefully<void> UnavailableConnection::getValueAsPollData(const NodePath&) {
  return refusal<void>();
}

}  // namespace orvane
