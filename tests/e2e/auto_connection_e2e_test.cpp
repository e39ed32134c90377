// The automatic connection against the simserver program: the binary-message protocol connects
// at once, with no fallback.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvane::test
