#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/async-io.h>
#include <kj/refcount.h>

#include "async/cross_thread_value.hpp"
#include "async/executor_option.hpp"
#include "async/io_provider.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "foundation/threading/runnable.hpp"

namespace orvane::kj_asio {

// The kj asynchronous I/O context (event loop, wait scope, network, timer) of the calling
// thread, made on first demand and shared by reference count among its users on that thread.
//
// What a caller must know: references are taken, used and dropped on the owning thread only;
// when the last one goes the context (and the thread's event loop) goes with it.
class ThreadLocalExecutionContext final : public kj::Refcounted, public IoProvider {
 public:
  // The calling thread's context, made when it has none (logged at trace severity either
  // way). Throws what kj::setupAsyncIo throws, for instance on a thread that already has a
  // kj event loop of another origin.
  static kj::Own<ThreadLocalExecutionContext> getOrCreate();

  ~ThreadLocalExecutionContext() noexcept override;

  kj::WaitScope& waitScope() noexcept { return io_.waitScope; }
  kj::Network& getNetwork() override;
  kj::Timer& getTimer() override;

  // Use getOrCreate.
  ThreadLocalExecutionContext();

 private:
  kj::AsyncIoContext io_;
};

// A type-erased owner of one movable object, possibly none.
class AnyMovable {
 public:
  AnyMovable() = default;
  template <class T>
  explicit AnyMovable(T object)
      : object_(new T(std::move(object)), [](void* p) { delete static_cast<T*>(p); }) {}

  bool empty() const noexcept { return object_ == nullptr; }

 private:
  std::unique_ptr<void, void (*)(void*)> object_{nullptr, [](void*) {}};
};

// Logs an exception that escaped an event-loop thread at fatal severity and ends the process:
// a kj exception as "A fatal exception escaped from thread: <description>", anything else as
// "A fatal, unknown, exception escaped from thread.".
class KjTerminatingExceptionHandler final : public threading::ExceptionHandler {
 public:
  [[noreturn]] void handle(const std::exception_ptr& exception) override;
};

// The process-wide terminating handler.
KjTerminatingExceptionHandler& terminatingExceptionHandler();

// A named thread that owns a kj event loop with network and timer, and that other threads reach
// through its kj executor. The thread builds its context, starts `launchProcess` on it,
// publishes how to reach it (or the launch failure), then turns its loop until it is stopped.
//
// What a caller must know: create it with `makeKjIoContextThread` and keep it through the
// returned owner; the thread is stopped and joined when the last holder of the owner lets go.
// It runs once: a stopped thread object is not started again.
class KjIoContextThread : public threading::Runnable, public IoProvider {
 public:
  // How other threads reach the running loop: its executor (a counted reference, so it can
  // outlive the loop: calls then fail with a kj DISCONNECTED exception) and its network and
  // timer.
  struct ContextInterface {
    kj::Own<const kj::Executor> executor;
    IoProvider* ioProvider = nullptr;

    ContextInterface(kj::Own<const kj::Executor> executor, IoProvider* ioProvider)
        : executor(kj::mv(executor)), ioProvider(ioProvider) {}
    ContextInterface(const ContextInterface& other)
        : executor(other.executor->addRef()), ioProvider(other.ioProvider) {}
    ContextInterface(ContextInterface&&) = default;
    ContextInterface& operator=(ContextInterface&&) = default;
  };

  // The objects of one run, on the loop thread: the thread's context and the promise the
  // loop waits for. The promise (with what it keeps alive) goes before the context.
  class ExecutionContext final : public IoProvider {
   public:
    explicit ExecutionContext(kj::Own<ThreadLocalExecutionContext> context)
        : context_(kj::mv(context)) {}
    ~ExecutionContext() noexcept override { runPromise_ = nullptr; }

    kj::Network& getNetwork() override { return context_->getNetwork(); }
    kj::Timer& getTimer() override { return context_->getTimer(); }

    void setRunPromise(kj::Promise<void> promise) { runPromise_ = kj::mv(promise); }

    // Turns the loop until the run promise settles; its failure, if any.
    std::optional<kj::Exception> run();

   private:
    kj::Own<ThreadLocalExecutionContext> context_;
    kj::Maybe<kj::Promise<void>> runPromise_;
  };

  // `handler` receives exceptions that escape the loop and must outlive the thread. With
  // `propagateLaunchFailure` false a launch failure is only logged and the loop keeps turning.
  KjIoContextThread(std::string name, threading::ExceptionHandler* handler,
                    bool propagateLaunchFailure);
  ~KjIoContextThread() override;

  // Blocks until the loop has published its context; rethrows a launch failure (as a
  // VQException with the kj description).
  const ContextInterface& waitForContext();

  // The published context as a promise on the calling thread's event loop (broken when the
  // launch failed, or with "Awaited value will not be produced." when this object goes first).
  kj::Promise<ContextInterface> contextPromise() { return contextValue_.get(); }

  // The loop thread's network and timer; block until the context exists.
  kj::Network& getNetwork() override;
  kj::Timer& getTimer() override;

  void requestStop() override;
  void stop() override;

 protected:
  void run() override;

  // Started once per run on the loop thread; what its promise yields lives until the loop
  // stops. The default yields nothing at once.
  virtual kj::Promise<AnyMovable> launchProcess(IoProvider& io);

 private:
  std::unique_ptr<ExecutionContext> makeExecutionContext();
  kj::Promise<AnyMovable> doLaunchProcess(ExecutionContext& context);
  void publish(ExecutionContext& context);
  void publishFailure(const kj::Exception& exception);

  const bool propagateLaunchFailure_;
  CrossThreadValue<ContextInterface> contextValue_;
  std::future<threading::StdFulfiller<ContextInterface>::Result> contextFuture_;
  std::optional<utils::ts::ExceptionOr<ContextInterface>> contextCache_;
  std::once_flag contextOnce_;
  std::shared_ptr<threading::StdFulfiller<ContextInterface>> contextFulfiller_;
  CrossThreadValue<std::monostate> stopSignal_;
};

// Creates, starts and waits for an event-loop thread named `name`. Returns once its loop runs
// and its context is published; a failed launch is thrown (the new thread is stopped and
// joined first). `handler` must outlive the thread.
KjIoContextThreadOwner makeKjIoContextThread(std::string name, threading::ExceptionHandler* handler);

}  // namespace orvane::kj_asio
