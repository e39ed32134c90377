// Outcomes as values: ExceptionOr, the Hopefully combinators, joins and the logging task set.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/debug.h>

#include "async/hopefully.hpp"
#include "async/join_promises.hpp"
#include "async/kj_io_context_thread.hpp"
#include "async/task_sets.hpp"
#include "foundation/logging_setup.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"

namespace orvane::kj_asio {
namespace {

using testing::LogCapture;
using testing::thrownMessage;

// Throws when moved while armed, so that refilling an ExceptionOr with it leaves it empty.
struct Brittle {
  static inline bool armed = false;
  Brittle() = default;
  Brittle(const Brittle&) = delete;
  Brittle(Brittle&&) {
    if (armed) throw std::runtime_error("move");
  }
  Brittle& operator=(Brittle&&) = default;
};

ExceptionOr<Brittle> emptyResult() {
  ExceptionOr<Brittle> result(std::make_exception_ptr(VQException("x")));
  ExceptionOr<Brittle> filled{Brittle()};
  Brittle::armed = true;
  try {
    result = std::move(filled);
  } catch (const std::runtime_error&) {
  }
  Brittle::armed = false;
  return result;
}

class EventLoopTest : public ::testing::Test {
 protected:
  ~EventLoopTest() noexcept override = default;
  kj::Own<ThreadLocalExecutionContext> context_ = ThreadLocalExecutionContext::getOrCreate();
  kj::WaitScope& waitScope_ = context_->waitScope();
};

TEST(ExceptionOrTest, CarriesValueOrExceptionWithItsDynamicType) {
  ExceptionOr<int> value(7);
  EXPECT_EQ(value.state(), 0);
  EXPECT_EQ(value.get(), 7);

  const ApiNotFoundException notFound("/dev1/x");
  ExceptionOr<int> failed(notFound);
  EXPECT_EQ(failed.state(), 1);
  EXPECT_EQ(thrownMessage<ApiNotFoundException>([&] { failed.get(); }), notFound.what());

  // Copies share the exception object.
  ExceptionOr<int> copy = failed;
  EXPECT_EQ(copy.exception(), failed.exception());
}

TEST(ExceptionOrTest, CaptureCurrentOutsideAHandlerHoldsItsOwnError) {
  ExceptionOr<void> captured = ExceptionOr<void>::captureCurrent();
  ASSERT_TRUE(captured.hasException());
  EXPECT_EQ(thrownMessage<VQException>([&] { captured.get(); }),
            "Attempting to capture an exception, but no exception is active.");

  try {
    throw std::out_of_range("range");
  } catch (...) {
    captured = ExceptionOr<void>::captureCurrent();
  }
  EXPECT_EQ(thrownMessage<std::out_of_range>([&] { captured.get(); }), "range");
}

TEST(ExceptionOrTest, EmptyResultThrowsBadVariantAccessAndStaysEmptyWhenConverted) {
  ExceptionOr<Brittle> empty = emptyResult();
  EXPECT_EQ(empty.state(), 255);
  EXPECT_THROW(empty.get(), std::bad_variant_access);
  const ExceptionOr<void> converted = empty;
  EXPECT_EQ(converted.state(), 255);
}

TEST_F(EventLoopTest, IfOkForwardsAHeldExceptionWithoutCallingAndCatchesWhatItThrows) {
  const auto held = std::make_exception_ptr(VQException("held"));
  bool called = false;
  ExceptionOr<std::string> forwarded =
      Hopefully<int>(ExceptionOr<int>(held))
          .then(ifOk([&](int) {
            called = true;
            return std::string("x");
          }))
          .wait(waitScope_);
  EXPECT_FALSE(called);
  EXPECT_EQ(forwarded.exception(), held);

  ExceptionOr<int> thrown =
      Hopefully<int>(ExceptionOr<int>(2))
          .then(ifOk([](int) -> int { ORVANE_THROW(ApiConnectionException("lost")); }))
          .wait(waitScope_);
  EXPECT_NE(thrownMessage<ApiConnectionException>([&] { thrown.get(); }).find("lost"), std::string::npos);

  ExceptionOr<int> doubled = Hopefully<int>(ExceptionOr<int>(21)).then(ifOk([](int v) { return v * 2; })).wait(waitScope_);
  EXPECT_EQ(doubled.get(), 42);
}

TEST_F(EventLoopTest, IfOkOnAnEmptyResultBreaksThePromise) {
  kj::Promise<ExceptionOr<int>> broken =
      kj::Promise<ExceptionOr<Brittle>>(emptyResult()).then(ifOk([](Brittle&&) { return 1; }));
  EXPECT_ANY_THROW(broken.wait(waitScope_));
}

TEST_F(EventLoopTest, CatchHandsEveryKindOfFailureOverAsVQException) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"VQException subclass", std::make_exception_ptr(ApiInternalException("x")),
       ApiInternalException("x").what()},
      {"kj exception", std::make_exception_ptr(KJ_EXCEPTION(FAILED, "gone")),
       "Unexpected exception occurred: gone"},
      {"standard exception", std::make_exception_ptr(std::logic_error("bad")),
       "std::exception occurred: bad"},
      {"anything else", std::make_exception_ptr(42), "Unexpected exception occurred."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> handled;
    Hopefully<void>(ExceptionOr<void>(c.failure))
        .catch_([&](const VQException& e) { handled.push_back(e.what()); })
        .wait(waitScope_);
    EXPECT_EQ(handled, std::vector<std::string>{c.message});
  }
  bool called = false;
  Hopefully<void>(ExceptionOr<void>()).catch_([&](const VQException&) { called = true; }).wait(waitScope_);
  EXPECT_FALSE(called);
}

TEST_F(EventLoopTest, CatchKeepsTheClassOfAVQException) {
  bool sawSubclass = false;
  Hopefully<void>(ExceptionOr<void>(ApiTimeoutException()))
      .catch_([&](const VQException& e) { sawSubclass = dynamic_cast<const ApiTimeoutException*>(&e) != nullptr; })
      .wait(waitScope_);
  EXPECT_TRUE(sawSubclass);
}

TEST_F(EventLoopTest, IgnoreResultDropsTheValueAndKeepsTheException) {
  EXPECT_TRUE(Hopefully<int>(ExceptionOr<int>(3)).ignoreResult().wait(waitScope_).hasValue());
  const auto held = std::make_exception_ptr(VQException("held"));
  EXPECT_EQ(Hopefully<int>(ExceptionOr<int>(held)).ignoreResult().wait(waitScope_).exception(), held);
}

kj::Array<kj::Promise<ExceptionOr<void>>> promisesOf(std::vector<ExceptionOr<void>> results) {
  auto builder = kj::heapArrayBuilder<kj::Promise<ExceptionOr<void>>>(results.size());
  for (ExceptionOr<void>& result : results) builder.add(kj::Promise<ExceptionOr<void>>(result));
  return builder.finish();
}

TEST_F(EventLoopTest, JoinKeepsTheFirstFailureAndLogsTheDroppedOnes) {
  LogCapture log;
  const auto second = std::make_exception_ptr(VQException("second failed"));
  const auto third = std::make_exception_ptr(std::runtime_error("third failed"));
  ExceptionOr<void> joined =
      joinPromises(promisesOf({ExceptionOr<void>(), ExceptionOr<void>(second), ExceptionOr<void>(third)}))
          .wait(waitScope_);
  EXPECT_EQ(joined.exception(), second);
  EXPECT_EQ(log.records(),
            (std::vector<LogCapture::Record>{
                {logging::debug,
                 "Collapsing 2 ExceptionOr<void> into one. The dropped exceptions are:\nthird failed"}}));
}

TEST_F(EventLoopTest, JoinOfOneFailureOrNoneLogsNothing) {
  LogCapture log;
  const auto only = std::make_exception_ptr(VQException("only"));
  EXPECT_EQ(joinPromises(promisesOf({ExceptionOr<void>(only), ExceptionOr<void>()})).wait(waitScope_).exception(),
            only);
  EXPECT_TRUE(joinPromises(promisesOf({ExceptionOr<void>(), ExceptionOr<void>()})).wait(waitScope_).hasValue());
  EXPECT_TRUE(log.records().empty());
}

TEST_F(EventLoopTest, TypedJoinGivesTheValuesInOrderOrTheFirstFailure) {
  auto resultsOf = [](std::vector<ExceptionOr<int>> outcomes) {
    auto builder = kj::heapArrayBuilder<Hopefully<int>>(outcomes.size());
    for (ExceptionOr<int>& outcome : outcomes) builder.add(Hopefully<int>(outcome));
    return builder.finish();
  };
  kj::Array<int> values = joinPromises(resultsOf({ExceptionOr<int>(1), ExceptionOr<int>(2)})).wait(waitScope_).get();
  EXPECT_EQ(std::vector<int>(values.begin(), values.end()), (std::vector<int>{1, 2}));

  LogCapture log;
  const auto first = std::make_exception_ptr(VQException("first"));
  auto failed = joinPromises(resultsOf({ExceptionOr<int>(1), ExceptionOr<int>(first),
                                        ExceptionOr<int>(std::make_exception_ptr(VQException("second")))}))
                    .wait(waitScope_);
  EXPECT_EQ(failed.exception(), first);
  EXPECT_TRUE(log.contains(logging::debug, "Collapsing 2 ExceptionOr<void> into one. The dropped exceptions are:\nsecond"));
}

TEST_F(EventLoopTest, MapReduceRequestsEachElementAndReducesTheValues) {
  const std::vector<int> kernels = {1, 2, 3};
  auto sum = mapReduce(
      kernels, [](int k) { return Hopefully<int>(ExceptionOr<int>(k * 10)); },
      [](kj::Array<int>&& values) {
        int total = 0;
        for (int v : values) total += v;
        return total;
      });
  EXPECT_EQ(sum.wait(waitScope_).get(), 60);
}

TEST_F(EventLoopTest, FireAndForgetLogsAFailureAtTraceAndNothingOnSuccess) {
  LogCapture log;
  {
    LoggingTaskSet tasks;
    tasks.fireAndForget(Hopefully<void>(ExceptionOr<void>(std::make_exception_ptr(std::runtime_error("boom")))),
                        "getDouble(/dev1/x)");
    tasks.fireAndForget(Hopefully<void>(ExceptionOr<void>()), "quiet");
    tasks.fireAndForget(kj::Promise<void>(KJ_EXCEPTION(DISCONNECTED, "link lost")));
    kj::evalLater([] {}).wait(waitScope_);
    kj::evalLater([] {}).wait(waitScope_);
  }
  EXPECT_EQ(log.records(),
            (std::vector<LogCapture::Record>{
                {logging::trace, "An exception occurred when executing getDouble(/dev1/x): "
                                 "Exception: std::exception occurred: boom"},
                {logging::trace, "An exception occurred when executing an unknown task: link lost"}}));
}

TEST(DestructorCatcherTest, SwallowsWhatADestructorThrows) {
  struct Throwing {
    ~Throwing() noexcept(false) { throw std::runtime_error("destructor failed"); }
  };
  LogCapture log;
  kj::Own<Throwing> owned = kj::heap<Throwing>();
  DestructorCatcher::dispose(owned);
  EXPECT_EQ(owned.get(), nullptr);
  EXPECT_TRUE(log.contains(logging::debug, "Caught unexpected exception in DestructorCatcher: destructor failed"));
}

TEST(TerminatingHandlerDeathTest, LogsTheEscapedExceptionAtFatalSeverityAndEndsTheProcess) {
  const auto handle = [](std::exception_ptr escaped) {
    logging::startLogging("async_tests", "", false);
    terminatingExceptionHandler().handle(escaped);
  };
  // Only a kj exception has its description written.
  EXPECT_DEATH(handle(std::make_exception_ptr(VQException("escaped"))),
               "A fatal, unknown, exception escaped from thread\\.");
  EXPECT_DEATH(handle(std::make_exception_ptr(KJ_EXCEPTION(FAILED, "loop broke"))),
               "A fatal exception escaped from thread: loop broke");
}

}  // namespace
}  // namespace orvane::kj_asio
