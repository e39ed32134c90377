#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/threading/cache_line.hpp"

namespace orvane::threading {

// A unit of work handed from a module's callers to its worker thread.
class Task {
public:
  virtual ~Task() = default;

  // Performs the work on the worker thread; an exception reaches the caller through
  // `TaskQueue::popFinishedTasks`.
  virtual void execute() = 0;

  // The worker has begun executing this task.
  bool isStarted() const noexcept { return started_.load(std::memory_order_acquire); }

private:
  friend class TaskQueue;
  std::atomic<bool> started_{false};
};

// Carries tasks from the threads that call a module to the module's worker thread, and each
// task's failure back. A caller must know that outcomes come back strictly in queue order: the
// worker runs tasks oldest first, so a failure is reported only once every task queued before it
// has finished. Tasks run without the queue's lock held, so a caller queuing a task never waits
// for a running batch, and a task may queue further tasks on its own queue (they run in the next
// batch).
//
// A module's caller may queue sets in the millions, and every allocation made on the caller's
// thread and freed on the worker's makes the two contend for the allocator. So the queue keeps
// its tasks in records of its own, which come in blocks: a task built by `emplaceTask` takes
// the next record, a batch takes the blocks of its tasks along, and once it has run they come
// back for the tasks that follow. Queuing allocates a block now and then while the queue
// grows, and nothing once it holds blocks enough for what waits between two batches. For the
// same reason a caller collecting outcomes takes the lock only when there is a failure to
// collect.
class TaskQueue {
public:
  // Room for a task in a record, which takes one cache line: enough for a module's set of a
  // number (double, integer or complex). `emplaceTask` allocates a larger task on its own.
  static constexpr std::size_t recordBytes = 56;
  // Records per block.
  static constexpr std::size_t blockRecords = 256;
  // Emptied blocks kept for the tasks to come (a mebibyte of records): room for the backlog of
  // a caller that queues faster than the worker applies. A larger batch's further blocks are
  // freed.
  static constexpr std::size_t maxFreeBlocks = 64;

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

  // Builds a task of type T from `args` in the queue's next record and queues it, as `addTask`
  // queues a task the caller allocated. T is built under the queue's lock: its constructor
  // should do no more than take its arguments over, and must not use the queue.
  template <class T, class... Args>
  bool emplaceTask(Args&&... args);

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
  // One queued task: built in `room`, or allocated on its own. A record is a cache line of
  // its own, so that the caller filling one and the worker running the one before it do not
  // pull the same line back and forth.
  struct alignas(kCacheLineBytes) Record {
    Task* task;
    alignas(Task*) std::byte room[recordBytes];

    bool builtInRoom() const noexcept { return static_cast<const void*>(task) == room; }
    // Destroys the task, freeing it when it was allocated on its own.
    void destroyTask() noexcept;
  };

  // Records in queue order; those below `used` hold tasks, which the block owns.
  struct Block {
    Block() = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    // Destroys the tasks still held: those of a queue destroyed before the worker ran them.
    ~Block();

    Record records[blockRecords];
    std::size_t used = 0;
  };
  using Blocks = std::vector<std::unique_ptr<Block>>;

  bool emptyUnlocked() const noexcept { return pendingCount_ == 0 && running_ == 0; }
  // The record the next task goes in, at the end of the last pending block or of a new one
  // (a kept block, else one allocated with the lock released). Taken by `queueUnlocked`.
  Record& nextRecordUnlocked(std::unique_lock<std::mutex>& lock);
  // Queues the task just put in the record of `nextRecordUnlocked` and raises the pending flag;
  // whether it is the first task pending.
  bool queueUnlocked();

  // The blocks of the pending tasks, oldest first; the last one is being filled.
  Blocks pending_;
  std::size_t pendingCount_ = 0;
  // The list of the last finished batch's blocks, handed back to `pending_` so that queuing
  // reuses it instead of growing a new one for every batch.
  Blocks spare_;
  // Emptied blocks, for the tasks to come.
  Blocks freeBlocks_;
  std::size_t running_ = 0;  // tasks taken by `runAll` and not yet finished
  std::deque<std::exception_ptr> failures_;
  // Whether `failures_` holds any, written under the lock: callers collect outcomes at every
  // set, and with none to collect they need not take the lock the worker takes.
  std::atomic<bool> hasFailures_{false};
  mutable std::mutex tasksMutex_;
  std::condition_variable drained_;
  std::atomic<bool>* const pendingFlag_;
};

template <class T, class... Args>
bool TaskQueue::emplaceTask(Args&&... args) {
  static_assert(std::is_base_of_v<Task, T>, "the queue runs tasks");
  if constexpr (sizeof(T) > recordBytes || alignof(T) > alignof(Task*)) {
    return addTask(std::make_unique<T>(std::forward<Args>(args)...));
  } else {
    std::unique_lock lock(tasksMutex_);
    Record& record = nextRecordUnlocked(lock);
    record.task = ::new (static_cast<void*>(record.room)) T(std::forward<Args>(args)...);
    return queueUnlocked();
  }
}

}  // namespace orvane::threading
