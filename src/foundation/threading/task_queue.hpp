#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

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
// task's failure back. A caller must know that outcomes come back strictly in queue order: the
// worker runs tasks oldest first, so a failure is reported only once every task queued before it
// has finished. Tasks run without the queue's lock held, so a caller queuing a task never waits
// for a running batch, and a task may queue further tasks on its own queue (they run in the next
// batch). Queuing a task allocates nothing beyond the task itself: a module's caller may queue
// sets in the millions, and every extra allocation made on the caller's thread and freed on the
// worker's makes the two contend for the allocator while a batch is released.
class TaskQueue {
public:
  // `pendingFlag`, when given, tells the worker's long actions that a task waits for the next
  // batch: raised when a task is queued and lowered when a batch takes the pending tasks, both
  // under the queue's lock, so that a task taken into a batch never leaves it raised (the action
  // that the batch started would take its own set for a new one and stop) and a task that missed
  // the batch always does. It must outlive the queue.
  explicit TaskQueue(std::atomic<bool>* pendingFlag = nullptr) noexcept : pendingFlag_(pendingFlag) {}

  // Queues `task` for the worker; a failure is collected by `popFinishedTasks`. Does not wake
  // the worker, which takes the task at its next iteration. A null task is ignored. Returns
  // whether the task is the first one pending: only then may the worker be waiting for work,
  // since the task's predecessors are still pending and the worker takes them all together.
  bool addTask(std::unique_ptr<Task> task);

  // No task is pending and none is running: every task queued so far has been executed.
  bool isEmpty() const;

  // Worker thread: executes every task pending at the call, oldest first (a failing task does
  // not stop the others), then wakes every thread waiting in `waitEmpty`. Tasks queued while
  // the batch runs, including by its own tasks, wait for the next call. One thread at a time
  // calls it, so that tasks finish in queue order.
  void runAll();

  // Waits until the queue is empty as `isEmpty` means it (nothing pending, nothing running) or
  // `timeout` has passed (a timeout of zero or less does not wait); returns whether it is.
  bool waitEmpty(std::chrono::milliseconds timeout);

  // Rethrows the oldest failure of a finished task not yet reported, if any (later failures stay
  // queued for the next call). A task still running has no outcome yet, and tasks queued after
  // it cannot have finished, so this never waits.
  void popFinishedTasks();

private:
  bool emptyUnlocked() const noexcept { return pending_.empty() && running_ == 0; }

  std::vector<std::unique_ptr<Task>> pending_;
  // The buffer of the last finished batch, handed back to `pending_` so that queuing reuses it
  // instead of growing a new one for every batch.
  std::vector<std::unique_ptr<Task>> spare_;
  std::size_t running_ = 0;  // tasks taken by `runAll` and not yet finished
  std::deque<std::exception_ptr> failures_;
  mutable std::mutex tasksMutex_;
  std::condition_variable drained_;
  std::atomic<bool>* const pendingFlag_;
};

}  // namespace orvane::threading
