#pragma once

#include <chrono>
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/hopefully.hpp"
#include "connection/client_connection.hpp"
#include "connection/clonable.hpp"

namespace orvane {

// One entry of a sync result: a device and its timestamp after the sync.
struct SyncTimestamp {
  DeviceSerial device;
  std::uint64_t timestamp = 0;
};

// The asynchronous connection of the client library: the operations of ClientConnection, each
// answered at once or as a Hopefully, plus `onDisconnect` and `hasPollSupport`.
//
// What a caller must know: a connection and its promises belong to one event loop. The
// operations that answer at once (clone, isConnected, getApiLevel, hasGetNodesSupport,
// needsRevisionCheck) must work without that loop and from another thread. An operation keeps
// no reference to its arguments beyond the life of the promise it returns.
class AsyncClientConnection : public utils::Clonable<AsyncClientConnection> {
 public:
  template <class T>
  using Hopefully = kj_asio::Hopefully<T>;

  ~AsyncClientConnection() override = default;

  virtual Hopefully<void> connect(const std::string& host, std::uint16_t port,
                                  VQAPIVersion_enum apiLevel) = 0;
  // Resolves when the connection has ended.
  virtual Hopefully<void> onDisconnect() = 0;
  virtual bool isConnected() const noexcept = 0;
  virtual Hopefully<std::int64_t> getIntegerData(const NodePath& path) = 0;
  virtual void disconnect() = 0;
  virtual Hopefully<bool> isVrnServer() = 0;
  virtual Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback> callback) = 0;
  virtual Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback> callback) = 0;
  virtual VQAPIVersion_enum getApiLevel() const noexcept = 0;
  virtual Hopefully<void> updateDevices() = 0;
  virtual Hopefully<void> disconnectDevice(const DeviceSerial& serial) = 0;
  virtual Hopefully<std::vector<SyncTimestamp>> sync() = 0;
  virtual Hopefully<void> echoDevice(const DeviceSerial& serial) = 0;
  virtual Hopefully<void> connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                                        const std::string& parameters) = 0;
  virtual Hopefully<std::vector<std::string>> listNodes(const NodePaths& paths,
                                                        std::uint32_t flags) = 0;
  virtual Hopefully<JsonString> listNodesJson(const NodePaths& paths, std::uint32_t flags) = 0;
  virtual Hopefully<bool> asyncGetValueAsPollData(const NodePath& path, std::uint32_t tag) = 0;
  virtual bool hasGetNodesSupport() const = 0;
  virtual Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const NodePaths& paths,
                                                                          std::uint32_t flags) = 0;
  virtual Hopefully<void> getSample(const NodePath& path, void* buffer, std::uint64_t size,
                                    std::uint16_t valueType) = 0;
  virtual Hopefully<double> getDoubleData(const NodePath& path) = 0;
  virtual Hopefully<std::complex<double>> getComplexData(const NodePath& path) = 0;
  virtual Hopefully<std::vector<std::uint8_t>> getBinaryData(const NodePath& path) = 0;
  virtual Hopefully<std::optional<double>> setDoubleData(const NodePath& path, double value,
                                                         SetValueMode mode) = 0;
  virtual Hopefully<std::optional<std::complex<double>>> setComplexData(
      const NodePath& path, const std::complex<double>& value, SetValueMode mode) = 0;
  virtual Hopefully<std::optional<std::int64_t>> setIntegerData(const NodePath& path,
                                                                std::int64_t value,
                                                                SetValueMode mode) = 0;
  virtual Hopefully<void> setBinaryData(const NodePath& path, const std::vector<std::uint8_t>& value,
                                        SetValueMode mode) = 0;
  virtual Hopefully<void> setStringData(const NodePath& path, const std::string& value,
                                        SetValueMode mode) = 0;
  virtual Hopefully<bool> hasTransactionSupport() = 0;
  virtual Hopefully<void> beginTransaction() = 0;
  virtual Hopefully<void> endTransaction() = 0;
  // Must settle within `timeout`: callers add no deadline of their own.
  virtual Hopefully<void> poll(VQEvent& event, std::chrono::milliseconds timeout) = 0;
  virtual Hopefully<void> setVector(const NodePath& path, const void* data,
                                    VQVectorElementType_enum type, std::uint64_t count,
                                    SetValueMode mode) = 0;
  virtual Hopefully<void> subscribe(const NodePath& path) = 0;
  virtual Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path) = 0;
  virtual Hopefully<bool> asyncSubscribe(const NodePath& path, bool subscribe, std::uint32_t tag) = 0;
  virtual Hopefully<void> getValueAsPollData(const NodePath& path) = 0;
  virtual bool needsRevisionCheck() const noexcept = 0;
  // True when the values of the connection's subscriptions reach the client only through its
  // own poll.
  virtual bool hasPollSupport() const = 0;

  // Constructs a Connection from `arguments` and connects it: the connected connection, or the
  // exception of its connect (the object is then dropped).
  template <class Connection, class... Arguments>
  static Hopefully<std::unique_ptr<AsyncClientConnection>> launch(const std::string& host,
                                                                  std::uint16_t port,
                                                                  VQAPIVersion_enum apiLevel,
                                                                  Arguments&&... arguments) {
    auto connection = std::make_unique<Connection>(std::forward<Arguments>(arguments)...);
    kj::Promise<kj_asio::ExceptionOr<void>> connected = connection->connect(host, port, apiLevel);
    return connected.then(kj_asio::ifOk(
        [connection = std::move(connection)]() mutable -> std::unique_ptr<AsyncClientConnection> {
          return std::move(connection);
        }));
  }
};

}  // namespace orvane
