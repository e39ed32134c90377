#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "capnp/capnp_lazy_node_event.hpp"
#include "capnp_test_support.hpp"

namespace orvane::testing {

// A `getValues` reply shaped as the RPC system hands it over: the built message is kept by the
// response's hook, which calls `onRelease` when the response is destroyed.
class ReleaseProbeHook final : public capnp::ResponseHook {
 public:
  ReleaseProbeHook(std::unique_ptr<GetValuesReply> message, std::function<void()> onRelease)
      : message_(std::move(message)), onRelease_(std::move(onRelease)) {}
  ~ReleaseProbeHook() noexcept(false) override {
    if (onRelease_) onRelease_();
  }

 private:
  std::unique_ptr<GetValuesReply> message_;
  std::function<void()> onRelease_;
};

inline GetValuesRpcResponse asRpcResponse(std::unique_ptr<GetValuesReply> message,
                                          std::function<void()> onRelease = {}) {
  const auto reader = message->reader();
  return GetValuesRpcResponse(reader, kj::heap<ReleaseProbeHook>(std::move(message), std::move(onRelease)));
}

}  // namespace orvane::testing
