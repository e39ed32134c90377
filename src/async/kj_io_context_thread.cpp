#include "async/kj_io_context_thread.hpp"

#include <exception>

#include <kj/debug.h>

#include "async/hopefully.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"

namespace orvane::kj_asio {

namespace {

thread_local ThreadLocalExecutionContext* currentContext = nullptr;

}  // namespace

ThreadLocalExecutionContext::ThreadLocalExecutionContext() : io_(kj::setupAsyncIo()) {}

ThreadLocalExecutionContext::~ThreadLocalExecutionContext() noexcept {
  if (currentContext == this) currentContext = nullptr;
  // The provider before the low-level provider it is built on.
  io_.provider = nullptr;
}

kj::Own<ThreadLocalExecutionContext> ThreadLocalExecutionContext::getOrCreate() {
  if (currentContext != nullptr) {
    ORVANE_LOG(trace) << "This thread already has a KJ context. Returning.";
    return kj::addRef(*currentContext);
  }
  ORVANE_LOG(trace) << "No KJ context in this thread. One will be created";
  kj::Own<ThreadLocalExecutionContext> context = kj::refcounted<ThreadLocalExecutionContext>();
  currentContext = context.get();
  return context;
}

kj::Network& ThreadLocalExecutionContext::getNetwork() { return io_.provider->getNetwork(); }

kj::Timer& ThreadLocalExecutionContext::getTimer() { return io_.provider->getTimer(); }

void KjTerminatingExceptionHandler::handle(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const kj::Exception& e) {
    ORVANE_LOG(fatal) << "A fatal exception escaped from thread: " << kjDescription(e);
  } catch (...) {
    ORVANE_LOG(fatal) << "A fatal, unknown, exception escaped from thread.";
  }
  std::terminate();
}

KjTerminatingExceptionHandler& terminatingExceptionHandler() {
  static KjTerminatingExceptionHandler handler;
  return handler;
}

std::optional<kj::Exception> KjIoContextThread::ExecutionContext::run() {
  KJ_IF_MAYBE (promise, runPromise_) {
    try {
      promise->wait(context_->waitScope());
    } catch (const kj::Exception& e) {
      return e;
    }
  }
  return std::nullopt;
}

KjIoContextThread::KjIoContextThread(std::string name, threading::ExceptionHandler* handler,
                                     bool propagateLaunchFailure)
    : Runnable(std::move(name), *handler, threading::kDefaultJoinTimeout),
      propagateLaunchFailure_(propagateLaunchFailure),
      contextFulfiller_(std::make_shared<threading::StdFulfiller<ContextInterface>>()) {
  contextFuture_ = contextFulfiller_->future();
}

KjIoContextThread::~KjIoContextThread() {
  try {
    KjIoContextThread::stop();
  } catch (...) {
    // Logged by the owner; a destructor must not throw.
  }
}

const KjIoContextThread::ContextInterface& KjIoContextThread::waitForContext() {
  std::call_once(contextOnce_, [this] { contextCache_.emplace(std::move(*contextFuture_.get())); });
  utils::ts::ExceptionOr<ContextInterface>& cached = *contextCache_;
  if (cached.hasException()) std::rethrow_exception(cached.exception());
  return cached.value();
}

kj::Network& KjIoContextThread::getNetwork() { return waitForContext().ioProvider->getNetwork(); }

kj::Timer& KjIoContextThread::getTimer() { return waitForContext().ioProvider->getTimer(); }

void KjIoContextThread::requestStop() {
  Runnable::requestStop();
  stopSignal_.fulfill({});
}

void KjIoContextThread::stop() {
  Runnable::requestStop();
  stopSignal_.fulfill({});
  Runnable::stop();
}

kj::Promise<AnyMovable> KjIoContextThread::launchProcess(IoProvider&) { return AnyMovable(); }

std::unique_ptr<KjIoContextThread::ExecutionContext> KjIoContextThread::makeExecutionContext() {
  auto context = std::make_unique<ExecutionContext>(ThreadLocalExecutionContext::getOrCreate());
  kj::Promise<AnyMovable> launch = doLaunchProcess(*context);
  if (!propagateLaunchFailure_) {
    launch = launch.catch_([](kj::Exception&& e) {
      ORVANE_LOG(debug) << "Process launch failed. Exception won't be propagated in this thread. "
                           "Failure description: "
                        << kjDescription(e);
      return AnyMovable();
    });
  }
  kj::Promise<void> stopped = stopSignal_.get().ignoreResult();
  context->setRunPromise(launch.then([stopped = kj::mv(stopped)](AnyMovable process) mutable {
    return kj::mv(stopped).attach(kj::mv(process));
  }));
  return context;
}

kj::Promise<AnyMovable> KjIoContextThread::doLaunchProcess(ExecutionContext& context) {
  return launchProcess(context)
      .then(
          [this, &context](AnyMovable process) {
            publish(context);
            return process;
          },
          [this](kj::Exception&& e) -> AnyMovable {
            publishFailure(e);
            kj::throwFatalException(kj::mv(e));
          })
      .eagerlyEvaluate(nullptr);
}

void KjIoContextThread::publish(ExecutionContext& context) {
  contextValue_.fulfill(ContextInterface(kj::getCurrentThreadExecutor().addRef(), &context));
  if (!contextFulfiller_) return;
  contextFulfiller_->fulfill(ContextInterface(kj::getCurrentThreadExecutor().addRef(), &context));
  contextFulfiller_.reset();
}

void KjIoContextThread::publishFailure(const kj::Exception& exception) {
  contextValue_.reject(kj::cp(exception));
  if (!contextFulfiller_) return;
  contextFulfiller_->reject(std::make_exception_ptr(VQException(kjDescription(exception))));
  contextFulfiller_.reset();
}

void KjIoContextThread::run() {
  // The context (and with it the run promise) is gone before a failure is reported.
  const std::optional<kj::Exception> failure = [this]() -> std::optional<kj::Exception> {
    std::unique_ptr<ExecutionContext> context;
    // A loop that cannot be built (no descriptor left for its epoll instance, for one) is a
    // launch failure: it goes to whoever waits for the context, not to the thread's handler,
    // which may end the process.
    try {
      context = makeExecutionContext();
    } catch (const kj::Exception& e) {
      publishFailure(e);
      return std::nullopt;
    } catch (const std::exception& e) {
      publishFailure(KJ_EXCEPTION(FAILED, e.what()));
      return std::nullopt;
    }
    return context->run();
  }();
  if (failure) ORVANE_THROW(VQException(kjDescription(*failure)));
}

KjIoContextThreadOwner makeKjIoContextThread(std::string name, threading::ExceptionHandler* handler) {
  auto thread = std::make_shared<KjIoContextThread>(std::move(name), handler, true);
  auto owner = std::make_shared<threading::RunnableOwner<KjIoContextThread>>(thread);
  thread.reset();
  // On a failure the owner goes with the exception, which stops and joins the thread.
  (*owner)->start();
  (*owner)->waitForContext();
  return owner;
}

}  // namespace orvane::kj_asio
