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
  return pending_.empty();
}

void TaskQueue::runAll() {
  std::lock_guard lock(tasksMutex_);
  for (std::packaged_task<void()>& work : pending_) work();
  std::deque<std::packaged_task<void()>>().swap(pending_);
  // Every setter waiting for the queue to drain must wake, not just one of them.
  drained_.notify_all();
}

bool TaskQueue::waitEmpty(std::chrono::milliseconds timeout) {
  std::unique_lock lock(tasksMutex_);
  if (timeout.count() <= 0) return pending_.empty();
  const auto deadline = deadlineAfter(timeout);
  return drained_.wait_until(lock, deadline, [this] { return pending_.empty(); });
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
