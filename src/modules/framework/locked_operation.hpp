#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace orvane {

// A request that a caller hands to a module's worker thread and waits for: finish, subscribe,
// unsubscribe, execute, or a module's own request. Arg is the argument the request carries:
// void for none, std::string (a parameter key) or void* (for example a caller's node tree).
//
// A caller must know: one request of a kind is in flight at a time (the module's recursive
// mutex serialises the callers). The caller side is `request` (which a module reaches through
// `execLocked`); the worker side is `serve`, which runs the request's action under the
// operation's mutex. A request that the worker has not served when the caller gives up stays
// pending and is served later.
template <class Arg>
class LockedOperation {
 public:
  using ArgumentType = Arg;

  // `completion` runs on the caller's thread after each wait (it may be empty).
  explicit LockedOperation(std::string name, std::function<void()> completion = {})
      : name_(std::move(name)), completion_(std::move(completion)) {}
  LockedOperation(const LockedOperation&) = delete;
  LockedOperation& operator=(const LockedOperation&) = delete;

  const std::string& name() const { return name_; }
  bool isPending() const { return pending_.load(); }

  // Caller thread: `store` writes the request's argument into its slot (an `Arg&`), `wake`
  // rouses the worker, and the caller waits until the worker has served the request, `stopped`
  // answers true, or `timeout` passes. Then the completion runs and an exception the action
  // threw is rethrown. True when the request is still pending: the worker has not served it.
  template <class Store, class Wake, class Stopped>
  bool request(Store&& store, Wake&& wake, Stopped&& stopped, std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(mutex_);
    store(argument_);
    exception_ = nullptr;
    pending_ = true;
    wake();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const bool served = condition_.wait_until(lock, deadline, [&] { return !pending_ || stopped(); });
    const bool stillPending = !served || pending_;
    if (completion_) completion_();
    if (std::exception_ptr failure = std::exchange(exception_, nullptr)) std::rethrow_exception(failure);
    return stillPending;
  }

  // Wakes a caller waiting in `request`, so that it looks at `stopped` again.
  void wakeCaller() {
    { std::lock_guard lock(mutex_); }
    condition_.notify_all();
  }

  // Worker thread: when a request is pending, runs `action` under the operation's mutex, then
  // clears the request and wakes its caller. An exception derived from std::exception is kept
  // for the caller; any other leaves `serve` (and the worker loop) with the request cleared.
  template <class Action>
  void serve(Action&& action) {
    if (!pending_.load()) return;
    std::unique_lock lock(mutex_);
    if (!pending_.load()) return;
    struct Complete {
      LockedOperation& op;
      ~Complete() {
        op.pending_ = false;
        op.condition_.notify_one();
      }
    } complete{*this};
    try {
      action();
    } catch (const std::exception&) {
      exception_ = std::current_exception();
    }
  }

  struct Empty {};
  using Storage = std::conditional_t<std::is_void_v<Arg>, Empty, Arg>;

  // The argument of the request being served; read it inside the action of `serve`.
  const Storage& argument() const { return argument_; }

 private:
  std::string name_;
  std::function<void()> completion_;
  Storage argument_{};
  std::exception_ptr exception_;
  std::atomic<bool> pending_{false};
  std::condition_variable condition_;
  std::mutex mutex_;
};

}  // namespace orvane
