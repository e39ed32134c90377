// An asynchronous connection on an event-loop thread, used through the blocking adapter.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/debug.h>
#include <kj/timer.h>

#include "async/blocking_connection_adapter.hpp"
#include "connection_mocks.hpp"
#include "foundation/testing/thrown_message.hpp"

namespace orvane {
namespace {

using ::testing::NiceMock;
using ::testing::Return;
using kj_asio::ExceptionOr;
using testing::thrownMessage;

// A blocking adapter over a mock on a loop thread of its own. The mock is called on that thread.
class BlockingAdapterTest : public ::testing::Test {
 protected:
  explicit BlockingAdapterTest(std::chrono::milliseconds timeout = std::chrono::milliseconds(60000)) {
    owner_ = kj_asio::makeKjIoContextThread("capnp_conn", &kj_asio::terminatingExceptionHandler());
    auto mock = std::make_unique<NiceMock<test::MockAsyncClientConnection>>();
    mock_ = mock.get();
    adapter_ = std::make_unique<BlockingConnectionAdapter>(kj_asio::makeExecutor(owner_), std::move(mock),
                                                           timeout);
  }
  ~BlockingAdapterTest() override {
    adapter_.reset();
    owner_.reset();
  }

  kj_asio::KjIoContextThreadOwner owner_;
  test::MockAsyncClientConnection* mock_ = nullptr;
  std::unique_ptr<BlockingConnectionAdapter> adapter_;
  const NodePath path_{"/dev8001/demods/0/freq"};
};

// An operation that never completes by itself: only the adapter's time-out ends it.
kj::Promise<ExceptionOr<double>> never() { return kj::NEVER_DONE; }

class ShortTimeoutTest : public BlockingAdapterTest {
 protected:
  ShortTimeoutTest() : BlockingAdapterTest(std::chrono::milliseconds(20)) {}
};

TEST_F(BlockingAdapterTest, ReturnsTheValueComputedOnTheConnectionThread) {
  std::atomic<std::thread::id> calledOn;
  EXPECT_CALL(*mock_, getDoubleData(path_)).WillOnce([&](const NodePath&) {
    calledOn = std::this_thread::get_id();
    return kj::Promise<ExceptionOr<double>>(ExceptionOr<double>(1.25));
  });
  EXPECT_EQ(adapter_->getDoubleData(path_), 1.25);
  EXPECT_NE(calledOn.load(), std::this_thread::get_id());
}

TEST_F(BlockingAdapterTest, AFailureHeldInTheResultIsRethrownWithItsOwnClass) {
  EXPECT_CALL(*mock_, getDoubleData(path_)).WillOnce([](const NodePath& p) {
    return kj::Promise<ExceptionOr<double>>(ExceptionOr<double>(ApiNotFoundException(p.str())));
  });
  EXPECT_EQ(thrownMessage<ApiNotFoundException>([&] { adapter_->getDoubleData(path_); }),
            ApiNotFoundException(path_.str()).what());
}

TEST_F(BlockingAdapterTest, ABrokenPromiseIsReportedWithItsDescriptionNotAsATimeOut) {
  EXPECT_CALL(*mock_, connect).WillOnce([](const std::string&, std::uint16_t, VQAPIVersion_enum) {
    return kj::Promise<ExceptionOr<void>>(KJ_EXCEPTION(DISCONNECTED, "link lost"));
  });
  try {
    adapter_->connect("127.0.0.1", 1, VQ_API_LEVEL6);
    ADD_FAILURE() << "nothing thrown";
  } catch (const VQTimeoutException&) {
    ADD_FAILURE() << "reported as a time-out";
  } catch (const VQException& e) {
    EXPECT_EQ(std::string(e.what()), "link lost");
  }
}

TEST_F(ShortTimeoutTest, EachWaitingOperationTimesOutUnderItsOwnName) {
  ON_CALL(*mock_, getDoubleData).WillByDefault([](const NodePath&) { return never(); });
  ON_CALL(*mock_, isVrnServer).WillByDefault([] { return kj::Promise<ExceptionOr<bool>>(kj::NEVER_DONE); });
  ON_CALL(*mock_, sync).WillByDefault(
      [] { return kj::Promise<ExceptionOr<std::vector<SyncTimestamp>>>(kj::NEVER_DONE); });
  ON_CALL(*mock_, subscribe).WillByDefault(
      [](const NodePath&) { return kj::Promise<ExceptionOr<void>>(kj::NEVER_DONE); });
  const std::vector<std::pair<std::string, std::function<void()>>> calls = {
      {"getDoubleData", [&] { adapter_->getDoubleData(path_); }},
      {"isVrnServer", [&] { adapter_->isVrnServer(); }},
      {"sync", [&] { adapter_->sync(); }},
      {"subscribe", [&] { adapter_->subscribe(path_); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(thrownMessage<VQTimeoutException>(call), "Execution of " + name + " timed out");
  }
  // The adapter stays usable after a time-out.
  EXPECT_CALL(*mock_, getIntegerData(path_)).WillOnce([](const NodePath&) {
    return kj::Promise<ExceptionOr<std::int64_t>>(ExceptionOr<std::int64_t>(3));
  });
  EXPECT_EQ(adapter_->getIntegerData(path_), 3);
}

TEST_F(ShortTimeoutTest, PollHasNoDeadlineOfTheAdapter) {
  EXPECT_CALL(*mock_, poll).WillOnce([this](VQEvent& event, std::chrono::milliseconds) {
    // Settles well after the adapter's 20 ms, on the connection's own timer.
    return (*owner_)->getTimer().afterDelay(60 * kj::MILLISECONDS).then([&event] {
      event.valueType = 7;
      return ExceptionOr<void>();
    });
  });
  auto event = std::make_unique<VQEvent>();
  adapter_->poll(*event, std::chrono::milliseconds(100));
  EXPECT_EQ(event->valueType, 7u);
}

TEST_F(BlockingAdapterTest, SyncDropsTheTimestampsAndKeepsAFailure) {
  EXPECT_CALL(*mock_, sync())
      .WillOnce([] {
        return kj::Promise<ExceptionOr<std::vector<SyncTimestamp>>>(
            ExceptionOr<std::vector<SyncTimestamp>>(std::vector<SyncTimestamp>{{DeviceSerial("DEV8001"), 5}}));
      })
      .WillOnce([] {
        return kj::Promise<ExceptionOr<std::vector<SyncTimestamp>>>(
            ExceptionOr<std::vector<SyncTimestamp>>(ApiConnectionException("lost")));
      });
  adapter_->sync();
  EXPECT_THROW(adapter_->sync(), ApiConnectionException);
}

TEST_F(BlockingAdapterTest, DirectQueriesAnswerWhileTheLoopIsBusy) {
  std::atomic<bool> release = false;
  EXPECT_CALL(*mock_, updateDevices()).WillOnce([&] {
    while (!release) std::this_thread::yield();
    return kj::Promise<ExceptionOr<void>>(ExceptionOr<void>());
  });
  EXPECT_CALL(*mock_, isConnected()).WillRepeatedly(Return(true));
  std::thread busy([&] { adapter_->updateDevices(); });
  EXPECT_TRUE(adapter_->isConnected());
  release = true;
  busy.join();
}

TEST_F(BlockingAdapterTest, TheConnectionIsDestroyedOnItsOwnThread) {
  std::atomic<std::thread::id> destroyedOn;
  struct Noting : NiceMock<test::MockAsyncClientConnection> {
    std::atomic<std::thread::id>* where;
    explicit Noting(std::atomic<std::thread::id>* w) : where(w) {}
    ~Noting() override { *where = std::this_thread::get_id(); }
  };
  auto adapter = std::make_unique<BlockingConnectionAdapter>(kj_asio::makeExecutor(owner_),
                                                             std::make_unique<Noting>(&destroyedOn),
                                                             std::chrono::milliseconds(1000));
  adapter.reset();
  EXPECT_NE(destroyedOn.load(), std::thread::id());
  EXPECT_NE(destroyedOn.load(), std::this_thread::get_id());
}

}  // namespace
}  // namespace orvane
