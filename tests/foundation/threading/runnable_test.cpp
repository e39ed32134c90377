#include "foundation/threading/runnable.hpp"

#include <sched.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/threading/join_timeout_exception.hpp"
#include "runnable_probe.hpp"

namespace orvane::threading {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::Gate;
using testing::ProbeRunnable;
using testing::RecordingHandler;

// A join time-out short enough for tests whose worker is kept blocked on purpose.
constexpr auto kShortTimeout = 20ms;

class RunnableTest : public ::testing::Test {
protected:
  std::shared_ptr<ProbeRunnable> make(std::string name, ProbeRunnable::Hooks hooks = {},
                                      std::chrono::milliseconds joinTimeout = kDefaultJoinTimeout) {
    return std::make_shared<ProbeRunnable>(std::move(name), handler, joinTimeout, std::move(hooks));
  }

  static std::string statusOf(const Runnable& runnable) {
    std::ostringstream out;
    runnable.writeStatus(out);
    return out.str();
  }

  static void waitUntilLoopReturned(const Runnable& runnable) {
    while (runnable.isRunning()) std::this_thread::yield();
  }

  RecordingHandler handler;
};

TEST_F(RunnableTest, StartRunsTheHooksOnceAndStopJoinsTheLoop) {
  auto worker = make("worker");
  EXPECT_FALSE(worker->isRunning());
  EXPECT_FALSE(worker->isStopped());

  worker->start();
  worker->started.wait();
  EXPECT_TRUE(worker->isRunning());
  worker->start();  // already running: the loop stays as it is
  worker->stop();

  EXPECT_FALSE(worker->isRunning());
  EXPECT_EQ(worker->starts, 1);
  EXPECT_EQ(worker->stops, 1);
  EXPECT_FALSE(worker->hasThrown());

  // A stopped Runnable starts again on a new loop.
  worker->start();
  worker->stop();
  EXPECT_EQ(worker->starts, 2);
  EXPECT_EQ(worker->stops, 2);
}

TEST_F(RunnableTest, StartIsRefusedAfterRequestStopUntilStopHasRun) {
  auto worker = make("worker");
  worker->start();
  worker->started.wait();

  worker->requestStop();
  EXPECT_TRUE(worker->isStopped());
  waitUntilLoopReturned(*worker);
  worker->start();
  EXPECT_FALSE(worker->isRunning());
  EXPECT_EQ(worker->starts, 1);

  worker->stop();
  worker->start();
  worker->stop();
  EXPECT_EQ(worker->starts, 2);
}

TEST_F(RunnableTest, StopLoopInOnStartEndsTheLoopBeforeAnyRun) {
  auto worker = make("worker", {.onStart = [](ProbeRunnable& self) { self.stopLoop(); }});
  worker->start();
  waitUntilLoopReturned(*worker);
  EXPECT_EQ(worker->runs, 0);
  EXPECT_EQ(worker->stops, 1);
  worker->stop();
}

struct EscapeCase {
  const char* description;
  std::function<void()> raise;
  std::function<void(const std::exception_ptr&)> check;
};

TEST_F(RunnableTest, AnExceptionEscapingRunStopsTheSubtreeAndReachesTheHandler) {
  const EscapeCase cases[] = {
      {"an I/O error becomes a device error carrying the original",
       [] { ORVANE_THROW(VQIOException("link down")); },
       [](const std::exception_ptr& e) {
         try {
           std::rethrow_exception(e);
         } catch (const VQIOException&) {
           ADD_FAILURE() << "still an I/O error";
         } catch (const VQDeviceException& device) {
           EXPECT_STREQ(device.what(), "link down");
           const boost::exception_ptr* nested =
               boost::get_error_info<boost::errinfo_nested_exception>(device);
           ASSERT_NE(nested, nullptr);
           try {
             boost::rethrow_exception(*nested);
           } catch (const VQIOException& original) {
             EXPECT_STREQ(original.what(), "link down");
           }
         }
       }},
      {"another VQException passes unchanged",
       [] { ORVANE_THROW(VQTimeoutException("late")); },
       [](const std::exception_ptr& e) {
         try {
           std::rethrow_exception(e);
         } catch (const VQTimeoutException& timeout) {
           EXPECT_STREQ(timeout.what(), "late");
         }
       }},
      {"a standard exception passes unchanged",
       [] { throw std::runtime_error("boom"); },
       [](const std::exception_ptr& e) {
         try {
           std::rethrow_exception(e);
         } catch (const std::runtime_error& error) {
           EXPECT_STREQ(error.what(), "boom");
         }
       }},
  };
  std::size_t handled = 0;
  for (const EscapeCase& escape : cases) {
    SCOPED_TRACE(escape.description);
    auto child = make("child");
    auto worker = make("failing", {.onStart = [&](ProbeRunnable& self) { self.addChild(child); },
                                   .run = [&](ProbeRunnable&) { escape.raise(); }});
    worker->start();
    const auto exceptions = handler.waitFor(++handled);

    EXPECT_TRUE(worker->hasThrown());
    EXPECT_TRUE(worker->isStopped());
    EXPECT_TRUE(child->isStopped());
    escape.check(exceptions.back());
    worker->stop();
    child->stop();
    EXPECT_EQ(worker->runs, 1);
    EXPECT_EQ(worker->stops, 0);
    EXPECT_EQ(handler.count(), handled);
  }
}

TEST_F(RunnableTest, AJoinTimeOutNamesTheRunnerAndItsThread) {
  const struct {
    std::string name;
    std::string described;
  } cases[] = {{"fft", "runner fft with thread id "}, {"", "thread id "}};
  for (const auto& timeoutCase : cases) {
    SCOPED_TRACE(timeoutCase.name);
    Gate gate;
    auto worker = make(timeoutCase.name, {.run = [&](ProbeRunnable&) { gate.wait(); }}, kShortTimeout);
    worker->start();
    gate.awaitWaiters(1);

    try {
      worker->stop();
      ADD_FAILURE() << "stop did not time out";
    } catch (const JoinTimeoutException& e) {
      EXPECT_EQ(e.what(), "Joining loop thread timed out for " + timeoutCase.described +
                              std::to_string(worker->loopThread) + ".");
    }
    // The loop ends once released; joining it only then keeps the short time-out from firing
    // again on a busy machine.
    gate.open();
    waitUntilLoopReturned(*worker);
    worker->stop();
    EXPECT_FALSE(worker->isRunning());
    EXPECT_EQ(worker->stops, 1);
  }
}

TEST_F(RunnableTest, OneStopReportsTheTimeOutsOfAllChildren) {
  Gate gate;
  const ProbeRunnable::Hooks blocked{.run = [&](ProbeRunnable&) { gate.wait(); }};
  auto first = make("first", blocked, kShortTimeout);
  auto second = make("second", blocked, kShortTimeout);
  auto parent = make("parent", {.onStart = [&](ProbeRunnable& self) {
                       self.addChild(first);
                       self.addChild(second);
                     }});
  parent->start();
  parent->started.wait();
  gate.awaitWaiters(2);

  try {
    parent->stop();
    ADD_FAILURE() << "stop did not time out";
  } catch (const JoinTimeoutException& e) {
    const std::string text = e.what();
    EXPECT_THAT(text, HasSubstr("runner first with thread id " + std::to_string(first->loopThread) + "."));
    EXPECT_THAT(text, HasSubstr("runner second with thread id " + std::to_string(second->loopThread) + "."));
  }
  // Every step of the stop ran despite the time-outs.
  EXPECT_FALSE(parent->isRunning());
  EXPECT_EQ(parent->stops, 1);
  EXPECT_THAT(statusOf(*parent), HasSubstr("Children:       0\n"));

  gate.open();
  waitUntilLoopReturned(*first);
  waitUntilLoopReturned(*second);
  first->stop();
  second->stop();
}

TEST_F(RunnableTest, AStopRetriedAfterATimeOutStillWaitsForTheChildrensThreads) {
  Gate gate;
  const ProbeRunnable::Hooks blocked{.run = [&](ProbeRunnable&) { gate.wait(); }};
  auto child = make("child", blocked, kShortTimeout);
  auto parent = make("parent", {.onStart = [&](ProbeRunnable& self) { self.addChild(child); }});
  parent->start();
  parent->started.wait();
  gate.awaitWaiters(1);

  EXPECT_THROW(parent->stop(), JoinTimeoutException);
  // The child has left the tree, but its thread still runs: a second stop must not return as
  // if everything had been joined.
  try {
    parent->stop();
    ADD_FAILURE() << "the retried stop returned while the child's thread still ran";
  } catch (const JoinTimeoutException& e) {
    EXPECT_THAT(e.what(), HasSubstr("runner child with thread id " + std::to_string(child->loopThread) + "."));
  }

  gate.open();
  parent->stop();
  EXPECT_FALSE(child->isRunning());
  child->stop();
}

TEST_F(RunnableTest, StopJoinsTheWholeTree) {
  auto grandchild = make("grandchild");
  auto child = make("child", {.onStart = [&](ProbeRunnable& self) { self.addChild(grandchild); }});
  auto sibling = make("sibling");
  auto root = make("root", {.onStart = [&](ProbeRunnable& self) {
                     self.addChild(child);
                     self.addChild(sibling);
                   }});
  root->start();
  root->started.wait();
  child->started.wait();
  grandchild->started.wait();
  sibling->started.wait();
  EXPECT_THAT(statusOf(*root), HasSubstr("Children:       2\n"));

  root->stop();

  for (const auto& runnable : {root, child, grandchild, sibling}) {
    SCOPED_TRACE(runnable->name());
    EXPECT_FALSE(runnable->isRunning());
    EXPECT_EQ(runnable->stops, 1);
  }
  EXPECT_THAT(statusOf(*root), HasSubstr("Children:       0\n"));
}

TEST_F(RunnableTest, ConcurrentStopsAndQueriesLeaveTheTreeStopped) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::shared_ptr<ProbeRunnable>> children{make("a"), make("b"), make("c")};
    auto root = make("root", {.onStart = [&](ProbeRunnable& self) {
                       for (const auto& child : children) self.addChild(child);
                     }});
    root->start();
    root->started.wait();

    std::latch go{3};
    std::thread stopper([&] {
      go.arrive_and_wait();
      root->stop();
    });
    std::thread requester([&] {
      go.arrive_and_wait();
      root->requestStop();
      for (const auto& child : children) child->requestStop();
    });
    std::thread observer([&] {
      go.arrive_and_wait();
      for (int i = 0; i < 20; ++i) {
        statusOf(*root);
        for (const auto& child : children) child->isRunning();
      }
    });
    stopper.join();
    requester.join();
    observer.join();

    root->stop();
    EXPECT_FALSE(root->isRunning());
    for (const auto& child : children) {
      child->stop();
      EXPECT_FALSE(child->isRunning());
    }
  }
}

TEST_F(RunnableTest, AddChildAdoptsOnceAndOnlyWhileNotStopping) {
  auto parent = make("parent");
  auto child = make("child");

  parent->addChild(nullptr);
  parent->addChild(child);
  child->started.wait();
  parent->addChild(child);
  EXPECT_THAT(statusOf(*parent), HasSubstr("Children:       1\n"));
  EXPECT_EQ(child->starts, 1);

  auto late = make("late");
  parent->requestStop();
  parent->addChild(late);
  EXPECT_FALSE(late->isRunning());
  EXPECT_EQ(late->starts, 0);

  parent->stop();
  child->stop();
}

// A parent stopped while its worker is still adopting a child: the child either never starts
// or is stopped with the parent. Never is it left running, nor joined without being asked to
// stop (which would wait out the join time-out). The child idles until a stop reaches it.
TEST_F(RunnableTest, AChildAdoptedWhileItsParentStopsNeverOutlivesTheStop) {
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE(round);
    auto child = make("child", {}, 2s);
    std::atomic<bool> adopting{false};
    auto parent = make("parent", {.onStart = [&](ProbeRunnable& self) {
                         adopting = true;
                         self.addChild(child);
                       }});
    parent->start();
    while (!adopting) std::this_thread::yield();
    // As a module stops: the request first, which lets go of the children, then the stop.
    parent->requestStop();
    EXPECT_NO_THROW(parent->stop());
    EXPECT_FALSE(child->isRunning());
    child->stop();
  }
}

class AddsChildInConstructor : public Runnable {
public:
  AddsChildInConstructor(ExceptionHandler& handler, const std::shared_ptr<Runnable>& child)
      : Runnable("parent", handler) {
    addChild(child);
  }
};

TEST_F(RunnableTest, AddingAChildFromTheParentsConstructorFails) {
  auto child = make("child");
  try {
    std::make_shared<AddsChildInConstructor>(handler, child);
    ADD_FAILURE() << "no exception";
  } catch (const VQException& e) {
    EXPECT_STREQ(e.what(), "Attempt to add a child Runnable from parent's ctor");
  }
  EXPECT_FALSE(child->isRunning());
}

TEST_F(RunnableTest, WriteStatusReportsTheQueries) {
  auto worker = make("x");
  const std::string neverStarted =
      "-- Runnable Log Data Start --------------------------\n"
      "Runnable:       x\n"
      "Children:       0\n"
      "Status:  Threw: false\n"
      "       Stopped: false\n"
      "       Running: false\n"
      "-- Runnable Log Data End   --------------------------";
  std::ostringstream out;
  worker->writeStatus(out);
  EXPECT_EQ(out.str(), neverStarted);
  out << ' ' << true;  // the stream's own format is restored
  EXPECT_EQ(out.str(), neverStarted + " 1");

  worker->requestStop();
  EXPECT_THAT(statusOf(*worker), HasSubstr("       Stopped: true\n"));
}

TEST_F(RunnableTest, DestructionIsLoggedUnderTheDisplayName) {
  orvane::testing::LogCapture capture;
  make("");
  make("saver");
  EXPECT_EQ(capture.count(logging::trace, "Runnable exiting."), 1U);
  EXPECT_EQ(capture.count(logging::trace, "saver exiting."), 1U);
}

TEST_F(RunnableTest, ALoopThatOwnsItsRunnableAloneEndsAndDestroysIt) {
  std::latch destroyed{1};
  std::atomic<pid_t> destroyedOn{0};
  std::atomic<int> stops{0};
  auto worker = make("orphan", {.onStop = [&] { ++stops; },
                                .destroyed = [&](pid_t thread) {
                                  destroyedOn = thread;
                                  destroyed.count_down();
                                }});
  worker->start();
  worker->started.wait();
  const pid_t loopThread = worker->loopThread;

  worker.reset();
  destroyed.wait();
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(destroyedOn, loopThread);
}

TEST_F(RunnableTest, AWorkerStoppingItselfNeverWaitsForItself) {
  // Alone: the stop runs on the loop thread without joining it.
  auto alone = make("alone", {.run = [](ProbeRunnable& self) { self.stop(); }});
  alone->start();
  waitUntilLoopReturned(*alone);
  EXPECT_EQ(alone->runs, 1);
  EXPECT_EQ(alone->stops, 1);
  alone->stop();

  // While another thread is stopping it: the worker's own stop returns at once, so the outer
  // stop completes well within the default join time-out.
  std::atomic<bool> selfStopped{false};
  std::latch running{1};
  auto raced = make("raced", {.run = [&](ProbeRunnable& self) {
                      running.count_down();
                      while (!self.isStopped()) std::this_thread::yield();
                      self.stop();
                      selfStopped = true;
                    }});
  raced->start();
  running.wait();
  EXPECT_NO_THROW(raced->stop());
  EXPECT_TRUE(selfStopped);
  EXPECT_EQ(raced->stops, 1);
}

TEST_F(RunnableTest, RequestStopReturnsWhileAnotherThreadIsStopping) {
  Gate gate;
  auto worker = make("busy", {.run = [&](ProbeRunnable&) { gate.wait(); }});
  worker->start();
  gate.awaitWaiters(1);
  std::thread stopper([&] { worker->stop(); });
  while (!worker->isStopped()) std::this_thread::yield();

  worker->requestStop();  // must not wait for the stopper, which waits for the gate

  gate.open();
  stopper.join();
  EXPECT_FALSE(worker->isRunning());
  EXPECT_EQ(worker->stops, 1);
}

TEST_F(RunnableTest, WorkerThreadsCarryTheirNameForTheSystem) {
  Gate gate;
  auto worker = make("acquisition_worker", {.run = [&](ProbeRunnable&) { gate.wait(); }});
  worker->start();
  worker->started.wait();

  std::ifstream comm("/proc/self/task/" + std::to_string(worker->loopThread) + "/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(name, "acquisition_wor");

  gate.open();
  worker->stop();
}

TEST_F(RunnableTest, PrioritiesApplyOnlyToAStartedRunnersThread) {
  orvane::testing::LogCapture capture;
  const int callerNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));

  // Never started: the caller's own thread is left alone.
  make("idle")->setPriorityOfCurrentThread(threadPriorityLowest);
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), callerNice);

  // A value outside the enumeration, as a cast from a number may give.
  const auto unknown = static_cast<ThreadPriority>(3);
  const struct {
    ThreadPriority code;
    std::function<void(int nice, int policy)> check;
  } cases[] = {
      {threadPriorityLowest, [&](int nice, int) {
         // Lowering a nice value needs a privilege; a caller already below 10 may stay there.
         if (callerNice <= 10) {
           EXPECT_EQ(nice, 10);
         }
       }},
      {unknown, [&](int nice, int policy) {
         EXPECT_EQ(nice, callerNice);
         EXPECT_EQ(policy, SCHED_OTHER);
       }},
      {threadPriorityTimeCritical, [&](int, int policy) {
         // Real-time scheduling needs a privilege; without it the refusal is logged.
         if (policy != SCHED_FIFO) {
           EXPECT_TRUE(capture.contains(logging::debug, "Failed to change priority of runnable prio: "));
         }
       }},
  };
  for (const auto& priorityCase : cases) {
    SCOPED_TRACE(priorityCase.code);
    capture.clear();
    std::atomic<int> nice{0};
    std::atomic<int> policy{-1};
    auto worker = make("prio", {.onStart = [&](ProbeRunnable& self) {
                         self.setPriorityOfCurrentThread(priorityCase.code);
                         nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
                         policy = sched_getscheduler(0);
                         self.stopLoop();
                       }});
    worker->start();
    worker->started.wait();
    worker->stop();
    priorityCase.check(nice, policy);
    if (priorityCase.code == unknown) {
      EXPECT_EQ(capture.count(logging::debug, "priority"), 0U);
    }
  }
}

}  // namespace
}  // namespace orvane::threading
