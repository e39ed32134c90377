#include "capnp/subscription_manager.hpp"

#include "async/join_promises.hpp"
#include "async/task_sets.hpp"

namespace orvane {

namespace {
// Listing bits 1, 2, 4 and 128 for a subscription; 32 added for its end.
constexpr std::uint32_t kSubscribeFlags = 0x87;
constexpr std::uint32_t kUnsubscribeFlags = 0xA7;
}  // namespace

namespace detail {

struct SubscriptionManagerImpl {
  SubscriptionManagerImpl(AsyncCapnpConnection& c, AnnotatedValueSink& s) : connection(c), sink(s) {}

  // The task set goes first, then the lifetimes.
  ~SubscriptionManagerImpl() { tasks.reset(); }

  Hopefully<void> subscribeToPath(const std::string& nodePath, const std::shared_ptr<SubscriptionManagerImpl>& self) {
    if (lifetimes.contains(nodePath)) return ExceptionOr<void>();
    return connection.subscribe(nodePath, sink).then(
        kj_asio::ifOk([self, nodePath](SubscriptionLifetime&& lifetime) {
          // A subscription that overlapped with another of the same node is dropped here.
          self->lifetimes.try_emplace(nodePath, std::move(lifetime));
        }));
  }

  std::vector<std::string> removeSubscriptions(const std::vector<std::string>& listed) {
    std::vector<std::string> removed;
    for (const std::string& path : listed) {
      if (lifetimes.erase(path) > 0) removed.push_back(path);
    }
    if (!removed.empty()) tasks->fireAndForget(connection.unsubscribe(removed), "an unknown task");
    return removed;
  }

  AsyncCapnpConnection& connection;
  AnnotatedValueSink& sink;
  std::map<std::string, SubscriptionLifetime> lifetimes;
  std::unique_ptr<kj_asio::LoggingTaskSet> tasks = std::make_unique<kj_asio::LoggingTaskSet>();
};

}  // namespace detail

SubscriptionManager::SubscriptionManager(AsyncCapnpConnection& connection, AnnotatedValueSink& sink)
    : impl_(std::make_shared<detail::SubscriptionManagerImpl>(connection, sink)) {}

SubscriptionManager::~SubscriptionManager() = default;

Hopefully<void> SubscriptionManager::subscribe(const NodePath& path) {
  return impl_->connection.listNodes(path.str(), kSubscribeFlags)
      .then(kj_asio::ifOk([path = path.str()](std::vector<std::string>&& nodes) {
        if (nodes.empty()) throw ApiNotFoundException(path);
        return std::move(nodes);
      }))
      .then(kj_asio::ifOk([impl = impl_](std::vector<std::string>&& nodes) -> kj::Promise<ExceptionOr<void>> {
        auto each = kj::heapArrayBuilder<kj::Promise<ExceptionOr<void>>>(nodes.size());
        for (const std::string& node : nodes) each.add(impl->subscribeToPath(node, impl));
        return kj_asio::joinAndCollapse(each.finish());
      }))
      .then([](ExceptionOr<kj::Promise<ExceptionOr<void>>>&& started) -> kj::Promise<ExceptionOr<void>> {
        if (!started.hasValue()) return started.failureAs<void>();
        return kj::mv(started.value());
      });
}

Hopefully<std::vector<std::string>> SubscriptionManager::unsubscribe(const NodePath& path) {
  return impl_->connection.listNodes(path.str(), kUnsubscribeFlags)
      .then(kj_asio::ifOk([impl = impl_](std::vector<std::string>&& nodes) { return impl->removeSubscriptions(nodes); }));
}

std::vector<std::string> SubscriptionManager::subscribedPaths() const {
  std::vector<std::string> paths;
  for (const auto& [path, lifetime] : impl_->lifetimes) paths.push_back(path);
  return paths;
}

}  // namespace orvane
