// The client connection factory and the automatic connection's fallback.

#include <gtest/gtest.h>

#include "binmsg/binmsg_connection.hpp"
#include "closed_port.hpp"
#include "connection_mocks.hpp"
#include "foundation/testing/descriptor_exhaustion.hpp"
#include "foundation/testing/file_size_limit.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "session/auto_connection.hpp"
#include "session/client_connection_factory.hpp"
#include "thread_probe.hpp"

namespace orvane {
namespace {

using ::testing::NiceMock;
using testing::LogCapture;
using testing::thrownMessage;

std::vector<std::string> traceLines(const LogCapture& log) {
  std::vector<std::string> lines;
  for (const auto& record : log.records()) {
    if (record.severity == logging::trace && record.message.rfind("Will create", 0) == 0) lines.push_back(record.message);
    if (record.severity == logging::trace && record.message.rfind("Connection will run", 0) == 0) lines.push_back(record.message);
  }
  return lines;
}

TEST(ClientConnectionFactoryTest, MakesUnconnectedConnectionsAndStartsTheThreadOnlyWhenNeeded) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<ClientConnection>(MainClientConnectionFactory&)> make;
    std::vector<std::string> lines;
    int threads;
  };
  const std::vector<Case> cases = {
      {"data server", [](auto& f) { return f.makeClientConnection(ServerKind::dataServer); },
       {"Will create a new binmsg connection"}, 0},
      {"binmsg", [](auto& f) { return f.makeClientConnection(WireProtocol::binmsg); },
       {"Will create a new binmsg connection"}, 0},
      {"automatic", [](auto& f) { return f.makeClientConnection(ServerKind::automatic); },
       {"Will create a new auto connection", "Will create a new binmsg connection"}, 1},
      {"broker", [](auto& f) { return f.makeClientConnection(ServerKind::broker); },
       {"Will create a new broker connection", "Connection will run in a separate thread"}, 1},
      {"capnp", [](auto& f) { return f.makeClientConnection(WireProtocol::capnp); },
       {"Will create a new capnp connection", "Connection will run in a separate thread"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    MainClientConnectionFactory factory;
    std::unique_ptr<ClientConnection> connection = c.make(factory);
    EXPECT_FALSE(connection->isConnected());
    EXPECT_EQ(traceLines(log), c.lines);
    EXPECT_EQ(test::threadsNamed("capnp_conn"), c.threads);
    // A second connection of the same factory reuses its thread.
    std::unique_ptr<ClientConnection> second = c.make(factory);
    EXPECT_EQ(test::threadsNamed("capnp_conn"), c.threads);
  }
  EXPECT_EQ(test::threadsNamed("capnp_conn"), 0);
}

TEST(ClientConnectionFactoryTest, RefusesUnknownKindsAndProtocols) {
  MainClientConnectionFactory factory;
  EXPECT_EQ(thrownMessage<VQException>([&] { factory.makeClientConnection(static_cast<WireProtocol>(2)); }),
            "Cannot create connection. Unknown wire protocol.");
  EXPECT_EQ(thrownMessage<VQException>([&] { factory.makeClientConnection(static_cast<ServerKind>(3)); }),
            "Cannot create connection. Unknown server kind.");
}

TEST(ClientConnectionFactoryTest, CopiesShareOneThreadThatEndsWithTheLastHolder) {
  auto factory = std::make_unique<MainClientConnectionFactory>();
  std::unique_ptr<ClientConnection> broker = factory->makeClientConnection(ServerKind::broker);
  std::unique_ptr<ClientConnectionFactory> copy = factory->clone();
  std::unique_ptr<ClientConnection> viaCopy = copy->makeClientConnection(ServerKind::broker);
  EXPECT_EQ(test::threadsNamed("capnp_conn"), 1);
  factory.reset();
  copy.reset();
  EXPECT_EQ(test::threadsNamed("capnp_conn"), 1);
  broker.reset();
  viaCopy.reset();
  EXPECT_EQ(test::threadsNamed("capnp_conn"), 0);
}

TEST(ClientConnectionFactoryTest, EveryFactoryOfTheProcessSharesTheOneThread) {
  // Each session makes its connection through a factory of its own.
  std::unique_ptr<ClientConnection> first = makeDefaultClientConnection(ServerKind::automatic);
  std::unique_ptr<ClientConnection> second = makeDefaultClientConnection(ServerKind::automatic);
  auto other = std::make_unique<MainClientConnectionFactory>();
  std::unique_ptr<ClientConnection> broker = other->makeClientConnection(ServerKind::broker);
  EXPECT_EQ(test::threadsNamed("capnp_conn"), 1);
  first.reset();
  second.reset();
  other.reset();
  broker.reset();
  EXPECT_EQ(test::threadsNamed("capnp_conn"), 0);
}

TEST(ClientConnectionFactoryTest, AThreadThatCannotStartIsThrownAndTheNextCallTriesAgain) {
  if (const char* why = testing::descriptorExhaustionUnsupported()) GTEST_SKIP() << why;
  // Without descriptors the thread's event loop cannot be built. In a child process, so that
  // the exhaustion touches no other test and an abort shows as an exit code.
  const int code = testing::runWithFileSizeLimit(RLIM_INFINITY, [] {
    {
      testing::DescriptorExhaustion exhausted;
      try {
        makeDefaultClientConnection(ServerKind::automatic);
        return 1;
      } catch (const VQException&) {
      }
    }
    // Counted once descriptors are back: listing the threads needs one.
    if (test::threadsNamed("capnp_conn") != 0) return 2;
    std::unique_ptr<ClientConnection> connection = makeDefaultClientConnection(ServerKind::automatic);
    return test::threadsNamed("capnp_conn") == 1 ? 0 : 3;
  });
  EXPECT_EQ(code, 0);
}

class AutoConnectionTest : public ::testing::Test {
 protected:
  const std::uint16_t port_ = test::closedPort();
  const std::string host_ = "127.0.0.1";
};

TEST_F(AutoConnectionTest, NoServerAndNoBrokerLogsTwoLinesAndThrowsTheBinaryMessageFailure) {
  std::string binmsgFailure = thrownMessage<ClientException>(
      [&] { BinmsgConnection().connect(host_, port_, VQ_API_LEVEL6); });

  LogCapture log;
  std::unique_ptr<ClientConnection> connection = makeDefaultClientConnection(ServerKind::automatic);
  try {
    connection->connect(host_, port_, VQ_API_LEVEL6);
    ADD_FAILURE() << "connected";
  } catch (const ClientException& e) {
    // The class itself, not the binary-message failure's subclass.
    EXPECT_EQ(dynamic_cast<const ApiConnectionException*>(&e), nullptr);
    EXPECT_EQ(std::string(e.what()), binmsgFailure);
    EXPECT_EQ(e.code(), ApiConnectionException().code());
  }
  const std::string endpoint = host_ + ":" + std::to_string(port_);
  std::vector<std::string> debugLines;
  for (const auto& record : log.records()) {
    if (record.severity == logging::debug) debugLines.push_back(record.message);
  }
  ASSERT_EQ(debugLines.size(), 2u);
  EXPECT_EQ(debugLines[0], "Attempt to connect to " + endpoint +
                               " using the binmsg protocol failed. Attempting with the capnp protocol");
  EXPECT_EQ(debugLines[1].rfind("Connection to " + endpoint +
                                    " failed with both the capnp and binmsg protocol. Reason: Exception: ",
                                0),
            0u);
  EXPECT_EQ(log.count(logging::error, "Failed to connect to Orchestrator, "), 1u);
  EXPECT_FALSE(connection->isConnected());
}

TEST_F(AutoConnectionTest, ACloneAfterTheFallbackStaysWithTheBrokerOnTheSameThread) {
  std::unique_ptr<ClientConnection> connection = makeDefaultClientConnection(ServerKind::automatic);
  EXPECT_THROW(connection->connect(host_, port_, VQ_API_LEVEL6), ClientException);
  std::unique_ptr<ClientConnection> copy = connection->clone();
  EXPECT_EQ(test::threadsNamed("capnp_conn"), 1);
  // The copy's first attempt already goes to a broker: its failure is the broker's, which is no
  // client error, so it is thrown as it is, without a second attempt.
  LogCapture log;
  const std::string failure = thrownMessage<VQException>([&] { copy->connect(host_, port_, VQ_API_LEVEL6); });
  EXPECT_NE(failure, "(nothing thrown)");
  EXPECT_EQ(log.count(logging::error, "Failed to connect to Orchestrator, "), 1u);
  EXPECT_EQ(log.count(logging::debug, "Attempt to connect to "), 0u);
  EXPECT_EQ(log.count(logging::trace, "Will create a new binmsg connection"), 0u);
}

// A factory whose data-server connection is given by the test, counting broker connections.
class ScriptedFactory : public ClientConnectionFactory {
 public:
  explicit ScriptedFactory(std::unique_ptr<ClientConnection> dataServer) : dataServer_(std::move(dataServer)) {}
  std::unique_ptr<ClientConnectionFactory> clone() const override { return nullptr; }
  std::unique_ptr<ClientConnection> makeClientConnection(WireProtocol) override { return nullptr; }
  std::unique_ptr<ClientConnection> makeClientConnection(ServerKind kind) override {
    if (kind == ServerKind::dataServer) return std::move(dataServer_);
    ++brokers;
    return std::make_unique<NiceMock<test::MockClientConnection>>();
  }
  int brokers = 0;

 private:
  std::unique_ptr<ClientConnection> dataServer_;
};

TEST_F(AutoConnectionTest, AFailureThatIsNoClientErrorPassesWithoutFallback) {
  auto binmsg = std::make_unique<NiceMock<test::MockClientConnection>>();
  EXPECT_CALL(*binmsg, connect).WillOnce([](const std::string&, std::uint16_t, VQAPIVersion_enum) {
    ORVANE_THROW(VQSocketException("socket failed"));
  });
  auto factory = std::make_unique<ScriptedFactory>(std::move(binmsg));
  ScriptedFactory* scripted = factory.get();
  AutoConnection connection(std::move(factory));
  EXPECT_EQ(thrownMessage<VQSocketException>([&] { connection.connect(host_, port_, VQ_API_LEVEL6); }),
            "socket failed");
  EXPECT_EQ(scripted->brokers, 0);
}

TEST_F(AutoConnectionTest, ABrokerThatConnectsIsKept) {
  auto binmsg = std::make_unique<NiceMock<test::MockClientConnection>>();
  EXPECT_CALL(*binmsg, connect).WillOnce([](const std::string&, std::uint16_t, VQAPIVersion_enum) {
    ORVANE_THROW(ApiConnectionException("refused"));
  });
  auto factory = std::make_unique<ScriptedFactory>(std::move(binmsg));
  ScriptedFactory* scripted = factory.get();
  AutoConnection connection(std::move(factory));
  connection.connect(host_, port_, VQ_API_LEVEL6);
  EXPECT_EQ(scripted->brokers, 1);
}

TEST_F(AutoConnectionTest, ThreadsAndDescriptorsStayFlatOverManyAttempts) {
  const auto attempt = [&] {
    std::unique_ptr<ClientConnection> connection = makeDefaultClientConnection(ServerKind::automatic);
    EXPECT_THROW(connection->connect(host_, port_, VQ_API_LEVEL6), ClientException);
  };
  attempt();  // first-use allocations (logging, resolver) happen here
  const int threads = test::threadCount();
  const int descriptors = test::openDescriptors();
  for (int i = 0; i < 25; ++i) attempt();
  EXPECT_EQ(test::threadCount(), threads);
  EXPECT_EQ(test::openDescriptors(), descriptors);
  EXPECT_EQ(test::threadsNamed("capnp_conn"), 0);
}

}  // namespace
}  // namespace orvane
