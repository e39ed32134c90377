#pragma once

#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <variant>

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/debug.h>

#include "async/exception_or.hpp"

namespace orvane::utils {

// The producing side of a value that is delivered once.
template <class T>
class FulfillerImpl {
 public:
  virtual ~FulfillerImpl() = default;
  virtual void fulfill(T&& value) = 0;
  virtual void reject(std::exception_ptr exception) = 0;
};

}  // namespace orvane::utils

namespace orvane::threading {

// Hands a value produced once on one thread to a thread that blocks on a std::future. The
// failure travels as a value of the future (an ExceptionOr holding it), never as the future's
// own exception; a fulfiller destroyed unused leaves the future with std::future_error
// (broken promise).
//
// What a caller must know: take the future before handing the fulfiller to the producer, and
// set it once.
template <class T>
class StdFulfiller final : public utils::FulfillerImpl<T> {
 public:
  using Result = std::unique_ptr<utils::ts::ExceptionOr<T>>;

  std::future<Result> future() { return promise_.get_future(); }

  void fulfill(T&& value) override {
    promise_.set_value(std::make_unique<utils::ts::ExceptionOr<T>>(std::move(value)));
  }
  void reject(std::exception_ptr exception) override {
    promise_.set_value(std::make_unique<utils::ts::ExceptionOr<T>>(std::move(exception)));
  }

 private:
  std::promise<Result> promise_;
};

}  // namespace orvane::threading

namespace orvane::kj_asio {

// A value that one thread produces once and any number of event-loop threads await as kj
// promises. A `get` before the value exists resolves when it is produced; after, it is ready at
// once. A rejection is final: a later `fulfill` is ignored. Waiters left when the object is
// destroyed are rejected with "Awaited value will not be produced.". Over std::monostate it is
// a latch.
//
// What a caller must know: `get` needs a kj event loop on the calling thread; `fulfill`,
// `reject` and destruction may happen on any thread. T is copied once per waiter.
template <class T>
class CrossThreadValue {
 public:
  CrossThreadValue() = default;
  CrossThreadValue(const CrossThreadValue&) = delete;
  CrossThreadValue& operator=(const CrossThreadValue&) = delete;

  ~CrossThreadValue() {
    std::lock_guard lock(mutex_);
    while (!waiters_.empty()) {
      waiters_.front()->reject(KJ_EXCEPTION(FAILED, "Awaited value will not be produced."));
      waiters_.pop_front();
    }
  }

  // The value as a promise on the calling thread's event loop.
  kj::Promise<T> get() {
    std::lock_guard lock(mutex_);
    switch (state_.index()) {
      case 0: {
        auto pair = kj::newPromiseAndCrossThreadFulfiller<T>();
        waiters_.push_back(kj::mv(pair.fulfiller));
        return kj::mv(pair.promise);
      }
      case 1:
        return T(std::get<1>(state_));
      case 2:
        return kj::cp(std::get<2>(state_));
      default:
        throw std::bad_variant_access();
    }
  }

  // Stores the value (replacing an earlier one) and fulfils every waiter, oldest first; does
  // nothing once rejected.
  void fulfill(T value) {
    std::lock_guard lock(mutex_);
    if (state_.index() == 2) return;
    state_.template emplace<1>(std::move(value));
    while (!waiters_.empty()) {
      waiters_.front()->fulfill(T(std::get<1>(state_)));
      waiters_.pop_front();
    }
  }

  // Stores the failure, whatever was held, and rejects every waiter, oldest first.
  void reject(kj::Exception exception) {
    std::lock_guard lock(mutex_);
    state_.template emplace<2>(kj::mv(exception));
    while (!waiters_.empty()) {
      waiters_.front()->reject(kj::cp(std::get<2>(state_)));
      waiters_.pop_front();
    }
  }

 private:
  std::mutex mutex_;
  std::variant<std::monostate, T, kj::Exception> state_;
  std::deque<kj::Own<kj::CrossThreadPromiseFulfiller<T>>> waiters_;
};

// Awaits a latch as a promise of void.
inline kj::Promise<void> awaitLatch(CrossThreadValue<std::monostate>& latch) {
  return latch.get().ignoreResult();
}

}  // namespace orvane::kj_asio
