#include "async/blocking_connection_adapter.hpp"

#include <optional>

#include <kj/time.h>
#include <kj/timer.h>

#include "foundation/logging.hpp"

namespace orvane {

namespace {

using kj_asio::ExceptionOr;

constexpr std::chrono::milliseconds kCloneTimeout{20000};

}  // namespace

BlockingConnectionAdapter::BlockingConnectionAdapter(kj_asio::AnyExecutor executor,
                                                     std::unique_ptr<AsyncClientConnection> connection,
                                                     std::chrono::milliseconds timeout)
    : executor_(std::move(executor)), connection_(std::move(connection)), timeout_(timeout) {}

BlockingConnectionAdapter::~BlockingConnectionAdapter() {
  try {
    executor_.execute([this] { connection_.reset(); });
  } catch (const std::exception& e) {
    // Destroying it here would run its event-loop objects on a foreign thread.
    ORVANE_LOG(debug) << "The connection could not be released on its own thread and is left: "
                      << e.what();
    (void)connection_.release();
  } catch (...) {
    (void)connection_.release();
  }
}

template <class Start>
auto BlockingConnectionAdapter::wait(const std::string& name, Start&& start) const {
  using R = typename std::invoke_result_t<Start&>::Value;
  const std::chrono::milliseconds timeout = timeout_;
  std::optional<ExceptionOr<R>> slot;
  executor_.execute([&]() -> kj::Promise<void> {
    // An operation that throws at the call (an unconnected connection) reaches the caller as
    // its own exception, not as the executor's description of it.
    kj::Promise<ExceptionOr<R>> operation = nullptr;
    try {
      operation = start();
    } catch (...) {
      slot.emplace(ExceptionOr<R>::captureCurrent());
      return kj::READY_NOW;
    }
    // The deadline counts from the moment the operation has started on this thread.
    const kj::TimePoint deadline =
        kj::systemPreciseMonotonicClock().now() + timeout.count() * kj::MILLISECONDS;
    kj::Promise<ExceptionOr<R>> expired =
        executor_.ioProvider().getTimer().atTime(deadline).then(
            [&name] { return ExceptionOr<R>(VQTimeoutException("Execution of " + name + " timed out")); });
    return operation.exclusiveJoin(kj::mv(expired))
        .catch_([](kj::Exception&& e) { return ExceptionOr<R>(VQException(kj_asio::kjDescription(e))); })
        .then([&slot](ExceptionOr<R>&& result) { slot.emplace(std::move(result)); });
  });
  return slot.value().get();
}

std::unique_ptr<ClientConnection> BlockingConnectionAdapter::clone() const {
  return std::make_unique<BlockingConnectionAdapter>(executor_, connection_->clone(), kCloneTimeout);
}

void BlockingConnectionAdapter::connect(const std::string& host, std::uint16_t port,
                                        VQAPIVersion_enum apiLevel) {
  wait("connect", [&] { return connection_->connect(host, port, apiLevel); });
}

bool BlockingConnectionAdapter::isConnected() const noexcept { return connection_->isConnected(); }

std::int64_t BlockingConnectionAdapter::getIntegerData(const NodePath& path) {
  return wait("getIntegerData", [&] { return connection_->getIntegerData(path); });
}

void BlockingConnectionAdapter::disconnect() {
  executor_.execute([this] { connection_->disconnect(); });
}

bool BlockingConnectionAdapter::isVrnServer() const {
  return wait("isVrnServer", [&] { return connection_->isVrnServer(); });
}

void BlockingConnectionAdapter::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  wait("setCancelCallback", [&] { return connection_->setCancelCallback(callback); });
}

void BlockingConnectionAdapter::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  wait("setProgressCallback", [&] { return connection_->setProgressCallback(callback); });
}

VQAPIVersion_enum BlockingConnectionAdapter::getApiLevel() const noexcept {
  return connection_->getApiLevel();
}

void BlockingConnectionAdapter::updateDevices() {
  wait("updateDevices", [&] { return connection_->updateDevices(); });
}

void BlockingConnectionAdapter::disconnectDevice(const DeviceSerial& serial) {
  wait("disconnectDevice", [&] { return connection_->disconnectDevice(serial); });
}

void BlockingConnectionAdapter::sync() {
  wait("sync", [&] { return connection_->sync().ignoreResult(); });
}

void BlockingConnectionAdapter::echoDevice(const DeviceSerial& serial) {
  wait("echoDevice", [&] { return connection_->echoDevice(serial); });
}

void BlockingConnectionAdapter::connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                                              const std::string& parameters) {
  wait("connectDevice", [&] { return connection_->connectDevice(serial, interface, parameters); });
}

std::vector<std::string> BlockingConnectionAdapter::listNodes(const NodePaths& paths, std::uint32_t flags) {
  return wait("listNodes", [&] { return connection_->listNodes(paths, flags); });
}

JsonString BlockingConnectionAdapter::listNodesJson(const NodePaths& paths, std::uint32_t flags) {
  return wait("listNodesJson", [&] { return connection_->listNodesJson(paths, flags); });
}

bool BlockingConnectionAdapter::hasGetNodesSupport() const { return connection_->hasGetNodesSupport(); }

std::vector<std::unique_ptr<LazyNodeEvent>> BlockingConnectionAdapter::getNodes(const NodePaths& paths,
                                                                                std::uint32_t flags) {
  return wait("getNodes", [&] { return connection_->getNodes(paths, flags); });
}

void BlockingConnectionAdapter::getSample(const NodePath& path, void* buffer, std::uint64_t size,
                                          std::uint16_t valueType) {
  wait("getSample", [&] { return connection_->getSample(path, buffer, size, valueType); });
}

double BlockingConnectionAdapter::getDoubleData(const NodePath& path) {
  return wait("getDoubleData", [&] { return connection_->getDoubleData(path); });
}

std::complex<double> BlockingConnectionAdapter::getComplexData(const NodePath& path) {
  return wait("getComplexData", [&] { return connection_->getComplexData(path); });
}

std::vector<std::uint8_t> BlockingConnectionAdapter::getBinaryData(const NodePath& path) {
  return wait("getBinaryData", [&] { return connection_->getBinaryData(path); });
}

std::optional<double> BlockingConnectionAdapter::setDoubleData(const NodePath& path, double value,
                                                               SetValueMode mode) {
  return wait("setDoubleData", [&] { return connection_->setDoubleData(path, value, mode); });
}

std::optional<std::complex<double>> BlockingConnectionAdapter::setComplexData(
    const NodePath& path, const std::complex<double>& value, SetValueMode mode) {
  return wait("setComplexData", [&] { return connection_->setComplexData(path, value, mode); });
}

std::optional<std::int64_t> BlockingConnectionAdapter::setIntegerData(const NodePath& path,
                                                                      std::int64_t value,
                                                                      SetValueMode mode) {
  return wait("setIntegerData", [&] { return connection_->setIntegerData(path, value, mode); });
}

void BlockingConnectionAdapter::setBinaryData(const NodePath& path, const std::vector<std::uint8_t>& value,
                                              SetValueMode mode) {
  wait("setBinaryData", [&] { return connection_->setBinaryData(path, value, mode); });
}

void BlockingConnectionAdapter::setStringData(const NodePath& path, const std::string& value,
                                              SetValueMode mode) {
  wait("setStringData", [&] { return connection_->setStringData(path, value, mode); });
}

bool BlockingConnectionAdapter::hasTransactionSupport() const {
  return wait("hasTransactionSupport", [&] { return connection_->hasTransactionSupport(); });
}

void BlockingConnectionAdapter::beginTransaction() {
  wait("beginTransaction", [&] { return connection_->beginTransaction(); });
}

void BlockingConnectionAdapter::endTransaction() {
  wait("endTransaction", [&] { return connection_->endTransaction(); });
}

void BlockingConnectionAdapter::poll(VQEvent& event, std::chrono::milliseconds timeout) {
  std::optional<ExceptionOr<void>> slot;
  executor_.execute([&]() -> kj::Promise<void> {
    return connection_->poll(event, timeout).then([&slot](ExceptionOr<void>&& result) {
      slot.emplace(std::move(result));
    });
  });
  slot.value().get();
}

void BlockingConnectionAdapter::setVector(const NodePath& path, const void* data,
                                          VQVectorElementType_enum type, std::uint64_t count,
                                          SetValueMode mode) {
  wait("setVector", [&] { return connection_->setVector(path, data, type, count, mode); });
}

void BlockingConnectionAdapter::subscribe(const NodePath& path) {
  wait("subscribe", [&] { return connection_->subscribe(path); });
}

std::vector<std::string> BlockingConnectionAdapter::unsubscribe(const NodePath& path) {
  return wait("unsubscribe", [&] { return connection_->unsubscribe(path); });
}

bool BlockingConnectionAdapter::asyncSubscribe(const NodePath& path, bool subscribe, std::uint32_t tag) {
  return wait("asyncSubscribe", [&] { return connection_->asyncSubscribe(path, subscribe, tag); });
}

void BlockingConnectionAdapter::getValueAsPollData(const NodePath& path) {
  wait("getValueAsPollData", [&] { return connection_->getValueAsPollData(path); });
}

bool BlockingConnectionAdapter::asyncGetValueAsPollData(const NodePath& path, std::uint32_t tag) {
  return wait("asyncGetValueAsPollData",
              [&] { return connection_->asyncGetValueAsPollData(path, tag); });
}

bool BlockingConnectionAdapter::needsRevisionCheck() const noexcept {
  return connection_->needsRevisionCheck();
}

}  // namespace orvane
