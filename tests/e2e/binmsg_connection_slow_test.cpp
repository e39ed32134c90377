// The default reply deadline in real time: a get that is never answered fails after 15 s.

#include <gtest/gtest.h>

#include <chrono>

#include "binmsg_connection_fake_server.hpp"
#include "foundation/exceptions.hpp"

namespace orvane::test {
namespace {

TEST(BinmsgConnectionRealTime, UnansweredGetTimesOutAfterTheDefaultDeadline) {
  FakeServer server([](FakeServer&, const Request&) {});
  BinmsgConnection connection;
  connection.connect("127.0.0.1", server.port(), VQ_API_LEVEL6);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(connection.getDoubleData("/dev1/x"), ApiTimeoutException);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_TRUE(connection.isConnected());
  connection.disconnect();
}

}  // namespace
}  // namespace orvane::test
