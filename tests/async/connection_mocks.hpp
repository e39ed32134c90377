#pragma once

// Mock connections of both directions, for the adapters between them.

#include <gmock/gmock.h>

#include "async/async_client_connection.hpp"
#include "connection/client_connection.hpp"

namespace orvane::test {

class MockClientConnection : public ClientConnection {
 public:
  MOCK_METHOD(std::unique_ptr<ClientConnection>, clone, (), (const, override));
  MOCK_METHOD(void, connect, (const std::string&, std::uint16_t, VQAPIVersion_enum), (override));
  MOCK_METHOD(bool, isConnected, (), (const, noexcept, override));
  MOCK_METHOD(std::int64_t, getIntegerData, (const NodePath&), (override));
  MOCK_METHOD(void, disconnect, (), (override));
  MOCK_METHOD(bool, isVrnServer, (), (const, override));
  MOCK_METHOD(void, setCancelCallback, (std::weak_ptr<CancelCallback>), (override));
  MOCK_METHOD(void, setProgressCallback, (std::weak_ptr<ProgressCallback>), (override));
  MOCK_METHOD(VQAPIVersion_enum, getApiLevel, (), (const, noexcept, override));
  MOCK_METHOD(void, updateDevices, (), (override));
  MOCK_METHOD(void, disconnectDevice, (const DeviceSerial&), (override));
  MOCK_METHOD(void, sync, (), (override));
  MOCK_METHOD(void, echoDevice, (const DeviceSerial&), (override));
  MOCK_METHOD(void, connectDevice, (const DeviceSerial&, const DeviceInterface&, const std::string&),
              (override));
  MOCK_METHOD(std::vector<std::string>, listNodes, (const NodePaths&, std::uint32_t), (override));
  MOCK_METHOD(JsonString, listNodesJson, (const NodePaths&, std::uint32_t), (override));
  MOCK_METHOD(bool, hasGetNodesSupport, (), (const, override));
  MOCK_METHOD(std::vector<std::unique_ptr<LazyNodeEvent>>, getNodes, (const NodePaths&, std::uint32_t),
              (override));
  MOCK_METHOD(void, getSample, (const NodePath&, void*, std::uint64_t, std::uint16_t), (override));
  MOCK_METHOD(double, getDoubleData, (const NodePath&), (override));
  MOCK_METHOD(std::complex<double>, getComplexData, (const NodePath&), (override));
  MOCK_METHOD(std::vector<std::uint8_t>, getBinaryData, (const NodePath&), (override));
  MOCK_METHOD(std::optional<double>, setDoubleData, (const NodePath&, double, SetValueMode), (override));
  MOCK_METHOD(std::optional<std::complex<double>>, setComplexData,
              (const NodePath&, const std::complex<double>&, SetValueMode), (override));
  MOCK_METHOD(std::optional<std::int64_t>, setIntegerData, (const NodePath&, std::int64_t, SetValueMode),
              (override));
  MOCK_METHOD(void, setBinaryData, (const NodePath&, const std::vector<std::uint8_t>&, SetValueMode),
              (override));
  MOCK_METHOD(void, setStringData, (const NodePath&, const std::string&, SetValueMode), (override));
  MOCK_METHOD(bool, hasTransactionSupport, (), (const, override));
  MOCK_METHOD(void, beginTransaction, (), (override));
  MOCK_METHOD(void, endTransaction, (), (override));
  MOCK_METHOD(void, poll, (VQEvent&, std::chrono::milliseconds), (override));
  MOCK_METHOD(void, setVector, (const NodePath&, const void*, VQVectorElementType_enum, std::uint64_t, SetValueMode),
              (override));
  MOCK_METHOD(void, subscribe, (const NodePath&), (override));
  MOCK_METHOD(std::vector<std::string>, unsubscribe, (const NodePath&), (override));
  MOCK_METHOD(bool, asyncSubscribe, (const NodePath&, bool, std::uint32_t), (override));
  MOCK_METHOD(void, getValueAsPollData, (const NodePath&), (override));
  MOCK_METHOD(bool, asyncGetValueAsPollData, (const NodePath&, std::uint32_t), (override));
  MOCK_METHOD(bool, needsRevisionCheck, (), (const, noexcept, override));
};

template <class T>
using H = kj_asio::Hopefully<T>;

class MockAsyncClientConnection : public AsyncClientConnection {
 public:
  MOCK_METHOD(std::unique_ptr<AsyncClientConnection>, clone, (), (const, override));
  MOCK_METHOD(H<void>, connect, (const std::string&, std::uint16_t, VQAPIVersion_enum), (override));
  MOCK_METHOD(H<void>, onDisconnect, (), (override));
  MOCK_METHOD(bool, isConnected, (), (const, noexcept, override));
  MOCK_METHOD(H<std::int64_t>, getIntegerData, (const NodePath&), (override));
  MOCK_METHOD(void, disconnect, (), (override));
  MOCK_METHOD(H<bool>, isVrnServer, (), (override));
  MOCK_METHOD(H<void>, setCancelCallback, (std::weak_ptr<CancelCallback>), (override));
  MOCK_METHOD(H<void>, setProgressCallback, (std::weak_ptr<ProgressCallback>), (override));
  MOCK_METHOD(VQAPIVersion_enum, getApiLevel, (), (const, noexcept, override));
  MOCK_METHOD(H<void>, updateDevices, (), (override));
  MOCK_METHOD(H<void>, disconnectDevice, (const DeviceSerial&), (override));
  MOCK_METHOD(H<std::vector<SyncTimestamp>>, sync, (), (override));
  MOCK_METHOD(H<void>, echoDevice, (const DeviceSerial&), (override));
  MOCK_METHOD(H<void>, connectDevice, (const DeviceSerial&, const DeviceInterface&, const std::string&),
              (override));
  MOCK_METHOD(H<std::vector<std::string>>, listNodes, (const NodePaths&, std::uint32_t), (override));
  MOCK_METHOD(H<JsonString>, listNodesJson, (const NodePaths&, std::uint32_t), (override));
  MOCK_METHOD(H<bool>, asyncGetValueAsPollData, (const NodePath&, std::uint32_t), (override));
  MOCK_METHOD(bool, hasGetNodesSupport, (), (const, override));
  MOCK_METHOD(H<std::vector<std::unique_ptr<LazyNodeEvent>>>, getNodes, (const NodePaths&, std::uint32_t),
              (override));
  MOCK_METHOD(H<void>, getSample, (const NodePath&, void*, std::uint64_t, std::uint16_t), (override));
  MOCK_METHOD(H<double>, getDoubleData, (const NodePath&), (override));
  MOCK_METHOD(H<std::complex<double>>, getComplexData, (const NodePath&), (override));
  MOCK_METHOD(H<std::vector<std::uint8_t>>, getBinaryData, (const NodePath&), (override));
  MOCK_METHOD(H<std::optional<double>>, setDoubleData, (const NodePath&, double, SetValueMode), (override));
  MOCK_METHOD(H<std::optional<std::complex<double>>>, setComplexData,
              (const NodePath&, const std::complex<double>&, SetValueMode), (override));
  MOCK_METHOD(H<std::optional<std::int64_t>>, setIntegerData, (const NodePath&, std::int64_t, SetValueMode),
              (override));
  MOCK_METHOD(H<void>, setBinaryData, (const NodePath&, const std::vector<std::uint8_t>&, SetValueMode),
              (override));
  MOCK_METHOD(H<void>, setStringData, (const NodePath&, const std::string&, SetValueMode), (override));
  MOCK_METHOD(H<bool>, hasTransactionSupport, (), (override));
  MOCK_METHOD(H<void>, beginTransaction, (), (override));
  MOCK_METHOD(H<void>, endTransaction, (), (override));
  MOCK_METHOD(H<void>, poll, (VQEvent&, std::chrono::milliseconds), (override));
  MOCK_METHOD(H<void>, setVector, (const NodePath&, const void*, VQVectorElementType_enum, std::uint64_t, SetValueMode),
              (override));
  MOCK_METHOD(H<void>, subscribe, (const NodePath&), (override));
  MOCK_METHOD(H<std::vector<std::string>>, unsubscribe, (const NodePath&), (override));
  MOCK_METHOD(H<bool>, asyncSubscribe, (const NodePath&, bool, std::uint32_t), (override));
  MOCK_METHOD(H<void>, getValueAsPollData, (const NodePath&), (override));
  MOCK_METHOD(bool, needsRevisionCheck, (), (const, noexcept, override));
  MOCK_METHOD(bool, hasPollSupport, (), (const, override));
};

}  // namespace orvane::test
