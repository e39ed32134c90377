#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/function.h>

#include "async/executor_option.hpp"
#include "async/hopefully.hpp"
#include "async/io_provider.hpp"
#include "async/kj_io_context_thread.hpp"
#include "connection/clonable.hpp"

namespace orvane::kj_asio {

namespace detail {

// The type-erased executor behind AnyExecutor.
class TypeErasedExecutor : public utils::Clonable<TypeErasedExecutor> {
 public:
  // Runs `function` on the executor's thread and returns when it has run.
  virtual void execute(kj::Function<void()> function) const = 0;
  // Starts `function`; its outcome, on the calling thread's loop. What it throws is held in
  // the result, with its own type.
  virtual Hopefully<void> executeAsync(kj::Function<void()> function) const = 0;
  // Runs `function` on the executor's thread and returns when its promise has settled.
  virtual void execute(kj::Function<kj::Promise<void>()> function) const = 0;
  virtual IoProvider& ioProvider() const = 0;
  virtual AsyncBehavior asyncBehavior() const = 0;
};

// Wraps a function so that it yields its outcome instead of throwing.
inline kj::Function<ExceptionOr<void>()> capturing(kj::Function<void()> function) {
  return [function = kj::mv(function)]() mutable {
    try {
      function();
      return ExceptionOr<void>();
    } catch (...) {
      return ExceptionOr<void>::captureCurrent();
    }
  };
}

template <class T>
struct PromiseValue {
  static constexpr bool isPromise = false;
};
template <class T>
struct PromiseValue<kj::Promise<T>> {
  static constexpr bool isPromise = true;
  using type = T;
};

}  // namespace detail

// Runs work on the calling thread's own event loop: at once (AsyncBehavior::immediate) or on a
// later turn (AsyncBehavior::defer).
//
// What a caller must know: it belongs to the thread that made it, like the kj context it keeps
// alive; `execute` of a promise waits on that thread's loop.
template <AsyncBehavior Behavior>
class ThreadLocalExecutor final : public detail::TypeErasedExecutor {
 public:
  ThreadLocalExecutor() : context_(ThreadLocalExecutionContext::getOrCreate()) {}
  ~ThreadLocalExecutor() noexcept override = default;

  std::unique_ptr<TypeErasedExecutor> clone() const override {
    return std::make_unique<ThreadLocalExecutor>(kj::addRef(*context_));
  }
  explicit ThreadLocalExecutor(kj::Own<ThreadLocalExecutionContext> context)
      : context_(kj::mv(context)) {}

  void execute(kj::Function<void()> function) const override { function(); }
  Hopefully<void> executeAsync(kj::Function<void()> function) const override {
    if constexpr (Behavior == AsyncBehavior::immediate) {
      return kj::evalNow(detail::capturing(kj::mv(function)));
    } else {
      return kj::evalLater(detail::capturing(kj::mv(function)));
    }
  }
  void execute(kj::Function<kj::Promise<void>()> function) const override {
    function().wait(context_->waitScope());
  }
  IoProvider& ioProvider() const override { return *context_; }
  AsyncBehavior asyncBehavior() const override { return Behavior; }

 private:
  // Counted and used on the owning thread only; const operations run work on it.
  mutable kj::Own<ThreadLocalExecutionContext> context_;
};

// Runs work on an event-loop thread of its own; the caller blocks or gets a promise.
//
// What a caller must know: it keeps the loop thread alive, and may be copied, used and dropped
// on any thread; `executeAsync` needs a kj event loop on the calling thread, and `execute` of a
// promise must not be called on the loop thread itself.
class DedicatedThreadExecutor final : public detail::TypeErasedExecutor {
 public:
  explicit DedicatedThreadExecutor(KjIoContextThreadOwner owner) : owner_(std::move(owner)) {}

  std::unique_ptr<TypeErasedExecutor> clone() const override {
    return std::make_unique<DedicatedThreadExecutor>(owner_);
  }
  void execute(kj::Function<void()> function) const override;
  Hopefully<void> executeAsync(kj::Function<void()> function) const override;
  void execute(kj::Function<kj::Promise<void>()> function) const override;
  IoProvider& ioProvider() const override { return **owner_; }
  AsyncBehavior asyncBehavior() const override { return AsyncBehavior::defer; }

 private:
  KjIoContextThreadOwner owner_;
};

// An executor of any kind, as a value: copies reach the same thread.
class AnyExecutor {
 public:
  explicit AnyExecutor(std::unique_ptr<detail::TypeErasedExecutor> impl) : impl_(std::move(impl)) {}
  AnyExecutor(const AnyExecutor& other) : impl_(other.impl_->clone()) {}
  AnyExecutor(AnyExecutor&&) noexcept = default;
  AnyExecutor& operator=(const AnyExecutor& other) {
    impl_ = other.impl_->clone();
    return *this;
  }
  AnyExecutor& operator=(AnyExecutor&&) noexcept = default;

  // Runs f on the executor's thread and returns what it produced; for an f that returns a
  // kj::Promise, the promise's result. A failure on a dedicated thread arrives as a
  // kj::Exception; on the calling thread's own loop, unchanged.
  template <class F>
  auto execute(F&& f) const {
    using R = std::invoke_result_t<F&>;
    if constexpr (detail::PromiseValue<R>::isPromise) {
      using V = typename detail::PromiseValue<R>::type;
      if constexpr (std::is_void_v<V>) {
        impl_->execute(kj::Function<kj::Promise<void>()>([&f]() { return f(); }));
      } else {
        std::optional<V> result;
        impl_->execute(kj::Function<kj::Promise<void>()>([&f, &result]() {
          return f().then([&result](V&& value) { result.emplace(std::move(value)); });
        }));
        return std::move(result.value());
      }
    } else if constexpr (std::is_void_v<R>) {
      impl_->execute(kj::Function<void()>([&f]() { f(); }));
    } else {
      std::optional<R> result;
      impl_->execute(kj::Function<void()>([&f, &result]() { result.emplace(f()); }));
      return std::move(result.value());
    }
  }

  // Runs f (a plain function) as the executor does asynchronously; its value or what it threw
  // arrives in the Hopefully, on the calling thread's loop.
  template <class F, class R = std::invoke_result_t<std::decay_t<F>&>>
  Hopefully<R> executeAsync(F&& f) const {
    if constexpr (std::is_void_v<R>) {
      return impl_->executeAsync(kj::Function<void()>(std::forward<F>(f)));
    } else {
      auto holder = kj::heap<std::optional<R>>();
      std::optional<R>& slot = *holder;
      kj::Promise<ExceptionOr<void>> done = impl_->executeAsync(
          kj::Function<void()>([&slot, f = std::forward<F>(f)]() mutable { slot.emplace(f()); }));
      return done.then(ifOk([&slot]() { return std::move(slot.value()); })).attach(kj::mv(holder));
    }
  }

  IoProvider& ioProvider() const { return impl_->ioProvider(); }
  AsyncBehavior asyncBehavior() const { return impl_->asyncBehavior(); }

 private:
  std::unique_ptr<detail::TypeErasedExecutor> impl_;
};

// An executor for `option`: on the calling thread's loop (make it on the thread that will use
// it) or on the given event-loop thread. An unknown behaviour throws VQException
// "Unrecognized async behavior option"; a valueless option std::bad_variant_access.
AnyExecutor makeExecutor(const ExecutorOption& option);

}  // namespace orvane::kj_asio
