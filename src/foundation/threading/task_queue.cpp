#include "foundation/threading/task_queue.hpp"

#include "foundation/threading/deadline.hpp"

namespace orvane::threading {

bool TaskQueue::addTask(std::unique_ptr<Task> task) {
  if (!task) return false;
  std::lock_guard lock(tasksMutex_);
  pending_.push_back(std::move(task));
  if (pendingFlag_) *pendingFlag_ = true;
  return pending_.size() == 1;
}

bool TaskQueue::isEmpty() const {
  std::lock_guard lock(tasksMutex_);
  return emptyUnlocked();
}

void TaskQueue::runAll() {
  std::vector<std::unique_ptr<Task>> batch;
  {
    std::lock_guard lock(tasksMutex_);
    batch.swap(pending_);
    pending_.swap(spare_);
    running_ += batch.size();
    if (pendingFlag_ && !batch.empty()) *pendingFlag_ = false;
  }
  // Without the lock: callers keep queuing while the batch runs, and a task may queue another.
  // A failure is kept for the callers, so the loop always completes.
  const std::size_t ran = batch.size();
  for (std::unique_ptr<Task>& task : batch) {
    task->started_ = true;
    try {
      task->execute();
    } catch (...) {
      std::lock_guard lock(tasksMutex_);
      failures_.push_back(std::current_exception());
    }
  }
  // The tasks are released before the batch counts as done, so a caller returning from
  // `waitEmpty` finds its task fully finished with.
  batch.clear();
  std::lock_guard lock(tasksMutex_);
  running_ -= ran;
  if (spare_.capacity() < batch.capacity()) spare_.swap(batch);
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
  std::exception_ptr failure;
  {
    std::lock_guard lock(tasksMutex_);
    if (failures_.empty()) return;
    failure = std::move(failures_.front());
    failures_.pop_front();
  }
  std::rethrow_exception(failure);
}

}  // namespace orvane::threading
