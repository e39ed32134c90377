#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "binmsg/message_handle.hpp"
#include "binmsg/session_raw_sequence.hpp"
#include "connection/client_connection.hpp"
#include "foundation/revision.hpp"
#include "foundation/time_utils.hpp"

namespace orvane {

class IoSessionRaw;
class ScopeFrameDecoder;

// How long a BinmsgConnection waits. The defaults are the protocol's; tests shorten them.
struct BinmsgTimeouts {
  // The binary hello and most replies; also each acknowledgement of a vector upload and each
  // message of a bulk get.
  std::chrono::milliseconds reply{15000};
  // connectDevice and disconnectDevice.
  std::chrono::milliseconds device{20000};
  // sync and endTransaction.
  std::chrono::milliseconds sync{60000};
  // Unsolicited data older than this without a poll is dropped by the next command wait.
  std::chrono::milliseconds pendingData{10000};
  // The TCP connect.
  std::chrono::milliseconds tcpConnect{15000};
  // How long a scope shot waits for its next message before what arrived is delivered.
  std::chrono::milliseconds scopeContinuation{10000};
};

// The blocking ClientConnection of the binary-message protocol over one TCP session, to a data
// server ("vqDataServer V...") or an old VRN-family server ("vqServer V...").
//
// What a caller must know: every command sends its request and waits on the calling thread for
// the replies with its 16-bit reference; unsolicited values stay queued until poll takes them
// (or a command wait drops them after BinmsgTimeouts::pendingData without a poll). Use it from
// one thread at a time. A failed connect always leaves it disconnected. The items getNodes
// returns point into received data: destroy them before disconnecting or connecting again.
// What the server sends is held within bounds whatever it sends: at the session's limits on
// received bytes, reassembled bytes and queued messages (SessionOptions) reading waits for the
// caller to consume, and scope shots are reassembled for at most maxScopePaths paths at once.
class BinmsgConnection final : public ClientConnection {
 public:
  // clock: the time every deadline of the connection is measured on; the steady clock when
  // empty (tests pass one they move by hand).
  explicit BinmsgConnection(BinmsgTimeouts timeouts = {}, NanosecondClock clock = {});
  ~BinmsgConnection() override;
  BinmsgConnection(const BinmsgConnection&) = delete;
  BinmsgConnection& operator=(const BinmsgConnection&) = delete;

  // A new, unconnected connection with the same time-outs and clock.
  std::unique_ptr<ClientConnection> clone() const override;
  // API levels 0, 1, 4, 5 and 6; another level throws ApiLevelException before anything
  // changes. No TCP link: ApiConnectionException. A failed greeting: a ClientException of that
  // class itself, carrying the failure's code and message.
  void connect(const std::string& host, std::uint16_t port, VQAPIVersion_enum apiLevel) override;
  bool isConnected() const noexcept override;
  std::int64_t getIntegerData(const NodePath& path) override;
  void disconnect() override;
  bool isVrnServer() const override { return vrnServer_; }
  void setCancelCallback(std::weak_ptr<CancelCallback> callback) override;
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback) override;
  VQAPIVersion_enum getApiLevel() const noexcept override { return apiLevel_; }
  void updateDevices() override;
  void disconnectDevice(const DeviceSerial& serial) override;
  void sync() override;
  void echoDevice(const DeviceSerial& serial) override;
  void connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                     const std::string& parameters) override;
  std::vector<std::string> listNodes(const NodePaths& paths, std::uint32_t flags) override;
  JsonString listNodesJson(const NodePaths& paths, std::uint32_t flags) override;
  bool hasGetNodesSupport() const override { return getNodesSupport_; }
  std::vector<std::unique_ptr<LazyNodeEvent>> getNodes(const NodePaths& paths,
                                                       std::uint32_t flags) override;
  void getSample(const NodePath& path, void* buffer, std::uint64_t size,
                 std::uint16_t valueType) override;
  double getDoubleData(const NodePath& path) override;
  std::complex<double> getComplexData(const NodePath& path) override;
  std::vector<std::uint8_t> getBinaryData(const NodePath& path) override;
  std::optional<double> setDoubleData(const NodePath& path, double value,
                                      SetValueMode mode) override;
  std::optional<std::complex<double>> setComplexData(const NodePath& path,
                                                     const std::complex<double>& value,
                                                     SetValueMode mode) override;
  std::optional<std::int64_t> setIntegerData(const NodePath& path, std::int64_t value,
                                             SetValueMode mode) override;
  void setBinaryData(const NodePath& path, const std::vector<std::uint8_t>& value,
                     SetValueMode mode) override;
  void setStringData(const NodePath& path, const std::string& value, SetValueMode mode) override;
  bool hasTransactionSupport() const override { return transactionSupport_; }
  void beginTransaction() override;
  void endTransaction() override;
  void poll(VQEvent& event, std::chrono::milliseconds timeout) override;
  // Uploads in blocks of at most 1024 data bytes. A cancelled upload throws
  // VQInterruptException after flushing what was queued.
  void setVector(const NodePath& path, const void* data, VQVectorElementType_enum type,
                 std::uint64_t count, SetValueMode mode) override;
  void subscribe(const NodePath& path) override;
  std::vector<std::string> unsubscribe(const NodePath& path) override;
  bool asyncSubscribe(const NodePath& path, bool subscribe, std::uint32_t tag) override;
  void getValueAsPollData(const NodePath& path) override;
  bool asyncGetValueAsPollData(const NodePath& path, std::uint32_t tag) override;
  bool needsRevisionCheck() const noexcept override { return true; }

  // Most scope node paths whose shots are reassembled at once. A scope message for a further
  // path is logged and ignored while this many shots are under way; a path whose shot is
  // complete stops counting.
  static constexpr std::size_t maxScopePaths = 1024;

  // The server revision the last greeting announced; 0.0.0 before.
  const Revision& serverRevision() const noexcept { return serverRevision_; }

 private:
  struct NumericValue;

  void closeSession();
  void checkConnected() const;
  // The session, or ApiConnectionException once it is closed. Every use goes through here, the
  // passes of a wait too: a caller's callback may disconnect in the middle of a command.
  IoSessionRaw& session();
  void createSocket(std::string host, std::uint16_t port);
  bool respondToHelloMsg(VQAPIVersion_enum apiLevel);
  void checkBinaryHelloMsg(const SessionRawSequence& message);
  std::uint16_t nextMessageRef();
  MessageHandle pollAndWaitForMsgRef(std::uint16_t reference, std::chrono::milliseconds timeout);
  MessageHandle waitForReply(std::uint16_t reference, std::uint16_t type,
                             std::chrono::milliseconds timeout);
  void scanErrorReplies(std::uint16_t reference);
  [[noreturn]] void reportCommandError(const SessionRawSequence& message);
  void dropPendingData(bool report);
  // Offers a scope message to the decoder of its path; true when it filled event.
  bool pollScope(SessionRawSequence& record, VQEvent& event);
  // Forgets the decoders that hold nothing of a shot.
  void pruneScopeDecoders();
  void serviceIncoming();
  void restartWatchdog();

  std::vector<std::uint8_t>& startMessage();
  void appendPath(std::vector<std::uint8_t>& buffer, const std::string& path);
  std::uint16_t sendRequest(std::uint16_t type);
  void simpleRequest(std::uint16_t requestType, std::uint16_t replyType,
                     std::chrono::milliseconds timeout);
  MessageHandle getValueReply(const NodePath& path);
  std::optional<NumericValue> setNumeric(const NodePath& path, const NumericValue& value,
                                         SetValueMode mode);
  std::optional<NumericValue> processSetNumericReply(std::uint16_t reference,
                                                     const NodePath& path,
                                                     std::uint16_t expectedType);
  std::vector<std::string> listNodesText(const std::string& text, std::uint32_t flags);
  void subscribeOne(const NodePath& path, bool subscribe);
  void noteSubscription();
  std::uint32_t handleCommandStatus(const SessionRawSequence& reply, const NodePath& path);
  std::uint32_t handleSetBinaryStatus(const SessionRawSequence& reply, const NodePath& path,
                                      const std::vector<std::uint8_t>& bytes);
  std::uint32_t receiveNodeCount(std::uint16_t reference);
  std::vector<std::unique_ptr<LazyNodeEvent>> receiveNodeData(std::uint16_t reference);
  void collectUploadAcks(std::uint16_t reference, std::uint64_t& acknowledged, bool duringLoop,
                         TimeoutTimer* timeout);
  void syncDataServer();
  void syncVrnAll();
  void syncVrnDevices(const std::vector<std::string>& names);
  void waitResponseVrn(const std::vector<std::string>& names, std::int64_t echo);

  // Longest sleep of a wait for replies between two looks at the queue; a receive that
  // completes ends it at once (IoSessionRaw::awaitReceive), so a reply is taken when it arrives.
  static constexpr std::chrono::milliseconds replyWaitStep{1};

  BinmsgTimeouts timeouts_;
  NanosecondClock clockSource_;
  std::weak_ptr<CancelCallback> cancelCallback_;
  std::weak_ptr<ProgressCallback> progressCallback_;
  VQAPIVersion_enum apiLevel_ = VQ_API_LEVEL1;
  std::unique_ptr<IoSessionRaw> session_;
  MessageQueue queue_;
  MessageQueueCursor errorCursor_;
  MessageQueueCursor replyCursor_;
  MessageQueueCursor pollCursor_;
  std::uint16_t messageRef_ = 0;
  std::shared_ptr<TimeTracker> clock_;
  // One per scope node path with a shot under way (at most maxScopePaths); emptied with the
  // session.
  std::map<std::string, std::unique_ptr<ScopeFrameDecoder>> scopeDecoders_;
  TimeoutTimer pendingDataWatchdog_;
  TimeoutTimer readTick_;
  Revision serverRevision_{0, 0, 0};
  bool vrnServer_ = false;
  bool transactionSupport_ = false;
  bool newTransactionMessages_ = false;
  bool getNodesSupport_ = false;
  bool syncSetAcknowledged_ = false;
  bool noSubscriptionYet_ = true;
  TimerResolution timerResolution_;
};

}  // namespace orvane
