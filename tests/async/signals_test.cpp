// Signals and cross-thread values as seen from one event loop.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/debug.h>

#include "async/cross_thread_value.hpp"
#include "async/hopefully.hpp"
#include "async/kj_io_context_thread.hpp"
#include "async/kj_signal.hpp"

namespace orvane::kj_asio {
namespace {

class SignalLoopTest : public ::testing::Test {
 protected:
  ~SignalLoopTest() noexcept override = default;
  // Runs the loop until nothing is left to do.
  void settle() { waitScope_.poll(); }

  kj::Own<ThreadLocalExecutionContext> context_ = ThreadLocalExecutionContext::getOrCreate();
  kj::WaitScope& waitScope_ = context_->waitScope();
};

TEST_F(SignalLoopTest, SignalResolvesWaitersInOrderAndDoesNotLatch) {
  KjSignal signal;
  signal.fire();  // nobody waits: nothing happens
  std::vector<int> order;
  auto first = signal.wait().then([&] { order.push_back(1); });
  auto second = signal.wait().then([&] { order.push_back(2); });
  auto dropped = signal.wait().then([&] { order.push_back(3); });
  dropped = nullptr;
  signal.fire();
  first.wait(waitScope_);
  second.wait(waitScope_);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  auto later = signal.wait().eagerlyEvaluate(nullptr);
  settle();
  EXPECT_FALSE(later.poll(waitScope_));
  signal.fire();
  EXPECT_TRUE(later.poll(waitScope_));
}

TEST_F(SignalLoopTest, DestroyedSignalRejectsItsWaiters) {
  kj::Promise<void> waiting = nullptr;
  {
    KjSignal signal;
    KjSignal moved(std::move(signal));
    waiting = moved.wait();
  }
  KJ_IF_MAYBE (e, kj::runCatchingExceptions([&] { waiting.wait(waitScope_); })) {
    EXPECT_EQ(kjDescription(*e), "Awaited value will not be produced.");
  } else {
    ADD_FAILURE() << "the wait did not fail";
  }
}

TEST_F(SignalLoopTest, CrossThreadValueServesWaitersOldestFirstAndLaterCallersAtOnce) {
  CrossThreadValue<std::string> value;
  std::vector<std::string> seen;
  auto first = value.get().then([&](std::string v) { seen.push_back("first " + v); });
  auto second = value.get().then([&](std::string v) { seen.push_back("second " + v); });
  value.fulfill("ready");
  first.wait(waitScope_);
  second.wait(waitScope_);
  EXPECT_EQ(seen, (std::vector<std::string>{"first ready", "second ready"}));
  EXPECT_EQ(value.get().wait(waitScope_), "ready");
}

TEST_F(SignalLoopTest, CrossThreadValueRejectionIsFinal) {
  CrossThreadValue<int> value;
  auto waiting = value.get();
  value.reject(KJ_EXCEPTION(FAILED, "launch failed"));
  value.fulfill(3);
  KJ_IF_MAYBE (e, kj::runCatchingExceptions([&] { waiting.wait(waitScope_); })) {
    EXPECT_EQ(kjDescription(*e), "launch failed");
  } else {
    ADD_FAILURE() << "the waiter was not rejected";
  }
  KJ_IF_MAYBE (e, kj::runCatchingExceptions([&] { value.get().wait(waitScope_); })) {
    EXPECT_EQ(kjDescription(*e), "launch failed");
  } else {
    ADD_FAILURE() << "a later get did not fail";
  }
}

TEST_F(SignalLoopTest, DestroyedCrossThreadValueRejectsItsWaiters) {
  auto value = std::make_unique<CrossThreadValue<std::monostate>>();
  auto waiting = value->get();
  value.reset();
  KJ_IF_MAYBE (e, kj::runCatchingExceptions([&] { waiting.wait(waitScope_); })) {
    EXPECT_EQ(kjDescription(*e), "Awaited value will not be produced.");
  } else {
    ADD_FAILURE() << "the waiter was not rejected";
  }
}

TEST(StdFulfillerTest, DeliversAFailureAsAValueOfTheFuture) {
  threading::StdFulfiller<int> rejected;
  auto failed = rejected.future();
  rejected.reject(std::make_exception_ptr(VQException("no context")));
  const auto result = failed.get();
  ASSERT_TRUE(result->hasException());

  auto fulfiller = std::make_unique<threading::StdFulfiller<int>>();
  auto broken = fulfiller->future();
  fulfiller.reset();
  EXPECT_THROW(broken.get(), std::future_error);
}

}  // namespace
}  // namespace orvane::kj_asio
