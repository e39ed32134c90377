#include "session/client_session.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <limits>

#include "device/builtin_node_props.hpp"
#include "device/generic_node_props_context.hpp"
#include "device/node_props.hpp"
#include "foundation/exceptions.hpp"
#include "nodes/vq_node.hpp"
#include "samples/vector_data.hpp"
#include "session/api_command_info.hpp"
#include "session/async_request_tracker.hpp"
#include "session/client_connection_factory.hpp"
#include "session/device_timestamps.hpp"
#include "foundation/text_utils.hpp"

namespace orvane {

namespace {

// The command codes a tagged reply carries: the message type of the answer to the synchronous
// form of the request (subscribe 12, unsubscribe 14), as a get-as-poll-data reply carries 6.
constexpr std::uint16_t kAsyncSubscribeCommand = 12;
constexpr std::uint16_t kAsyncUnsubscribeCommand = 14;

std::string connectFailure(const std::string& host, std::uint16_t port) {
  return "Could not connect to a Orvane data server on host '" + host + "' and port " + std::to_string(port) +
         ". Make sure that the server is running, host / port names are correct, API / DataServer versions match.";
}

}  // namespace

const NodeProps& sessionNodeProps() {
  static const NodeProps props = [] {
    auto context = std::make_shared<GenericNodePropsContext>(std::string(kInstrumentNodePropsFile),
                                                             instrumentNodePropsDocument());
    NodeProps built(std::move(context));
    built.registerPreprocessor(&TrvWaveformPreprocessor::instance());
    return built;
  }();
  return props;
}

ClientSession::ClientSession(std::string host, std::uint16_t port, std::unique_ptr<ClientConnection> connection,
                             VQAPIVersion_enum apiLevel)
    : connection_(std::move(connection)),
      host_(std::move(host)),
      port_(port),
      apiLevel_(apiLevel),
      lastPollTime_(steadyNanoseconds()),
      eventBuffer_(std::make_unique<VQEvent>()),
      clock_(TimeTracker::make()),
      requestTracker_(std::make_unique<AsyncRequestTracker>()),
      deviceTimestamps_(std::make_unique<DeviceTimestamps>()),
      nodeProps_(&sessionNodeProps()),
      processor_(std::make_unique<detail::ClientCommandProcessor>(*this, *requestTracker_, lastPollTime_, clock_,
                                                                  *eventBuffer_, apiLevel_, *deviceTimestamps_)) {
  if (!connection_) ORVANE_THROW(VQAPIException("A client session needs a connection."));
}

ClientSession::ClientSession(std::string host, std::uint16_t port, VQAPIVersion_enum apiLevel)
    : ClientSession(std::move(host), port, makeDefaultClientConnection(ServerKind::automatic), apiLevel) {}

ClientSession::~ClientSession() {
  // Objects that read device types through this session must find it gone, not half-destroyed.
  detachLink();
  if (!connected_) return;
  try {
    connection_->disconnect();
  } catch (...) {
    // A session going away cannot report a failing close.
  }
  processor_->reset();
  connected_ = false;
}

std::unique_ptr<ClientSession> ClientSession::clone() const {
  return std::make_unique<ClientSession>(host_, port_, connection_->clone(), apiLevel_);
}

void ClientSession::log(const ApiCommandInfo& info) {
  if (sink_ != nullptr) sink_->consume(info);
}

bool ClientSession::linked() const { return connection_->isConnected(); }

void ClientSession::connect() {
  connected_ = true;
  if (connection_->isConnected()) return;
  deviceTimestamps_->clear();
  try {
    connection_->connect(host_, port_, apiLevel_);
    log(ConnectServerInfo(host_, port_, apiLevel_));
  } catch (const ApiLevelException&) {
    ORVANE_THROW(VQAPIException("Unsupported API level for specified server on host '" + host_ + "' and port " +
                                std::to_string(port_) + ". Make sure that the selected API level " +
                                std::to_string(static_cast<int>(apiLevel_)) + " is supported."));
  } catch (const ApiConnectionException&) {
    ORVANE_THROW(VQAPIException(connectFailure(host_, port_)));
  } catch (const std::exception& e) {
    ORVANE_THROW(VQAPIException(connectFailure(host_, port_) + " " + e.what()));
  }
}

void ClientSession::disconnect() {
  if (!connected_) return;
  connection_->disconnect();
  processor_->reset();
  connected_ = false;
}

bool ClientSession::needsRevisionCheck() const { return connection_->needsRevisionCheck(); }
VQAPIVersion_enum ClientSession::getConnectionApiLevel() const { return connection_->getApiLevel(); }

void ClientSession::setApiCommandInfoSink(ApiCommandInfoSink* sink) {
  sink_ = sink;
  processor_->setSink(sink);
}

void ClientSession::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  connection_->setCancelCallback(std::move(callback));
}

void ClientSession::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  connection_->setProgressCallback(std::move(callback));
}

double ClientSession::getDouble(const std::string& path) {
  log(BasicApiCommandInfo(kApiGetDouble, path));
  return connection_->getDoubleData(path);
}

std::int64_t ClientSession::getInt(const std::string& path) {
  log(BasicApiCommandInfo(kApiGetInt, path));
  return connection_->getIntegerData(path);
}

std::vector<std::uint8_t> ClientSession::getByte(const std::string& path) {
  log(BasicApiCommandInfo(kApiGetByte, path));
  return connection_->getBinaryData(path);
}

std::string ClientSession::getString(const std::string& path) {
  log(BasicApiCommandInfo(kApiGetString, path));
  const std::vector<std::uint8_t> bytes = connection_->getBinaryData(path);
  return std::string(bytes.begin(), bytes.end());
}

std::string ClientSession::getString(const NodePath& path) { return getString(path.str()); }

CoreDemodSample ClientSession::getSample(const std::string& path) {
  log(BasicApiCommandInfo(kApiGetDemodSample, path));
  if (!boost::algorithm::icontains(path, "/demods/")) {
    ORVANE_THROW(VQAPIException("getSample is only supported for demod samples."));
  }
  CoreDemodSample sample;
  connection_->getSample(path, &sample, sizeof sample, VQ_VALUE_TYPE_DEMOD_SAMPLE);
  return sample;
}

CoreDioSample ClientSession::getDioSample(const std::string& path) {
  log(BasicApiCommandInfo(kApiGetDioSample, path));
  CoreDioSample sample;
  connection_->getSample(path, &sample, sizeof sample, VQ_VALUE_TYPE_DIO_SAMPLE);
  return sample;
}

CoreAuxInSample ClientSession::getAuxInSample(const std::string& path) {
  log(BasicApiCommandInfo(kApiGetAuxInSample, path));
  CoreAuxInSample sample;
  connection_->getSample(path, &sample, sizeof sample, VQ_VALUE_TYPE_AUXIN_SAMPLE);
  return sample;
}

std::complex<double> ClientSession::getComplex(const std::string& path) {
  log(BasicApiCommandInfo(kApiGetComplex, path));
  return connection_->getComplexData(path);
}

std::vector<std::string> ClientSession::listNodes(const NodePaths& paths, std::uint32_t flags) {
  log(GenericApiCommandInfo<unsigned int>(kApiListNodes, paths.toString(), flags));
  return connection_->listNodes(paths, flags);
}

JsonString ClientSession::listNodesJson(const NodePaths& paths, std::uint32_t flags) {
  log(GenericApiCommandInfo<unsigned int>(kApiListNodes, paths.toString(), flags));
  return connection_->listNodesJson(paths, flags);
}

void ClientSession::subscribe(const std::string& path) {
  log(BasicApiCommandInfo(kApiSubscribe, path));
  connection_->subscribe(path);
}

bool ClientSession::asyncSubscribe(const std::string& path, std::uint32_t tag) {
  log(BasicApiCommandInfo(kApiSubscribe, path));
  const bool replyFollows = connection_->asyncSubscribe(path, true, tag);
  if (replyFollows) requestTracker_->add(*clock_, kAsyncSubscribeCommand, path, tag);
  return replyFollows;
}

void ClientSession::unsubscribe(const std::string& path) {
  log(BasicApiCommandInfo(kApiUnsubscribe, path));
  std::vector<std::string> paths = connection_->unsubscribe(path);
  for (std::string& p : paths) p = toLowerAscii(p);
  processor_->forgetPaths(paths);
}

bool ClientSession::asyncUnsubscribe(const std::string& path, std::uint32_t tag) {
  log(BasicApiCommandInfo(kApiUnsubscribe, path));
  const bool replyFollows = connection_->asyncSubscribe(path, false, tag);
  if (replyFollows) requestTracker_->add(*clock_, kAsyncUnsubscribeCommand, path, tag);
  return replyFollows;
}

void ClientSession::getAsEvent(const std::string& path) {
  log(BasicApiCommandInfo(kApiGetAsEvent, path));
  connection_->getValueAsPollData(path);
}

bool ClientSession::asyncGetAsEvent(const std::string& path, std::uint32_t tag) {
  log(BasicApiCommandInfo(kApiGetAsEvent, path));
  const bool replyFollows = connection_->asyncGetValueAsPollData(path, tag);
  if (replyFollows) requestTracker_->add(*clock_, AsyncRequestTracker::kGetAsEventCommand, path, tag);
  return replyFollows;
}

void ClientSession::pollEvent(VQEvent& event, std::int64_t timeoutMs) {
  connection_->poll(event, std::chrono::milliseconds(timeoutMs));
}

CoreNodeTree ClientSession::poll(double recordingTime, std::int64_t timeoutMs, std::uint32_t flags) {
  if (recordingTime < 0) ORVANE_THROW(VQException("Recording time must be positive."));
  CoreNodeTree tree;
  PollAndAppend command(recordingTime, timeoutMs, tree, flags);
  runCommand(command);
  std::erase_if(tree, [](const auto& entry) { return entry.second->hasNoSamples(); });
  return tree;
}

void ClientSession::pollAndAppend(double recordingTime, std::int64_t timeoutMs, CoreNodeTree& tree,
                                  std::uint32_t flags) {
  PollAndAppend command(recordingTime, timeoutMs, tree, flags);
  runCommand(command);
}

void ClientSession::runCommand(ClientCommand& command) { command.accept(*processor_); }

std::uint32_t ClientSession::nextTag() {
  tagCounter_ = tagCounter_ == std::numeric_limits<std::uint32_t>::max() ? 1 : tagCounter_ + 1;
  return tagCounter_;
}

}  // namespace orvane
