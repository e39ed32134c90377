#pragma once

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connection/client_connection.hpp"
#include "connection/clonable.hpp"
#include "conversion/conversion_session.hpp"
#include "foundation/api_level.hpp"
#include "foundation/vector_element_type.hpp"
#include "samples/sample_records.hpp"
#include "session/client_command.hpp"

namespace orvane {

class ApiCommandInfo;
class ApiCommandInfoSink;
class AsyncRequestTracker;
class DeviceTimestamps;
class NodeProps;
class TimeTracker;
class VqNode;

// The library's handle on one data server: typed gets and sets, listing, subscribing and
// polling into node trees, device and transaction commands. Every command hands its record
// to the optional command sink before it calls the connection, so a failing command is still
// logged.
//
// What a caller must know: a session and its connection are used by one thread at a time;
// the session takes no locks. Node data made from a plain event refers to the session's one
// event buffer and is valid only until the next poll.
class ClientSession : public utils::Clonable<ClientSession>, public ConversionSession {
 public:
  // Takes over `connection`, which must not be null.
  ClientSession(std::string host, std::uint16_t port, std::unique_ptr<ClientConnection> connection,
                VQAPIVersion_enum apiLevel);
  // Builds the session's own connection: the automatic connection (binary messages first, then
  // the broker), with a connection factory of its own.
  ClientSession(std::string host, std::uint16_t port, VQAPIVersion_enum apiLevel);
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;
  // Disconnects when connected.
  ~ClientSession() override;

  // An unconnected session to the same server over a clone of the connection: empty caches,
  // no sink, a fresh clock.
  std::unique_ptr<ClientSession> clone() const override;

  // Connects unless the connection already has a link. Failures throw `VQAPIException` with a
  // message naming host, port and API level. The connected flag stays set after a failure, so
  // that `disconnect` still closes the connection.
  void connect();
  void disconnect();
  bool needsRevisionCheck() const;
  VQAPIVersion_enum getApiLevel() const { return apiLevel_; }
  VQAPIVersion_enum getConnectionApiLevel() const;
  std::uint16_t getPort() const { return port_; }
  const std::string& getHost() const { return host_; }
  // The sink is not owned; null removes it.
  void setApiCommandInfoSink(ApiCommandInfoSink* sink);
  void setCancelCallback(std::weak_ptr<CancelCallback> callback);
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback);

  // Typed gets.
  double getDouble(const std::string& path);
  std::int64_t getInt(const std::string& path);
  std::vector<std::uint8_t> getByte(const std::string& path);
  std::string getString(const std::string& path);
  std::string getString(const char* path) { return getString(std::string(path)); }
  std::string getString(const NodePath& path) override;
  // Throws `VQAPIException` "getSample is only supported for demod samples." for a path
  // without "/demods/" (after logging the command).
  CoreDemodSample getSample(const std::string& path);
  CoreDioSample getDioSample(const std::string& path);
  CoreAuxInSample getAuxInSample(const std::string& path);
  std::complex<double> getComplex(const std::string& path);

  // Listing and multi-node gets.
  std::vector<std::string> listNodes(const NodePaths& paths, std::uint32_t flags);
  JsonString listNodesJson(const NodePaths& paths, std::uint32_t flags);
  // The current values of all matching nodes, one node per path, directly when the server
  // can answer it, else by polling (values that never arrive are named in a warning).
  std::vector<std::unique_ptr<VqNode>> getNodes(const NodePaths& paths, std::uint32_t flags);

  // Subscriptions and values as poll data.
  void subscribe(const std::string& path);
  // The tagged variants return true when a reply with the tag will come through the polls;
  // the session tracks those requests, so their replies are matched.
  bool asyncSubscribe(const std::string& path, std::uint32_t tag);
  // Forgets the per-path poll state of every path that was subscribed under `path`.
  void unsubscribe(const std::string& path);
  bool asyncUnsubscribe(const std::string& path, std::uint32_t tag);
  void getAsEvent(const std::string& path);
  bool asyncGetAsEvent(const std::string& path, std::uint32_t tag);

  // Sets. The sync variants return the value the node took when the server reported it, else
  // the value sent. The transactional ones behave as the plain set without transaction
  // support.
  void setDouble(const std::string& path, double value);
  void asyncSetDouble(const std::string& path, double value);
  double syncSetDouble(const std::string& path, double value);
  void transactionalSetDouble(const std::string& path, double value);
  void setInt(const std::string& path, std::int64_t value);
  void asyncSetInt(const std::string& path, std::int64_t value);
  std::int64_t syncSetInt(const std::string& path, std::int64_t value);
  void transactionalSetInt(const std::string& path, std::int64_t value);
  // Byte arrays longer than 4,294,967,295 bytes throw `ApiLengthException` (except syncSetByte).
  void setByte(const std::string& path, const std::vector<std::uint8_t>& value);
  void asyncSetByte(const std::string& path, const std::vector<std::uint8_t>& value);
  void syncSetByte(const std::string& path, const std::vector<std::uint8_t>& value);
  void transactionalSetByte(const std::string& path, const std::vector<std::uint8_t>& value);
  void setString(const std::string& path, const std::string& value);
  void asyncSetString(const std::string& path, const std::string& value);
  void syncSetString(const std::string& path, const std::string& value);
  void setComplex(const std::string& path, const std::complex<double>& value);
  void transactionalSetComplex(const std::string& path, const std::complex<double>& value);
  void setVector(const std::string& path, const void* data, VQVectorElementType_enum type, std::uint64_t count);
  void transactionalSetVector(const std::string& path, const void* data, VQVectorElementType_enum type,
                              std::uint64_t count);
  // The vector write behind setVector: through the node's value preprocessor when the node
  // properties name one for the device's family.
  void setVectorImpl(const std::string& path, const void* data, VQVectorElementType_enum type, std::uint64_t count,
                     SetValueMode mode);

  // Transactions (only when the connection supports them) and device commands (only while
  // connected).
  void beginTransaction();
  void endTransaction();
  void sync();
  void echoDevice(const std::string& serial);
  void connectDevice(const std::string& serial, const std::string& interfaceName, const std::string& parameters);
  void disconnectDevice(const std::string& serial);
  void updateDevices();

  // Polling. `poll` refuses a negative recording time with "Recording time must be
  // positive." and returns only nodes that hold samples.
  CoreNodeTree poll(double recordingTime, std::int64_t timeoutMs, std::uint32_t flags);
  void pollAndAppend(double recordingTime, std::int64_t timeoutMs, CoreNodeTree& tree, std::uint32_t flags);
  void runCommand(ClientCommand& command);
  // One connection poll into `event`; logs nothing.
  void pollEvent(VQEvent& event, std::int64_t timeoutMs);

  // Caches and helpers.
  double getTimeBase(const std::string& path) override;
  double getMaxDemodRate(const std::string& path) override;
  std::string getDeviceFamilyFromPath(const std::string& path);
  // The next request tag: 1, 2, ..., wrapping to 1; never 0.
  std::uint32_t nextTag();

  AsyncRequestTracker& requestTracker() { return *requestTracker_; }
  DeviceTimestamps& deviceTimestamps() { return *deviceTimestamps_; }
  std::int64_t lastPollTime() const { return lastPollTime_; }
  ClientConnection& connection() { return *connection_; }

  std::vector<std::unique_ptr<VqNode>> getNodesDirect(const NodePaths& paths, std::uint32_t flags);
  // `overallMs` bounds the whole call, `idleMs` the wait between two events.
  std::vector<std::unique_ptr<VqNode>> getNodesByPolling(const NodePaths& paths, std::uint32_t flags,
                                                         std::int64_t overallMs, std::int64_t idleMs);

 private:
  void log(const ApiCommandInfo& info);
  // True while the connection has a link (the guard of the device commands).
  bool linked() const;
  void setByteImpl(const std::string& path, const std::vector<std::uint8_t>& value, SetValueMode mode);
  // The conversions of TRV vectors that polling applies, for nodes fetched by getNodes.
  void postProcess(VqNode& node);

  std::unique_ptr<ClientConnection> connection_;
  std::string host_;
  std::uint16_t port_;
  VQAPIVersion_enum apiLevel_;
  bool connected_ = false;
  std::map<std::string, double, std::less<>> timeBases_;
  std::map<std::string, double> maxDemodRates_;
  std::int64_t lastPollTime_;
  ApiCommandInfoSink* sink_ = nullptr;
  std::unique_ptr<VQEvent> eventBuffer_;
  std::uint32_t tagCounter_ = 0;
  std::shared_ptr<TimeTracker> clock_;
  std::unique_ptr<AsyncRequestTracker> requestTracker_;
  std::unique_ptr<DeviceTimestamps> deviceTimestamps_;
  const NodeProps* nodeProps_;
  std::unique_ptr<detail::ClientCommandProcessor> processor_;
};

// The process-wide node properties of instrument nodes that every session shares, with the
// TRV waveform preprocessor registered. Built on first use.
const NodeProps& sessionNodeProps();

}  // namespace orvane
