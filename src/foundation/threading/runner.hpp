#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

namespace orvane::threading {

class ExceptionHandler;
class Runnable;

namespace detail {

// The worker thread of one `Runnable`: owns the operating-system thread, runs the loop that
// calls the Runnable's hooks, and implements the bounded wait on which every stop rests.
// A caller must know that it holds its Runnable only weakly: the loop itself keeps the
// Runnable alive while it runs and ends once nobody else owns it.
class Runner {
public:
  // A Runner that has not run yet (`isRunning` false). `handler` must outlive the Runner.
  Runner(std::weak_ptr<Runnable> runnable, std::string name, std::chrono::milliseconds joinTimeout,
         ExceptionHandler& handler);

  // Stops, waits for and joins the loop; after a time-out (or from the loop thread itself) the
  // thread is detached instead.
  ~Runner();

  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Launches a new loop thread unless the loop still runs; a finished thread is joined first.
  // Clears the stop request. Throws std::system_error when no thread can be created.
  void start();

  // Ends the loop before its next iteration; the current iteration is never interrupted.
  void requestStop() noexcept { stopRequested_ = true; }

  // An exception escaped the loop.
  bool hasThrown() const noexcept { return threw_; }

  // The exception that escaped the loop, null while none did. Kept before the loop is marked
  // stopped, so whoever sees the stop of a failed loop finds its cause here even before the
  // exception handler has heard of it.
  std::exception_ptr failure() const;

  bool isStopRequested() const noexcept { return stopRequested_; }

  // The loop has been started and has not returned yet.
  bool isRunning() const;

  // The calling thread is the loop thread.
  bool isLoopThread() const noexcept;

  // Operating-system id of the loop thread; 0 before the loop first ran.
  std::uint32_t loopThreadId() const noexcept { return loopThreadId_; }

  // Waits up to the join time-out for the loop to return, then joins the thread. Does not ask
  // the loop to stop. From the loop thread it returns at once. Throws JoinTimeoutException
  // "Joining loop thread timed out for <thread description>." and leaves the thread running.
  void join();

  // Asks the loop to stop, then as `join`.
  void stopAndJoin();

private:
  void runLoop();
  void waitLoopReturn(const std::shared_future<void>& loopFuture) const;
  void joinThread();
  std::string threadDescription() const;

  const std::weak_ptr<Runnable> runnable_;
  const std::string name_;
  const std::chrono::milliseconds joinTimeout_;
  ExceptionHandler& exceptionHandler_;
  std::thread thread_;
  // Serialises joins of `thread_` among the threads that hold `threadLock_` shared.
  std::mutex threadMutex_;
  std::atomic<std::uint32_t> loopThreadId_{0};
  // Ready while no loop runs.
  std::shared_future<void> loopFuture_;
  // Exclusive while `start` replaces thread and future, shared while waiting and joining.
  mutable std::shared_mutex threadLock_;
  std::atomic<bool> threw_{false};
  std::atomic<bool> stopRequested_{false};
  mutable std::mutex failureMutex_;
  std::exception_ptr failure_;
};

}  // namespace detail
}  // namespace orvane::threading
