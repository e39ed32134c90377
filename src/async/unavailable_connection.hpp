#pragma once

#include <string>

#include "async/async_client_connection.hpp"

namespace orvane {

// An AsyncClientConnection for a protocol whose client is not part of this build: it never
// connects, and every operation yields ApiConnectionException with the text it was made with.
// It stands where the broker and Cap'n Proto session clients will go, so that the roads to
// them (the automatic fallback, the factories) already behave as they will on a refusal.
class UnavailableConnection final : public AsyncClientConnection {
 public:
  // `reason`: the extended information of every failure; `apiLevel`: what getApiLevel answers.
  UnavailableConnection(std::string reason, VQAPIVersion_enum apiLevel);

  std::unique_ptr<AsyncClientConnection> clone() const override;
  Hopefully<void> connect(const std::string& host, std::uint16_t port,
                          VQAPIVersion_enum apiLevel) override;
  Hopefully<void> onDisconnect() override;
  bool isConnected() const noexcept override { return false; }
  Hopefully<std::int64_t> getIntegerData(const NodePath& path) override;
  void disconnect() override {}
  Hopefully<bool> isVrnServer() override;
  Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback> callback) override;
  Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback> callback) override;
  VQAPIVersion_enum getApiLevel() const noexcept override { return apiLevel_; }
  Hopefully<void> updateDevices() override;
  Hopefully<void> disconnectDevice(const DeviceSerial& serial) override;
  Hopefully<std::vector<SyncTimestamp>> sync() override;
  Hopefully<void> echoDevice(const DeviceSerial& serial) override;
  Hopefully<void> connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                                const std::string& parameters) override;
  Hopefully<std::vector<std::string>> listNodes(const NodePaths& paths, std::uint32_t flags) override;
  Hopefully<JsonString> listNodesJson(const NodePaths& paths, std::uint32_t flags) override;
  Hopefully<bool> asyncGetValueAsPollData(const NodePath& path, std::uint32_t tag) override;
  bool hasGetNodesSupport() const override { return false; }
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
  bool needsRevisionCheck() const noexcept override { return false; }
  bool hasPollSupport() const override { return true; }

 private:
  template <class T>
  kj_asio::ExceptionOr<T> refusal() const {
    return kj_asio::ExceptionOr<T>(ApiConnectionException(reason_));
  }

  std::string reason_;
  VQAPIVersion_enum apiLevel_;
};

}  // namespace orvane
