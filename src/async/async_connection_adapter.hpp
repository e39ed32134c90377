#pragma once

#include <memory>

#include "async/async_client_connection.hpp"
#include "async/executors.hpp"
#include "async/kj_signal.hpp"

namespace orvane {

// Presents a blocking ClientConnection as an AsyncClientConnection: each operation performs
// its blocking call through the executor and returns a promise that is already resolved, with
// the call's value or whatever it threw.
//
// What a caller must know: only an executor of AsyncBehavior::immediate is accepted (the work
// refers to the caller's arguments, which a deferred run would outlive); with another, every
// asynchronous operation throws ApiInternalException. `onDisconnect` resolves only when this
// adapter's own `disconnect` ends a link, never on a link lost otherwise.
class AsyncConnectionAdapter final : public AsyncClientConnection {
 public:
  AsyncConnectionAdapter(kj_asio::AnyExecutor executor, std::unique_ptr<ClientConnection> connection);
  ~AsyncConnectionAdapter() override;

  std::unique_ptr<AsyncClientConnection> clone() const override;
  Hopefully<void> connect(const std::string& host, std::uint16_t port,
                          VQAPIVersion_enum apiLevel) override;
  Hopefully<void> onDisconnect() override;
  bool isConnected() const noexcept override;
  Hopefully<std::int64_t> getIntegerData(const NodePath& path) override;
  void disconnect() override;
  Hopefully<bool> isVrnServer() override;
  Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback> callback) override;
  Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback> callback) override;
  VQAPIVersion_enum getApiLevel() const noexcept override;
  Hopefully<void> updateDevices() override;
  Hopefully<void> disconnectDevice(const DeviceSerial& serial) override;
  // An empty list after a successful blocking sync.
  Hopefully<std::vector<SyncTimestamp>> sync() override;
  Hopefully<void> echoDevice(const DeviceSerial& serial) override;
  Hopefully<void> connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                                const std::string& parameters) override;
  Hopefully<std::vector<std::string>> listNodes(const NodePaths& paths, std::uint32_t flags) override;
  Hopefully<JsonString> listNodesJson(const NodePaths& paths, std::uint32_t flags) override;
  Hopefully<bool> asyncGetValueAsPollData(const NodePath& path, std::uint32_t tag) override;
  bool hasGetNodesSupport() const override;
  Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const NodePaths& paths,
                                                                  std::uint32_t flags) override;
  Hopefully<void> getSample(const NodePath& path, void* buffer, std::uint64_t size,
                            std::uint16_t valueType) override;
  Hopefully<double> getDoubleData(const NodePath& path) override;
  Hopefully<std::complex<double>> getComplexData(const NodePath& path) override;
  Hopefully<std::vector<std::uint8_t>> getBinaryData(const NodePath& path) override;
  Hopefully<std::optional<double>> setDoubleData(const NodePath& path, double value,
                                                 SetValueMode mode) override;
  Hopefully<std::optional<std::complex<double>>> setComplexData(const NodePath& path,
                                                                const std::complex<double>& value,
                                                                SetValueMode mode) override;
  Hopefully<std::optional<std::int64_t>> setIntegerData(const NodePath& path, std::int64_t value,
                                                        SetValueMode mode) override;
  Hopefully<void> setBinaryData(const NodePath& path, const std::vector<std::uint8_t>& value,
                                SetValueMode mode) override;
  Hopefully<void> setStringData(const NodePath& path, const std::string& value,
                                SetValueMode mode) override;
  Hopefully<bool> hasTransactionSupport() override;
  Hopefully<void> beginTransaction() override;
  Hopefully<void> endTransaction() override;
  Hopefully<void> poll(VQEvent& event, std::chrono::milliseconds timeout) override;
  Hopefully<void> setVector(const NodePath& path, const void* data, VQVectorElementType_enum type,
                            std::uint64_t count, SetValueMode mode) override;
  Hopefully<void> subscribe(const NodePath& path) override;
  Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path) override;
  Hopefully<bool> asyncSubscribe(const NodePath& path, bool subscribe, std::uint32_t tag) override;
  Hopefully<void> getValueAsPollData(const NodePath& path) override;
  bool needsRevisionCheck() const noexcept override;
  bool hasPollSupport() const override { return true; }

 private:
  template <class F>
  auto asHopefully(F&& call);

  kj_asio::AnyExecutor executor_;
  std::unique_ptr<ClientConnection> connection_;
  kj_asio::KjSignal disconnected_;
};

}  // namespace orvane
