#pragma once

#include <functional>
#include <memory>
#include <string>

#include "async/async_client_connection.hpp"
#include "capnp/stream_value.hpp"

namespace kj {
class Network;
class Timer;
}  // namespace kj

namespace orvane {

class AsyncCapnpConnection;
class SubscriptionManager;
namespace kj_asio {
class RpcClient;
class LoggingTaskSet;
}  // namespace kj_asio

// The asynchronous connection to one data-server kernel over the session protocol. Streamed
// values, and the values `getValueAsPollData` fetches, go to the sink given at construction:
// this connection has no `poll` of its own.
//
// What a caller must know: every operation runs on the event loop that owns the network and
// the timer; the sink must outlive the connection. Operations that need the link throw
// `ApiConnectionException` "Not connected to a data server." at the call while unconnected.
class CapnProtoConnection final : public AsyncClientConnection {
 public:
  CapnProtoConnection(kj::Network& network, kj::Timer& timer, AnnotatedValueSink& sink);
  ~CapnProtoConnection() override;

  std::unique_ptr<AsyncClientConnection> clone() const override;
  Hopefully<void> connect(const std::string& host, std::uint16_t port, VQAPIVersion_enum apiLevel) override;
  Hopefully<void> onDisconnect() override;
  bool isConnected() const noexcept override { return session_ != nullptr; }
  Hopefully<std::int64_t> getIntegerData(const NodePath& path) override;
  void disconnect() override;
  Hopefully<bool> isVrnServer() override;
  Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback> callback) override;
  Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback> callback) override;
  VQAPIVersion_enum getApiLevel() const noexcept override { return VQ_API_LEVEL6; }
  Hopefully<void> updateDevices() override;
  Hopefully<void> disconnectDevice(const DeviceSerial& serial) override;
  Hopefully<std::vector<SyncTimestamp>> sync() override;
  Hopefully<void> echoDevice(const DeviceSerial& serial) override;
  Hopefully<void> connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                                const std::string& parameters) override;
  Hopefully<std::vector<std::string>> listNodes(const NodePaths& paths, std::uint32_t flags) override;
  Hopefully<JsonString> listNodesJson(const NodePaths& paths, std::uint32_t flags) override;
  Hopefully<bool> asyncGetValueAsPollData(const NodePath& path, std::uint32_t tag) override;
  bool hasGetNodesSupport() const override { return true; }
  Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const NodePaths& paths,
                                                                  std::uint32_t flags) override;
  Hopefully<void> getSample(const NodePath& path, void* buffer, std::uint64_t size, std::uint16_t valueType) override;
  Hopefully<double> getDoubleData(const NodePath& path) override;
  Hopefully<std::complex<double>> getComplexData(const NodePath& path) override;
  Hopefully<std::vector<std::uint8_t>> getBinaryData(const NodePath& path) override;
  Hopefully<std::optional<double>> setDoubleData(const NodePath& path, double value, SetValueMode mode) override;
  Hopefully<std::optional<std::complex<double>>> setComplexData(const NodePath& path,
                                                                const std::complex<double>& value,
                                                                SetValueMode mode) override;
  Hopefully<std::optional<std::int64_t>> setIntegerData(const NodePath& path, std::int64_t value,
                                                        SetValueMode mode) override;
  Hopefully<void> setBinaryData(const NodePath& path, const std::vector<std::uint8_t>& value,
                                SetValueMode mode) override;
  Hopefully<void> setStringData(const NodePath& path, const std::string& value, SetValueMode mode) override;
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
  bool needsRevisionCheck() const noexcept override { return false; }
  bool hasPollSupport() const override { return false; }

 private:
  // The "host:port" of the kernel, logged when it is let go.
  class KernelAddress {
   public:
    explicit KernelAddress(std::string text) : text_(std::move(text)) {}
    KernelAddress(const KernelAddress&) = delete;
    KernelAddress& operator=(const KernelAddress&) = delete;
    ~KernelAddress();

   private:
    std::string text_;
  };

  // The session calls; throws "Not connected to a data server." while unconnected.
  AsyncCapnpConnection& connection();
  SubscriptionManager& subscriptions();
  template <class T>
  Hopefully<T> read(const NodePath& path);
  template <class T>
  Hopefully<std::optional<T>> setAndForget(const NodePath& path, T value, SetValueMode mode);

  kj::Network& network_;
  kj::Timer& timer_;
  std::unique_ptr<kj_asio::RpcClient> rpc_;
  std::unique_ptr<AsyncCapnpConnection> session_;
  std::unique_ptr<KernelAddress> address_;
  AnnotatedValueSink& sink_;
  std::unique_ptr<SubscriptionManager> subscriptions_;
  std::unique_ptr<kj_asio::LoggingTaskSet> tasks_;
};

}  // namespace orvane

namespace orvane {

// The Cap'n Proto road of an asynchronous connection factory: a `CapnProtoConnection` whose
// streamed values go to `sink`, which must outlive every connection made.
std::function<std::unique_ptr<AsyncClientConnection>(kj::Network&, kj::Timer&)> capnpConnectionsInto(
    AnnotatedValueSink& sink);

}  // namespace orvane
