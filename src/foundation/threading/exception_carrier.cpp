#include "foundation/threading/exception_carrier.hpp"

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"

namespace orvane::threading {

ExceptionCarrier::ExceptionCarrier(std::size_t maximumCount) : maximumCount_(maximumCount) {}

void ExceptionCarrier::handle(const std::exception_ptr& exception) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_ && exceptions_.size() < maximumCount_) {
      exceptions_.push_back(exception);
      return;
    }
  }
  // A worker's failure must not vanish without a trace.
  ORVANE_LOG(debug) << "Dropped worker exception: " << describeException(exception);
}

std::exception_ptr ExceptionCarrier::pop() {
  std::lock_guard lock(mutex_);
  if (exceptions_.empty()) return nullptr;
  std::exception_ptr oldest = std::move(exceptions_.front());
  exceptions_.pop_front();
  return oldest;
}

void ExceptionCarrier::rethrow() {
  if (std::exception_ptr oldest = pop()) std::rethrow_exception(oldest);
}

void ExceptionCarrier::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

void ExceptionCarrier::reopen() {
  std::lock_guard lock(mutex_);
  closed_ = false;
  exceptions_.clear();
}

}  // namespace orvane::threading
