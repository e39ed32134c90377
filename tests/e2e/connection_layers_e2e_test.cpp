// The connection layers against the simserver program: the automatic connection (the
// binary-message protocol connects at once, with no fallback) and the asynchronous adapters.

#include <gtest/gtest.h>

#include "async/async_connection_adapter.hpp"
#include "async/blocking_connection_adapter.hpp"
#include "binmsg/binmsg_connection.hpp"
#include "broker/async_connection_factory.hpp"
#include "foundation/testing/log_capture.hpp"
#include "session/client_connection_factory.hpp"
#include "simserver_process.hpp"

namespace orvane::test {
namespace {

using testing::LogCapture;

TEST(AutoConnectionE2E, ConnectsOverTheBinaryMessageProtocolWithoutAFallback) {
  SimServerProcess server;
  std::unique_ptr<ClientConnection> connection = makeDefaultClientConnection(ServerKind::automatic);
  LogCapture log;
  connection->connect("127.0.0.1", server.port(), VQ_API_LEVEL6);
  EXPECT_TRUE(connection->isConnected());
  EXPECT_EQ(log.count(logging::debug, "Attempt to connect to"), 0u);
  EXPECT_EQ(log.count(logging::debug, "failed with both the capnp and binmsg protocol"), 0u);
  EXPECT_EQ(log.count(logging::trace, "Will create a new broker connection"), 0u);
  EXPECT_FALSE(connection->isVrnServer());
  connection->disconnect();
  EXPECT_FALSE(connection->isConnected());
}

const char* const kScenario = R"({
  "revision": "23.2.41338",
  "devices": [{
    "id": "dev8001", "type": "KORAX8", "options": [],
    "nodes": {"/int": {"type": "integer", "value": 5}, "/dbl": {"type": "double", "value": 1.5}}
  }]
})";

TEST(AsyncFactoryE2E, TheBinaryMessageRoadHandsOverAConnectedAdapter) {
  SimServerProcess server(kScenario);
  auto context = kj_asio::ThreadLocalExecutionContext::getOrCreate();
  MainAsyncClientConnectionFactory factory(context->getNetwork(), context->getTimer());
  auto made = factory.makeAsyncClientConnection("127.0.0.1", server.port(), VQ_API_LEVEL6, WireProtocol::binmsg);
  std::unique_ptr<AsyncClientConnection> connection = made.wait(context->waitScope()).get();
  EXPECT_TRUE(connection->isConnected());
  EXPECT_EQ(connection->getIntegerData("/dev8001/int").wait(context->waitScope()).get(), 5);
  auto disconnected = connection->onDisconnect();
  connection->disconnect();
  EXPECT_TRUE(disconnected.wait(context->waitScope()).hasValue());
}

// The composition a broker uses for a binary-message kernel, seen from a blocking caller: the
// adapter and its connection live on an event-loop thread and are driven from this one.
TEST(AsyncFactoryE2E, ABinaryMessageConnectionOnAnEventLoopThreadServesBlockingCallers) {
  SimServerProcess server(kScenario);
  auto owner = kj_asio::makeKjIoContextThread("capnp_conn", &kj_asio::terminatingExceptionHandler());
  kj_asio::AnyExecutor executor = kj_asio::makeExecutor(owner);
  std::unique_ptr<AsyncClientConnection> onLoop = executor.execute([] {
    return std::unique_ptr<AsyncClientConnection>(std::make_unique<AsyncConnectionAdapter>(
        kj_asio::makeExecutor(kj_asio::AsyncBehavior::immediate), std::make_unique<BinmsgConnection>()));
  });
  BlockingConnectionAdapter connection(executor, std::move(onLoop), std::chrono::milliseconds(20000));
  connection.connect("127.0.0.1", server.port(), VQ_API_LEVEL6);
  EXPECT_EQ(connection.getDoubleData("/dev8001/dbl"), 1.5);
  EXPECT_EQ(connection.setIntegerData("/dev8001/int", 7, SetValueMode::sync), std::optional<std::int64_t>(7));
  EXPECT_EQ(connection.getIntegerData("/dev8001/int"), 7);
  EXPECT_THROW(connection.getDoubleData("/dev8001/missing"), ClientException);
  connection.disconnect();
  EXPECT_FALSE(connection.isConnected());
}

}  // namespace
}  // namespace orvane::test
