#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace orvane::threading {

class ExceptionHandler;

namespace detail {
class Runner;
}

// Join time-out every worker of the system uses.
inline constexpr std::chrono::milliseconds kDefaultJoinTimeout{10000};

// Thread priority codes of `Runnable::setPriorityOfCurrentThread`.
enum ThreadPriority : int {
  threadPriorityLowest = 0,
  threadPriorityNormal = 1,
  threadPriorityTimeCritical = 2,
};

// Base of every object that owns a worker thread. The worker calls `onStart` once, `run`
// repeatedly until a stop is requested, then `onStop` once. Runnables form a tree: a parent
// owns its children, starts them with itself and stops and joins them with itself.
//
// A caller must know two things. A Runnable lives only in a std::shared_ptr (`start` and
// `addChild` need one), and its loop keeps it alive while it runs: once every other owner
// has let go, the loop finishes its iteration, calls `onStop` and destroys the Runnable on the
// worker thread. And an exception escaping a hook ends the loop without `onStop`, stops the
// subtree and goes to the Runnable's `ExceptionHandler`.
//
// Locks are taken in this order: stop mutex, state mutex, runner mutex; a parent's state
// mutex before a child's stop and state mutexes; a child's state mutex before its parent's
// child lock; a descendant mutex before its parent's. The child lock and the parent link's
// mutex are held around nothing else. Add children from the parent's `onStart`.
class Runnable : public std::enable_shared_from_this<Runnable> {
public:
  // Stops and joins this Runnable and its subtree (as `Runnable::stop`); a join time-out is
  // logged at debug severity, never thrown.
  virtual ~Runnable();

  Runnable(const Runnable&) = delete;
  Runnable& operator=(const Runnable&) = delete;

  // Asks this Runnable, its children and its loop to stop, without waiting, and detaches it
  // from its tree. Returns at once while another stop is under way. Until `stop` has run,
  // `start` and `addChild` are refused.
  virtual void requestStop();

  // Stops and joins this Runnable and its subtree, detaches it from its tree and makes it
  // startable again. Every step runs even when a join times out; all time-outs are reported
  // at the end as one JoinTimeoutException. From its own loop thread, while another thread is
  // stopping it, it returns at once.
  virtual void stop();

  // An exception escaped the loop.
  virtual bool hasThrown() const;

  // The exception that escaped the loop, null while none did. Available as soon as the loop
  // reads as stopped, before the exception handler has been given it.
  std::exception_ptr loopFailure() const;

  // A stop was requested (of the loop when it has run, else of this Runnable).
  virtual bool isStopped() const;

  // The loop has been started and has not returned yet.
  virtual bool isRunning() const;

  // Starts the loop (unless it runs) and the children. Does nothing after `requestStop`
  // until `stop` has run. Throws std::bad_weak_ptr when not owned by a std::shared_ptr.
  void start();

  // Adopts `child` (once; a second add keeps the one entry) and starts it unless it runs.
  // Does nothing for a null child or once a stop was requested.
  void addChild(const std::shared_ptr<Runnable>& child);

  // Records this Runnable as `child`'s parent. Throws VQException "Attempt to add a child
  // Runnable from parent's ctor" while this Runnable is not yet owned by a std::shared_ptr.
  void setThisAsParentOf(Runnable& child);

  // Sets the operating-system priority of the calling thread; meant for `onStart`. Does nothing
  // before the first `start` or for a value outside the enumeration; a refusal by the system is
  // logged at debug severity. Never throws.
  void setPriorityOfCurrentThread(ThreadPriority priority);

  // Ends the loop after its current iteration without stopping this Runnable or its
  // children. Called from `onStart`, the loop never calls `run`.
  void stopLoop();

  // The name given at construction, or "Runnable" when it is empty.
  std::string displayName() const;

  const std::string& name() const noexcept { return name_; }

  // Writes the diagnostic status block (name, child count, threw, stopped, running), lines
  // separated by newlines, without a final one.
  void writeStatus(std::ostream& out) const;

protected:
  // `handler` receives every exception that escapes the loop and must outlive this Runnable.
  Runnable(std::string name, ExceptionHandler& handler,
           std::chrono::milliseconds joinTimeout = kDefaultJoinTimeout);

  // Called once on the worker thread before the first `run`.
  virtual void onStart() {}

  // One iteration of work, called repeatedly on the worker thread.
  virtual void run() {}

  // Called once on the worker thread after the last `run` (not after an exception).
  virtual void onStop() {}

  // Called by the loop while it handles a VQException; rethrows it, a VQIOException turned
  // into a VQDeviceException of the same text that carries the original as nested exception.
  virtual void translateRethrow(const std::exception_ptr& exception);

private:
  friend class detail::Runner;
  using Children = std::map<const Runnable*, std::shared_ptr<Runnable>>;

  Children childrenSnapshot() const;
  void removeChild(Runnable& child);
  void detachFromTree();
  void stopChildren();
  void joinDescendantRunners();
  void registerDescendantRunner(const std::weak_ptr<detail::Runner>& runner);
  static void checkTimeoutError(const std::string& collected);
  std::shared_ptr<Runnable> parent() const;
  void setParent(std::weak_ptr<Runnable> parent);
  std::shared_ptr<detail::Runner> currentRunner() const;

  const std::string name_;
  ExceptionHandler& exceptionHandler_;
  const std::chrono::milliseconds joinTimeout_;
  // Set once by the first `start` (under the state and runner mutexes), kept afterwards.
  std::shared_ptr<detail::Runner> runner_;
  mutable std::mutex runnerMutex_;
  Children children_;
  mutable std::shared_mutex childLock_;
  std::weak_ptr<Runnable> parent_;
  // Guards `parent_` alone and is never held while another lock is taken.
  mutable std::mutex parentMutex_;
  std::vector<std::weak_ptr<detail::Runner>> descendantRunners_;
  std::mutex descendantMutex_;
  std::atomic<bool> stopRequested_{false};
  std::mutex stopMutex_;
  std::mutex stateMutex_;
};

}  // namespace orvane::threading
