// A blocking connection presented asynchronously, and the asynchronous connection factory.

#include <gtest/gtest.h>

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/async-io.h>

#include "async/async_connection_adapter.hpp"
#include "broker/async_connection_factory.hpp"
#include "closed_port.hpp"
#include "connection_mocks.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"

namespace orvane {
namespace {

using ::testing::NiceMock;
using ::testing::Return;
using testing::LogCapture;
using testing::thrownMessage;

class AdapterTest : public ::testing::Test {
 protected:
  ~AdapterTest() noexcept override = default;
  AdapterTest() {
    auto blocking = std::make_unique<NiceMock<test::MockClientConnection>>();
    blocking_ = blocking.get();
    adapter_ = std::make_unique<AsyncConnectionAdapter>(kj_asio::makeExecutor(kj_asio::AsyncBehavior::immediate),
                                                        std::move(blocking));
  }

  // Whether the promise has settled after the loop ran out of work.
  template <class T>
  bool settled(kj::Promise<T>& promise) {
    return promise.poll(waitScope_);
  }

  kj::Own<kj_asio::ThreadLocalExecutionContext> context_ = kj_asio::ThreadLocalExecutionContext::getOrCreate();
  kj::WaitScope& waitScope_ = context_->waitScope();
  test::MockClientConnection* blocking_ = nullptr;
  std::unique_ptr<AsyncConnectionAdapter> adapter_;
  const NodePath path_{"/dev8001/demods/0/freq"};
};

TEST_F(AdapterTest, RunsTheBlockingCallBeforeReturningAResolvedPromise) {
  EXPECT_CALL(*blocking_, getDoubleData(path_)).WillOnce(Return(2.5));
  auto value = adapter_->getDoubleData(path_);
  ::testing::Mock::VerifyAndClearExpectations(blocking_);
  EXPECT_EQ(value.wait(waitScope_).get(), 2.5);
}

TEST_F(AdapterTest, AFailingBlockingCallIsHeldInTheResult) {
  EXPECT_CALL(*blocking_, getDoubleData(path_)).WillOnce([&](const NodePath& p) -> double {
    ORVANE_THROW(ApiNotFoundException(p.str()));
  });
  auto result = adapter_->getDoubleData(path_).wait(waitScope_);
  EXPECT_EQ(thrownMessage<ApiNotFoundException>([&] { result.get(); }),
            ApiNotFoundException(path_.str()).what());
}

TEST_F(AdapterTest, SyncYieldsAnEmptyListOrTheFailure) {
  EXPECT_CALL(*blocking_, sync()).WillOnce(Return()).WillOnce([] { ORVANE_THROW(ApiConnectionException("lost")); });
  EXPECT_TRUE(adapter_->sync().wait(waitScope_).get().empty());
  EXPECT_TRUE(adapter_->sync().wait(waitScope_).hasException());
}

TEST_F(AdapterTest, DisconnectWakesWaitersOnlyWhenItEndsALink) {
  auto waiting = adapter_->onDisconnect();
  EXPECT_CALL(*blocking_, isConnected()).WillRepeatedly(Return(false));
  adapter_->disconnect();
  EXPECT_FALSE(settled(waiting));

  ::testing::Mock::VerifyAndClearExpectations(blocking_);
  EXPECT_CALL(*blocking_, isConnected()).WillOnce(Return(true)).WillRepeatedly(Return(false));
  auto second = adapter_->onDisconnect();
  adapter_->disconnect();
  EXPECT_TRUE(waiting.wait(waitScope_).hasValue());
  EXPECT_TRUE(second.wait(waitScope_).hasValue());
}

TEST_F(AdapterTest, DestroyingTheAdapterSettlesAPendingWaiterWithAValue) {
  LogCapture log;
  auto waiting = adapter_->onDisconnect();
  adapter_.reset();
  EXPECT_TRUE(waiting.wait(waitScope_).hasValue());
  EXPECT_TRUE(log.contains(logging::trace,
                           "onDisconnect completed with an exception: Awaited value will not be produced."));
}

TEST_F(AdapterTest, CloneHasItsOwnDisconnectSignal) {
  auto clonedBlocking = std::make_unique<NiceMock<test::MockClientConnection>>();
  EXPECT_CALL(*clonedBlocking, isConnected()).WillOnce(Return(true)).WillRepeatedly(Return(false));
  EXPECT_CALL(*blocking_, clone()).WillOnce(Return(::testing::ByMove(std::move(clonedBlocking))));
  std::unique_ptr<AsyncClientConnection> copy = adapter_->clone();
  auto original = adapter_->onDisconnect();
  copy->disconnect();
  EXPECT_FALSE(settled(original));
  EXPECT_TRUE(copy->hasPollSupport());
}

TEST(AdapterDeferTest, ADeferringExecutorIsRefusedForEveryAsynchronousOperation) {
  auto context = kj_asio::ThreadLocalExecutionContext::getOrCreate();
  auto blocking = std::make_unique<NiceMock<test::MockClientConnection>>();
  EXPECT_CALL(*blocking, connect).Times(0);
  EXPECT_CALL(*blocking, poll).Times(0);
  EXPECT_CALL(*blocking, getApiLevel()).WillRepeatedly(Return(VQ_API_LEVEL6));
  AsyncConnectionAdapter adapter(kj_asio::makeExecutor(kj_asio::AsyncBehavior::defer), std::move(blocking));
  auto event = std::make_unique<VQEvent>();
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"connect", [&] { (void)adapter.connect("127.0.0.1", 1, VQ_API_LEVEL6); }},
      {"poll", [&] { (void)adapter.poll(*event, std::chrono::milliseconds(0)); }},
      {"sync", [&] { (void)adapter.sync(); }},
      {"getDoubleData", [&] { (void)adapter.getDoubleData(NodePath("/dev1/x")); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_NE(thrownMessage<ApiInternalException>(call).find("AsyncBehavior::defer is not supported"),
              std::string::npos);
  }
  EXPECT_EQ(adapter.getApiLevel(), VQ_API_LEVEL6);
  EXPECT_FALSE(adapter.isConnected());
}

TEST(AsyncFactoryTest, MakesAConnectionByProtocolAndHoldsTheConnectFailure) {
  auto context = kj_asio::ThreadLocalExecutionContext::getOrCreate();
  MainAsyncClientConnectionFactory factory(context->getNetwork(), context->getTimer());
  const std::uint16_t port = test::closedPort();
  struct Case {
    const char* name;
    std::optional<WireProtocol> protocol;
    const char* logLine;
  };
  for (const Case& c : {Case{"broker", std::nullopt, "Will create a new async broker connection"},
                        Case{"capnp", WireProtocol::capnp, "Will create a new async capnp connection"},
                        Case{"binmsg", WireProtocol::binmsg, nullptr}}) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    auto made = factory.makeAsyncClientConnection("127.0.0.1", port, VQ_API_LEVEL6, c.protocol);
    // Every road refuses here; the binary-message one has done its blocking connect already.
    ASSERT_TRUE(made.poll(context->waitScope()));
    auto result = made.wait(context->waitScope());
    EXPECT_THROW(result.get(), ApiConnectionException);
    EXPECT_EQ(log.count(logging::trace, "Will create a new async"), c.logLine ? 1u : 0u);
    if (c.logLine) {
      EXPECT_TRUE(log.contains(logging::trace, c.logLine));
    }
  }
}

}  // namespace
}  // namespace orvane
