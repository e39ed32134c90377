#include "foundation/threading/task_queue.hpp"

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::threading {
namespace {

using namespace std::chrono_literals;

class FunctionTask : public Task {
public:
  explicit FunctionTask(std::function<void()> work) : work_(std::move(work)) {}
  void execute() override { work_(); }

private:
  std::function<void()> work_;
};

std::unique_ptr<Task> task(std::function<void()> work) {
  return std::make_unique<FunctionTask>(std::move(work));
}

TEST(TaskQueueTest, RunAllExecutesInOrderAndOutcomesComeBackInOrder) {
  TaskQueue queue;
  EXPECT_NO_THROW(queue.popFinishedTasks());  // empty: nothing to collect
  EXPECT_TRUE(queue.isEmpty());
  EXPECT_TRUE(queue.waitEmpty(0ms));

  std::vector<int> executed;
  queue.addTask(task([&] { executed.push_back(1); }));
  queue.addTask(task([&] {
    executed.push_back(2);
    throw std::runtime_error("rejected value");
  }));
  queue.addTask(task([&] { executed.push_back(3); }));
  EXPECT_FALSE(queue.isEmpty());
  EXPECT_FALSE(queue.waitEmpty(0ms));  // no wait: the current state

  queue.runAll();
  EXPECT_EQ(executed, (std::vector<int>{1, 2, 3}));  // the failure did not stop the rest
  EXPECT_TRUE(queue.isEmpty());

  // The failure reaches the caller once; the outcomes after it stay for the next call.
  try {
    queue.popFinishedTasks();
    ADD_FAILURE() << "failure not rethrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "rejected value");
  }
  EXPECT_NO_THROW(queue.popFinishedTasks());
}

TEST(TaskQueueTest, CollectingStopsAtTheOldestUnfinishedTask) {
  TaskQueue queue;
  std::latch executing{1};
  std::latch release{1};
  auto blocking = std::make_unique<FunctionTask>([&] {
    executing.count_down();
    release.wait();
    throw std::runtime_error("late failure");
  });
  const Task* blockingTask = blocking.get();
  queue.addTask(std::move(blocking));
  queue.addTask(task([] {}));

  std::thread worker([&] { queue.runAll(); });
  executing.wait();
  EXPECT_TRUE(blockingTask->isStarted());
  EXPECT_NO_THROW(queue.popFinishedTasks());  // returns at once, the oldest is not done

  release.count_down();
  worker.join();
  EXPECT_THROW(queue.popFinishedTasks(), std::runtime_error);
}

TEST(TaskQueueTest, EveryWaiterWakesWhenTheQueueDrains) {
  TaskQueue queue;
  queue.addTask(task([] {}));
  std::latch waiting{2};
  std::array<bool, 2> drained{false, false};
  std::vector<std::thread> setters;
  for (std::size_t i = 0; i < 2; ++i) {
    setters.emplace_back([&, i] {
      waiting.count_down();
      drained[i] = queue.waitEmpty(60s);
    });
  }
  waiting.wait();
  queue.runAll();
  for (std::thread& setter : setters) setter.join();
  EXPECT_EQ(drained, (std::array<bool, 2>{true, true}));
}

TEST(TaskQueueTest, ATaskMayQueueAnotherTaskOnItsOwnQueue) {
  // A change callback applied on the worker may set another parameter of its own module.
  auto queue = std::make_shared<TaskQueue>();
  auto executed = std::make_shared<std::vector<int>>();
  queue->addTask(task([queue, executed] {
    executed->push_back(1);
    queue->addTask(task([executed] { executed->push_back(2); }));
  }));

  // Bounded wait: a queue that deadlocks leaves the worker stuck, not the test.
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> ran = finished->get_future();
  std::thread([queue, finished] {
    queue->runAll();
    finished->set_value();
  }).detach();
  ASSERT_EQ(ran.wait_for(60s), std::future_status::ready) << "queuing from a task deadlocked";

  EXPECT_EQ(*executed, (std::vector<int>{1}));  // the new task waits for the next batch
  EXPECT_FALSE(queue->isEmpty());
  queue->runAll();
  EXPECT_EQ(*executed, (std::vector<int>{1, 2}));
  EXPECT_TRUE(queue->isEmpty());
  EXPECT_NO_THROW(queue->popFinishedTasks());
}

TEST(TaskQueueTest, ThePendingFlagTellsTheBatchWhetherATaskWaitsForTheNextOne) {
  // A module's long action stops when the flag is raised: a set taken with the batch that
  // started the action must not raise it, a set that missed the batch must.
  std::atomic<bool> pending{false};
  TaskQueue queue(&pending);

  queue.addTask(task([] {}));
  EXPECT_TRUE(pending);
  bool raisedDuringItsOwnBatch = true;
  queue.addTask(task([&] {
    raisedDuringItsOwnBatch = pending;
    queue.addTask(task([] {}));  // misses this batch
  }));
  queue.runAll();
  EXPECT_FALSE(raisedDuringItsOwnBatch);
  EXPECT_TRUE(pending) << "a task queued during the batch waits for the next one";
  queue.runAll();
  EXPECT_FALSE(pending);

  // An empty batch leaves the flag to whoever raised it (a module raises it for a stop as well).
  pending = true;
  queue.runAll();
  EXPECT_TRUE(pending);
}

TEST(TaskQueueTest, TheQueueIsNotEmptyWhileABatchIsRunning) {
  TaskQueue queue;
  std::latch executing{1};
  std::latch release{1};
  std::atomic<bool> taskFinished{false};
  queue.addTask(task([&] {
    executing.count_down();
    release.wait();
    taskFinished = true;
  }));
  std::thread worker([&] { queue.runAll(); });
  executing.wait();

  // The batch is running and cannot finish until released below, whatever the timing; a caller
  // queuing meanwhile is not held up by it. Bounded waits so a blocking queue fails the test.
  auto probe = std::async(std::launch::async, [&] {
    const std::array<bool, 3> empty{queue.isEmpty(), queue.waitEmpty(0ms), queue.waitEmpty(20ms)};
    queue.addTask(task([] {}));
    return empty;
  });
  const bool probed = probe.wait_for(60s) == std::future_status::ready;
  EXPECT_TRUE(probed) << "the running batch blocked a caller of the queue";

  // A setter waiting for its set returns only once the batch is done and the set is applied.
  auto waiter = std::async(std::launch::async, [&] {
    const bool drained = queue.waitEmpty(60s);
    return drained && taskFinished.load();
  });
  release.count_down();
  worker.join();
  if (probed) {
    EXPECT_EQ(probe.get(), (std::array<bool, 3>{false, false, false}));
  }
  queue.runAll();  // the task the probe queued
  EXPECT_TRUE(waiter.get());
  EXPECT_TRUE(queue.isEmpty());
  EXPECT_NO_THROW(queue.popFinishedTasks());
}

TEST(TaskQueueTest, OnlyTheFirstPendingTaskAsksForAWakeUp) {
  TaskQueue queue;
  EXPECT_FALSE(queue.addTask(nullptr));
  EXPECT_TRUE(queue.addTask(task([] {})));
  EXPECT_FALSE(queue.addTask(task([] {})));
  queue.runAll();
  EXPECT_TRUE(queue.addTask(task([] {})));
  queue.runAll();
  EXPECT_TRUE(queue.isEmpty());
}

TEST(TaskQueueTest, EachFailureIsReportedOnceInQueueOrder) {
  TaskQueue queue;
  queue.addTask(task([] { throw std::runtime_error("first"); }));
  queue.addTask(task([] {}));
  queue.addTask(task([] { throw std::logic_error("second"); }));
  queue.runAll();
  EXPECT_THROW(queue.popFinishedTasks(), std::runtime_error);
  EXPECT_THROW(queue.popFinishedTasks(), std::logic_error);
  EXPECT_NO_THROW(queue.popFinishedTasks());
}

TEST(TaskQueueTest, ProducersAndTheWorkerShareTheQueueSafely) {
  TaskQueue queue;
  constexpr int kProducers = 4;
  constexpr int kTasksEach = 200;
  std::atomic<int> executed{0};
  std::atomic<bool> producing{true};

  std::thread worker([&] {
    while (producing || !queue.isEmpty()) queue.runAll();
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < kTasksEach; ++i) {
        queue.addTask(task([&] { ++executed; }));
        queue.popFinishedTasks();
      }
    });
  }
  for (std::thread& producer : producers) producer.join();
  producing = false;
  worker.join();

  EXPECT_EQ(executed, kProducers * kTasksEach);
  EXPECT_TRUE(queue.waitEmpty(0ms));
}

// A task built in the queue's records: it notes where it was built and when it was destroyed.
class NotingTask : public Task {
public:
  NotingTask(std::vector<int>& executed, int id, std::shared_ptr<int> held = nullptr)
      : executed_(&executed), id_(id), held_(std::move(held)) {}
  void execute() override {
    executed_->push_back(id_);
    if (id_ < 0) throw std::runtime_error("rejected " + std::to_string(-id_));
  }

private:
  std::vector<int>* executed_;
  int id_;
  std::shared_ptr<int> held_;  // released with the task
};

// Too large for a record: the queue allocates it on its own.
class LargeTask : public NotingTask {
public:
  using NotingTask::NotingTask;

private:
  [[maybe_unused]] std::array<std::byte, TaskQueue::recordBytes> ballast_{};
};

TEST(TaskQueueTest, TasksBuiltInRecordsRunInOrderWithOthersAndAreReleasedWithTheirBatch) {
  TaskQueue queue;
  std::vector<int> executed;
  const auto held = std::make_shared<int>(0);
  EXPECT_TRUE(queue.emplaceTask<NotingTask>(executed, 1, held));
  EXPECT_FALSE(queue.emplaceTask<LargeTask>(executed, 2, held));
  EXPECT_FALSE(queue.addTask(task([&] { executed.push_back(3); })));
  EXPECT_FALSE(queue.emplaceTask<NotingTask>(executed, -4, held));
  EXPECT_FALSE(queue.emplaceTask<LargeTask>(executed, -5, held));
  // More than a block's records in one batch.
  for (int i = 6; i < 6 + static_cast<int>(TaskQueue::blockRecords) * 2; ++i) queue.emplaceTask<NotingTask>(executed, i, held);
  EXPECT_EQ(held.use_count(), 1 + 4 + 2 * static_cast<long>(TaskQueue::blockRecords));
  EXPECT_FALSE(queue.isEmpty());

  queue.runAll();
  std::vector<int> expected{1, 2, 3, -4, -5};
  for (int i = 6; i < 6 + static_cast<int>(TaskQueue::blockRecords) * 2; ++i) expected.push_back(i);
  EXPECT_EQ(executed, expected);
  EXPECT_TRUE(queue.waitEmpty(0ms));
  EXPECT_EQ(held.use_count(), 1) << "a drained queue holds nothing of its tasks";
  const auto nextFailure = [&]() -> std::string {
    try {
      queue.popFinishedTasks();
      return "";
    } catch (const std::runtime_error& e) {
      return e.what();
    }
  };
  EXPECT_EQ(nextFailure(), "rejected 4");
  EXPECT_EQ(nextFailure(), "rejected 5");
  EXPECT_EQ(nextFailure(), "");
}

// Notes the address it was built at.
class PlacedTask : public Task {
public:
  explicit PlacedTask(std::vector<const void*>& places) { places.push_back(this); }
  void execute() override {}
};

TEST(TaskQueueTest, ABatchHandsItsRecordsOnToTheTasksQueuedAfterIt) {
  TaskQueue queue;
  std::vector<const void*> first, again;
  for (int i = 0; i < 3; ++i) queue.emplaceTask<PlacedTask>(first);
  queue.runAll();
  for (int i = 0; i < 3; ++i) queue.emplaceTask<PlacedTask>(again);
  queue.runAll();
  EXPECT_EQ(again, first) << "the next tasks were not built where the finished ones were";
}

TEST(TaskQueueTest, TasksStillQueuedAreReleasedWithTheQueue) {
  const auto held = std::make_shared<int>(0);
  std::vector<int> executed;
  {
    TaskQueue queue;
    queue.emplaceTask<NotingTask>(executed, 1, held);
    queue.emplaceTask<LargeTask>(executed, 2, held);
    EXPECT_EQ(held.use_count(), 3);
  }
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_TRUE(executed.empty());
}

}  // namespace
}  // namespace orvane::threading
