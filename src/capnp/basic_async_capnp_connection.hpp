#pragma once

#include <array>
#include <functional>
#include <memory>

#include "capnp/async_capnp_connection.hpp"
#include "capnp/session_protocol.hpp"

namespace orvane {

namespace detail {
// The outcome of one `setValue` command of a set call.
struct SetOutcome {
  std::string path;
  ExceptionOr<void> outcome;
};
}  // namespace detail

// The session calls over one kernel's `Session` capability. Every set is sent as one `setValue`
// per matched node in the kernel's sync mode; waiting, fire-and-forget and transactions are
// the client's business.
//
// What a caller must know: each connection draws its own random client id (UUID version 4),
// which every listing and subscription carries. Promises it returned may outlive it: they keep
// the state they need, and sets still in flight are then never examined.
class BasicAsyncCapnpConnection final : public AsyncCapnpConnection {
 public:
  explicit BasicAsyncCapnpConnection(orvane_capnp::Session::Client session);
  ~BasicAsyncCapnpConnection() override;

  // The 16 bytes that identify this client to the kernel.
  const std::array<std::uint8_t, 16>& clientId() const noexcept;

  Hopefully<std::vector<std::string>> listNodes(const std::string& path, std::uint32_t flags) override;
  Hopefully<JsonString> listNodesJson(const std::string& path, std::uint32_t flags) override;
  Hopefully<GetValuesRpcResponse> get(const std::string& path) override;
  Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const std::string& path,
                                                                 std::uint32_t flags) override;
  Hopefully<GetValuesRpcResponse> getNodesRaw(const std::string& path, std::uint32_t flags) override;

  Hopefully<void> set(const std::string& path, const std::string& value, SetValueMode mode) override;
  Hopefully<void> set(const std::string& path, std::int64_t value, SetValueMode mode) override;
  Hopefully<void> set(const std::string& path, double value, SetValueMode mode) override;
  Hopefully<void> set(const std::string& path, std::complex<double> value, SetValueMode mode) override;
  Hopefully<void> set(const std::string& path, const std::vector<std::uint8_t>& value, SetValueMode mode) override;
  Hopefully<void> set(const std::string& path, const void* data, VQVectorElementType_enum elementType,
                      std::uint64_t count, SetValueMode mode) override;

  Hopefully<bool> hasTransactionSupport() override;
  Hopefully<void> beginTransaction() override;
  Hopefully<void> endTransaction() override;

  Hopefully<SubscriptionLifetime> subscribe(const std::string& path, AnnotatedValueSink& sink) override;
  Hopefully<void> unsubscribe(const std::vector<std::string>& paths) override;
  Hopefully<void> sync() override;
  Hopefully<void> disconnectDevice() override;

  struct State;

 private:
  Hopefully<void> setMatching(const std::string& path, SetValueMode mode,
                              std::function<void(orvane_capnp::Value::Builder)> encode);

  std::shared_ptr<State> state_;
};

}  // namespace orvane
