#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "async/async_client_connection.hpp"
#include "async/executors.hpp"

namespace orvane {

// The blocking ClientConnection over an AsyncClientConnection that lives on another thread's
// event loop. Each call is handed to that thread through the executor; the caller blocks until
// the result is there or the per-call time-out has run out there, then returns the value or
// throws the operation's own exception unchanged.
//
// What a caller must know: the time-out counts from the moment the operation started on the
// connection's thread, and yields VQTimeoutException "Execution of <operation> timed out"; a
// promise that breaks for another reason yields a VQException with its description, never a
// time-out. `poll` and `disconnect` have no deadline of the adapter. Never call it on the
// connection's own thread, and never destroy it while another thread is inside it.
class BlockingConnectionAdapter final : public ClientConnection {
 public:
  BlockingConnectionAdapter(kj_asio::AnyExecutor executor,
                            std::unique_ptr<AsyncClientConnection> connection,
                            std::chrono::milliseconds timeout);
  // Destroys the wrapped connection on its own thread. When that thread can no longer run
  // anything, the connection is left undestroyed rather than torn down on a foreign thread.
  ~BlockingConnectionAdapter() override;

  std::chrono::milliseconds timeout() const noexcept { return timeout_; }

  // A copy over the connection's clone, on the same thread, with a 20000 ms time-out.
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
  // Starts `start` (which returns a Hopefully) on the connection's thread, races it against the
  // time-out there and returns its outcome, unwrapped, on the calling thread.
  template <class Start>
  auto wait(const std::string& name, Start&& start) const;

  kj_asio::AnyExecutor executor_;
  std::unique_ptr<AsyncClientConnection> connection_;
  std::chrono::milliseconds timeout_;
};

}  // namespace orvane
