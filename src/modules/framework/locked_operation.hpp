#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>

namespace orvane {

// A request that a caller hands to a module's worker thread and waits for: finish, subscribe,
// unsubscribe, execute, or a module's own request. Arg is the argument the request carries:
// void for none, std::string (a parameter key) or void* (for example a caller's node tree).
//
// A caller must know: one request of a kind is in flight at a time (the module's recursive
// mutex serialises the callers). The caller side is `execLocked`; the worker side is `serve`,
// which runs the request's action under the operation's mutex. A request that the worker has
// not served when the caller gives up stays pending and is served later.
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
  template <class A>
  friend class LockedOperationAccess;

  std::string name_;
  std::function<void()> completion_;
  Storage argument_{};
  std::exception_ptr exception_;
  std::atomic<bool> pending_{false};
  std::condition_variable condition_;
  std::mutex mutex_;
};

// Caller-side access of `execLocked` to an operation's fields.
template <class Arg>
class LockedOperationAccess {
 public:
  using Operation = LockedOperation<Arg>;
  static std::mutex& mutex(Operation& op) { return op.mutex_; }
  static std::condition_variable& condition(Operation& op) { return op.condition_; }
  static std::atomic<bool>& pending(Operation& op) { return op.pending_; }
  static std::exception_ptr& exception(Operation& op) { return op.exception_; }
  static const std::function<void()>& completion(Operation& op) { return op.completion_; }
  static auto& argument(Operation& op) { return op.argument_; }
};

}  // namespace orvane
