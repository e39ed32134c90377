#pragma once

#include <memory>
#include <utility>

#include "foundation/logging.hpp"
#include "foundation/threading/join_timeout_exception.hpp"

namespace orvane::threading {

// Sole owner of a running Runnable (shared by holding the owner itself in a std::shared_ptr):
// when the owner goes, the Runnable is stopped and its thread joined. Destroyed on the
// Runnable's own thread, the owner cannot join and leaves the thread to end by itself.
template <class R>
class RunnableOwner {
 public:
  explicit RunnableOwner(std::shared_ptr<R> runnable) : runnable_(std::move(runnable)) {}
  RunnableOwner(const RunnableOwner&) = delete;
  RunnableOwner& operator=(const RunnableOwner&) = delete;

  ~RunnableOwner() {
    if (!runnable_) return;
    try {
      runnable_->stop();
    } catch (const std::exception& e) {
      ORVANE_LOG(debug) << "Stopping " << runnable_->displayName() << " failed: " << e.what();
    } catch (...) {
    }
  }

  // The owned Runnable; null when the owner holds none.
  const std::shared_ptr<R>& runnable() const noexcept { return runnable_; }
  R* operator->() const noexcept { return runnable_.get(); }
  R& operator*() const noexcept { return *runnable_; }

 private:
  std::shared_ptr<R> runnable_;
};

}  // namespace orvane::threading
