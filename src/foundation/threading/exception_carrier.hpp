#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>

namespace orvane::threading {

// Receives every exception that escapes a worker loop, on the worker's thread. An
// implementation must be safe to call from any thread and must not block for long: the
// worker is ending while it runs.
class ExceptionHandler {
public:
  virtual ~ExceptionHandler() = default;

  // Takes one captured exception.
  virtual void handle(const std::exception_ptr& exception) = 0;
};

// A bounded first-in-first-out store of the exceptions of worker threads, from which another
// thread rethrows them one at a time. A caller must know that it drops what it cannot keep:
// when full or closed, a handed exception is logged at debug severity and discarded.
class ExceptionCarrier : public ExceptionHandler {
public:
  // An open, empty carrier that keeps at most `maximumCount` exceptions.
  explicit ExceptionCarrier(std::size_t maximumCount);

  // Stores the exception at the back, unless the carrier is closed or full.
  void handle(const std::exception_ptr& exception) override;

  // Removes and returns the oldest stored exception; null when none is stored.
  std::exception_ptr pop();

  // Rethrows the oldest stored exception (removing it); returns normally when none is stored.
  void rethrow();

  // Refuses further exceptions; the stored ones stay.
  void close();

  // Accepts exceptions again and discards every stored one.
  void reopen();

private:
  const std::size_t maximumCount_;
  std::deque<std::exception_ptr> exceptions_;
  std::mutex mutex_;
  bool closed_ = false;
};

}  // namespace orvane::threading
