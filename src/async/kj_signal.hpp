#pragma once

#include <memory>

#include "async/kj_async.hpp"  // first of the kj headers

namespace orvane::kj_asio {

// A broadcast signal for the promises of one event loop: `fire` resolves every promise that
// `wait` handed out before it, oldest first. It does not latch: a `wait` after `fire` waits
// for the next one. Waiters left when the signal is destroyed are rejected with "Awaited value
// will not be produced.".
//
// What a caller must know: it takes no lock; wait, fire and destroy it on the thread whose
// event loop owns the waiting promises. Moving it keeps its waiters.
class KjSignal {
 public:
  KjSignal();
  ~KjSignal();
  KjSignal(KjSignal&&) noexcept;
  KjSignal& operator=(KjSignal&&) noexcept;
  KjSignal(const KjSignal&) = delete;
  KjSignal& operator=(const KjSignal&) = delete;

  // A promise that resolves at the next `fire`. Dropping it stops the wait.
  kj::Promise<void> wait();

  // Resolves every current waiter in the order they started waiting.
  void fire();

 private:
  class Node;
  struct Waiters;

  std::unique_ptr<Waiters> waiters_;
};

}  // namespace orvane::kj_asio
