#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/async.h>

#include "async/async_client_connection.hpp"
#include "broker/broker_client.hpp"

namespace orvane {

namespace kj_asio {
class RpcClient;
}
namespace broker {
class Broker;
}

// The asynchronous connection to an installation of data-server kernels through their
// orchestrator: the orchestrator names the kernel of each device, one connection per kernel
// serves all its devices, requests are routed by the first level of their path, listings
// and syncs go to every kernel concerned, and all streamed values meet in one fair queue.
//
// What a caller must know: it lives on the event loop that owns the network and timer; only
// `clone`, `isConnected`, `getApiLevel` and the capability queries may be called from another
// thread. Before `connect` has completed, the operations that need the broker throw
// `VQAPIException` "Broker not connected to a data server/orchestrator." at the call.
class BrokerClientConnection final : public AsyncClientConnection {
 public:
  BrokerClientConnection(kj::Network& network, kj::Timer& timer, BrokerClientOptions options = {});
  ~BrokerClientConnection() noexcept override;

  std::unique_ptr<AsyncClientConnection> clone() const override;
  // A connect while linked or linking tears the old link down first.
  Hopefully<void> connect(const std::string& host, std::uint16_t port, VQAPIVersion_enum apiLevel) override;
  // Without a link: a ready failure.
  Hopefully<void> onDisconnect() override;
  bool isConnected() const noexcept override { return connected_.load(); }
  Hopefully<std::int64_t> getIntegerData(const NodePath& path) override;
  void disconnect() override;
  Hopefully<bool> isVrnServer() override;
  Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback> callback) override;
  Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback> callback) override;
  VQAPIVersion_enum getApiLevel() const noexcept override { return apiLevel_.load(); }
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
  bool hasPollSupport() const override { return true; }

 private:
  broker::Broker& ensureConnection();
  // The result, failed with `ApiConnectionException` if the broker goes before it settles.
  template <class T>
  Hopefully<T> guarded(Hopefully<T>&& result);
  template <class F>
  auto routed(const NodePath& path, F call);

  kj::Network& network_;
  kj::Timer& timer_;
  BrokerClientOptions options_;
  std::unique_ptr<kj_asio::RpcClient> rpcClient_;
  std::unique_ptr<broker::Broker> broker_;
  std::atomic<VQAPIVersion_enum> apiLevel_{VQ_API_LEVEL6};
  std::atomic<bool> connected_{false};
  // Cancels a connect still linking, and the results still waiting on the broker.
  kj::Canceler linking_;
  kj::Canceler pending_;
};

}  // namespace orvane
