#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>

namespace orvane::threading {

// A unit of work handed from a module's callers to its worker thread.
class Task {
public:
  virtual ~Task() = default;

  // Performs the work on the worker thread; an exception reaches the caller through
  // `TaskQueue::popFinishedTasks`.
  virtual void execute() = 0;

  // The worker has begun executing this task.
  bool isStarted() const noexcept { return started_; }

private:
  friend class TaskQueue;
  std::atomic<bool> started_{false};
};

// Carries tasks from the threads that call a module to the module's worker thread, and each
// task's outcome back. A caller must know that outcomes come back strictly in queue order:
// `popFinishedTasks` stops at the oldest task that has not finished, so a failure is reported
// only once every task queued before it has finished. Tasks run without the queue's lock held,
// so a caller queuing a task never waits for a running batch, and a task may queue further tasks
// on its own queue (they run in the next batch).
class TaskQueue {
public:
  // Queues `task` for the worker; its outcome is collected by `popFinishedTasks`. Does not
  // wake the worker, which takes the task at its next iteration. A null task is ignored.
  void addTask(std::unique_ptr<Task> task);

  // No task is pending and none is running: every task queued so far has been executed.
  bool isEmpty() const;

  // Worker thread: executes every task pending at the call, oldest first (a failing task does
  // not stop the others), then wakes every thread waiting in `waitEmpty`. Tasks queued while
  // the batch runs, including by its own tasks, wait for the next call.
  void runAll();

  // Waits until the queue is empty as `isEmpty` means it (nothing pending, nothing running) or
  // `timeout` has passed (a timeout of zero or less does not wait); returns whether it is.
  bool waitEmpty(std::chrono::milliseconds timeout);

  // Removes the outcomes of finished tasks from the front, stopping at the first unfinished
  // one, and rethrows the first failure met (the outcomes after it stay queued).
  void popFinishedTasks();

private:
  bool emptyUnlocked() const noexcept { return pending_.empty() && running_ == 0; }

  std::deque<std::packaged_task<void()>> pending_;
  std::size_t running_ = 0;  // tasks taken by `runAll` and not yet finished
  mutable std::mutex tasksMutex_;
  std::condition_variable drained_;
  std::deque<std::future<void>> outcomes_;
  std::mutex outcomesMutex_;
};

}  // namespace orvane::threading
