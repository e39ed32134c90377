// Gets, sets, listings, subscriptions and device commands of the binary-message connection.

#include <cmath>
#include <cstring>

#include "binmsg/binmsg_connection.hpp"
#include "binmsg/binmsg_connection_wire.hpp"
#include "binmsg/byte_order.hpp"
#include "binmsg/corrupted_data.hpp"
#include "binmsg/io_session_raw.hpp"
#include "binmsg/payload_reader.hpp"
#include "device/node_path_utils.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/text_utils.hpp"

namespace orvane {

using detail::appendLittle;

// A numeric value as sent or as acknowledged: its value type says which field holds it.
struct BinmsgConnection::NumericValue {
  std::uint16_t type = 0;
  double real = 0;
  double imag = 0;
  std::int64_t integer = 0;
};

namespace {

// Reads a T at cursor, advancing it; corrupted data when it runs past end.
template <class T>
T take(const std::uint8_t*& cursor, const std::uint8_t* end) {
  if (end - cursor < static_cast<std::ptrdiff_t>(sizeof(T))) reportCorruptedData();
  const T value = detail::loadLittle<T>(cursor);
  cursor += sizeof(T);
  return value;
}

bool isNumericGetType(std::uint16_t type) {
  return type == wire::valueDouble || type == wire::valueInteger ||
         type == wire::valueDoubleTimed || type == wire::valueIntegerTimed;
}

// The value of a numeric get reply of one of the types isNumericGetType accepts, as double or
// integer as the reply holds it.
struct NumericReading {
  bool isDouble = false;
  double real = 0;
  std::int64_t integer = 0;
};

NumericReading readNumeric(const wire::ValueView& view) {
  const std::uint8_t* cursor = view.data;
  if (view.type == wire::valueDoubleTimed || view.type == wire::valueIntegerTimed) {
    take<std::uint64_t>(cursor, view.end);
  }
  NumericReading reading;
  if (view.type == wire::valueDouble || view.type == wire::valueDoubleTimed) {
    reading.isDouble = true;
    reading.real = take<double>(cursor, view.end);
  } else {
    reading.integer = take<std::int64_t>(cursor, view.end);
  }
  return reading;
}

// The one numeric value of a get reply; a VQException when the reply holds another type or more
// than one value.
NumericReading readSingleNumeric(const SessionRawSequence& reply) {
  const wire::ValueView view = wire::readValue(reply);
  if (!isNumericGetType(view.type)) {
    ORVANE_THROW(VQException("Illegal data type during processing of get command data."));
  }
  if (view.count != 1) ORVANE_THROW(VQException("A get command should only return a single value."));
  return readNumeric(view);
}

}  // namespace

std::vector<std::uint8_t>& BinmsgConnection::startMessage() {
  std::vector<std::uint8_t>& buffer = session().messageBuffer();
  buffer.clear();
  return buffer;
}

std::uint16_t BinmsgConnection::sendRequest(std::uint16_t type) {
  const std::uint16_t reference = nextMessageRef();
  session().queueMessage(type, reference);
  session().flush();
  return reference;
}

void BinmsgConnection::simpleRequest(std::uint16_t requestType, std::uint16_t replyType,
                                     std::chrono::milliseconds timeout) {
  startMessage();
  waitForReply(sendRequest(requestType), replyType, timeout);
}

std::uint32_t BinmsgConnection::handleCommandStatus(const SessionRawSequence& reply,
                                                    const NodePath& path) {
  const std::uint32_t status = wire::readStatus(reply);
  if (status == 0) ORVANE_THROW(ApiNotFoundException(path.str()));
  return status;
}

std::uint32_t BinmsgConnection::handleSetBinaryStatus(const SessionRawSequence& reply,
                                                      const NodePath& path,
                                                      const std::vector<std::uint8_t>& bytes) {
  if (vrnServer_) return handleCommandStatus(reply, path);
  switch (wire::readStatus(reply)) {
    case 0:
      ORVANE_THROW(ApiNotFoundException(path.str()));
    case 1:
      return 1;
    case 3:
      ORVANE_THROW(ApiInvalidKeywordException(std::string(bytes.begin(), bytes.end())));
    case 4:
      ORVANE_THROW(ApiTypeMismatchException(path.str()));
    default:
      ORVANE_THROW(ApiInternalException());
  }
}

MessageHandle BinmsgConnection::getValueReply(const NodePath& path) {
  wire::appendText(startMessage(), path.str());
  const std::uint16_t reference = sendRequest(wire::getRequest);
  handleCommandStatus(waitForReply(reference, wire::statusReply, timeouts_.reply).message(), path);
  MessageHandle value = waitForReply(reference, wire::value, timeouts_.reply);
  if (value->size < 6) reportCorruptedData();
  return value;
}

double BinmsgConnection::getDoubleData(const NodePath& path) {
  const NumericReading reading = readSingleNumeric(getValueReply(path).message());
  return reading.isDouble ? reading.real : static_cast<double>(reading.integer);
}

std::int64_t BinmsgConnection::getIntegerData(const NodePath& path) {
  const NumericReading reading = readSingleNumeric(getValueReply(path).message());
  if (!reading.isDouble) return reading.integer;
  // Truncation toward zero is only defined for values that fit.
  const double truncated = std::trunc(reading.real);
  if (!std::isfinite(truncated) || truncated < -9223372036854775808.0 ||
      truncated >= 9223372036854775808.0) {
    ORVANE_THROW(VQOutOfRangeException("The value of node '" + path.str() +
                                       "' does not fit a 64-bit integer."));
  }
  return static_cast<std::int64_t>(truncated);
}

std::complex<double> BinmsgConnection::getComplexData(const NodePath& path) {
  const MessageHandle reply = getValueReply(path);
  const wire::ValueView view = wire::readValue(reply.message());
  if (view.type != wire::valueComplex) {
    ORVANE_THROW(VQException(
        "Illegal data type during processing of complex get command data. Complex data is only "
        "supported for complex node types."));
  }
  if (view.count != 1) ORVANE_THROW(VQException("A get command should only return a single value."));
  const std::uint8_t* cursor = view.data;
  take<std::uint64_t>(cursor, view.end);
  const double real = take<double>(cursor, view.end);
  const double imag = take<double>(cursor, view.end);
  return {real, imag};
}

std::vector<std::uint8_t> BinmsgConnection::getBinaryData(const NodePath& path) {
  const MessageHandle reply = getValueReply(path);
  const wire::ValueView view = wire::readValue(reply.message());
  if (view.type != wire::valueBytes && view.type != wire::valueBytesTimed) {
    ORVANE_THROW(VQException("Illegal data type of reply of binary get command."));
  }
  if (view.count != 1) {
    ORVANE_THROW(VQException("The binary get command should only return a single value."));
  }
  const std::uint8_t* cursor = view.data;
  if (view.type == wire::valueBytesTimed) take<std::uint64_t>(cursor, view.end);
  const std::uint32_t length = take<std::uint32_t>(cursor, view.end);
  if (static_cast<std::uint64_t>(view.end - cursor) < length) reportCorruptedData();
  return {cursor, cursor + length};
}

void BinmsgConnection::getSample(const NodePath& path, void* buffer, std::uint64_t size,
                                 std::uint16_t valueType) {
  const MessageHandle reply = getValueReply(path);
  const wire::ValueView view = wire::readValue(reply.message());
  if (view.type != valueType || view.count != 1) ORVANE_THROW(ApiNotFoundException(path.str()));
  if (static_cast<std::uint64_t>(view.end - view.data) < size) reportCorruptedData();
  if (size != 0) std::memcpy(buffer, view.data, size);
}

void BinmsgConnection::getValueAsPollData(const NodePath& path) {
  wire::appendText(startMessage(), path.str());
  const std::uint16_t reference = sendRequest(wire::getAsPollDataRequest);
  restartWatchdog();
  handleCommandStatus(waitForReply(reference, wire::statusReply, timeouts_.reply).message(), path);
}

bool BinmsgConnection::asyncGetValueAsPollData(const NodePath& path, std::uint32_t tag) {
  checkConnected();
  if (vrnServer_) {
    getValueAsPollData(path);
    return false;
  }
  std::vector<std::uint8_t>& buffer = startMessage();
  wire::appendText(buffer, path.str());
  appendLittle(buffer, tag);
  session().queueMessage(wire::asyncGetAsPollDataRequest, 0);
  session().flush();
  return true;
}

std::optional<BinmsgConnection::NumericValue> BinmsgConnection::setNumeric(
    const NodePath& path, const NumericValue& value, SetValueMode mode) {
  std::vector<std::uint8_t>& buffer = startMessage();
  wire::appendText(buffer, path.str());
  std::uint16_t type = 0;
  const bool synchronous = mode == SetValueMode::sync;
  switch (value.type) {
    case wire::valueDouble:
      appendLittle(buffer, value.real);
      type = synchronous ? wire::syncSetDouble : wire::setDouble;
      break;
    case wire::valueInteger:
      appendLittle(buffer, value.integer);
      type = synchronous ? wire::syncSetInteger : wire::setInteger;
      break;
    default:
      appendLittle(buffer, value.real);
      appendLittle(buffer, value.imag);
      type = synchronous ? wire::syncSetComplex : wire::setComplex;
      break;
  }
  const std::uint16_t reference = nextMessageRef();
  session().queueMessage(type, reference);
  if (mode == SetValueMode::transaction && !vrnServer_) {
    serviceIncoming();
    return std::nullopt;
  }
  session().flush();
  if (mode == SetValueMode::async) return std::nullopt;
  auto result = processSetNumericReply(reference, path, value.type);
  if (!syncSetAcknowledged_) return std::nullopt;
  return result;
}

std::optional<BinmsgConnection::NumericValue> BinmsgConnection::processSetNumericReply(
    std::uint16_t reference, const NodePath& path, std::uint16_t expectedType) {
  {
    const MessageHandle acknowledge = pollAndWaitForMsgRef(reference, timeouts_.reply);
    if (acknowledge->type == wire::errorReply) {
      const StatusReply error = readStatusReply(acknowledge.message());
      if (expectedType != wire::valueComplex && error.status == VQ_ERROR_NOT_SUPPORTED) {
        ORVANE_THROW(VQException("Writing to the complex node '" + path.str() +
                                 "' with set double or integer is not supported. Use setComplex "
                                 "instead."));
      }
      reportCommandError(acknowledge.message());
    }
    if (acknowledge->type != wire::setAcknowledge) ORVANE_THROW(ApiCommandException());
    handleCommandStatus(acknowledge.message(), path);
  }
  const MessageHandle reply = waitForReply(reference, wire::value, timeouts_.reply);
  if (reply->size < 2) reportCorruptedData();
  const wire::ValueView view = wire::readValue(reply.message());
  if (view.type != wire::valueDouble && view.type != wire::valueInteger &&
      view.type != wire::valueComplex) {
    ORVANE_THROW(VQException("Illegal data type in numeric reply during processing of set command."));
  }
  if (view.count != 1) {
    ORVANE_THROW(VQException("A set command should only return a single value as reply."));
  }
  if (view.type != expectedType) return std::nullopt;
  NumericValue result;
  result.type = view.type;
  const std::uint8_t* cursor = view.data;
  switch (view.type) {
    case wire::valueDouble:
      result.real = take<double>(cursor, view.end);
      break;
    case wire::valueInteger:
      result.integer = take<std::int64_t>(cursor, view.end);
      break;
    default:
      take<std::uint64_t>(cursor, view.end);
      result.real = take<double>(cursor, view.end);
      result.imag = take<double>(cursor, view.end);
      break;
  }
  return result;
}

std::optional<double> BinmsgConnection::setDoubleData(const NodePath& path, double value,
                                                      SetValueMode mode) {
  NumericValue sent;
  sent.type = wire::valueDouble;
  sent.real = value;
  const auto result = setNumeric(path, sent, mode);
  if (!result) return std::nullopt;
  return result->real;
}

std::optional<std::int64_t> BinmsgConnection::setIntegerData(const NodePath& path,
                                                             std::int64_t value,
                                                             SetValueMode mode) {
  NumericValue sent;
  sent.type = wire::valueInteger;
  sent.integer = value;
  const auto result = setNumeric(path, sent, mode);
  if (!result) return std::nullopt;
  return result->integer;
}

std::optional<std::complex<double>> BinmsgConnection::setComplexData(
    const NodePath& path, const std::complex<double>& value, SetValueMode mode) {
  NumericValue sent;
  sent.type = wire::valueComplex;
  sent.real = value.real();
  sent.imag = value.imag();
  const auto result = setNumeric(path, sent, mode);
  if (!result) return std::nullopt;
  return std::complex<double>(result->real, result->imag);
}

void BinmsgConnection::setBinaryData(const NodePath& path, const std::vector<std::uint8_t>& value,
                                     SetValueMode mode) {
  checkConnected();
  if (value.size() > 0xFFFFFFFFu) ORVANE_THROW(ApiLengthException());
  std::vector<std::uint8_t>& buffer = startMessage();
  wire::appendText(buffer, path.str());
  appendLittle(buffer, static_cast<std::uint32_t>(value.size()));
  buffer.insert(buffer.end(), value.begin(), value.end());
  const std::uint16_t reference = nextMessageRef();
  session().queueMessage(mode == SetValueMode::sync ? wire::syncSetBytes : wire::setBytes,
                         reference);
  if (mode == SetValueMode::transaction && !vrnServer_) {
    serviceIncoming();
    return;
  }
  session().flush();
  if (mode == SetValueMode::async) return;
  std::uint32_t replies = 0;
  {
    const MessageHandle acknowledge =
        waitForReply(reference, wire::setAcknowledge, timeouts_.reply);
    replies = handleSetBinaryStatus(acknowledge.message(), path, value);
  }
  for (std::uint32_t i = 0; i < replies; ++i) {
    const MessageHandle reply = waitForReply(reference, wire::value, timeouts_.reply);
    if (reply->size < 6) reportCorruptedData();
    const wire::ValueView view = wire::readValue(reply.message());
    if (view.type != wire::valueInteger) {
      ORVANE_THROW(VQException("Illegal data type of reply of the binary set command."));
    }
    if (view.count != 1) {
      ORVANE_THROW(VQException("The binary set command should only return a single value."));
    }
    const std::uint8_t* cursor = view.data;
    if (take<std::int64_t>(cursor, view.end) != static_cast<std::int64_t>(value.size())) {
      ORVANE_THROW(ApiInternalException());
    }
  }
}

void BinmsgConnection::setStringData(const NodePath& path, const std::string& value,
                                     SetValueMode mode) {
  setBinaryData(path, std::vector<std::uint8_t>(value.begin(), value.end()), mode);
}

std::vector<std::string> BinmsgConnection::listNodes(const NodePaths& paths, std::uint32_t flags) {
  const std::string& text = paths.toString();
  if (text.find(',') != std::string::npos) {
    ORVANE_THROW(VQAPIException("Multiple path expressions are not allowed in listNodes().",
                                VQ_ERROR_NOT_SUPPORTED));
  }
  return listNodesText(text, flags);
}

std::vector<std::string> BinmsgConnection::listNodesText(const std::string& text,
                                                         std::uint32_t flags) {
  std::vector<std::uint8_t>& buffer = startMessage();
  wire::appendText(buffer, text);
  appendLittle(buffer, flags);
  const MessageHandle reply =
      waitForReply(sendRequest(wire::listRequest), wire::listReply, timeouts_.reply);
  const std::size_t length = reply->size == 0 ? 0 : reply->size - 1;
  std::string list(reinterpret_cast<const char*>(reply->payload), length);
  return splitCommaList(toLowerAscii(std::move(list)));
}

JsonString BinmsgConnection::listNodesJson(const NodePaths& paths, std::uint32_t flags) {
  std::vector<std::uint8_t>& buffer = startMessage();
  wire::appendText(buffer, paths.toString());
  appendLittle(buffer, flags);
  const MessageHandle reply =
      waitForReply(sendRequest(wire::listJsonRequest), wire::listJsonReply, timeouts_.reply);
  // A reply without bytes has no payload to look into: it lists nothing.
  if (reply->size == 0) return JsonString{};
  const char* text = reinterpret_cast<const char*>(reply->payload);
  return JsonString{std::string(text, ::strnlen(text, reply->size))};
}

void BinmsgConnection::noteSubscription() {
  if (!noSubscriptionYet_) return;
  noSubscriptionYet_ = false;
  restartWatchdog();
}

void BinmsgConnection::subscribeOne(const NodePath& path, bool subscribe) {
  wire::appendText(startMessage(), path.str());
  const std::uint16_t reference =
      sendRequest(subscribe ? wire::subscribeRequest : wire::unsubscribeRequest);
  waitForReply(reference, subscribe ? wire::subscribeReply : wire::unsubscribeReply,
               timeouts_.reply);
  if (subscribe) noteSubscription();
}

void BinmsgConnection::subscribe(const NodePath& path) { subscribeOne(path, true); }

std::vector<std::string> BinmsgConnection::unsubscribe(const NodePath& path) {
  std::vector<std::string> subscribed = listNodes(NodePaths(path), 39);
  subscribeOne(path, false);
  return subscribed;
}

bool BinmsgConnection::asyncSubscribe(const NodePath& path, bool subscribe, std::uint32_t tag) {
  checkConnected();
  if (vrnServer_) {
    subscribeOne(path, subscribe);
    return false;
  }
  std::vector<std::uint8_t>& buffer = startMessage();
  wire::appendText(buffer, path.str());
  appendLittle(buffer, tag);
  session().queueMessage(subscribe ? wire::asyncSubscribeRequest : wire::asyncUnsubscribeRequest, 0);
  session().flush();
  if (subscribe) noteSubscription();
  return true;
}

void BinmsgConnection::updateDevices() {
  simpleRequest(wire::updateDevicesRequest, wire::updateDevicesReply, timeouts_.reply);
}

void BinmsgConnection::connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                                     const std::string& parameters) {
  std::vector<std::uint8_t>& buffer = startMessage();
  wire::appendText(buffer, serial.toString());
  wire::appendText(buffer, deviceInterfaceName(static_cast<std::uint32_t>(interface)));
  wire::appendText(buffer, parameters);
  waitForReply(sendRequest(wire::connectDeviceRequest), wire::connectDeviceReply,
               timeouts_.device);
}

void BinmsgConnection::disconnectDevice(const DeviceSerial& serial) {
  wire::appendText(startMessage(), serial.toString());
  waitForReply(sendRequest(wire::disconnectDeviceRequest), wire::disconnectDeviceReply,
               timeouts_.device);
}

}  // namespace orvane
