#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "async/task_sets.hpp"
#include "capnp/session_protocol.hpp"
#include "capnp/stream_value.hpp"
#include "connection/client_connection.hpp"

namespace orvane {

// A `getValues` reply as the RPC system hands it over.
using GetValuesRpcResponse = capnp::Response<orvane_capnp::Session::GetValuesResults>;

// The reply kept by the garbage collector of its event loop, shared by all events made from it.
using SharedGetValuesRpcResponse = std::shared_ptr<const kj_asio::CrossThreadUniquePtr<GetValuesRpcResponse>>;

// One entry of a `getValues` reply as a lazy node event: each `fill` writes the next part of
// the entry's value (the whole of a scalar or text, one block of a vector) into an event.
//
// What a caller must know: it may travel to and be used on any one thread at a time; the reply
// it reads lives until the last event made from it is gone, and is then released on the event
// loop that received it, which must still run (or have been torn down with its collector).
class CapnProtoLazyNodeEvent final : public LazyNodeEvent {
 public:
  CapnProtoLazyNodeEvent(SharedGetValuesRpcResponse reply, std::uint64_t index);

  // Writes the next part of the value. An `err` entry throws `ApiServerException` with the
  // kernel's code and message, an unknown `Result` tag `VQException`; the event's other
  // failures are those of `fillEventFromValue`.
  void fill(VQEvent& event) override;

  // True before the first `fill`, then while part of the value is left.
  bool hasMore() const;
  bool empty() const override { return !hasMore(); }

 private:
  SharedGetValuesRpcResponse reply_;
  std::uint64_t index_;
  std::optional<StreamValueView> view_;
};

// One lazy event per entry of the reply's `result`, in list order, all sharing the reply, which
// `collector` takes into custody. A reply without `result` is refused with `throwEmptyResponse`.
std::vector<std::unique_ptr<LazyNodeEvent>> lazilyConvertResponse(GetValuesRpcResponse&& reply,
                                                                  kj_asio::GarbageCollector& collector);

}  // namespace orvane
