#pragma once

#include <memory>
#include <variant>

#include "async/runnable_owner.hpp"

namespace orvane::kj_asio {

class KjIoContextThread;

// How an executor runs work handed to it on the calling thread's own event loop.
enum class AsyncBehavior : int {
  // On a later turn of the loop.
  defer = 0,
  // At once, before the call returns.
  immediate = 1,
};

// The shared owner of an event-loop thread, as `makeKjIoContextThread` returns it.
using KjIoContextThreadOwner = std::shared_ptr<threading::RunnableOwner<KjIoContextThread>>;

// What `makeExecutor` builds an executor from: a behaviour on the calling thread's own loop,
// or an event-loop thread of its own.
using ExecutorOption = std::variant<AsyncBehavior, KjIoContextThreadOwner>;

}  // namespace orvane::kj_asio
