#include "capnp/subscription_server.hpp"

#include <kj/debug.h>

namespace orvane {

SubscriptionServer::SubscriptionServer(std::string path, AnnotatedValueSink& sink, kj::Promise<void> endSignal)
    : sink_(&sink),
      path_(std::move(path)),
      // Whether the owner fulfilled the signal or dropped it unfulfilled, nobody will take
      // the values any more: the sink may be gone after this turn.
      endWatcher_(endSignal.then([this] { sink_ = nullptr; }, [this](kj::Exception&&) { sink_ = nullptr; })
                      .eagerlyEvaluate(nullptr)) {}

kj::Promise<void> SubscriptionServer::sendValues(SendValuesContext context) {
  if (sink_ == nullptr) {
    return KJ_EXCEPTION(DISCONNECTED, kj::str("Client requested to unsubscribe from node ", path_.c_str()));
  }
  for (orvane_capnp::AnnotatedValue::Reader value : context.getParams().getValues()) {
    sink_->push(value);
  }
  return kj::READY_NOW;
}

}  // namespace orvane
