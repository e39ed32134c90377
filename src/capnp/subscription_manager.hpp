#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "capnp/async_capnp_connection.hpp"
#include "device/node_path.hpp"

namespace orvane {

namespace detail {
struct SubscriptionManagerImpl;
}  // namespace detail

// The subscriptions of one kernel connection, one per node: a path expression is subscribed
// node by node, a node already subscribed is not asked for again, and every streamed value
// goes to the one sink given at construction.
//
// What a caller must know: use it on the connection's event-loop thread; the connection and
// the sink must outlive it. Destroying it ends every remaining subscription on the client side
// without telling the kernel.
class SubscriptionManager {
 public:
  SubscriptionManager(AsyncCapnpConnection& connection, AnnotatedValueSink& sink);
  ~SubscriptionManager();
  SubscriptionManager(const SubscriptionManager&) = delete;
  SubscriptionManager& operator=(const SubscriptionManager&) = delete;

  // Subscribes every node the expression matches that is not subscribed yet. An expression
  // that matches nothing fails with `ApiNotFoundException`; when some nodes fail, the first
  // failure is the result and the nodes that did subscribe stay subscribed.
  Hopefully<void> subscribe(const NodePath& path);

  // Ends the subscriptions of the nodes the expression matches and returns their paths (none:
  // nothing is sent). The kernel is told in one request whose answer is not awaited.
  Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path);

  // The subscribed node paths, in byte order.
  std::vector<std::string> subscribedPaths() const;

 private:
  std::shared_ptr<detail::SubscriptionManagerImpl> impl_;
};

}  // namespace orvane
