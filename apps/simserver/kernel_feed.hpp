#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers

#include "orvane/session/session_protocol.capnp.h"
#include "simserver/sim_value.hpp"

namespace orvane::sim {

// One subscription's values on their way from the simulation's thread to the subscriber's
// streaming handle: the simulation appends, the event loop sends what gathered as one
// `sendValues` call at a time, so a slow subscriber gets fewer, larger calls and the stream's
// flow control holds the pace.
//
// What a caller must know: `push` and `close` may come from any thread; `run` runs on the
// event loop. Beyond `maxPending` values or `maxPendingBytes` of their payloads the newest are
// dropped (with one warning per run of drops) rather than letting a stalled subscriber grow
// the server without bound.
class KernelFeed {
 public:
  struct Item {
    std::string path;
    std::uint64_t timestamp = 0;
    SimValue value;
    // How a `VectorValue` goes out: the value type and extra-header field of its vector data.
    std::uint16_t vectorType = value_type::vector;
    std::uint32_t extraHeaderInfo = 0;
  };
  static constexpr std::size_t maxPending = 65536;
  static constexpr std::size_t maxPendingBytes = std::size_t{64} << 20;

  // Appends a value; false once the feed is closed.
  bool push(Item item);
  // Ends the feed: `run` returns after the call in flight.
  void close();

  // Sends until closed or the handle fails.
  kj::Promise<void> run(orvane_capnp::StreamingHandle::Client handle);

 private:
  kj::Promise<void> next(orvane_capnp::StreamingHandle::Client handle);

  std::mutex mutex_;
  std::vector<Item> items_;
  std::size_t pendingBytes_ = 0;
  kj::Own<kj::CrossThreadPromiseFulfiller<void>> waiter_;
  bool closed_ = false;
  bool dropping_ = false;
};

// Writes a node's value, a `VectorValue` as vector data of `vectorType` with `extraHeaderInfo`;
// false for kinds the session protocol does not carry as one value.
bool writeValue(orvane_capnp::Value::Builder target, const SimValue& value,
                std::uint16_t vectorType = value_type::vector, std::uint32_t extraHeaderInfo = 0);

}  // namespace orvane::sim
