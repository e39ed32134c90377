#include "foundation/threading/runner.hpp"

#include <unistd.h>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/threading/deadline.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "foundation/threading/join_timeout_exception.hpp"
#include "foundation/threading/runnable.hpp"

namespace orvane::threading::detail {

namespace {

std::uint32_t currentThreadId() noexcept { return static_cast<std::uint32_t>(gettid()); }

// Names the calling thread for the logs and for the operating system (ps, /proc). An unnamed
// Runnable leaves its thread unnamed rather than naming it with an empty text.
void nameCurrentThread(const std::string& name) {
  if (!name.empty()) logging::setThreadName(name);
}

std::shared_future<void> readyFuture() {
  std::promise<void> promise;
  promise.set_value();
  return promise.get_future().share();
}

}  // namespace

Runner::Runner(std::weak_ptr<Runnable> runnable, std::string name,
               std::chrono::milliseconds joinTimeout, ExceptionHandler& handler)
    : runnable_(std::move(runnable)),
      name_(std::move(name)),
      joinTimeout_(joinTimeout),
      exceptionHandler_(handler),
      loopFuture_(readyFuture()) {}

Runner::~Runner() {
  stopRequested_ = true;
  bool detach = false;
  {
    std::shared_lock lock(threadLock_);
    if (isLoopThread()) {
      // The Runnable was released by its own loop: this very thread cannot be joined.
      detach = true;
    } else {
      try {
        waitLoopReturn(loopFuture_);
        joinThread();
      } catch (...) {
        detach = true;
      }
    }
  }
  if (detach && thread_.joinable()) thread_.detach();
}

void Runner::start() {
  std::unique_lock lock(threadLock_);
  if (loopFuture_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  stopRequested_ = false;
  // The previous loop has returned; reclaim its thread before launching the next one.
  if (thread_.joinable()) thread_.join();
  std::packaged_task<void()> loop([this] { runLoop(); });
  loopFuture_ = loop.get_future().share();
  // Until the new loop reports its id, no thread may pass for the loop thread: an id of a
  // finished thread can be handed to a new one by the system.
  loopThreadId_ = 0;
  thread_ = std::thread(std::move(loop));
}

bool Runner::isRunning() const {
  std::shared_lock lock(threadLock_);
  return loopFuture_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

bool Runner::isLoopThread() const noexcept { return loopThreadId_ == currentThreadId(); }

void Runner::join() {
  std::shared_lock lock(threadLock_);
  if (isLoopThread()) return;
  waitLoopReturn(loopFuture_);
  joinThread();
}

void Runner::stopAndJoin() {
  stopRequested_ = true;
  join();
}

void Runner::joinThread() {
  std::lock_guard lock(threadMutex_);
  if (thread_.joinable()) thread_.join();
}

void Runner::waitLoopReturn(const std::shared_future<void>& loopFuture) const {
  const std::shared_future<void> future = loopFuture;
  if (future.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) return;
  if (joinTimeout_.count() > 0) {
    if (future.wait_until(deadlineAfter(joinTimeout_)) == std::future_status::ready) return;
  } else if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    return;
  }
  ORVANE_THROW(JoinTimeoutException("Joining loop thread timed out for " + threadDescription() + "."));
}

std::string Runner::threadDescription() const {
  const std::string id = std::to_string(loopThreadId_.load());
  if (name_.empty()) return "thread id " + id;
  return "runner " + name_ + " with thread id " + id;
}

std::exception_ptr Runner::failure() const {
  std::lock_guard lock(failureMutex_);
  return failure_;
}

void Runner::runLoop() {
  nameCurrentThread(name_);
  std::shared_ptr<Runnable> runnable = runnable_.lock();
  if (!runnable) return;
  loopThreadId_ = currentThreadId();
  try {
    try {
      runnable->onStart();
      while (!stopRequested_) {
        runnable->run();
        // Nobody but this loop owns the Runnable any more: finish, and let it go.
        if (runnable.use_count() == 1) stopRequested_ = true;
      }
      runnable->onStop();
    } catch (const VQException&) {
      runnable->translateRethrow(std::current_exception());
    }
  } catch (...) {
    {
      std::lock_guard lock(failureMutex_);
      failure_ = std::current_exception();
    }
    threw_ = true;
    runnable->requestStop();
    exceptionHandler_.handle(std::current_exception());
  }
  // When this is the last owner, the Runnable and this Runner are destroyed here, on their own
  // thread; nothing of `this` may be touched afterwards.
  runnable.reset();
}

}  // namespace orvane::threading::detail
