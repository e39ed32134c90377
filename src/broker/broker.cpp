#include "broker/broker.hpp"

#include <nlohmann/json.hpp>

#include "foundation/logging.hpp"
#include "foundation/result_codes.hpp"
#include "samples/vq_event.hpp"

namespace orvane::broker {

namespace detail {

std::exception_ptr asKernelFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ApiConnectionException& e) {
    return std::make_exception_ptr(ApiServerException(VQ_ERROR_DEVICE_NOT_FOUND, e.message()));
  } catch (...) {
    return failure;
  }
}

}  // namespace detail

JsonString JoinResults::operator()(kj::Array<JsonString>&& parts) const {
  nlohmann::ordered_json merged = nlohmann::ordered_json::object();
  for (const JsonString& part : parts) {
    nlohmann::ordered_json object = nlohmann::ordered_json::parse(part.text, nullptr, false);
    if (!object.is_object()) {
      ORVANE_THROW(VQException("A data server answered a node listing that is not a JSON object."));
    }
    for (auto& [name, value] : object.items()) {
      if (!merged.contains(name)) merged[name] = std::move(value);
    }
  }
  return JsonString{merged.dump()};
}

bool allSupportTransactions(kj::Array<bool>&& answers) {
  for (bool answer : answers) {
    if (!answer) return false;
  }
  return true;
}

bool commonVrnAnswer(kj::Array<bool>&& answers) {
  if (answers.size() == 0) return false;
  for (bool answer : answers) {
    if (answer != answers[0]) {
      ORVANE_THROW(VQException("The Broker is connected to a mix of VRN and newer data servers. This is not supported"));
    }
  }
  return answers[0];
}

Broker::Broker(std::unique_ptr<FairQueue> queue, std::unique_ptr<BrokerConnectionManager> manager)
    : queue_(std::move(queue)), manager_(std::move(manager)) {}

Hopefully<ConnectionRef> Broker::connectionFor(const NodePath& path) {
  return manager_->getServersForPath(path).then(kj_asio::ifOk([path](ConnectionList&& kernels) {
    if (kernels.empty()) ORVANE_THROW(VQException("No ClientConnection found for path " + path.str()));
    return kernels.back();
  }));
}

namespace {

// Issues `request` on every kernel of the list, all at once, and joins their answers.
template <class Request, class Reducer>
auto fanOut(Hopefully<ConnectionList>&& kernels, Request request, Reducer reducer) {
  using T = typename std::invoke_result_t<Reducer&, kj::Array<typename std::invoke_result_t<
                                                        Request&, AsyncClientConnection&>::Value>&&>;
  return Hopefully<T>(kernels.then(
      [request = std::move(request), reducer = std::move(reducer)](
          ExceptionOr<ConnectionList>&& list) mutable -> kj::Promise<ExceptionOr<T>> {
        if (!list.hasValue()) return ExceptionOr<T>(list.exception());
        return kj_asio::mapReduce(
            list.value(), [&request](ConnectionRef kernel) { return detail::callKernel(kernel.get(), request); },
            std::move(reducer));
      }));
}

}  // namespace

Hopefully<void> Broker::subscribe(const NodePath& path) {
  return onConnectionFor(path, [path](AsyncClientConnection& kernel) { return kernel.subscribe(path); });
}

Hopefully<std::vector<std::string>> Broker::unsubscribe(const NodePath& path) {
  return fanOut(
      manager_->getServersForPath(path), [path](AsyncClientConnection& kernel) { return kernel.unsubscribe(path); },
      JoinResults{});
}

Hopefully<void> Broker::connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                                      const std::string& parameters) {
  return detail::onChosenKernel(manager_->getServerFor(serial, interface),
                                [serial, interface, parameters](AsyncClientConnection& kernel) {
                                  return kernel.connectDevice(serial, interface, parameters);
                                });
}

Hopefully<void> Broker::disconnectDevice(const DeviceSerial& serial) {
  return detail::onChosenKernel(manager_->getServerFor(serial, DeviceInterface::unrecognised),
                                [serial](AsyncClientConnection& kernel) { return kernel.disconnectDevice(serial); });
}

Hopefully<void> Broker::echoDevice(const DeviceSerial& serial) {
  return detail::onChosenKernel(manager_->getServerFor(serial, DeviceInterface::unrecognised),
                                [](AsyncClientConnection& kernel) { return kernel.sync(); })
      .ignoreResult();
}

Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> Broker::getNodes(const NodePaths& paths, std::uint32_t flags) {
  return fanOut(
      manager_->getServersForListing(paths),
      [paths, flags](AsyncClientConnection& kernel) { return kernel.getNodes(paths, flags); }, JoinResults{});
}

Hopefully<std::vector<std::string>> Broker::listNodes(const NodePaths& paths, std::uint32_t flags) {
  return fanOut(
      manager_->getServersForListing(paths),
      [paths, flags](AsyncClientConnection& kernel) { return kernel.listNodes(paths, flags); }, JoinResults{});
}

Hopefully<JsonString> Broker::listNodesJson(const NodePaths& paths, std::uint32_t flags) {
  return fanOut(
      manager_->getServersForListing(paths),
      [paths, flags](AsyncClientConnection& kernel) { return kernel.listNodesJson(paths, flags); }, JoinResults{});
}

Hopefully<std::vector<SyncTimestamp>> Broker::sync() {
  return fanOut(
      manager_->getServersForPath(NodePath("/dev*")),
      [this](AsyncClientConnection& kernel) {
        return Hopefully<std::vector<SyncTimestamp>>(
            kernel.sync().then(kj_asio::ifOk([this](std::vector<SyncTimestamp>&& timestamps) {
              filterOldPollData(timestamps);
              return std::move(timestamps);
            })));
      },
      JoinResults{});
}

void Broker::filterOldPollData(const std::vector<SyncTimestamp>& timestamps) {
  using Node = PathIndexNode<std::optional<FairQueue::PathQueue>>;
  for (const SyncTimestamp& entry : timestamps) {
    Node* device = queue_->paths().find("/" + entry.device.toLowerString());
    if (device == nullptr) continue;
    auto prune = [&entry](Node& node) {
      if (node.value()) node.value()->dropOlderThan(entry.timestamp);
      return true;
    };
    prune(*device);
    device->visitAll(prune, IncludeHidden::no);
  }
}

AsyncClientConnection* Broker::firstPolledKernel() {
  for (ConnectionRef kernel : manager_->allServers()) {
    if (kernel.get().hasPollSupport()) return &kernel.get();
  }
  return nullptr;
}

Hopefully<void> Broker::poll(VQEvent& event, std::chrono::milliseconds timeout) {
  clearEvent(event);
  if (firstPolledKernel() == nullptr) return queue_->populate(event, timeout);
  return queue_->populate(event, std::chrono::milliseconds(0))
      .then([this, &event, timeout](ExceptionOr<void>&& queued) -> kj::Promise<ExceptionOr<void>> {
        if (!queued.hasValue() || eventHasData(event)) return std::move(queued);
        try {
          return pollKernel(event, timeout);
        } catch (...) {
          return ExceptionOr<void>::captureCurrent();
        }
      });
}

Hopefully<void> Broker::pollKernel(VQEvent& event, std::chrono::milliseconds timeout) {
  AsyncClientConnection* kernel = firstPolledKernel();
  if (kernel == nullptr) return ExceptionOr<void>();
  return kernel->poll(event, timeout).then([this, &event](ExceptionOr<void>&& polled) -> kj::Promise<ExceptionOr<void>> {
    if (!polled.hasValue() || eventHasData(event)) return std::move(polled);
    return queue_->populate(event, std::chrono::milliseconds(0));
  });
}

template <class F>
Hopefully<void> Broker::onEveryKernel(F call) {
  ConnectionList kernels = manager_->allServers();
  auto results = kj::heapArrayBuilder<kj::Promise<ExceptionOr<void>>>(kernels.size());
  for (ConnectionRef kernel : kernels) results.add(detail::callKernel(kernel.get(), call));
  return kj_asio::joinAndCollapse(results.finish());
}

Hopefully<bool> Broker::hasTransactionSupport() {
  return fanOut(
      Hopefully<ConnectionList>(ExceptionOr<ConnectionList>(manager_->allServers())),
      [](AsyncClientConnection& kernel) { return kernel.hasTransactionSupport(); }, allSupportTransactions);
}

Hopefully<bool> Broker::isVrnServer() {
  return fanOut(
      Hopefully<ConnectionList>(ExceptionOr<ConnectionList>(manager_->allServers())),
      [](AsyncClientConnection& kernel) { return kernel.isVrnServer(); }, commonVrnAnswer);
}

Hopefully<void> Broker::beginTransaction() {
  return onEveryKernel([](AsyncClientConnection& kernel) { return kernel.beginTransaction(); });
}

Hopefully<void> Broker::endTransaction() {
  return onEveryKernel([](AsyncClientConnection& kernel) { return kernel.endTransaction(); });
}

Hopefully<void> Broker::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  return onEveryKernel([callback](AsyncClientConnection& kernel) { return kernel.setCancelCallback(callback); });
}

Hopefully<void> Broker::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  return onEveryKernel([callback](AsyncClientConnection& kernel) { return kernel.setProgressCallback(callback); });
}

Hopefully<void> Broker::updateDevices() {
  return onEveryKernel([](AsyncClientConnection& kernel) { return kernel.updateDevices(); });
}

}  // namespace orvane::broker
