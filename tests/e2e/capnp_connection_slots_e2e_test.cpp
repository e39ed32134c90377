// The kernel connection's lifecycle against the simserver program's kernel: what every slot
// answers before and after connecting, and the log lines of connecting and disconnecting.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/async-io.h>

#include "capnp/capnp_connection.hpp"
#include "foundation/testing/log_capture.hpp"
#include "simserver_kernel_fixture.hpp"

namespace orvane {
namespace {

using ::testing::HasSubstr;
using utils::ts::ExceptionOr;
using Severity = logging::Severity;

class DiscardingSink final : public AnnotatedValueSink {
 public:
  void push(orvane_capnp::AnnotatedValue::Reader) override {}
};

class KernelSlotsTest : public test::SimServerKernelTest {
 protected:
  ~KernelSlotsTest() noexcept override = default;

  std::string address(std::uint16_t port) const { return "127.0.0.1:" + std::to_string(port); }

  // The message of the failure `result` holds, or what it held instead.
  template <class T>
  static std::string failureOf(ExceptionOr<T> result) {
    if (!result.hasException()) return "(no failure)";
    try {
      std::rethrow_exception(result.exception());
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  testing::LogCapture logs_;
  DiscardingSink sink_;
  std::unique_ptr<CapnProtoConnection> connection_ =
      std::make_unique<CapnProtoConnection>(io_.provider->getNetwork(), io_.provider->getTimer(), sink_);
};

TEST_F(KernelSlotsTest, EverySlotThatNeedsTheKernelIsRefusedAtTheCallBeforeConnect) {
  CapnProtoConnection& c = *connection_;
  const NodePath path("/dev8001/awgs/0/enable");
  const NodePaths paths({path});
  const DeviceSerial serial = DeviceSerial::fromPath("/dev8001");
  const double vector[2] = {1.0, 2.0};
  // Each call only starts the operation; the refusal must come from the call itself.
  const std::pair<const char*, std::function<void()>> slots[] = {
      {"onDisconnect", [&] { c.onDisconnect(); }},
      {"getIntegerData", [&] { c.getIntegerData(path); }},
      {"disconnectDevice", [&] { c.disconnectDevice(serial); }},
      {"sync", [&] { c.sync(); }},
      {"echoDevice", [&] { c.echoDevice(serial); }},
      {"listNodes", [&] { c.listNodes(paths, 0); }},
      {"listNodesJson", [&] { c.listNodesJson(paths, 0); }},
      {"asyncGetValueAsPollData", [&] { c.asyncGetValueAsPollData(path, 0); }},
      {"getNodes", [&] { c.getNodes(paths, 0); }},
      {"getDoubleData", [&] { c.getDoubleData(path); }},
      {"getComplexData", [&] { c.getComplexData(path); }},
      {"getBinaryData", [&] { c.getBinaryData(path); }},
      {"setDoubleData", [&] { c.setDoubleData(path, 1.0, SetValueMode::set); }},
      {"setComplexData", [&] { c.setComplexData(path, {1.0, 2.0}, SetValueMode::set); }},
      {"setIntegerData", [&] { c.setIntegerData(path, 1, SetValueMode::set); }},
      {"setBinaryData", [&] { c.setBinaryData(path, {1, 2}, SetValueMode::set); }},
      {"setStringData", [&] { c.setStringData(path, "x", SetValueMode::set); }},
      {"hasTransactionSupport", [&] { c.hasTransactionSupport(); }},
      {"beginTransaction", [&] { c.beginTransaction(); }},
      {"endTransaction", [&] { c.endTransaction(); }},
      {"setVector", [&] { c.setVector(path, vector, VQ_VECTOR_ELEMENT_TYPE_DOUBLE, 2, SetValueMode::set); }},
      {"subscribe", [&] { c.subscribe(path); }},
      {"unsubscribe", [&] { c.unsubscribe(path); }},
      {"asyncSubscribe", [&] { c.asyncSubscribe(path, true, 0); }},
      {"getValueAsPollData", [&] { c.getValueAsPollData(path); }},
  };
  for (int round = 0; round < 2; ++round) {
    // The second round after a connect and a disconnect: the refusals are the same.
    for (const auto& [name, call] : slots) {
      SCOPED_TRACE(std::string(name) + (round == 0 ? ", never connected" : ", disconnected"));
      try {
        call();
        ADD_FAILURE() << "nothing thrown";
      } catch (const ApiConnectionException& e) {
        EXPECT_THAT(e.what(), HasSubstr("Not connected to a data server."));
      }
    }
    EXPECT_FALSE(c.isConnected());
    await(c.connect("127.0.0.1", server().kernelPort(), VQ_API_LEVEL6)).get();
    EXPECT_TRUE(c.isConnected());
    c.disconnect();
  }
}

TEST_F(KernelSlotsTest, TheSlotsWithFixedAnswersGiveThemConnectedOrNot) {
  CapnProtoConnection& c = *connection_;
  for (const bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "connected" : "unconnected");
    if (connected) await(c.connect("127.0.0.1", server().kernelPort(), VQ_API_LEVEL6)).get();
    logs_.clear();
    EXPECT_EQ(c.isConnected(), connected);
    EXPECT_EQ(c.getApiLevel(), VQ_API_LEVEL6);
    EXPECT_TRUE(c.hasGetNodesSupport());
    EXPECT_FALSE(c.needsRevisionCheck());
    EXPECT_FALSE(c.hasPollSupport());
    EXPECT_FALSE(await(c.isVrnServer()).get());
    await(c.connectDevice(DeviceSerial::fromPath("/dev8001"), DeviceInterface::ethernet1GbE, "")).get();
    await(c.setCancelCallback({})).get();
    await(c.setProgressCallback({})).get();
    await(c.updateDevices()).get();
    EXPECT_TRUE(logs_.contains(Severity::info, "Cancellation of vector-data transfers with the ZRK is not supported."));
    EXPECT_TRUE(logs_.contains(Severity::info, "The progress of vector-data transfers with the ZRK is not available."));
    EXPECT_TRUE(logs_.contains(Severity::debug, "UpdateDevices does nothing on non-VRN devices"));
    const auto event = std::make_unique<VQEvent>();
    EXPECT_EQ(failureOf(await(c.poll(*event, std::chrono::milliseconds(0)))),
              "Cannot call 'poll' directly on a capnp connection.");
    EXPECT_EQ(failureOf(await(c.getSample(NodePath("/dev8001/awgs/0/enable"), nullptr, 0, 0))), "Not implemented.");
    const auto clone = c.clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_FALSE(clone->isConnected()) << "a clone starts unconnected";
  }
}

TEST_F(KernelSlotsTest, ConnectingAndDisconnectingAreLoggedWithTheKernelsAddress) {
  // A kernel port that was served a moment ago and is closed now.
  std::uint16_t closed = 0;
  {
    test::SimServerProcess gone({}, 0, {"--capnp-port", "0"});
    closed = gone.kernelPort();
  }
  const std::string served = address(server().kernelPort());

  await(connection_->connect("127.0.0.1", server().kernelPort(), VQ_API_LEVEL6)).get();
  EXPECT_TRUE(logs_.contains(Severity::debug, "Successfully connected to Kernel at " + served));

  // A failed connect keeps the link it had, says why, and leaves its own address behind.
  const ExceptionOr<void> failed = await(connection_->connect("127.0.0.1", closed, VQ_API_LEVEL6));
  EXPECT_TRUE(failed.hasException());
  EXPECT_TRUE(logs_.contains(Severity::debug, "Failed to connecte to Kernel at " + address(closed)));
  EXPECT_TRUE(logs_.contains(Severity::debug, "Disconnecting from Kernel at " + served));
  EXPECT_TRUE(connection_->isConnected());
  EXPECT_EQ(await(connection_->getIntegerData(NodePath("/dev8001/awgs/0/enable"))).hasValue(), true);

  logs_.clear();
  connection_->disconnect();
  EXPECT_FALSE(connection_->isConnected());
  EXPECT_EQ(logs_.count(Severity::debug, "Disconnecting from Kernel at " + address(closed)), 1u);
  // Nothing left to log when the connection goes.
  connection_.reset();
  EXPECT_EQ(logs_.count(Severity::debug, "Disconnecting from Kernel at "), 1u);
}

TEST_F(KernelSlotsTest, DestroyingAConnectedConnectionLogsItsAddressOnce) {
  await(connection_->connect("127.0.0.1", server().kernelPort(), VQ_API_LEVEL6)).get();
  connection_.reset();
  EXPECT_EQ(logs_.count(Severity::debug, "Disconnecting from Kernel at " + address(server().kernelPort())), 1u);
}

}  // namespace
}  // namespace orvane
