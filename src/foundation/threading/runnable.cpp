#include "foundation/threading/runnable.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <system_error>

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception_ptr.hpp>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/threading/join_timeout_exception.hpp"
#include "foundation/threading/runner.hpp"

namespace orvane::threading {

namespace {

// Nice value of the lowest priority: clearly behind ordinary work, not idle-only.
constexpr int kLowestNice = 10;

int setNormalScheduling(int nice) {
  const sched_param parameters{};
  if (const int error = pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameters); error != 0) {
    return error;
  }
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) != 0) return errno;
  return 0;
}

int setTimeCriticalScheduling() {
  sched_param parameters{};
  parameters.sched_priority = sched_get_priority_min(SCHED_FIFO);
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
}

}  // namespace

Runnable::Runnable(std::string name, ExceptionHandler& handler, std::chrono::milliseconds joinTimeout)
    : name_(std::move(name)), exceptionHandler_(handler), joinTimeout_(joinTimeout) {}

Runnable::~Runnable() {
  try {
    try {
      Runnable::stop();
    } catch (const JoinTimeoutException&) {
      ORVANE_LOG(debug) << displayName() << " failed to join its children.";
    }
    ORVANE_LOG(trace) << displayName() << " exiting.";
  } catch (...) {
    // A destructor must not throw; the join failures were logged above.
  }
}

void Runnable::start() {
  if (stopRequested_) return;
  std::lock_guard state(stateMutex_);
  // A stop request is made under the state mutex: one that came in meanwhile, with no runner
  // yet to stop, must still keep this start from launching a loop nobody will stop.
  if (stopRequested_) return;
  std::shared_ptr<detail::Runner> runner;
  {
    std::lock_guard lock(runnerMutex_);
    if (!runner_) {
      runner_ = std::make_shared<detail::Runner>(std::weak_ptr<Runnable>(shared_from_this()), name_,
                                                 joinTimeout_, exceptionHandler_);
    }
    runner_->start();
    runner = runner_;
  }
  for (const auto& [address, child] : childrenSnapshot()) child->start();
  if (const std::shared_ptr<Runnable> parentRunnable = parent()) {
    parentRunnable->registerDescendantRunner(runner);
  }
}

void Runnable::addChild(const std::shared_ptr<Runnable>& child) {
  if (!child || stopRequested_) return;
  setThisAsParentOf(*child);
  bool adopted = false;
  {
    std::unique_lock lock(childLock_);
    // Checked again under the lock with which a stop request takes its snapshot of the
    // children: a child is either in that snapshot, and asked to stop with the others, or
    // refused here. Adopted after it, it would be let go of unstopped.
    if (!stopRequested_) {
      children_.try_emplace(child.get(), child);
      adopted = true;
    }
  }
  if (!adopted) {
    child->setParent({});
    return;
  }
  // Started outside the child lock: a child that fails at once stops and detaches itself,
  // which takes this lock, so holding it here could deadlock against the child's loop.
  if (!child->isRunning()) child->start();
}

void Runnable::setThisAsParentOf(Runnable& child) {
  std::shared_ptr<Runnable> self = weak_from_this().lock();
  if (!self) ORVANE_THROW(VQException("Attempt to add a child Runnable from parent's ctor"));
  child.setParent(self);
}

void Runnable::requestStop() {
  if (stopRequested_) return;
  // Keeps this object alive until its locks are released, whoever lets go meanwhile.
  const std::shared_ptr<Runnable> self = weak_from_this().lock();
  std::unique_lock stopLock(stopMutex_, std::try_to_lock);
  if (!stopLock.owns_lock()) return;
  std::lock_guard state(stateMutex_);
  stopRequested_ = true;
  for (const auto& [address, child] : childrenSnapshot()) child->requestStop();
  if (const std::shared_ptr<detail::Runner> runner = currentRunner()) runner->requestStop();
  detachFromTree();
}

void Runnable::stop() {
  const std::shared_ptr<Runnable> self = weak_from_this().lock();
  stopRequested_ = true;
  std::unique_lock stopLock(stopMutex_, std::try_to_lock);
  if (!stopLock.owns_lock()) {
    // A worker that stops its own Runnable while another thread does must not wait for itself.
    const std::shared_ptr<detail::Runner> runner = currentRunner();
    if (runner && runner->isLoopThread()) return;
    stopLock.lock();
  }
  std::string collected;
  {
    std::lock_guard state(stateMutex_);
    if (const std::shared_ptr<detail::Runner> runner = currentRunner()) {
      try {
        runner->stopAndJoin();
      } catch (const JoinTimeoutException& e) {
        collected += e.what();
      }
    }
    try {
      stopChildren();
    } catch (const JoinTimeoutException& e) {
      collected += e.what();
    }
    try {
      joinDescendantRunners();
    } catch (const JoinTimeoutException& e) {
      collected += e.what();
    }
    detachFromTree();
    stopRequested_ = false;
  }
  checkTimeoutError(collected);
}

bool Runnable::hasThrown() const {
  const std::shared_ptr<detail::Runner> runner = currentRunner();
  return runner && runner->hasThrown();
}

std::exception_ptr Runnable::loopFailure() const {
  const std::shared_ptr<detail::Runner> runner = currentRunner();
  return runner ? runner->failure() : nullptr;
}

bool Runnable::isStopped() const {
  const std::shared_ptr<detail::Runner> runner = currentRunner();
  return runner ? runner->isStopRequested() : stopRequested_.load();
}

bool Runnable::isRunning() const {
  const std::shared_ptr<detail::Runner> runner = currentRunner();
  return runner && runner->isRunning();
}

void Runnable::setPriorityOfCurrentThread(ThreadPriority priority) {
  if (!currentRunner()) return;
  int error = 0;
  switch (priority) {
    case threadPriorityLowest:
      error = setNormalScheduling(kLowestNice);
      break;
    case threadPriorityNormal:
      error = setNormalScheduling(0);
      break;
    case threadPriorityTimeCritical:
      // Real-time scheduling needs CAP_SYS_NICE; without it the thread stays as it is.
      error = setTimeCriticalScheduling();
      break;
    default:
      return;
  }
  if (error == 0) return;
  const std::string text = std::error_code(error, std::system_category()).message();
  if (text.empty()) {
    ORVANE_LOG(debug) << "Failed to change priority of runnable " << name_ << ".";
  } else {
    ORVANE_LOG(debug) << "Failed to change priority of runnable " << name_ << ": " << text;
  }
}

void Runnable::stopLoop() {
  std::lock_guard lock(runnerMutex_);
  if (runner_) runner_->requestStop();
}

std::string Runnable::displayName() const { return name_.empty() ? "Runnable" : name_; }

void Runnable::writeStatus(std::ostream& out) const {
  std::size_t childCount = 0;
  {
    std::shared_lock lock(childLock_);
    childCount = children_.size();
  }
  const std::ios_base::fmtflags flags = out.flags();
  out << std::boolalpha << "-- Runnable Log Data Start --------------------------\n"
      << "Runnable:       " << name_ << "\n"
      << "Children:       " << childCount << "\n"
      << "Status:  Threw: " << hasThrown() << "\n"
      << "       Stopped: " << isStopped() << "\n"
      << "       Running: " << isRunning() << "\n"
      << "-- Runnable Log Data End   --------------------------";
  out.flags(flags);
}

void Runnable::translateRethrow(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const VQIOException& e) {
    // Workers report transport failures as failures of the device they talk to.
    ORVANE_THROW(VQDeviceException(e.what())
                 << boost::errinfo_nested_exception(boost::current_exception()));
  }
}

Runnable::Children Runnable::childrenSnapshot() const {
  std::shared_lock lock(childLock_);
  return children_;
}

void Runnable::removeChild(Runnable& child) {
  std::shared_ptr<Runnable> removed;
  {
    std::unique_lock lock(childLock_);
    if (const auto entry = children_.find(&child); entry != children_.end()) {
      removed = std::move(entry->second);
      children_.erase(entry);
    }
  }
  // Clear the link before the owning reference goes, so that a child destroyed by it does
  // not call back into this parent.
  child.setParent({});
}

void Runnable::detachFromTree() {
  if (const std::shared_ptr<Runnable> parentRunnable = parent()) parentRunnable->removeChild(*this);
  Children dropped;
  {
    std::unique_lock lock(childLock_);
    dropped.swap(children_);
  }
  // Released outside the child lock: a child destroyed here stops its own subtree.
  for (const auto& [address, child] : dropped) child->setParent({});
}

void Runnable::stopChildren() {
  std::string collected;
  for (const auto& [address, child] : childrenSnapshot()) {
    try {
      child->stop();
    } catch (const JoinTimeoutException& e) {
      collected += e.what();
    }
  }
  checkTimeoutError(collected);
}

void Runnable::joinDescendantRunners() {
  std::vector<std::weak_ptr<detail::Runner>> runners;
  {
    std::lock_guard lock(descendantMutex_);
    runners.swap(descendantRunners_);
  }
  // Joined outside the descendant mutex: a descendant still starting its own children must be
  // able to register them meanwhile instead of waiting for this join to time out.
  std::string collected;
  std::vector<std::weak_ptr<detail::Runner>> unjoined;
  for (const std::weak_ptr<detail::Runner>& entry : runners) {
    const std::shared_ptr<detail::Runner> runner = entry.lock();
    if (!runner) continue;
    try {
      runner->join();
    } catch (const JoinTimeoutException& e) {
      collected += e.what();
      unjoined.push_back(entry);
    }
  }
  if (!unjoined.empty()) {
    // Kept for the next stop: a caller that retries after a time-out (the owner of borrowed
    // resources must) waits for these threads too instead of returning while they still run.
    std::lock_guard lock(descendantMutex_);
    descendantRunners_.insert(descendantRunners_.end(), unjoined.begin(), unjoined.end());
  }
  checkTimeoutError(collected);
}

void Runnable::registerDescendantRunner(const std::weak_ptr<detail::Runner>& runner) {
  const std::shared_ptr<Runnable> parentRunnable = parent();
  std::lock_guard lock(descendantMutex_);
  const bool known = std::any_of(descendantRunners_.begin(), descendantRunners_.end(),
                                 [&runner](const std::weak_ptr<detail::Runner>& entry) {
                                   return !entry.owner_before(runner) && !runner.owner_before(entry);
                                 });
  if (!known) descendantRunners_.push_back(runner);
  if (parentRunnable) parentRunnable->registerDescendantRunner(runner);
}

void Runnable::checkTimeoutError(const std::string& collected) {
  if (!collected.empty()) ORVANE_THROW(JoinTimeoutException(collected));
}

std::shared_ptr<Runnable> Runnable::parent() const {
  std::lock_guard lock(parentMutex_);
  return parent_.lock();
}

void Runnable::setParent(std::weak_ptr<Runnable> parent) {
  std::lock_guard lock(parentMutex_);
  parent_ = std::move(parent);
}

std::shared_ptr<detail::Runner> Runnable::currentRunner() const {
  std::lock_guard lock(runnerMutex_);
  return runner_;
}

}  // namespace orvane::threading
