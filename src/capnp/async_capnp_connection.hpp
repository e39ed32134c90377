#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers
#include "async/hopefully.hpp"
#include "capnp/capnp_lazy_node_event.hpp"
#include "capnp/stream_value.hpp"
#include "connection/client_connection.hpp"
#include "foundation/vector_element_type.hpp"

namespace orvane {

using kj_asio::ExceptionOr;
using kj_asio::Hopefully;

// Keeps one subscription's values flowing to its sink: dropping it ends the subscription on the
// client side (its server refuses the kernel's next batch). Move-only; a moved-from lifetime
// ends nothing.
class SubscriptionLifetime {
 public:
  explicit SubscriptionLifetime(kj::Own<kj::PromiseFulfiller<void>> end) : end_(kj::mv(end)) {}
  SubscriptionLifetime(SubscriptionLifetime&&) noexcept = default;
  SubscriptionLifetime& operator=(SubscriptionLifetime&& other) noexcept {
    release();
    end_ = kj::mv(other.end_);
    return *this;
  }
  ~SubscriptionLifetime() { release(); }

 private:
  void release() noexcept {
    if (end_.get() != nullptr && end_->isWaiting()) end_->fulfill();
    end_ = nullptr;
  }

  kj::Own<kj::PromiseFulfiller<void>> end_;
};

// The typed session calls on one data-server kernel. Every result arrives in a `Hopefully`: a
// transport failure as `ApiConnectionException` with the RPC library's description, a kernel's
// error as `ApiServerException` with its code and message.
//
// What a caller must know: call it, and drop what it returns, on its event loop's thread only.
class AsyncCapnpConnection {
 public:
  virtual ~AsyncCapnpConnection() = default;

  virtual Hopefully<std::vector<std::string>> listNodes(const std::string& path, std::uint32_t flags) = 0;
  virtual Hopefully<JsonString> listNodesJson(const std::string& path, std::uint32_t flags) = 0;
  // The undecoded reply of a `getValues` of the one path.
  virtual Hopefully<GetValuesRpcResponse> get(const std::string& path) = 0;
  // One lazy event per node the expression matches; none when it matches nothing.
  virtual Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const std::string& path,
                                                                         std::uint32_t flags) = 0;
  // The undecoded `getValues` reply for the nodes the expression matches.
  virtual Hopefully<GetValuesRpcResponse> getNodesRaw(const std::string& path, std::uint32_t flags) = 0;

  // Sets every node the expression matches. Normal and sync modes wait for all outstanding sets
  // and report the first failure among this call's own; async and transactional return once
  // sent. A mode outside the enumeration fails before anything is sent.
  virtual Hopefully<void> set(const std::string& path, const std::string& value, SetValueMode mode) = 0;
  virtual Hopefully<void> set(const std::string& path, std::int64_t value, SetValueMode mode) = 0;
  virtual Hopefully<void> set(const std::string& path, double value, SetValueMode mode) = 0;
  virtual Hopefully<void> set(const std::string& path, std::complex<double> value, SetValueMode mode) = 0;
  virtual Hopefully<void> set(const std::string& path, const std::vector<std::uint8_t>& value,
                              SetValueMode mode) = 0;
  // The `count` elements at `data` are copied at the call.
  virtual Hopefully<void> set(const std::string& path, const void* data, VQVectorElementType_enum elementType,
                              std::uint64_t count, SetValueMode mode) = 0;

  virtual Hopefully<bool> hasTransactionSupport() = 0;
  virtual Hopefully<void> beginTransaction() = 0;
  // The outcome of the transactional sets since the last end (or `sync`).
  virtual Hopefully<void> endTransaction() = 0;

  // Streams the node's values into `sink` (which must outlive the lifetime's end) until the
  // returned lifetime is dropped.
  virtual Hopefully<SubscriptionLifetime> subscribe(const std::string& path, AnnotatedValueSink& sink) = 0;
  virtual Hopefully<void> unsubscribe(const std::vector<std::string>& paths) = 0;

  // Waits until every set issued so far has been answered; holds the first failure among them.
  virtual Hopefully<void> sync() = 0;

  // Asks the kernel to let its device go; a kernel that drops the link on it counts as success.
  virtual Hopefully<void> disconnectDevice() = 0;
};

}  // namespace orvane
