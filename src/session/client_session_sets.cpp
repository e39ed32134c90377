// The sets, transactions and device commands of ClientSession.

#include <limits>

#include "device/device_serial.hpp"
#include "foundation/device_interface.hpp"
#include "foundation/exceptions.hpp"
#include "session/api_command_info.hpp"
#include "session/client_session.hpp"

#include <boost/algorithm/string/predicate.hpp>

namespace orvane {

namespace {

constexpr const char* kMaskedCode =
    "XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX";

// What a string or byte set logs: the value, or the fixed mask for a device's feature code.
std::string loggedText(const std::string& path, const std::string& value) {
  return boost::algorithm::iends_with(path, "features/code") ? std::string(kMaskedCode) : value;
}

std::string loggedBytes(const std::string& path, const std::vector<std::uint8_t>& value) {
  return loggedText(path, std::string(value.begin(), value.end()));
}

}  // namespace

void ClientSession::setDouble(const std::string& path, double value) {
  log(GenericApiCommandInfo<double>(kApiSetDouble, path, value));
  connection_->setDoubleData(path, value, SetValueMode::set);
}

void ClientSession::asyncSetDouble(const std::string& path, double value) {
  log(GenericApiCommandInfo<double>(kApiSetDouble, path, value));
  connection_->setDoubleData(path, value, SetValueMode::async);
}

double ClientSession::syncSetDouble(const std::string& path, double value) {
  log(GenericApiCommandInfo<double>(kApiSyncSetDouble, path, value));
  return connection_->setDoubleData(path, value, SetValueMode::sync).value_or(value);
}

void ClientSession::transactionalSetDouble(const std::string& path, double value) {
  if (!connection_->hasTransactionSupport()) return setDouble(path, value);
  log(NodeValListItem<double>(kApiTransactionItem, path, value));
  connection_->setDoubleData(path, value, SetValueMode::transaction);
}

void ClientSession::setInt(const std::string& path, std::int64_t value) {
  log(GenericApiCommandInfo<long long>(kApiSetInt, path, value));
  connection_->setIntegerData(path, value, SetValueMode::set);
}

void ClientSession::asyncSetInt(const std::string& path, std::int64_t value) {
  log(GenericApiCommandInfo<long long>(kApiSetInt, path, value));
  connection_->setIntegerData(path, value, SetValueMode::async);
}

std::int64_t ClientSession::syncSetInt(const std::string& path, std::int64_t value) {
  log(GenericApiCommandInfo<long long>(kApiSyncSetInt, path, value));
  return connection_->setIntegerData(path, value, SetValueMode::sync).value_or(value);
}

void ClientSession::transactionalSetInt(const std::string& path, std::int64_t value) {
  if (!connection_->hasTransactionSupport()) return setInt(path, value);
  log(NodeValListItem<long long>(kApiTransactionItem, path, value));
  connection_->setIntegerData(path, value, SetValueMode::transaction);
}

void ClientSession::setByteImpl(const std::string& path, const std::vector<std::uint8_t>& value,
                                SetValueMode mode) {
  if (value.size() > std::numeric_limits<std::uint32_t>::max()) ORVANE_THROW(ApiLengthException());
  connection_->setBinaryData(path, value, mode);
}

void ClientSession::setByte(const std::string& path, const std::vector<std::uint8_t>& value) {
  log(GenericApiCommandInfo<std::string>(kApiSetByte, path, loggedBytes(path, value)));
  setByteImpl(path, value, SetValueMode::set);
}

void ClientSession::asyncSetByte(const std::string& path, const std::vector<std::uint8_t>& value) {
  log(GenericApiCommandInfo<std::string>(kApiSetByte, path, loggedBytes(path, value)));
  setByteImpl(path, value, SetValueMode::async);
}

void ClientSession::syncSetByte(const std::string& path, const std::vector<std::uint8_t>& value) {
  log(GenericApiCommandInfo<std::string>(kApiSetByte, path, loggedBytes(path, value)));
  connection_->setBinaryData(path, value, SetValueMode::sync);
}

void ClientSession::transactionalSetByte(const std::string& path, const std::vector<std::uint8_t>& value) {
  if (!connection_->hasTransactionSupport()) return setByte(path, value);
  log(GenericApiCommandInfo<std::string>(kApiTransactionItem, path, loggedBytes(path, value)));
  setByteImpl(path, value, SetValueMode::transaction);
}

void ClientSession::setString(const std::string& path, const std::string& value) {
  log(GenericApiCommandInfo<std::string>(kApiSetString, path, loggedText(path, value)));
  connection_->setStringData(path, value, SetValueMode::set);
}

void ClientSession::asyncSetString(const std::string& path, const std::string& value) {
  log(GenericApiCommandInfo<std::string>(kApiSetString, path, loggedText(path, value)));
  connection_->setStringData(path, value, SetValueMode::async);
}

void ClientSession::syncSetString(const std::string& path, const std::string& value) {
  log(GenericApiCommandInfo<std::string>(kApiSetString, path, loggedText(path, value)));
  connection_->setStringData(path, value, SetValueMode::sync);
}

void ClientSession::setComplex(const std::string& path, const std::complex<double>& value) {
  log(GenericApiCommandInfo<std::complex<double>>(kApiSetComplex, path, value));
  connection_->setComplexData(path, value, SetValueMode::set);
}

void ClientSession::transactionalSetComplex(const std::string& path, const std::complex<double>& value) {
  if (!connection_->hasTransactionSupport()) return setComplex(path, value);
  log(NodeValListItem<std::complex<double>>(kApiTransactionItem, path, value));
  connection_->setComplexData(path, value, SetValueMode::transaction);
}

void ClientSession::setVector(const std::string& path, const void* data, VQVectorElementType_enum type,
                              std::uint64_t count) {
  log(GenericApiCommandInfo<VectorParams>(kApiSetVector, path, VectorParams{type, count}));
  setVectorImpl(path, data, type, count, SetValueMode::set);
}

void ClientSession::transactionalSetVector(const std::string& path, const void* data,
                                           VQVectorElementType_enum type, std::uint64_t count) {
  if (!connection_->hasTransactionSupport()) return setVector(path, data, type, count);
  log(NodeValListItem<VectorParams>(kApiTransactionItem, path, VectorParams{type, count}));
  setVectorImpl(path, data, type, count, SetValueMode::transaction);
}

void ClientSession::beginTransaction() {
  if (!connection_->hasTransactionSupport()) return;
  log(BeginTransactionInfo(kApiBeginTransaction));
  connection_->beginTransaction();
}

void ClientSession::endTransaction() {
  if (!connection_->hasTransactionSupport()) return;
  log(BasicApiCommandInfo(kApiEndTransaction));
  connection_->endTransaction();
}

void ClientSession::sync() {
  log(BasicApiCommandInfo(kApiSync));
  connection_->sync();
}

void ClientSession::echoDevice(const std::string& serial) {
  log(BasicApiCommandInfo(kApiEchoDevice));
  connection_->echoDevice(DeviceSerial(serial));
}

void ClientSession::connectDevice(const std::string& serial, const std::string& interfaceName,
                                  const std::string& parameters) {
  if (!linked()) return;
  log(GenericApiCommandInfo<std::string>(kApiConnectDevice, serial, interfaceName));
  connection_->connectDevice(DeviceSerial(serial), parseDeviceInterface(interfaceName), parameters);
}

void ClientSession::disconnectDevice(const std::string& serial) {
  if (!linked()) return;
  log(BasicApiCommandInfo(kApiDisconnectDevice, serial));
  connection_->disconnectDevice(DeviceSerial(serial));
}

void ClientSession::updateDevices() {
  if (!linked()) return;
  log(BasicApiCommandInfo(kApiUpdateDevices));
  connection_->updateDevices();
}

}  // namespace orvane
