#pragma once

#include <memory>
#include <string>
#include <utility>

#include "async/kj_async.hpp"  // first of the kj headers

#include "async/hopefully.hpp"

namespace orvane::kj_asio {

// Disposes owned kj objects whose destructors may throw, without ever throwing itself.
class DestructorCatcher {
 public:
  // Clears `owned` and destroys what it held. A standard exception of the destructor is logged
  // at debug severity ("Caught unexpected exception in DestructorCatcher: <what>"); anything
  // else is swallowed.
  template <class T>
  static void dispose(kj::Own<T>& owned) noexcept {
    kj::Own<T> local = kj::mv(owned);
    if (local.get() == nullptr) return;
    try {
      local = nullptr;
    } catch (const std::exception& e) {
      logDestructorFailure(e);
    } catch (...) {
    }
  }

 private:
  static void logDestructorFailure(const std::exception& e) noexcept;
};

// Background tasks on one event loop that nobody waits for: failures are logged at trace
// severity and dropped. Destroying the set cancels the tasks still running.
//
// What a caller must know: use it only on the thread of its event loop.
class LoggingTaskSet {
 public:
  LoggingTaskSet();

  // Runs `task`; a held exception is logged as "An exception occurred when executing
  // <description>: <describeException of it>".
  void fireAndForget(Hopefully<void> task, const std::string& description = "an unknown task");

  // Runs `task`; a broken promise is logged as "An exception occurred when executing
  // <description>: <kj description>".
  void fireAndForget(kj::Promise<void> task, const std::string& description = "an unknown task");

  class LoggingErrorHandler : public kj::TaskSet::ErrorHandler {
   public:
    // Reached only when a task fails outside its handler: raised again as a fatal error.
    void taskFailed(kj::Exception&& exception) override;
  };

 private:
  LoggingErrorHandler handler_;
  kj::TaskSet tasks_;
};

// A pointer to an object that a GarbageCollector keeps alive on its event loop. Dropping it, on
// any thread, makes the collector destroy the object on its own loop thread.
//
// What a caller must know: the object is valid only while both this pointer and its collector
// live.
template <class T>
class CrossThreadUniquePtr {
 public:
  CrossThreadUniquePtr(T* object, kj::Own<kj::CrossThreadPromiseFulfiller<void>> release)
      : object_(object), release_(kj::mv(release)) {}
  CrossThreadUniquePtr(CrossThreadUniquePtr&&) noexcept = default;
  CrossThreadUniquePtr& operator=(CrossThreadUniquePtr&& other) noexcept {
    DestructorCatcher::dispose(release_);
    object_ = std::exchange(other.object_, nullptr);
    release_ = kj::mv(other.release_);
    return *this;
  }
  ~CrossThreadUniquePtr() { DestructorCatcher::dispose(release_); }

  T* get() const noexcept { return object_; }
  T& operator*() const noexcept { return *object_; }
  T* operator->() const noexcept { return object_; }

 private:
  T* object_;
  kj::Own<kj::CrossThreadPromiseFulfiller<void>> release_;
};

// Keeps objects that belong to its event loop until their CrossThreadUniquePtr is dropped,
// then destroys them on that loop. Objects still in custody go with the collector.
//
// What a caller must know: construct, use and destroy it on its event loop's thread; only the
// CrossThreadUniquePtr may travel.
class GarbageCollector {
 public:
  GarbageCollector();

  template <class T>
  CrossThreadUniquePtr<T> takeIntoCustody(std::unique_ptr<T> object) {
    return doTakeIntoCustody(std::move(object));
  }

  class ErrorHandler : public kj::TaskSet::ErrorHandler {
   public:
    void taskFailed(kj::Exception&& exception) override;
  };

 private:
  template <class T>
  CrossThreadUniquePtr<T> doTakeIntoCustody(std::unique_ptr<T> object) {
    T* raw = object.get();
    auto released = kj::newPromiseAndCrossThreadFulfiller<void>();
    tasks_.add(released.promise.then([] {}, [](kj::Exception&&) {}).attach(std::move(object)));
    return CrossThreadUniquePtr<T>(raw, kj::mv(released.fulfiller));
  }

  ErrorHandler handler_;
  kj::TaskSet tasks_;
};

}  // namespace orvane::kj_asio
