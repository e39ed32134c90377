// Connecting a BinmsgConnection: hello texts, revision rules, feature flags and failures.

#include <gtest/gtest.h>

#include "binmsg_connection_fake_server.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/result_codes.hpp"

namespace orvane::test {
namespace {

void answerNothing(FakeServer&, const Request&) {}

struct HelloCase {
  const char* name;
  std::string banner;
  VQAPIVersion_enum level;
  std::string expectedReply;  // empty: connect fails
  bool vrn;
  bool transactions;
};

class ConnectHello : public ::testing::TestWithParam<HelloCase> {};

TEST_P(ConnectHello, RepliesWithTheProtocolLineAndSetsTheFlags) {
  const HelloCase& c = GetParam();
  FakeServer server(answerNothing, c.banner);
  BinmsgConnection connection(shortTimeouts());
  if (c.expectedReply.empty()) {
    try {
      connection.connect("127.0.0.1", server.port(), c.level);
      FAIL() << "connect succeeded";
    } catch (const ClientException& e) {
      EXPECT_TRUE(isPlainClientException(e));
      EXPECT_EQ(e.code(), VQ_ERROR_CONNECTION);
    }
    EXPECT_FALSE(connection.isConnected());
    EXPECT_EQ(connection.getApiLevel(), VQ_API_LEVEL1);
    return;
  }
  connection.connect("127.0.0.1", server.port(), c.level);
  EXPECT_TRUE(connection.isConnected());
  EXPECT_EQ(server.protocolLine(), c.expectedReply);
  EXPECT_EQ(connection.isVrnServer(), c.vrn);
  EXPECT_EQ(connection.hasTransactionSupport(), c.transactions);
  EXPECT_EQ(connection.hasGetNodesSupport(), c.transactions);
  EXPECT_EQ(connection.getApiLevel(), c.level);
  EXPECT_TRUE(connection.needsRevisionCheck());
  connection.disconnect();
  EXPECT_FALSE(connection.isConnected());
  EXPECT_EQ(connection.getApiLevel(), VQ_API_LEVEL1);
}

const std::string kVrn = "vqServer V1.2 revision 40000\n";

INSTANTIATE_TEST_SUITE_P(
    Levels, ConnectHello,
    ::testing::Values(
        HelloCase{"DataServerLevel6", dataServerBanner(), VQ_API_LEVEL6, protoBinReplyV4(), false, true},
        HelloCase{"DataServerLevel5", dataServerBanner(), VQ_API_LEVEL5, protoBinReplyV4(), false, true},
        HelloCase{"DataServerLevel4", dataServerBanner(), VQ_API_LEVEL4, protoBinReplyV4(), false, true},
        HelloCase{"DataServerLevel1", dataServerBanner(), VQ_API_LEVEL1, protoBinReplyV1(), false, true},
        HelloCase{"DataServerLevel0", dataServerBanner(), VQ_API_LEVEL0, protoBinReplyV1(), false, true},
        HelloCase{"OldDataServerWithoutTransactions", dataServerLine(27000), VQ_API_LEVEL6,
                  protoBinReplyV4(), false, false},
        HelloCase{"DataServerBelowMinimum", dataServerLine(26999), VQ_API_LEVEL6, "", false, false},
        HelloCase{"RevisionZero", dataServerLine(0), VQ_API_LEVEL6, "", false, false},
        HelloCase{"RevisionTooLargeForThirtyTwoBits",
                  "vqDataServer V23.02 revision 99999999999, x\n", VQ_API_LEVEL6, "", false, false},
        HelloCase{"VrnLevel0", kVrn, VQ_API_LEVEL0, "proto bin 0\n", true, false},
        HelloCase{"VrnLevel1", kVrn, VQ_API_LEVEL1, "proto bin\n", true, false},
        HelloCase{"VrnLevel4Refused", kVrn, VQ_API_LEVEL4, "", true, false},
        HelloCase{"VrnBelowMinimum", "vqServer V1.2 revision 34345\n", VQ_API_LEVEL1, "", true, false},
        HelloCase{"UnknownHello", "Welcome to something else\n", VQ_API_LEVEL6, "", false, false},
        HelloCase{"NoBanner", "", VQ_API_LEVEL6, "", false, false},
        HelloCase{"BannerWithoutNewline", "vqDataServer V23.02 revision 2302041338", VQ_API_LEVEL6,
                  "", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BinmsgConnectionConnect, RevisionBelowMinimumIsLoggedAndNoReplyIsSent) {
  orvane::testing::LogCapture log;
  FakeServer server(answerNothing, dataServerLine(26999));
  BinmsgConnection connection;
  EXPECT_THROW(connection.connect("127.0.0.1", server.port(), VQ_API_LEVEL6), ClientException);
  EXPECT_TRUE(log.contains(logging::Severity::error,
                           "Data Server v0.0.26999 is below minimum v0.0.27000 required by API "
                           "23.2.41338"));
  EXPECT_EQ(server.protocolLine(), "");
}

TEST(BinmsgConnectionConnect, FeatureFlagsFollowTheRevisionAndAreResetAtEveryConnect) {
  FakeServer modern(answerNothing);
  FakeServer old(answerNothing, dataServerLine(27000));
  BinmsgConnection connection;
  connection.connect("127.0.0.1", modern.port(), VQ_API_LEVEL6);
  EXPECT_TRUE(connection.hasTransactionSupport());
  connection.connect("127.0.0.1", old.port(), VQ_API_LEVEL6);
  EXPECT_FALSE(connection.hasTransactionSupport());
  EXPECT_FALSE(connection.hasGetNodesSupport());
  connection.disconnect();
}

TEST(BinmsgConnectionConnect, UnsupportedLevelIsRefusedBeforeAnythingChanges) {
  FakeServer server(answerNothing);
  BinmsgConnection connection;
  connection.connect("127.0.0.1", server.port(), VQ_API_LEVEL5);
  for (int level : {2, 3, 7, -1}) {
    SCOPED_TRACE(::testing::Message() << "API level " << level);
    EXPECT_THROW(connection.connect("127.0.0.1", server.port(), static_cast<VQAPIVersion_enum>(level)),
                 ApiLevelException);
    EXPECT_TRUE(connection.isConnected());
    EXPECT_EQ(connection.getApiLevel(), VQ_API_LEVEL5);
  }
  connection.disconnect();
}

TEST(BinmsgConnectionConnect, RefusedTcpConnectThrowsApiConnectionException) {
  BinmsgConnection connection;
  EXPECT_THROW(connection.connect("127.0.0.1", refusedEndpoint().port, VQ_API_LEVEL6),
               ApiConnectionException);
  EXPECT_FALSE(connection.isConnected());
}

struct HelloReplyCase {
  const char* name;
  Bytes hello;
  std::int32_t code;
};

TEST(BinmsgConnectionConnect, BinaryHelloOtherThanTypeOneFails) {
  const HelloReplyCase cases[] = {
      {"error reply", withoutPath(16, 0, errorPayload(0x4001, "busy")), 0x4001},
      {"error reply without text", withoutPath(16, 0, errorPayload(0x4002)), 0x4002},
      {"other type", withoutPath(6, 0, Bytes{1, 0, 0, 0}), VQ_ERROR_CONNECTION},
  };
  for (const HelloReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(answerNothing, dataServerBanner(), c.hello);
    BinmsgConnection connection;
    try {
      connection.connect("127.0.0.1", server.port(), VQ_API_LEVEL6);
      ADD_FAILURE() << "connect succeeded";
    } catch (const ClientException& e) {
      EXPECT_TRUE(isPlainClientException(e));
      EXPECT_EQ(e.code(), c.code);
    }
    EXPECT_FALSE(connection.isConnected());
  }
}

TEST(BinmsgConnectionConnect, NoBinaryHelloTimesOut) {
  FakeServer server(answerNothing, dataServerBanner(), std::nullopt);
  BinmsgConnection connection(shortTimeouts());
  try {
    connection.connect("127.0.0.1", server.port(), VQ_API_LEVEL6);
    FAIL() << "connect succeeded";
  } catch (const ClientException& e) {
    EXPECT_EQ(e.code(), VQ_ERROR_TIMEOUT);
  }
  EXPECT_FALSE(connection.isConnected());
}

TEST(BinmsgConnectionConnect, CloneIsAFreshUnconnectedConnection) {
  FakeServer server(answerNothing);
  BinmsgConnection connection;
  connection.connect("127.0.0.1", server.port(), VQ_API_LEVEL6);
  const auto copy = connection.clone();
  EXPECT_FALSE(copy->isConnected());
  EXPECT_EQ(copy->getApiLevel(), VQ_API_LEVEL1);
  connection.disconnect();
}

}  // namespace
}  // namespace orvane::test
