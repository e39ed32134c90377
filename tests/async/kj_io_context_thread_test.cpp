// Event-loop threads and the executors that reach them from other threads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/debug.h>
#include <kj/timer.h>

#include "async/executors.hpp"
#include "async/kj_io_context_thread.hpp"
#include "async/task_sets.hpp"
#include "foundation/testing/eventually.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "thread_probe.hpp"

namespace orvane::kj_asio {
namespace {

using testing::LogCapture;
using testing::thrownMessage;

// Swallows what escapes a loop, counting it, instead of ending the process.
class CountingHandler : public threading::ExceptionHandler {
 public:
  void handle(const std::exception_ptr&) override { ++count; }
  std::atomic<int> count{0};
};

// A thread whose launch fails, or succeeds with an object that notes where it is destroyed.
class ProbeThread : public KjIoContextThread {
 public:
  struct Process {
    std::atomic<std::thread::id>* destroyedOn;
    Process(std::atomic<std::thread::id>* where) : destroyedOn(where) {}
    Process(Process&& other) noexcept : destroyedOn(std::exchange(other.destroyedOn, nullptr)) {}
    ~Process() {
      if (destroyedOn != nullptr) *destroyedOn = std::this_thread::get_id();
    }
  };

  ProbeThread(bool failLaunch, bool propagate, threading::ExceptionHandler* handler)
      : KjIoContextThread("probe_loop", handler, propagate), failLaunch_(failLaunch) {}

  std::atomic<std::thread::id> processDestroyedOn;

 protected:
  kj::Promise<AnyMovable> launchProcess(IoProvider&) override {
    if (failLaunch_) return KJ_EXCEPTION(FAILED, "no process");
    return AnyMovable(Process(&processDestroyedOn));
  }

 private:
  bool failLaunch_;
};

TEST(ThreadLocalContextTest, OneContextPerThreadWhileReferenced) {
  LogCapture log;
  auto first = ThreadLocalExecutionContext::getOrCreate();
  auto second = ThreadLocalExecutionContext::getOrCreate();
  EXPECT_EQ(first.get(), second.get());
  EXPECT_TRUE(log.contains(logging::trace, "This thread already has a KJ context. Returning."));
  first = nullptr;
  second = nullptr;
  log.clear();
  auto third = ThreadLocalExecutionContext::getOrCreate();
  EXPECT_TRUE(log.contains(logging::trace, "No KJ context in this thread. One will be created"));
}

TEST(KjIoContextThreadTest, RunsANamedLoopUntilTheLastOwnerGoes) {
  KjIoContextThreadOwner owner = makeKjIoContextThread("capnp_conn", &terminatingExceptionHandler());
  EXPECT_EQ(test::threadsNamed("capnp_conn"), 1);
  // The context is published: these answer without waiting.
  EXPECT_NE(&(*owner)->getTimer(), nullptr);

  AnyExecutor executor = makeExecutor(owner);
  const std::thread::id loopThread = executor.execute([] { return std::this_thread::get_id(); });
  EXPECT_NE(loopThread, std::this_thread::get_id());

  AnyExecutor copy = executor;
  { AnyExecutor dropped = std::move(executor); }
  owner.reset();
  EXPECT_EQ(test::threadsNamed("capnp_conn"), 1);
  EXPECT_EQ(copy.execute([] { return 5; }), 5);
  { AnyExecutor last = std::move(copy); }
  EXPECT_EQ(test::threadsNamed("capnp_conn"), 0);
}

TEST(KjIoContextThreadTest, TheLaunchedObjectIsDestroyedOnTheLoopThread) {
  CountingHandler handler;
  auto thread = std::make_shared<ProbeThread>(false, true, &handler);
  auto owner = std::make_shared<threading::RunnableOwner<KjIoContextThread>>(thread);
  (*owner)->start();
  const auto loopThread = makeExecutor(owner).execute([] { return std::this_thread::get_id(); });
  owner.reset();
  EXPECT_EQ(thread->processDestroyedOn.load(), loopThread);
  EXPECT_EQ(handler.count, 0);
}

TEST(KjIoContextThreadTest, AFailedLaunchIsThrownToTheCreatorAndGivenToTheHandler) {
  CountingHandler handler;
  auto thread = std::make_shared<ProbeThread>(true, true, &handler);
  auto owner = std::make_shared<threading::RunnableOwner<KjIoContextThread>>(thread);
  (*owner)->start();
  EXPECT_EQ(thrownMessage<VQException>([&] { (*owner)->waitForContext(); }), "no process");
  EXPECT_EQ(thrownMessage<VQException>([&] { makeExecutor(owner).execute([] {}); }), "no process");
  owner.reset();
  EXPECT_EQ(handler.count, 1);
}

TEST(KjIoContextThreadTest, AnUnpropagatedLaunchFailureIsLoggedAndTheLoopKeepsRunning) {
  LogCapture log;
  CountingHandler handler;
  auto thread = std::make_shared<ProbeThread>(true, false, &handler);
  auto owner = std::make_shared<threading::RunnableOwner<KjIoContextThread>>(thread);
  (*owner)->start();
  EXPECT_THROW((*owner)->waitForContext(), VQException);
  // Logged on the loop thread after the hand-over; wait for the line.
  orvane::testing::eventually([&] { return log.contains(logging::debug, "Process launch failed"); },
                              std::chrono::seconds(5));
  EXPECT_TRUE(log.contains(logging::debug,
                           "Process launch failed. Exception won't be propagated in this thread. "
                           "Failure description: no process"));
  EXPECT_TRUE((*owner)->isRunning());
  owner.reset();
  EXPECT_EQ(handler.count, 0);
}

TEST(KjIoContextThreadTest, AStopRequestedBeforeTheLoopWaitsEndsItAtOnce) {
  CountingHandler handler;
  auto thread = std::make_shared<KjIoContextThread>("early_stop", &handler, true);
  thread->start();
  thread->requestStop();
  thread->stop();
  EXPECT_FALSE(thread->isRunning());
  EXPECT_EQ(handler.count, 0);
}

TEST(ExecutorTest, MakeExecutorByOption) {
  auto owner = makeKjIoContextThread("capnp_conn", &terminatingExceptionHandler());
  AnyExecutor dedicated = makeExecutor(owner);
  EXPECT_EQ(dedicated.asyncBehavior(), AsyncBehavior::defer);
  EXPECT_EQ(&dedicated.ioProvider(), static_cast<IoProvider*>(owner->runnable().get()));

  auto context = ThreadLocalExecutionContext::getOrCreate();
  bool ran = false;
  AnyExecutor immediate = makeExecutor(AsyncBehavior::immediate);
  EXPECT_EQ(immediate.asyncBehavior(), AsyncBehavior::immediate);
  auto done = immediate.executeAsync([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(done.wait(context->waitScope()).hasValue());

  EXPECT_EQ(thrownMessage<VQException>([] { makeExecutor(static_cast<AsyncBehavior>(2)); }),
            "Unrecognized async behavior option");
}

TEST(ExecutorTest, AsynchronousFailuresArriveInsideTheResultWithTheirOwnClass) {
  auto context = ThreadLocalExecutionContext::getOrCreate();
  auto owner = makeKjIoContextThread("capnp_conn", &terminatingExceptionHandler());
  struct Case {
    const char* name;
    AnyExecutor executor;
  };
  Case cases[] = {{"immediate", makeExecutor(AsyncBehavior::immediate)},
                  {"defer", makeExecutor(AsyncBehavior::defer)},
                  {"dedicated", makeExecutor(owner)}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto failed = c.executor.executeAsync([]() -> int { ORVANE_THROW(ApiTimeoutException()); });
    auto result = failed.wait(context->waitScope());
    EXPECT_THROW(result.get(), ApiTimeoutException);
    EXPECT_EQ(c.executor.executeAsync([] { return 4; }).wait(context->waitScope()).get(), 4);
  }
}

TEST(ExecutorTest, DeferredWorkWaitsForTheLoopToTurn) {
  auto context = ThreadLocalExecutionContext::getOrCreate();
  bool ran = false;
  AnyExecutor deferred = makeExecutor(AsyncBehavior::defer);
  auto done = deferred.executeAsync([&] { ran = true; });
  EXPECT_FALSE(ran);
  done.wait(context->waitScope());
  EXPECT_TRUE(ran);
}

TEST(ExecutorTest, SynchronousWorkOnTheLoopThreadAwaitsItsPromise) {
  auto owner = makeKjIoContextThread("capnp_conn", &terminatingExceptionHandler());
  AnyExecutor executor = makeExecutor(owner);
  const int value = executor.execute([&executor] {
    return executor.ioProvider().getTimer().afterDelay(1 * kj::MILLISECONDS).then([] { return 9; });
  });
  EXPECT_EQ(value, 9);
  EXPECT_THROW(executor.execute([]() -> kj::Promise<void> { return KJ_EXCEPTION(FAILED, "x"); }), kj::Exception);
  EXPECT_THROW(executor.execute([] { ORVANE_THROW(ApiConnectionException("lost")); }), kj::Exception);
  // What the work threw went to its caller; the loop thread serves on.
  EXPECT_EQ(executor.execute([] { return 1; }), 1);
}

TEST(GarbageCollectorTest, ReleasesAnObjectOnItsLoopThreadFromAnyThread) {
  auto owner = makeKjIoContextThread("capnp_conn", &terminatingExceptionHandler());
  AnyExecutor executor = makeExecutor(owner);
  std::atomic<std::thread::id> destroyedOn;
  struct Noted {
    std::atomic<std::thread::id>* where;
    ~Noted() { *where = std::this_thread::get_id(); }
  };
  // The collector lives on the loop thread, made and dropped there.
  std::unique_ptr<GarbageCollector> collector;
  executor.execute([&] { collector = std::make_unique<GarbageCollector>(); });
  auto pointer = executor.execute([&] {
    return std::make_shared<CrossThreadUniquePtr<Noted>>(
        collector->takeIntoCustody(std::unique_ptr<Noted>(new Noted{&destroyedOn})));
  });
  const auto loopThread = executor.execute([] { return std::this_thread::get_id(); });
  std::thread([p = std::move(pointer)]() mutable { p.reset(); }).join();
  // The release reaches the loop as an event; let the loop turn until the collector ran.
  for (int turn = 0; turn < 1000 && destroyedOn.load() == std::thread::id(); ++turn) {
    executor.execute([] { return kj::evalLater([] {}); });
  }
  EXPECT_EQ(destroyedOn.load(), loopThread);
  executor.execute([&] { collector.reset(); });
}

}  // namespace
}  // namespace orvane::kj_asio
