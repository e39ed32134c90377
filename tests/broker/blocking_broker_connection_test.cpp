#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "async/blocking_connection_adapter.hpp"
#include "async/kj_io_context_thread.hpp"
#include "broker/broker_client.hpp"
#include "closed_port.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"

namespace orvane {
namespace {

using testing::LogCapture;
using testing::thrownMessage;

TEST(BlockingBrokerConnectionTest, IsUnconnectedWithATwentySecondTimeOutAndReportsTheOrchestratorsFailure) {
  auto owner = kj_asio::makeKjIoContextThread("capnp_conn", &kj_asio::terminatingExceptionHandler());
  std::unique_ptr<ClientConnection> broker = makeBlockingBrokerConnection(owner);
  auto* adapter = dynamic_cast<BlockingConnectionAdapter*>(broker.get());
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->timeout(), std::chrono::milliseconds(20000));
  EXPECT_FALSE(broker->isConnected());
  EXPECT_EQ(thrownMessage<VQAPIException>([&] { broker->getDoubleData("/dev1/demods/0/freq"); }),
            "Broker not connected to a data server/orchestrator.");

  LogCapture log;
  const std::string failure = thrownMessage<VQException>([&] { broker->connect("127.0.0.1", test::closedPort(), VQ_API_LEVEL6); });
  EXPECT_NE(failure, "(nothing thrown)");
  EXPECT_EQ(failure.find("Failed to connect"), std::string::npos) << failure;
  EXPECT_EQ(log.count(logging::error, "Failed to connect to Orchestrator, "), 1u);
  EXPECT_FALSE(broker->isConnected());
}

TEST(BlockingBrokerConnectionTest, TheEnvironmentNamesFurtherKernelHosts) {
  ::setenv(kBrokerKernelHostsVariable, " lab-a , ,lab-b", 1);
  const BrokerClientOptions options = BrokerClientOptions::fromEnvironment();
  ::unsetenv(kBrokerKernelHostsVariable);
  EXPECT_EQ(options.allowedKernelHosts, (std::vector<std::string>{"lab-a", "lab-b"}));
  EXPECT_TRUE(BrokerClientOptions::fromEnvironment().allowedKernelHosts.empty());
}

}  // namespace
}  // namespace orvane
