// Set-up, greeting and the reply wait of the binary-message connection.

#include "binmsg/binmsg_connection.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <charconv>
#include <regex>
#include <set>
#include <sstream>

#include "binmsg/binmsg_connection_wire.hpp"
#include "binmsg/corrupted_data.hpp"
#include "binmsg/io_session_raw.hpp"
#include "binmsg/payload_reader.hpp"
#include "binmsg/protocol_constants.hpp"
#include "binmsg/scope_frame_decoder.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"

namespace orvane {

namespace {

constexpr std::uint16_t kDefaultPort = 8005;
constexpr std::uint64_t kReadTickRefresh = 50;
constexpr std::chrono::milliseconds kReadTick{500};

bool isSupportedApiLevel(VQAPIVersion_enum level) {
  switch (level) {
    case VQ_API_LEVEL0:
    case VQ_API_LEVEL1:
    case VQ_API_LEVEL4:
    case VQ_API_LEVEL5:
    case VQ_API_LEVEL6:
      return true;
  }
  return false;
}

// The packed decimal revision of a hello line's third group; 0.0.0 when it is not a number
// that fits 32 bits.
Revision revisionFromText(const std::string& digits) {
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return Revision(0, 0, 0);
  return Revision(number);
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

}  // namespace

BinmsgConnection::BinmsgConnection(BinmsgTimeouts timeouts, NanosecondClock clock)
    : timeouts_(timeouts),
      clockSource_(clock),
      clock_(TimeTracker::make(std::move(clock))),
      pendingDataWatchdog_(clock_, timeouts.pendingData),
      readTick_(clock_, kReadTick, kReadTickRefresh) {}

BinmsgConnection::~BinmsgConnection() { closeSession(); }

std::unique_ptr<ClientConnection> BinmsgConnection::clone() const {
  return std::make_unique<BinmsgConnection>(timeouts_, clockSource_);
}

bool BinmsgConnection::isConnected() const noexcept { return session_ != nullptr; }

void BinmsgConnection::disconnect() { closeSession(); }

void BinmsgConnection::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  cancelCallback_ = std::move(callback);
}

void BinmsgConnection::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  progressCallback_ = std::move(callback);
}

void BinmsgConnection::closeSession() {
  // The records point into the session's buffers, so they go first, and the scope decoders
  // that refer to them with them.
  scopeDecoders_.clear();
  queue_.clear();
  errorCursor_.reset();
  replyCursor_.reset();
  pollCursor_.reset();
  session_.reset();
  apiLevel_ = VQ_API_LEVEL1;
  vrnServer_ = false;
}

void BinmsgConnection::checkConnected() const {
  if (!session_) ORVANE_THROW(ApiConnectionException());
}

IoSessionRaw& BinmsgConnection::session() {
  checkConnected();
  return *session_;
}

void BinmsgConnection::connect(const std::string& host, std::uint16_t port,
                               VQAPIVersion_enum apiLevel) {
  if (!isSupportedApiLevel(apiLevel)) ORVANE_THROW(ApiLevelException());
  // A connection never carries the features of an earlier server over to the next one.
  closeSession();
  transactionSupport_ = false;
  newTransactionMessages_ = false;
  getNodesSupport_ = false;
  syncSetAcknowledged_ = false;
  serverRevision_ = Revision(0, 0, 0);

  createSocket(host, port);
  apiLevel_ = apiLevel;
  try {
    vrnServer_ = respondToHelloMsg(apiLevel);
    MessageHandle hello = pollAndWaitForMsgRef(0, timeouts_.reply);
    checkBinaryHelloMsg(hello.message());
    hello.release();
    restartWatchdog();
  } catch (const ClientException& e) {
    closeSession();
    ORVANE_THROW(ClientException(e));
  } catch (const std::exception& e) {
    // A transport failure during the greeting; reported as a failed connection so that an
    // owner can fall back or retry.
    closeSession();
    ORVANE_THROW(ClientException(ApiConnectionException(e.what())));
  }

  if (vrnServer_) {
    syncSetAcknowledged_ = true;
    return;
  }
  if (serverRevision_ < Revision(22, 2, 0)) {
    ORVANE_LOG(warning) << "Data Server does not return acknowledged values for syncSet.";
  } else {
    syncSetAcknowledged_ = true;
  }
  if (serverRevision_ < Revision(0, 0, 63300)) {
    ORVANE_LOG(warning) << "Data Server without support of transactions and high-level get.";
    return;
  }
  transactionSupport_ = true;
  getNodesSupport_ = true;
  newTransactionMessages_ = !(serverRevision_ < Revision(22, 4, 0));
}

void BinmsgConnection::createSocket(std::string host, std::uint16_t port) {
  if (port == 0) port = kDefaultPort;
  if (host.empty()) host = "localhost";
  std::string address;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver(io);
    const auto results = resolver.resolve(boost::asio::ip::tcp::v4(), host, std::to_string(port),
                                          boost::asio::ip::resolver_base::all_matching);
    // resolve throws on failure, so there is at least one result.
    address = results.begin()->endpoint().address().to_string();
  }
  SessionOptions options;
  options.connectTimeout = timeouts_.tcpConnect;
  options.lineTimeout = timeouts_.reply;
  try {
    session_ = std::make_unique<IoSessionRaw>(TcpEndpoint{address, port}, options);
  } catch (const VQSocketException&) {
    ORVANE_THROW(ApiConnectionException());
  }
}

bool BinmsgConnection::respondToHelloMsg(VQAPIVersion_enum apiLevel) {
  static const std::regex vrnHello("vqServer V([0-9]+)\\.([0-9]+) revision ([0-9]+)[\\s\\S]*");
  static const std::regex dataServerHello(
      "vqDataServer V([0-9]+)\\.([0-9]+) revision ([0-9]+)[\\s\\S]*");

  const std::string line = session().readLine();
  Revision minimum(27000u);
  std::smatch match;
  std::string reply;
  bool vrn = false;
  if (std::regex_match(line, match, vrnHello)) {
    if (apiLevel > VQ_API_LEVEL1) ORVANE_THROW(ApiLevelException());
    reply = apiLevel == VQ_API_LEVEL0 ? "proto bin 0\n" : "proto bin\n";
    vrn = true;
    minimum = Revision(34346u);
  } else if (std::regex_match(line, match, dataServerHello)) {
    reply = apiLevel > 3 ? protoBinReplyV4() : protoBinReplyV1();
  } else {
    ORVANE_LOG(debug) << "Data Server hello string is not recognized: '" << trimmed(line) << "'";
    ORVANE_THROW(ApiConnectionException());
  }
  serverRevision_ = revisionFromText(match[3].str());
  if (serverRevision_ < minimum) {
    ORVANE_LOG(error) << "Data Server v" << serverRevision_.toString() << " is below minimum v"
                      << minimum.toString() << " required by API " << Revision().toString();
    ORVANE_THROW(ApiConnectionException());
  }
  session().transfer(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size());
  session().flush();
  return vrn;
}

void BinmsgConnection::checkBinaryHelloMsg(const SessionRawSequence& message) {
  if (message.type == wire::hello) return;
  if (message.type != wire::errorReply) ORVANE_THROW(ApiConnectionException());
  if (message.size < 2) reportCorruptedData();
  const StatusReply reply = readStatusReply(message);
  if (message.size < 3 || !reply.text) ORVANE_THROW(ApiServerException(reply.status));
  ORVANE_THROW(ApiServerException(reply.status, *reply.text));
}

std::uint16_t BinmsgConnection::nextMessageRef() {
  const std::uint16_t reference = messageRef_ == 0 ? 1 : messageRef_;
  messageRef_ = static_cast<std::uint16_t>(reference + 1);
  return reference;
}

void BinmsgConnection::restartWatchdog() {
  clock_->update();
  pendingDataWatchdog_.restart();
}

MessageHandle BinmsgConnection::pollAndWaitForMsgRef(std::uint16_t reference,
                                                     std::chrono::milliseconds timeout) {
  scanErrorReplies(reference);
  TimeoutTimer deadline(clock_, timeout);
  bool firstPass = true;
  for (;;) {
    replyCursor_.update(queue_);
    if (pendingDataWatchdog_.expired()) dropPendingData(true);
    while (replyCursor_.before(queue_.size())) {
      SessionRawSequence& record = queue_[replyCursor_.position()];
      replyCursor_.advance();
      if (record.isAvailable() && record.reference == reference) return MessageHandle(record);
    }
    const std::size_t sizeBefore = queue_.size();
    const std::uint64_t lastBefore = queue_.empty() ? 0 : queue_.back().sequence;
    session().readMessages(queue_);
    clock_->update();
    if (firstPass) {
      deadline.restart();
      firstPass = false;
    } else if (deadline.expired()) {
      ORVANE_THROW(ApiTimeoutException());
    }
    const bool arrived =
        !queue_.empty() && (sizeBefore == 0 || queue_.back().sequence != lastBefore);
    if (!arrived) session().awaitReceive(replyWaitStep);
  }
}

MessageHandle BinmsgConnection::waitForReply(std::uint16_t reference, std::uint16_t type,
                                             std::chrono::milliseconds timeout) {
  MessageHandle reply = pollAndWaitForMsgRef(reference, timeout);
  if (reply->type != type) reportCommandError(reply.message());
  return reply;
}

void BinmsgConnection::scanErrorReplies(std::uint16_t reference) {
  errorCursor_.update(queue_);
  const SessionRawSequence* first = nullptr;
  while (errorCursor_.before(queue_.size())) {
    SessionRawSequence& record = queue_[errorCursor_.position()];
    errorCursor_.advance();
    if (!record.isAvailable() || record.type != wire::errorReply) continue;
    if (record.reference == 0 || record.reference == reference) continue;
    record.markConsumed();
    if (first == nullptr) first = &record;
  }
  if (first != nullptr) reportCommandError(*first);
}

void BinmsgConnection::reportCommandError(const SessionRawSequence& message) {
  if (message.type != wire::errorReply) ORVANE_THROW(ApiCommandException());
  const StatusReply reply = readStatusReply(message);
  if (reply.text && !reply.text->empty()) {
    ORVANE_THROW(ApiServerException(reply.status, *reply.text));
  }
  ORVANE_THROW(ApiServerException(reply.status));
}

void BinmsgConnection::dropPendingData(bool report) {
  pollCursor_.update(queue_);
  replyCursor_.update(queue_);
  bool marked = false;
  bool pending = false;
  std::set<std::string> paths;
  while (pollCursor_.position() < replyCursor_.position() && pollCursor_.before(queue_.size())) {
    SessionRawSequence& record = queue_[pollCursor_.position()];
    pollCursor_.advance();
    if (!record.isAvailable()) continue;
    record.markConsumed();
    marked = true;
    if (record.reference != 0) continue;
    pending = true;
    if (record.type == wire::value) {
      if (auto path = wire::valuePath(record)) paths.insert(std::move(*path));
    }
  }
  if (marked) restartWatchdog();
  if (!report || !pending) return;
  ORVANE_LOG(warning) << "No poll within " << timeouts_.pendingData.count() / 1000
                      << " sec. Dropped pending data to avoid memory overflow.";
  std::ostringstream list;
  const char* separator = "";
  for (const std::string& path : paths) {
    list << separator << path;
    separator = ", ";
  }
  ORVANE_LOG(debug) << "Dropped pending data for paths: " << list.str();
}

void BinmsgConnection::serviceIncoming() {
  if (!readTick_.check()) return;
  readTick_.restart();
  session().readMessages(queue_);
  scanErrorReplies(0);
}

}  // namespace orvane
