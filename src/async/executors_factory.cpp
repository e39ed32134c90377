#include "async/executors.hpp"

#include <variant>

namespace orvane::kj_asio {

void DedicatedThreadExecutor::execute(kj::Function<void()> function) const {
  (*owner_)->waitForContext().executor->executeSync(kj::mv(function));
}

void DedicatedThreadExecutor::execute(kj::Function<kj::Promise<void>()> function) const {
  (*owner_)->waitForContext().executor->executeSync(kj::mv(function));
}

Hopefully<void> DedicatedThreadExecutor::executeAsync(kj::Function<void()> function) const {
  return (*owner_)->contextPromise().then(
      [function = kj::mv(function)](KjIoContextThread::ContextInterface context) mutable {
        auto done = context.executor->executeAsync(detail::capturing(kj::mv(function)));
        return done.attach(kj::mv(context));
      });
}

AnyExecutor makeExecutor(const ExecutorOption& option) {
  struct Visitor {
    AnyExecutor operator()(const KjIoContextThreadOwner& owner) const {
      return AnyExecutor(std::make_unique<DedicatedThreadExecutor>(owner));
    }
    AnyExecutor operator()(AsyncBehavior behavior) const {
      switch (behavior) {
        case AsyncBehavior::defer:
          return AnyExecutor(std::make_unique<ThreadLocalExecutor<AsyncBehavior::defer>>());
        case AsyncBehavior::immediate:
          return AnyExecutor(std::make_unique<ThreadLocalExecutor<AsyncBehavior::immediate>>());
      }
      ORVANE_THROW(VQException("Unrecognized async behavior option"));
    }
  };
  return std::visit(Visitor{}, option);
}

}  // namespace orvane::kj_asio
