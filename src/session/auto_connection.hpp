#pragma once

#include <memory>

#include "connection/client_connection.hpp"
#include "session/client_connection_factory.hpp"

namespace orvane {

// The connection of every client session built from host, port and API level: it connects
// over the binary-message protocol and, when that fails with a ClientException, switches for
// good to a broker connection over Cap'n Proto. Every other operation goes to the connection it
// holds.
//
// What a caller must know: when both protocols fail, the caller gets a ClientException with
// the binary-message failure's message and code; the broker's failure is only logged (debug).
// After a switch it never goes back to the binary-message protocol.
class AutoConnection final : public ClientConnection {
 public:
  // Holds `factory` and an unconnected binary-message connection made with it.
  explicit AutoConnection(std::unique_ptr<ClientConnectionFactory> factory);
  ~AutoConnection() override;

  // A copy over clones of the factory and of the connection held now.
  std::unique_ptr<ClientConnection> clone() const override;
  void connect(const std::string& host, std::uint16_t port, VQAPIVersion_enum apiLevel) override;
  bool isConnected() const noexcept override;
  std::int64_t getIntegerData(const NodePath& path) override;
  void disconnect() override;
  bool isVrnServer() const override;
  void setCancelCallback(std::weak_ptr<CancelCallback> callback) override;
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback) override;
  VQAPIVersion_enum getApiLevel() const noexcept override;
  void updateDevices() override;
  void disconnectDevice(const DeviceSerial& serial) override;
  void sync() override;
  void echoDevice(const DeviceSerial& serial) override;
  void connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                     const std::string& parameters) override;
  std::vector<std::string> listNodes(const NodePaths& paths, std::uint32_t flags) override;
  JsonString listNodesJson(const NodePaths& paths, std::uint32_t flags) override;
  bool hasGetNodesSupport() const override;
  std::vector<std::unique_ptr<LazyNodeEvent>> getNodes(const NodePaths& paths,
                                                       std::uint32_t flags) override;
  void getSample(const NodePath& path, void* buffer, std::uint64_t size,
                 std::uint16_t valueType) override;
  double getDoubleData(const NodePath& path) override;
  std::complex<double> getComplexData(const NodePath& path) override;
  std::vector<std::uint8_t> getBinaryData(const NodePath& path) override;
  std::optional<double> setDoubleData(const NodePath& path, double value, SetValueMode mode) override;
  std::optional<std::complex<double>> setComplexData(const NodePath& path,
                                                     const std::complex<double>& value,
                                                     SetValueMode mode) override;
  std::optional<std::int64_t> setIntegerData(const NodePath& path, std::int64_t value,
                                             SetValueMode mode) override;
  void setBinaryData(const NodePath& path, const std::vector<std::uint8_t>& value,
                     SetValueMode mode) override;
  void setStringData(const NodePath& path, const std::string& value, SetValueMode mode) override;
  bool hasTransactionSupport() const override;
  void beginTransaction() override;
  void endTransaction() override;
  void poll(VQEvent& event, std::chrono::milliseconds timeout) override;
  void setVector(const NodePath& path, const void* data, VQVectorElementType_enum type,
                 std::uint64_t count, SetValueMode mode) override;
  void subscribe(const NodePath& path) override;
  std::vector<std::string> unsubscribe(const NodePath& path) override;
  bool asyncSubscribe(const NodePath& path, bool subscribe, std::uint32_t tag) override;
  void getValueAsPollData(const NodePath& path) override;
  bool asyncGetValueAsPollData(const NodePath& path, std::uint32_t tag) override;
  bool needsRevisionCheck() const noexcept override;

 private:
  AutoConnection(std::unique_ptr<ClientConnectionFactory> factory,
                 std::unique_ptr<ClientConnection> connection);

  std::unique_ptr<ClientConnectionFactory> factory_;
  std::unique_ptr<ClientConnection> connection_;
};

}  // namespace orvane
