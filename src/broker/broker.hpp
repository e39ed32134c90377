#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers
#include "async/join_promises.hpp"
#include "broker/broker_connection_manager.hpp"
#include "broker/fair_queue.hpp"

namespace orvane::broker {

namespace detail {

// A kernel's failure as the broker's caller sees it: a kernel that cannot be reached refuses
// the request with `ApiServerException` 0x801B and the connection failure's text, so that one
// dead kernel never ends the caller's whole connection; every other failure passes unchanged.
std::exception_ptr asKernelFailure(const std::exception_ptr& failure);

template <class T>
Hopefully<T> kernelOutcome(Hopefully<T>&& result) {
  return result.then([](ExceptionOr<T>&& outcome) {
    if (outcome.hasException()) return ExceptionOr<T>(asKernelFailure(outcome.exception()));
    return std::move(outcome);
  });
}

// Calls `call` on the kernel connection; what it throws instead of returning is its failure.
template <class F>
auto callKernel(AsyncClientConnection& connection, F& call) -> decltype(call(connection)) {
  using Result = decltype(call(connection));
  try {
    return kernelOutcome(call(connection));
  } catch (...) {
    using T = typename Result::Value;
    return ExceptionOr<T>(asKernelFailure(std::current_exception()));
  }
}

// Calls `call` on the kernel connection once `chosen` settles; a failed choice is the failure.
template <class F>
auto onChosenKernel(Hopefully<ConnectionRef>&& chosen, F call) {
  using T = typename decltype(call(std::declval<AsyncClientConnection&>()))::Value;
  return Hopefully<T>(chosen.then(
      [call = std::move(call)](ExceptionOr<ConnectionRef>&& kernel) mutable -> kj::Promise<ExceptionOr<T>> {
        if (!kernel.hasValue()) return ExceptionOr<T>(kernel.exception());
        return callKernel(kernel.value().get(), call);
      }));
}

}  // namespace detail

// The reducers of the fan-out operations: the per-kernel values, in kernel order, joined into
// the operation's one value. A reducer that throws makes the operation fail.
struct JoinResults {
  // Concatenated in kernel order, each element moved; nothing sorted or removed.
  template <class E>
  std::vector<E> operator()(kj::Array<std::vector<E>>&& parts) const {
    std::vector<E> joined;
    for (std::vector<E>& part : parts) {
      joined.insert(joined.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    return joined;
  }

  // One JSON object with the members of every kernel's object, the first kernel's first; on a
  // name given twice the first value stays. No kernel gives "{}". A text that is not a JSON
  // object throws `VQException`.
  JsonString operator()(kj::Array<JsonString>&& parts) const;
};

// True when every kernel supports transactions (no kernel: true).
bool allSupportTransactions(kj::Array<bool>&& answers);
// The kernels' common answer (no kernel: false); kernels that disagree throw `VQException`
// "The Broker is connected to a mix of VRN and newer data servers. This is not supported".
bool commonVrnAnswer(kj::Array<bool>&& answers);

// The routing core of a broker connection: for every operation, the kernel connection or
// connections that serve it, the requests to them, and the join of their answers.
//
// What a caller must know: it runs on the broker's event loop and keeps `this` in the
// continuations of its results, so its owner must cancel pending results before destroying it.
// Failures never leave a call as a throw: they are held by the returned result.
class Broker {
 public:
  Broker(std::unique_ptr<FairQueue> queue, std::unique_ptr<BrokerConnectionManager> manager);

  // The kernel that serves the path (of several, the one of the greatest uid); none fails with
  // `VQException` "No ClientConnection found for path <path>".
  Hopefully<ConnectionRef> connectionFor(const NodePath& path);

  // `call` on the kernel connection that serves the path.
  template <class F>
  auto onConnectionFor(const NodePath& path, F call) {
    return detail::onChosenKernel(connectionFor(path), std::move(call));
  }

  Hopefully<void> subscribe(const NodePath& path);
  Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path);
  Hopefully<void> connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                                const std::string& parameters);
  Hopefully<void> disconnectDevice(const DeviceSerial& serial);
  Hopefully<void> echoDevice(const DeviceSerial& serial);
  Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const NodePaths& paths, std::uint32_t flags);
  Hopefully<std::vector<std::string>> listNodes(const NodePaths& paths, std::uint32_t flags);
  Hopefully<JsonString> listNodesJson(const NodePaths& paths, std::uint32_t flags);
  // Every kernel of a routed device syncs; each answer prunes the queue of that kernel's
  // devices of values older than its sync.
  Hopefully<std::vector<SyncTimestamp>> sync();
  // Values of one path from the queue, or from the first kernel that must be polled itself.
  Hopefully<void> poll(VQEvent& event, std::chrono::milliseconds timeout);
  Hopefully<bool> hasTransactionSupport();
  Hopefully<bool> isVrnServer();
  Hopefully<void> beginTransaction();
  Hopefully<void> endTransaction();
  Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback> callback);
  Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback> callback);
  Hopefully<void> updateDevices();

 private:
  void filterOldPollData(const std::vector<SyncTimestamp>& timestamps);
  AsyncClientConnection* firstPolledKernel();
  Hopefully<void> pollKernel(VQEvent& event, std::chrono::milliseconds timeout);
  template <class F>
  Hopefully<void> onEveryKernel(F call);

  // Declared so that the manager, with every kernel connection, goes before the queue.
  std::unique_ptr<FairQueue> queue_;
  std::unique_ptr<BrokerConnectionManager> manager_;
};

}  // namespace orvane::broker
