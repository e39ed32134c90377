#pragma once

#include <chrono>
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/clonable.hpp"
#include "device/device_serial.hpp"
#include "device/node_path.hpp"
#include "foundation/api_level.hpp"
#include "foundation/device_interface.hpp"
#include "foundation/operation_callbacks.hpp"
#include "foundation/vector_element_type.hpp"
#include "samples/vq_event.hpp"

namespace orvane {

// How a set reaches the node.
enum class SetValueMode : std::int32_t {
  // Send and wait for the server's acknowledgement.
  set = 0,
  // Send as a synchronising set and wait; numeric sets return the value the node took.
  sync = 1,
  // Send and return without waiting for any reply.
  async = 2,
  // Add to the transaction opened by beginTransaction; takes effect at endTransaction.
  transaction = 3,
};

// The JSON text of a node listing, as the server wrote it.
struct JsonString {
  std::string text;
};

// One item of a bulk get: fills events with its values until it reports that none are left.
// What a caller must know: an item may keep received data of its connection alive, so fill
// it and let it go promptly, and never let it outlive the connection.
class LazyNodeEvent {
 public:
  virtual ~LazyNodeEvent() = default;
  // Fills event with the item's next value.
  virtual void fill(VQEvent& event) = 0;
  // True when no value is left to fill.
  virtual bool empty() const = 0;
};

// The blocking connection of one client session to one data server. Every operation runs to
// completion on the calling thread and returns its result or throws.
//
// What a caller must know: a connection is driven by one thread at a time and does no locking.
// The operations are virtual in this order; implementations keep it.
class ClientConnection : public utils::Clonable<ClientConnection> {
 public:
  ~ClientConnection() override = default;

  // Opens the link and greets the server. Every failure throws and leaves the object
  // disconnected.
  virtual void connect(const std::string& host, std::uint16_t port, VQAPIVersion_enum apiLevel) = 0;
  virtual bool isConnected() const noexcept = 0;
  virtual std::int64_t getIntegerData(const NodePath& path) = 0;
  // Closes the link; operations that need it fail until the next connect.
  virtual void disconnect() = 0;
  // True when the server is of the old VRN family.
  virtual bool isVrnServer() const = 0;
  virtual void setCancelCallback(std::weak_ptr<CancelCallback> callback) = 0;
  virtual void setProgressCallback(std::weak_ptr<ProgressCallback> callback) = 0;
  virtual VQAPIVersion_enum getApiLevel() const noexcept = 0;
  virtual void updateDevices() = 0;
  virtual void disconnectDevice(const DeviceSerial& serial) = 0;
  // Returns once every value sent before it has reached the devices.
  virtual void sync() = 0;
  virtual void echoDevice(const DeviceSerial& serial) = 0;
  virtual void connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                             const std::string& parameters) = 0;
  virtual std::vector<std::string> listNodes(const NodePaths& paths, std::uint32_t flags) = 0;
  virtual JsonString listNodesJson(const NodePaths& paths, std::uint32_t flags) = 0;
  virtual bool hasGetNodesSupport() const = 0;
  // Current values of all matching nodes, one item per node, in the order they arrived.
  virtual std::vector<std::unique_ptr<LazyNodeEvent>> getNodes(const NodePaths& paths,
                                                               std::uint32_t flags) = 0;
  // Fills buffer (size bytes) with one sample record of the given value type.
  virtual void getSample(const NodePath& path, void* buffer, std::uint64_t size,
                         std::uint16_t valueType) = 0;
  virtual double getDoubleData(const NodePath& path) = 0;
  virtual std::complex<double> getComplexData(const NodePath& path) = 0;
  virtual std::vector<std::uint8_t> getBinaryData(const NodePath& path) = 0;
  // The numeric sets return the value the node took when the acknowledgement carried it.
  virtual std::optional<double> setDoubleData(const NodePath& path, double value,
                                              SetValueMode mode) = 0;
  virtual std::optional<std::complex<double>> setComplexData(const NodePath& path,
                                                             const std::complex<double>& value,
                                                             SetValueMode mode) = 0;
  virtual std::optional<std::int64_t> setIntegerData(const NodePath& path, std::int64_t value,
                                                     SetValueMode mode) = 0;
  virtual void setBinaryData(const NodePath& path, const std::vector<std::uint8_t>& value,
                             SetValueMode mode) = 0;
  virtual void setStringData(const NodePath& path, const std::string& value,
                             SetValueMode mode) = 0;
  virtual bool hasTransactionSupport() const = 0;
  virtual void beginTransaction() = 0;
  // Sends the collected sets and waits for the server to accept them.
  virtual void endTransaction() = 0;
  // Clears the event's value type and count, then fills it with at most one event received
  // within timeout. A timeout of 0 only takes what has already arrived.
  virtual void poll(VQEvent& event, std::chrono::milliseconds timeout) = 0;
  virtual void setVector(const NodePath& path, const void* data, VQVectorElementType_enum type,
                         std::uint64_t count, SetValueMode mode) = 0;
  virtual void subscribe(const NodePath& path) = 0;
  // Returns the paths that were subscribed under path.
  virtual std::vector<std::string> unsubscribe(const NodePath& path) = 0;
  // True when the request went out without waiting (a reply with the tag follows through
  // poll); false when it was carried out synchronously.
  virtual bool asyncSubscribe(const NodePath& path, bool subscribe, std::uint32_t tag) = 0;
  // The current values of the matching nodes arrive later through poll.
  virtual void getValueAsPollData(const NodePath& path) = 0;
  virtual bool asyncGetValueAsPollData(const NodePath& path, std::uint32_t tag) = 0;
  // True when the owner must read and check the server's revision after connecting.
  virtual bool needsRevisionCheck() const noexcept = 0;
};

}  // namespace orvane
