#include "capnp/capnp_connection.hpp"

#include "async/rpc_client.hpp"
#include "async/task_sets.hpp"
#include "capnp/api_deserialization.hpp"
#include "capnp/basic_async_capnp_connection.hpp"
#include "capnp/kernel_link.hpp"
#include "capnp/subscription_manager.hpp"
#include "foundation/logging.hpp"

namespace orvane {

CapnProtoConnection::KernelAddress::~KernelAddress() {
  if (!text_.empty()) ORVANE_LOG(debug) << "Disconnecting from Kernel at " << text_;
}

CapnProtoConnection::CapnProtoConnection(kj::Network& network, kj::Timer& timer, AnnotatedValueSink& sink)
    : network_(network), timer_(timer), sink_(sink), tasks_(std::make_unique<kj_asio::LoggingTaskSet>()) {}

CapnProtoConnection::~CapnProtoConnection() {
  tasks_.reset();
  subscriptions_.reset();
  address_.reset();
  session_.reset();
  rpc_.reset();
}

std::unique_ptr<AsyncClientConnection> CapnProtoConnection::clone() const {
  return std::make_unique<CapnProtoConnection>(network_, timer_, sink_);
}

AsyncCapnpConnection& CapnProtoConnection::connection() {
  if (session_ == nullptr) ORVANE_THROW(ApiConnectionException("Not connected to a data server."));
  return *session_;
}

SubscriptionManager& CapnProtoConnection::subscriptions() {
  connection();
  return *subscriptions_;
}

Hopefully<void> CapnProtoConnection::connect(const std::string& host, std::uint16_t port, VQAPIVersion_enum) {
  std::string address = host + ":" + std::to_string(port);
  return openKernelLink(network_, timer_, host, port)
      .then(
          [this, address](KernelLink&& link) {
            ORVANE_LOG(debug) << "Successfully connected to Kernel at " << address;
            address_ = std::make_unique<KernelAddress>(address);
            // The old session and its subscriptions go before the link they were made on.
            subscriptions_.reset();
            session_.reset();
            rpc_ = std::move(link.rpc);
            session_ = std::make_unique<BasicAsyncCapnpConnection>(kj::mv(link.session));
            subscriptions_ = std::make_unique<SubscriptionManager>(*session_, sink_);
            return ExceptionOr<void>();
          },
          [this, address](kj::Exception&& e) {
            ORVANE_LOG(debug) << "Failed to connecte to Kernel at " << address;
            address_ = std::make_unique<KernelAddress>(address);
            return ExceptionOr<void>(VQException(kj_asio::kjDescription(e)));
          });
}

Hopefully<void> CapnProtoConnection::onDisconnect() {
  if (rpc_ == nullptr) ORVANE_THROW(ApiConnectionException("Not connected to a data server."));
  return rpc_->onDisconnect();
}

void CapnProtoConnection::disconnect() {
  // The session and subscriptions hold capabilities of the link: they go with it.
  subscriptions_.reset();
  session_.reset();
  rpc_.reset();
  address_.reset();
}

template <class T>
Hopefully<T> CapnProtoConnection::read(const NodePath& path) {
  return connection().get(path.str()).then(
      kj_asio::ifOk([](GetValuesRpcResponse&& reply) { return getValueAs<T>(reply); }));
}

template <class T>
Hopefully<std::optional<T>> CapnProtoConnection::setAndForget(const NodePath& path, T value, SetValueMode mode) {
  return connection().set(path.str(), value, mode).then(kj_asio::ifOk([] { return std::optional<T>(); }));
}

Hopefully<std::int64_t> CapnProtoConnection::getIntegerData(const NodePath& path) { return read<std::int64_t>(path); }
Hopefully<double> CapnProtoConnection::getDoubleData(const NodePath& path) { return read<double>(path); }
Hopefully<std::complex<double>> CapnProtoConnection::getComplexData(const NodePath& path) {
  return read<std::complex<double>>(path);
}
Hopefully<std::vector<std::uint8_t>> CapnProtoConnection::getBinaryData(const NodePath& path) {
  return read<std::vector<std::uint8_t>>(path);
}

Hopefully<bool> CapnProtoConnection::isVrnServer() { return ExceptionOr<bool>(false); }

Hopefully<void> CapnProtoConnection::setCancelCallback(std::weak_ptr<CancelCallback>) {
  ORVANE_LOG(info) << "Cancellation of vector-data transfers with the ZRK is not supported.";
  return ExceptionOr<void>();
}

Hopefully<void> CapnProtoConnection::setProgressCallback(std::weak_ptr<ProgressCallback>) {
  ORVANE_LOG(info) << "The progress of vector-data transfers with the ZRK is not available.";
  return ExceptionOr<void>();
}

Hopefully<void> CapnProtoConnection::updateDevices() {
  ORVANE_LOG(debug) << "UpdateDevices does nothing on non-VRN devices";
  return ExceptionOr<void>();
}

Hopefully<void> CapnProtoConnection::disconnectDevice(const DeviceSerial&) { return connection().disconnectDevice(); }

Hopefully<std::vector<SyncTimestamp>> CapnProtoConnection::sync() {
  return connection().sync().then(
      [this](ExceptionOr<void>&& synced) -> kj::Promise<ExceptionOr<std::vector<SyncTimestamp>>> {
        if (!synced.hasValue()) return synced.failureAs<std::vector<SyncTimestamp>>();
        // The link may have gone while the sets were answered.
        if (session_ == nullptr) {
          return ExceptionOr<std::vector<SyncTimestamp>>(ApiConnectionException("Not connected to a data server."));
        }
        return session_->get("raw/stats/sync").then(kj_asio::ifOk([](GetValuesRpcResponse&& reply) {
          const auto metadata = firstResultValue(reply).getMetadata();
          return std::vector<SyncTimestamp>{
              SyncTimestamp{DeviceSerial::fromPath(metadata.getPath().cStr()), metadata.getTimestamp()}};
        }));
      });
}

Hopefully<void> CapnProtoConnection::echoDevice(const DeviceSerial&) { return sync().ignoreResult(); }

Hopefully<void> CapnProtoConnection::connectDevice(const DeviceSerial&, const DeviceInterface&, const std::string&) {
  return ExceptionOr<void>();
}

Hopefully<std::vector<std::string>> CapnProtoConnection::listNodes(const NodePaths& paths, std::uint32_t flags) {
  return connection().listNodes(paths.toString(), flags);
}

Hopefully<JsonString> CapnProtoConnection::listNodesJson(const NodePaths& paths, std::uint32_t flags) {
  return connection().listNodesJson(paths.toString(), flags);
}

Hopefully<bool> CapnProtoConnection::asyncGetValueAsPollData(const NodePath& path, std::uint32_t) {
  tasks_->fireAndForget(getValueAsPollData(path), path.str());
  return ExceptionOr<bool>(false);
}

Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> CapnProtoConnection::getNodes(const NodePaths& paths,
                                                                                   std::uint32_t flags) {
  return connection().getNodes(paths.toString(), flags);
}

Hopefully<void> CapnProtoConnection::getSample(const NodePath&, void*, std::uint64_t, std::uint16_t) {
  return ExceptionOr<void>(VQException("Not implemented."));
}

Hopefully<std::optional<double>> CapnProtoConnection::setDoubleData(const NodePath& path, double value,
                                                                    SetValueMode mode) {
  return setAndForget(path, value, mode);
}

Hopefully<std::optional<std::complex<double>>> CapnProtoConnection::setComplexData(const NodePath& path,
                                                                                   const std::complex<double>& value,
                                                                                   SetValueMode mode) {
  return setAndForget(path, value, mode);
}

Hopefully<std::optional<std::int64_t>> CapnProtoConnection::setIntegerData(const NodePath& path, std::int64_t value,
                                                                           SetValueMode mode) {
  return setAndForget(path, value, mode);
}

Hopefully<void> CapnProtoConnection::setBinaryData(const NodePath& path, const std::vector<std::uint8_t>& value,
                                                   SetValueMode mode) {
  return connection().set(path.str(), value, mode);
}

Hopefully<void> CapnProtoConnection::setStringData(const NodePath& path, const std::string& value, SetValueMode mode) {
  return connection().set(path.str(), value, mode);
}

Hopefully<bool> CapnProtoConnection::hasTransactionSupport() { return connection().hasTransactionSupport(); }
Hopefully<void> CapnProtoConnection::beginTransaction() { return connection().beginTransaction(); }
Hopefully<void> CapnProtoConnection::endTransaction() { return connection().endTransaction(); }

Hopefully<void> CapnProtoConnection::poll(VQEvent&, std::chrono::milliseconds) {
  return ExceptionOr<void>(VQException("Cannot call 'poll' directly on a capnp connection."));
}

Hopefully<void> CapnProtoConnection::setVector(const NodePath& path, const void* data, VQVectorElementType_enum type,
                                               std::uint64_t count, SetValueMode mode) {
  return connection().set(path.str(), data, type, count, mode);
}

Hopefully<void> CapnProtoConnection::subscribe(const NodePath& path) { return subscriptions().subscribe(path); }

Hopefully<std::vector<std::string>> CapnProtoConnection::unsubscribe(const NodePath& path) {
  return subscriptions().unsubscribe(path);
}

Hopefully<bool> CapnProtoConnection::asyncSubscribe(const NodePath& path, bool subscribe, std::uint32_t) {
  SubscriptionManager& manager = subscriptions();
  if (subscribe) {
    tasks_->fireAndForget(manager.subscribe(path), "an unknown task");
  } else {
    tasks_->fireAndForget(manager.unsubscribe(path).ignoreResult(), "an unknown task");
  }
  return ExceptionOr<bool>(false);
}

Hopefully<void> CapnProtoConnection::getValueAsPollData(const NodePath& path) {
  return connection().getNodesRaw(path.str(), 0).then(
      kj_asio::ifOk([sink = &sink_, path = path.str()](GetValuesRpcResponse&& reply) {
        const auto results = reply.getResult();
        if (results.size() == 0) throw ApiNotFoundException(path);
        std::optional<std::string> firstError;
        for (auto entry : results) {
          doVisit(entry, [&](auto alternative) {
            if constexpr (std::is_same_v<decltype(alternative), orvane_capnp::Error::Reader>) {
              ORVANE_LOG(trace) << "Failed to get a value as poll data for path " << path << ": "
                                << alternative.getMessage().cStr();
              if (!firstError) firstError = alternative.getMessage().cStr();
            } else {
              sink->push(alternative);
            }
          });
        }
        if (firstError) throw VQException("An error occurred in getValueAsPollData: " + *firstError);
      }));
}

}  // namespace orvane

namespace orvane {

std::function<std::unique_ptr<AsyncClientConnection>(kj::Network&, kj::Timer&)> capnpConnectionsInto(
    AnnotatedValueSink& sink) {
  return [&sink](kj::Network& network, kj::Timer& timer) -> std::unique_ptr<AsyncClientConnection> {
    return std::make_unique<CapnProtoConnection>(network, timer, sink);
  };
}

}  // namespace orvane
