#include "foundation/threading/task_queue.hpp"

#include "foundation/threading/deadline.hpp"

namespace orvane::threading {

void TaskQueue::addTask(std::unique_ptr<Task> task) {
  if (!task) return;
  std::scoped_lock lock(outcomesMutex_, tasksMutex_);
  std::shared_ptr<Task> shared(std::move(task));
  std::packaged_task<void()> work([shared] {
    shared->started_ = true;
    shared->execute();
  });
  outcomes_.push_back(work.get_future());
  pending_.push_back(std::move(work));
}

bool TaskQueue::isEmpty() const {
  std::lock_guard lock(tasksMutex_);
  return emptyUnlocked();
}

void TaskQueue::runAll() {
  std::deque<std::packaged_task<void()>> batch;
  {
    std::lock_guard lock(tasksMutex_);
    batch.swap(pending_);
    running_ += batch.size();
  }
  // Without the lock: callers keep queuing while the batch runs, and a task may queue another.
  // A packaged task keeps its task's failure for the outcome, so the loop always completes.
  const std::size_t ran = batch.size();
  for (std::packaged_task<void()>& work : batch) work();
  // The tasks are released before the batch counts as done, so a caller returning from
  // `waitEmpty` finds its task fully finished with.
  batch.clear();
  std::lock_guard lock(tasksMutex_);
  running_ -= ran;
  // Every setter waiting for the queue to drain must wake, not just one of them. Notifying
  // under the lock keeps the queue alive for the call: a waiter cannot return and destroy it
  // before the notification is done.
  drained_.notify_all();
}

bool TaskQueue::waitEmpty(std::chrono::milliseconds timeout) {
  std::unique_lock lock(tasksMutex_);
  if (timeout.count() <= 0) return emptyUnlocked();
  const auto deadline = deadlineAfter(timeout);
  return drained_.wait_until(lock, deadline, [this] { return emptyUnlocked(); });
}

void TaskQueue::popFinishedTasks() {
  std::lock_guard lock(outcomesMutex_);
  while (!outcomes_.empty()) {
    if (outcomes_.front().wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    std::future<void> outcome = std::move(outcomes_.front());
    outcomes_.pop_front();
    outcome.get();
  }
}

}  // namespace orvane::threading
