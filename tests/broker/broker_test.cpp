// The routing core over scripted kernel connections: the poll sequence with a kernel that must
// be polled itself, the capability joins, and a kernel failure's class.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "broker/broker.hpp"  // the kj headers first
#include <kj/async-io.h>
#include "capnp_test_support.hpp"
#include "connection_mocks.hpp"
#include "foundation/result_codes.hpp"

namespace orvane {
namespace {

using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;
using kj_asio::ExceptionOr;
using kj_asio::Hopefully;
using test::MockAsyncClientConnection;

// A manager whose every list is the given kernels, in the given order.
class ScriptedManager final : public broker::BrokerConnectionManager {
 public:
  explicit ScriptedManager(broker::ConnectionList kernels) : kernels_(std::move(kernels)) {}

  Hopefully<broker::ConnectionList> getServersForPath(const NodePath&) override { return list(); }
  Hopefully<broker::ConnectionList> getServersForPaths(const NodePaths&) override { return list(); }
  Hopefully<broker::ConnectionRef> getServerFor(const DeviceSerial&, const DeviceInterface&) override {
    return ExceptionOr<broker::ConnectionRef>(kernels_.front());
  }
  broker::ConnectionList allServers() override { return kernels_; }
  Hopefully<broker::ConnectionList> getServersForListing(const NodePaths&) override { return list(); }

 private:
  Hopefully<broker::ConnectionList> list() { return ExceptionOr<broker::ConnectionList>(kernels_); }
  broker::ConnectionList kernels_;
};

class BrokerTest : public ::testing::Test {
 protected:
  // The kj members may throw from their destructors; a test fixture may not.
  ~BrokerTest() noexcept override {}

  // A broker over kernel connections A and B (in that order), the queue on the test's timer.
  std::unique_ptr<broker::Broker> makeBroker() {
    auto queue = std::make_unique<broker::FairQueue>(io_.provider->getTimer(), 1 << 20);
    queue_ = queue.get();
    return std::make_unique<broker::Broker>(std::move(queue),
                                            std::make_unique<ScriptedManager>(broker::ConnectionList{a, b}));
  }
  template <class T>
  ExceptionOr<T> await(Hopefully<T>&& result) {
    return result.wait(io_.waitScope);
  }
  void queueValue(const std::string& path) {
    testing::HeldValue held(path, 10, testing::doubleValue(1.0));
    queue_->push(held.reader());
  }

  kj::AsyncIoContext io_ = kj::setupAsyncIo();
  NiceMock<MockAsyncClientConnection> a;
  NiceMock<MockAsyncClientConnection> b;
  broker::FairQueue* queue_ = nullptr;
  std::unique_ptr<VQEvent> event = std::make_unique<VQEvent>();
};

TEST_F(BrokerTest, PollWithoutAPolledKernelServesTheQueueAlone) {
  auto broker = makeBroker();
  EXPECT_CALL(a, poll(_, _)).Times(0);
  EXPECT_CALL(b, poll(_, _)).Times(0);
  queueValue("/dev1/demods/0/sample");
  // A queued value is handed out at once; the long time-out only keeps a busy machine from
  // racing the timer against the queue.
  ASSERT_TRUE(await(broker->poll(*event, std::chrono::milliseconds(1000))).hasValue());
  EXPECT_EQ(event->count, 1u);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(await(broker->poll(*event, std::chrono::milliseconds(50))).hasValue());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(45));
  EXPECT_EQ(event->count, 0u);
}

TEST_F(BrokerTest, PollServesTheQueueThenTheFirstPolledKernelThenTheQueueAgain) {
  auto broker = makeBroker();
  ON_CALL(b, hasPollSupport()).WillByDefault(Return(true));
  // Queued data goes first: the kernel is not polled.
  queueValue("/dev1/demods/0/sample");
  EXPECT_CALL(b, poll(_, _)).Times(0);
  ASSERT_TRUE(await(broker->poll(*event, std::chrono::milliseconds(100))).hasValue());
  EXPECT_EQ(event->count, 1u);
  ::testing::Mock::VerifyAndClearExpectations(&b);

  // An empty queue: the kernel is polled with the caller's time-out; it delivers nothing, and a
  // value that reached the queue meanwhile is handed out by the last look at the queue.
  EXPECT_CALL(b, poll(_, std::chrono::milliseconds(100))).WillOnce([this](VQEvent&, std::chrono::milliseconds) {
    queueValue("/dev2/demods/0/sample");
    return Hopefully<void>(ExceptionOr<void>());
  });
  ASSERT_TRUE(await(broker->poll(*event, std::chrono::milliseconds(100))).hasValue());
  EXPECT_EQ(event->count, 1u);
  EXPECT_STREQ(event->path, "/DEV2/DEMODS/0/SAMPLE");

  // The kernel's own failure is the poll's.
  EXPECT_CALL(b, poll(_, _)).WillOnce([](VQEvent&, std::chrono::milliseconds) {
    return Hopefully<void>(ExceptionOr<void>(VQException("kernel poll failed")));
  });
  auto failed = await(broker->poll(*event, std::chrono::milliseconds(100)));
  EXPECT_TRUE(failed.hasException());
}

TEST_F(BrokerTest, CapabilityJoinsAndAKernelsConnectionFailure) {
  auto broker = makeBroker();
  ON_CALL(a, isVrnServer()).WillByDefault([] { return Hopefully<bool>(ExceptionOr<bool>(false)); });
  ON_CALL(b, isVrnServer()).WillByDefault([] { return Hopefully<bool>(ExceptionOr<bool>(true)); });
  auto vrn = await(broker->isVrnServer());
  ASSERT_TRUE(vrn.hasException());
  try {
    vrn.get();
  } catch (const VQException& e) {
    EXPECT_EQ(e.message(), "The Broker is connected to a mix of VRN and newer data servers. This is not supported");
  }

  // A kernel that cannot be reached fails the request as a refusal of its device; other
  // failures pass unchanged.
  ON_CALL(a, beginTransaction()).WillByDefault([] {
    return Hopefully<void>(ExceptionOr<void>(ApiConnectionException("link lost")));
  });
  ON_CALL(b, beginTransaction()).WillByDefault([] { return Hopefully<void>(ExceptionOr<void>()); });
  auto begun = await(broker->beginTransaction());
  try {
    begun.get();
    ADD_FAILURE() << "no failure";
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.code(), VQ_ERROR_DEVICE_NOT_FOUND);
    EXPECT_NE(e.message().find("link lost"), std::string::npos);
  }
  ON_CALL(a, updateDevices()).WillByDefault([]() -> Hopefully<void> { throw ApiConnectionException("gone"); });
  ON_CALL(b, updateDevices()).WillByDefault([] { return Hopefully<void>(ExceptionOr<void>()); });
  auto updated = await(broker->updateDevices());
  EXPECT_THROW(updated.get(), ApiServerException);
}

}  // namespace
}  // namespace orvane
