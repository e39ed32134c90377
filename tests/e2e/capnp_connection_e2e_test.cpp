// The kernel connection against the simserver program's session-protocol kernel over TCP.

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/async-io.h>

#include "capnp/capnp_connection.hpp"
#include "foundation/testing/eventually.hpp"
#include "device_scenarios.hpp"
#include "simserver_kernel_fixture.hpp"

namespace orvane {
namespace {

using ::testing::HasSubstr;


// Keeps the path and integer of every streamed value.
class RecordingSink final : public AnnotatedValueSink {
 public:
  void push(orvane_capnp::AnnotatedValue::Reader value) override {
    const auto v = value.getValue();
    values.emplace_back(value.getMetadata().getPath(), v.isInt64() ? v.getInt64() : -1);
  }
  std::vector<std::pair<std::string, std::int64_t>> values;
};

class SimKernelTest : public test::SimServerKernelTest {
 protected:
  SimKernelTest() : SimServerKernelTest(test::dev8001Scenario("PLAIN", test::kKernelSettingNodes)) {}
  ~SimKernelTest() noexcept override = default;

  void connect() { await(connection_.connect("127.0.0.1", server().kernelPort(), VQ_API_LEVEL6)).get(); }

  CapnProtoConnection& connection() { return connection_; }
  const RecordingSink& sink() const { return sink_; }

  // Turns the event loop until `count` values have streamed in; a guard of ten seconds keeps
  // a lost value from hanging the test.
  void awaitValues(std::size_t count) {
    orvane::testing::eventually([&] { return sink_.values.size() >= count; }, std::chrono::seconds(10), [&] {
      io_.provider->getTimer().afterDelay(10 * kj::MILLISECONDS).wait(io_.waitScope);
    });
  }

 private:
  RecordingSink sink_;
  CapnProtoConnection connection_{io_.provider->getNetwork(), io_.provider->getTimer(), sink_};
};

TEST_F(SimKernelTest, ReportsItsKernelPortBesideTheMessagePort) {
  EXPECT_NE(server().kernelPort(), 0);
  EXPECT_NE(server().kernelPort(), server().port());
}

TEST_F(SimKernelTest, ListsTheNodeTreeWithTheListFlags) {
  connect();
  const struct {
    const char* name;
    std::uint32_t flags;
    std::vector<std::string> expected;
  } cases[] = {
      {"recursive absolute leaves", 1 | 2 | 4,
       {"/dev8001/features/devtype", "/dev8001/features/options", "/dev8001/oscs/0/freq", "/dev8001/sigouts/0/on",
        "/dev8001/system/name", "/dev8001/system/properties/timebase"}},
      {"first level, relative", 0, {"features", "oscs", "sigouts", "system"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto listed = await(connection().listNodes(NodePaths({NodePath("/dev8001")}), c.flags)).get();
    EXPECT_EQ(listed, c.expected);
  }
  const std::string json = await(connection().listNodesJson(NodePaths({NodePath("/dev8001/oscs/0/freq")}), 0)).get().text;
  EXPECT_THAT(json, HasSubstr("\"Node\":\"/DEV8001/OSCS/0/FREQ\""));
}

TEST_F(SimKernelTest, GetsAndSetsPlainValuesOfTheSameTree) {
  connect();
  EXPECT_EQ(await(connection().getDoubleData(NodePath("/dev8001/oscs/0/freq"))).get(), 1.0e8);
  EXPECT_EQ(await(connection().getIntegerData(NodePath("/dev8001/sigouts/0/on"))).get(), 1);

  const SetValueMode modes[] = {SetValueMode::set, SetValueMode::sync, SetValueMode::async};
  double frequency = 2.0e6;
  for (const SetValueMode mode : modes) {
    SCOPED_TRACE(static_cast<int>(mode));
    await(connection().setDoubleData(NodePath("/dev8001/oscs/0/freq"), frequency, mode)).get();
    EXPECT_EQ(await(connection().getDoubleData(NodePath("/dev8001/oscs/0/freq"))).get(), frequency);
    frequency *= 2;
  }
  // An integer node takes a double as a binary-message set does: truncated.
  await(connection().setDoubleData(NodePath("/dev8001/sigouts/0/on"), 0.0, SetValueMode::set)).get();
  EXPECT_EQ(await(connection().getIntegerData(NodePath("/dev8001/sigouts/0/on"))).get(), 0);
  await(connection().setStringData(NodePath("/dev8001/system/name"), "lab", SetValueMode::set)).get();
}

TEST_F(SimKernelTest, RefusesMissingNodesAndWrongKinds) {
  connect();
  EXPECT_TRUE(await(connection().getDoubleData(NodePath("/dev8001/nothing"))).hasException());
  EXPECT_TRUE(await(connection().getDoubleData(NodePath("/dev9999/oscs/0/freq"))).hasException());
  EXPECT_TRUE(await(connection().setStringData(NodePath("/dev8001/oscs/0/freq"), "x", SetValueMode::set)).hasException());
  // The refused set changed nothing.
  EXPECT_EQ(await(connection().getDoubleData(NodePath("/dev8001/oscs/0/freq"))).get(), 1.0e8);
}

TEST_F(SimKernelTest, ControlNodesWorkThroughASet) {
  connect();
  const std::string device = R"({"id": "dev8002", "type": "PLAIN", "nodes": {"/a": {"type": "integer", "value": 7}}})";
  await(connection().setStringData(NodePath("/sim/devices/add"), device, SetValueMode::set)).get();
  EXPECT_EQ(await(connection().getIntegerData(NodePath("/dev8002/a"))).get(), 7);
  // A refused control value is an error, not a success.
  EXPECT_TRUE(await(connection().setStringData(NodePath("/sim/devices/add"), device, SetValueMode::set)).hasException());
}

TEST_F(SimKernelTest, StreamsEveryChangeOfASubscribedNodeUntilUnsubscribed) {
  connect();
  const NodePath on("/dev8001/sigouts/0/on");
  await(connection().subscribe(on)).get();
  for (const std::int64_t value : {4, 5, 6}) await(connection().setIntegerData(on, value, SetValueMode::set)).get();
  // A node outside the expression streams nothing.
  await(connection().setDoubleData(NodePath("/dev8001/oscs/0/freq"), 3.0, SetValueMode::set)).get();
  awaitValues(3);
  using Value = std::pair<std::string, std::int64_t>;
  EXPECT_EQ(sink().values, (std::vector<Value>{{"/dev8001/sigouts/0/on", 4}, {"/dev8001/sigouts/0/on", 5},
                                               {"/dev8001/sigouts/0/on", 6}}));

  await(connection().unsubscribe(on)).get();
  await(connection().setIntegerData(on, 7, SetValueMode::set)).get();
  // Subscribed again, the next change comes through; the one in between never does.
  await(connection().subscribe(on)).get();
  await(connection().setIntegerData(on, 8, SetValueMode::set)).get();
  awaitValues(4);
  ASSERT_EQ(sink().values.size(), 4u);
  EXPECT_EQ(sink().values.back(), (Value{"/dev8001/sigouts/0/on", 8}));
}

TEST_F(SimKernelTest, ASubscriptionOfNoNodeIsRefused) {
  connect();
  EXPECT_TRUE(await(connection().subscribe(NodePath("/dev8001/nothing"))).hasException());
}

TEST_F(SimKernelTest, SyncStampsTheFirstDevicesClockOncePerKernel) {
  connect();
  const auto first = await(connection().sync()).get();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].device, DeviceSerial::fromPath("/dev8001"));
  const auto second = await(connection().sync()).get();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_GE(second[0].timestamp, first[0].timestamp) << "the device clock never runs backwards";
}

TEST_F(SimKernelTest, DisconnectDeviceTakesTheKernelsDeviceAway) {
  connect();
  await(connection().disconnectDevice(DeviceSerial::fromPath("/dev8001"))).get();
  EXPECT_TRUE(await(connection().getIntegerData(NodePath("/dev8001/sigouts/0/on"))).hasException());
  // With no device left, a second disconnect has nothing to do and still succeeds.
  await(connection().disconnectDevice(DeviceSerial::fromPath("/dev8001"))).get();
}

TEST_F(SimKernelTest, AClientSendingGarbageLosesOnlyItsOwnConnection) {
  connect();
  const int raw = test::rawConnection(server().kernelPort());
  ASSERT_GE(raw, 0);
  const std::string preamble = test::receiveBytes(raw, 256);
  ASSERT_EQ(preamble.size(), 256u);
  EXPECT_THAT(preamble, HasSubstr("\"protocol\": \"capnp\""));
  const std::string garbage(64, '\xff');
  ASSERT_EQ(::write(raw, garbage.data(), garbage.size()), static_cast<ssize_t>(garbage.size()));
  char drain[512];
  while (::read(raw, drain, sizeof drain) > 0) {
  }
  ::close(raw);
  await(connection().setIntegerData(NodePath("/dev8001/sigouts/0/on"), 5, SetValueMode::set)).get();
  EXPECT_EQ(await(connection().getIntegerData(NodePath("/dev8001/sigouts/0/on"))).get(), 5);
}

}  // namespace
}  // namespace orvane
