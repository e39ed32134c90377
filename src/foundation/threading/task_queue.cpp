#include "foundation/threading/task_queue.hpp"

#include "foundation/threading/deadline.hpp"

namespace orvane::threading {

void TaskQueue::Record::destroyTask() noexcept {
  if (builtInRoom()) {
    task->~Task();
  } else {
    delete task;
  }
}

TaskQueue::Block::~Block() {
  for (std::size_t i = 0; i < used; ++i) records[i].destroyTask();
}

TaskQueue::Record& TaskQueue::nextRecordUnlocked(std::unique_lock<std::mutex>& lock) {
  if (pending_.empty() || pending_.back()->used == blockRecords) {
    std::unique_ptr<Block> block;
    if (!freeBlocks_.empty()) {
      block = std::move(freeBlocks_.back());
      freeBlocks_.pop_back();
    } else {
      lock.unlock();
      block = std::make_unique_for_overwrite<Block>();
      lock.lock();
    }
    pending_.push_back(std::move(block));
  }
  Block& block = *pending_.back();
  return block.records[block.used];
}

bool TaskQueue::queueUnlocked() {
  ++pending_.back()->used;
  ++pendingCount_;
  // Raised already, as it mostly is while callers queue faster than batches run, the flag is
  // left alone: a store would take its line from the worker, which reads it, at every task.
  if (pendingFlag_ && !pendingFlag_->load(std::memory_order_relaxed)) *pendingFlag_ = true;
  return pendingCount_ == 1;
}

bool TaskQueue::addTask(std::unique_ptr<Task> task) {
  if (!task) return false;
  std::unique_lock lock(tasksMutex_);
  Record& record = nextRecordUnlocked(lock);
  record.task = task.release();
  return queueUnlocked();
}

bool TaskQueue::isEmpty() const {
  std::lock_guard lock(tasksMutex_);
  return emptyUnlocked();
}

void TaskQueue::runAll() {
  Blocks batch;
  std::size_t ran = 0;
  {
    std::lock_guard lock(tasksMutex_);
    batch.swap(pending_);
    pending_.swap(spare_);
    ran = std::exchange(pendingCount_, 0);
    running_ += ran;
    if (pendingFlag_ && ran != 0) *pendingFlag_ = false;
  }
  // Without the lock: callers keep queuing while the batch runs, and a task may queue another
  // (it goes in a block of its own, as the batch took the last one along). A failure is kept
  // for the callers, so the loop always completes. Each task is released as soon as it has run,
  // while its record is at hand: a second pass would read a large batch from memory again.
  // They are all released before the batch counts as done, so a caller returning from
  // `waitEmpty` finds its task fully finished with.
  for (const std::unique_ptr<Block>& block : batch) {
    for (std::size_t i = 0; i < block->used; ++i) {
      Record& record = block->records[i];
      record.task->started_.store(true, std::memory_order_release);
      try {
        record.task->execute();
      } catch (...) {
        std::lock_guard lock(tasksMutex_);
        failures_.push_back(std::current_exception());
        hasFailures_.store(true, std::memory_order_release);
      }
      record.destroyTask();
    }
    block->used = 0;
  }
  // The blocks go back to the queue.
  std::lock_guard lock(tasksMutex_);
  running_ -= ran;
  while (!batch.empty() && freeBlocks_.size() < maxFreeBlocks) {
    freeBlocks_.push_back(std::move(batch.back()));
    batch.pop_back();
  }
  batch.clear();  // the blocks beyond those kept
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
  // A failure recorded before whatever the caller synchronised with (a drained wait) is seen.
  if (!hasFailures_.load(std::memory_order_acquire)) return;
  std::exception_ptr failure;
  {
    std::lock_guard lock(tasksMutex_);
    if (failures_.empty()) return;
    failure = std::move(failures_.front());
    failures_.pop_front();
    hasFailures_.store(!failures_.empty(), std::memory_order_release);
  }
  std::rethrow_exception(failure);
}

}  // namespace orvane::threading
