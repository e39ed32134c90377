#pragma once

#include <string>

#include <kj/async.h>

#include "capnp/stream_value.hpp"

namespace orvane {

// The client's end of one subscription: the kernel streams the values of the subscribed node
// path into it (`StreamingHandle.sendValues`), and it pushes each one, in order, into its sink.
// It serves until its end signal settles; from the next turn of the event loop on, every call
// fails with DISCONNECTED "Client requested to unsubscribe from node <path>", which tells the
// kernel to stop. What a caller must know: the sink must outlive the server, or at least the
// turn of the event loop in which the end signal settles; everything runs on the event-loop
// thread of the connection, one call at a time.
class SubscriptionServer final : public orvane_capnp::StreamingHandle::Server {
 public:
  // Serves `path` into `sink` until `endSignal` settles. The signal normally completes when
  // the subscription's owner lets it go; a signal that breaks instead (its fulfiller dropped
  // without fulfilling) ends the subscription just the same.
  SubscriptionServer(std::string path, AnnotatedValueSink& sink, kj::Promise<void> endSignal);

  // The node path served.
  const std::string& path() const noexcept { return path_; }

  // True until the end signal has been seen.
  bool isDelivering() const noexcept { return sink_ != nullptr; }

 protected:
  // Pushes every value of the batch into the sink and completes at once: the kernel's flow
  // control lets it keep several batches in flight, and nothing is buffered here. A push that
  // throws ends the call with that exception; values pushed before it stay pushed.
  kj::Promise<void> sendValues(SendValuesContext context) override;

 private:
  AnnotatedValueSink* sink_;
  std::string path_;
  kj::Promise<void> endWatcher_;
};

}  // namespace orvane
