// The kernel connection against an in-process kernel over real loopback TCP.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers
#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>

#include "async/rpc_client.hpp"
#include "broker/async_connection_factory.hpp"
#include "capnp/capnp_connection.hpp"
#include "fake_kernel.hpp"
#include "foundation/testing/log_capture.hpp"
#include "session_link_fixture.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Severity = logging::Severity;

class RecordingSink final : public AnnotatedValueSink {
 public:
  void push(orvane_capnp::AnnotatedValue::Reader value) override { paths.emplace_back(value.getMetadata().getPath()); }
  std::vector<std::string> paths;
};

class CapnProtoConnectionTest : public ::testing::Test {
 protected:
  ~CapnProtoConnectionTest() noexcept override {
    connection.reset();
    kernel.handles.clear();
  }

  template <class T>
  ExceptionOr<T> await(Hopefully<T>&& result) {
    return result.wait(io_.waitScope);
  }

  void connect() { await(connection->connect("127.0.0.1", tcpKernel_.port(), VQ_API_LEVEL6)).get(); }

  std::string address() const { return "127.0.0.1:" + std::to_string(tcpKernel_.port()); }
  void hangUp() { tcpKernel_.hangUp(); }
  std::uint16_t kernelPort() const { return tcpKernel_.port(); }
  MainAsyncClientConnectionFactory factory(CapnpConnectionMaker capnp) {
    return MainAsyncClientConnectionFactory(io_.provider->getNetwork(), io_.provider->getTimer(), std::move(capnp));
  }

  FakeKernelScript kernel;
  LogCapture logs;
  RecordingSink sink;

 private:
  kj::AsyncIoContext io_ = kj::setupAsyncIo();
  TcpKernel tcpKernel_{io_.provider->getNetwork(), io_.waitScope, kernel};

 protected:
  std::unique_ptr<CapnProtoConnection> connection =
      std::make_unique<CapnProtoConnection>(io_.provider->getNetwork(), io_.provider->getTimer(), sink);
};

TEST_F(CapnProtoConnectionTest, UnconnectedOperationsThrowAtTheCall) {
  const NodePath path("/dev1/a");
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"getDoubleData", [&] { connection->getDoubleData(path); }},
      {"listNodes", [&] { connection->listNodes(NodePaths({path}), 0); }},
      {"setDoubleData", [&] { connection->setDoubleData(path, 1.0, SetValueMode::set); }},
      {"sync", [&] { connection->sync(); }},
      {"disconnectDevice", [&] { connection->disconnectDevice(DeviceSerial::fromPath("/dev1")); }},
      {"subscribe", [&] { connection->subscribe(path); }},
      {"unsubscribe", [&] { connection->unsubscribe(path); }},
      {"asyncSubscribe", [&] { connection->asyncSubscribe(path, true, 0); }},
      {"onDisconnect", [&] { connection->onDisconnect(); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    try {
      call();
      ADD_FAILURE() << "nothing thrown";
    } catch (const ApiConnectionException& e) {
      EXPECT_THAT(e.what(), HasSubstr("Not connected to a data server."));
    }
  }
  EXPECT_FALSE(connection->isConnected());
}

TEST_F(CapnProtoConnectionTest, FixedAnswersAndRefusals) {
  EXPECT_EQ(connection->getApiLevel(), VQ_API_LEVEL6);
  EXPECT_TRUE(connection->hasGetNodesSupport());
  EXPECT_FALSE(connection->hasPollSupport());
  EXPECT_FALSE(connection->needsRevisionCheck());
  EXPECT_FALSE(await(connection->isVrnServer()).get());
  EXPECT_TRUE(await(connection->updateDevices()).hasValue());
  auto event = newEvent();
  expectFailure<VQException>(await(connection->poll(*event, std::chrono::milliseconds(0))),
                             "Cannot call 'poll' directly on a capnp connection.");
  expectFailure<VQException>(await(connection->getSample(NodePath("/dev1/a"), nullptr, 0, 0)), "Not implemented.");
  EXPECT_NE(connection->clone(), nullptr);
}

TEST_F(CapnProtoConnectionTest, ConnectAndDisconnectAreLogged) {
  connect();
  EXPECT_TRUE(connection->isConnected());
  EXPECT_TRUE(logs.contains(Severity::debug, "Successfully connected to Kernel at " + address()));
  connection->disconnect();
  EXPECT_FALSE(connection->isConnected());
  EXPECT_TRUE(logs.contains(Severity::debug, "Disconnecting from Kernel at " + address()));
}

TEST_F(CapnProtoConnectionTest, AFailedConnectLeavesTheStateAsItWas) {
  connect();
  const ExceptionOr<void> failed = await(connection->connect("127.0.0.1", 1, VQ_API_LEVEL6));
  EXPECT_TRUE(failed.hasException());
  EXPECT_TRUE(logs.contains(Severity::debug, "Failed to connecte to Kernel at 127.0.0.1:1"));
  EXPECT_TRUE(logs.contains(Severity::debug, "Disconnecting from Kernel at " + address()));
  EXPECT_TRUE(connection->isConnected());
}

TEST_F(CapnProtoConnectionTest, ReadsSetsAndSync) {
  kernel.nodes["/dev1/a"] = {"/dev1/a"};
  connect();
  EXPECT_EQ(await(connection->getIntegerData(NodePath("/dev1/a"))).get(), 0);
  EXPECT_TRUE(await(connection->getDoubleData(NodePath("/dev1/a"))).hasException()) << "an int64 is no double";
  EXPECT_EQ(await(connection->setDoubleData(NodePath("/dev1/a"), 2.5, SetValueMode::set)).get(), std::nullopt);
  const auto timestamps = await(connection->sync()).get();
  ASSERT_EQ(timestamps.size(), 1u);
  EXPECT_EQ(timestamps[0].device, DeviceSerial::fromPath("/dev1234"));
  EXPECT_EQ(timestamps[0].timestamp, 777u);
}

TEST_F(CapnProtoConnectionTest, GetValueAsPollDataPushesTheOkEntriesAndReportsTheFirstError) {
  kernel.nodes["/dev1/*"] = {"/dev1/a", "/dev1/b", "/dev1/c"};
  kernel.getErrors["/dev1/b"] = "b is broken";
  connect();
  expectFailure<VQException>(await(connection->getValueAsPollData(NodePath("/dev1/*"))),
                             "An error occurred in getValueAsPollData: b is broken");
  EXPECT_THAT(sink.paths, ElementsAre("/dev1/a", "/dev1/c"));
  expectFailure<ApiNotFoundException>(await(connection->getValueAsPollData(NodePath("/none"))), "Path '/none'.");
  EXPECT_FALSE(await(connection->asyncGetValueAsPollData(NodePath("/none"), 0)).get());
}

TEST_F(CapnProtoConnectionTest, SubscriptionsGoThroughTheManagerOncePerNode) {
  kernel.nodes["/dev1/a"] = {"/dev1/a"};
  connect();
  await(connection->subscribe(NodePath("/dev1/a"))).get();
  await(connection->subscribe(NodePath("/dev1/a"))).get();
  EXPECT_EQ(kernel.subscriptions.size(), 1u);
  EXPECT_THAT(await(connection->unsubscribe(NodePath("/dev1/a"))).get(), ElementsAre("/dev1/a"));
  EXPECT_FALSE(await(connection->asyncSubscribe(NodePath("/dev1/a"), true, 0)).get());
}

TEST_F(CapnProtoConnectionTest, ALostKernelFailsCallsAsConnectionErrors) {
  kernel.nodes["/dev1/a"] = {"/dev1/a"};
  connect();
  auto lost = connection->onDisconnect();
  hangUp();
  EXPECT_TRUE(await(std::move(lost)).hasValue());
  expectFailure<ApiConnectionException>(await(connection->getIntegerData(NodePath("/dev1/a"))).failureAs<void>(), "");
  expectFailure<ApiConnectionException>(await(connection->setIntegerData(NodePath("/dev1/a"), 1, SetValueMode::set))
                                            .failureAs<void>(),
                                        "");
}

TEST_F(CapnProtoConnectionTest, TheFactoryMakesConnectedKernelConnectionsIntoItsSink) {
  kernel.nodes["/dev1/*"] = {"/dev1/a", "/dev1/b"};
  auto made = factory(capnpConnectionsInto(sink));
  std::unique_ptr<AsyncClientConnection> viaFactory =
      await(made.makeAsyncClientConnection("127.0.0.1", kernelPort(), VQ_API_LEVEL6, WireProtocol::capnp)).get();
  ASSERT_NE(dynamic_cast<CapnProtoConnection*>(viaFactory.get()), nullptr);
  EXPECT_TRUE(viaFactory->isConnected());
  await(viaFactory->getValueAsPollData(NodePath("/dev1/*"))).get();
  EXPECT_THAT(sink.paths, ElementsAre("/dev1/a", "/dev1/b"));

  // A kernel that is not there: the connect's failure, no connection.
  const auto refused = await(made.makeAsyncClientConnection("127.0.0.1", 1, VQ_API_LEVEL6, WireProtocol::capnp));
  EXPECT_TRUE(refused.hasException());
  viaFactory.reset();
}

}  // namespace
}  // namespace orvane
