#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "broker/broker.hpp"
#include "broker/broker_connection.hpp"
#include "closed_port.hpp"
#include "fake_kernel.hpp"
#include "fake_orchestrator.hpp"
#include "foundation/result_codes.hpp"
#include "foundation/testing/eventually.hpp"
#include "foundation/testing/log_capture.hpp"

namespace orvane {
namespace {

using kj_asio::ExceptionOr;
using kj_asio::Hopefully;
using testing::FakeKernelScript;
using testing::FakeOrchestratorScript;
using testing::LogCapture;
using Fault = FakeOrchestratorScript::Fault;

// The code and message of a failed result, or what else it holds.
template <class T>
std::string failureOf(ExceptionOr<T>& outcome) {
  if (!outcome.hasException()) return "(no failure)";
  try {
    outcome.get();
  } catch (const VQException& e) {
    return std::to_string(e.code()) + ": " + e.what();
  } catch (const std::exception& e) {
    return std::string("(not a VQException) ") + e.what();
  }
  return "(unknown)";
}

// A broker connection on the test's event loop, with an orchestrator that serves "vq" and the
// devices 1 and 3 from kernel A and the device 2 from kernel B. B's uid is below A's, so B
// comes first in every fan-out although A was connected first.
class BrokerConnectionTest : public ::testing::Test {
 protected:
  BrokerConnectionTest() {
    orchestrator.self = {tcpA_.port(), 2};
    orchestrator.devices["DEV1"] = {tcpA_.port(), 2};
    orchestrator.devices["DEV3"] = {tcpA_.port(), 2};
    orchestrator.devices["DEV2"] = {tcpB_.port(), 1};
  }
  ~BrokerConnectionTest() noexcept override {
    broker.reset();
    kernelA.handles.clear();
    kernelB.handles.clear();
  }

  template <class T>
  ExceptionOr<T> await(Hopefully<T>&& result) {
    return result.wait(io_.waitScope);
  }
  void connect() { await(broker->connect("127.0.0.1", orchestratorPort(), VQ_API_LEVEL6)).get(); }
  std::uint16_t orchestratorPort() const { return tcpOrchestrator_.port(); }
  std::string kernelAddress(const testing::TcpKernel& kernel) const {
    return "127.0.0.1:" + std::to_string(kernel.port());
  }
  // Turns the loop until `done` holds, for at most two seconds.
  void turnUntil(const std::function<bool()>& done) {
    orvane::testing::eventually(done, std::chrono::seconds(2), [&] {
      io_.provider->getTimer().afterDelay(10 * kj::MILLISECONDS).wait(io_.waitScope);
    });
  }

  FakeKernelScript kernelA;
  FakeKernelScript kernelB;
  FakeOrchestratorScript orchestrator;
  LogCapture logs;

 private:
  kj::AsyncIoContext io_ = kj::setupAsyncIo();

 protected:
  testing::TcpKernel tcpA_{io_.provider->getNetwork(), io_.waitScope, kernelA};
  testing::TcpKernel tcpB_{io_.provider->getNetwork(), io_.waitScope, kernelB};

 protected:
  testing::TcpOrchestrator tcpOrchestrator_{io_.provider->getNetwork(), io_.waitScope, orchestrator};

 protected:
  std::unique_ptr<BrokerClientConnection> broker =
      std::make_unique<BrokerClientConnection>(io_.provider->getNetwork(), io_.provider->getTimer());
  kj::Timer& timer() { return io_.provider->getTimer(); }
  kj::Network& network() { return io_.provider->getNetwork(); }
  kj::WaitScope& waitScope() { return io_.waitScope; }
};

TEST_F(BrokerConnectionTest, BeforeConnectTheSlotsThrowAtOnceAndTheFixedAnswersHold) {
  const std::string expected = "Broker not connected to a data server/orchestrator.";
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"getIntegerData", [&] { (void)broker->getIntegerData("/dev1/x"); }},
      {"setIntegerData", [&] { (void)broker->setIntegerData("/dev1/x", 1, SetValueMode::set); }},
      {"listNodes", [&] { (void)broker->listNodes("/dev1", 0); }},
      {"sync", [&] { (void)broker->sync(); }},
      {"subscribe", [&] { (void)broker->subscribe("/dev1/x"); }},
      {"isVrnServer", [&] { (void)broker->isVrnServer(); }},
      {"disconnectDevice", [&] { (void)broker->disconnectDevice(DeviceSerial("dev1")); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    try {
      call();
      ADD_FAILURE() << "nothing thrown";
    } catch (const VQAPIException& e) {
      EXPECT_EQ(e.message(), expected);
    }
  }
  auto ended = await(broker->onDisconnect());
  EXPECT_EQ(failureOf(ended), "32768: " + expected);
  EXPECT_FALSE(broker->isConnected());
  EXPECT_EQ(broker->getApiLevel(), VQ_API_LEVEL6);
  EXPECT_TRUE(broker->hasPollSupport());
  EXPECT_TRUE(broker->hasGetNodesSupport());
  EXPECT_FALSE(broker->needsRevisionCheck());
  broker->disconnect();
  broker->disconnect();
}

TEST_F(BrokerConnectionTest, AnUnreachableOrchestratorLogsOneErrorAndFailsWithTheDescription) {
  auto connected = await(broker->connect("127.0.0.1", test::closedPort(), VQ_API_LEVEL5));
  const std::string failure = failureOf(connected);
  EXPECT_EQ(failure.find("Failed to connect"), std::string::npos) << failure;
  EXPECT_EQ(failure.rfind("32768: ", 0), 0u) << failure;
  EXPECT_EQ(logs.count(logging::error), 1u);
  EXPECT_EQ(logs.count(logging::error, "Failed to connect to Orchestrator, "), 1u);
  EXPECT_FALSE(broker->isConnected());
  EXPECT_EQ(broker->getApiLevel(), VQ_API_LEVEL5);
}

TEST_F(BrokerConnectionTest, ConnectRoutesTheOrchestratorsOwnKernelAndLogsAtDebug) {
  connect();
  EXPECT_TRUE(broker->isConnected());
  EXPECT_EQ(logs.count(logging::debug,
                       "Broker successfully connected to Orchestrator at 127.0.0.1:" + std::to_string(orchestratorPort())),
            1u);
  EXPECT_EQ(orchestrator.selfRequests, 1u);
  auto value = await(broker->getIntegerData("/vq/about/revision"));
  ASSERT_TRUE(value.hasValue()) << failureOf(value);
  EXPECT_TRUE(orchestrator.requests.empty());
  ASSERT_EQ(kernelA.getValuesCalls, 1u);
  std::unique_ptr<AsyncClientConnection> copy = broker->clone();
  EXPECT_FALSE(copy->isConnected());
  EXPECT_EQ(copy->getApiLevel(), VQ_API_LEVEL6);
}

TEST_F(BrokerConnectionTest, ADeviceAsksTheOrchestratorOnceAndOneConnectionServesEachKernel) {
  connect();
  { auto first = await(broker->getIntegerData("/dev1/demods/0/freq")); ASSERT_TRUE(first.hasValue()) << failureOf(first); }
  ASSERT_EQ(orchestrator.requests.size(), 1u);
  EXPECT_EQ(orchestrator.requests[0].deviceId, "DEV1");
  EXPECT_EQ(orchestrator.requests[0].interface, orvane_capnp::DeviceInterface::UNKNOWN);
  EXPECT_FALSE(orchestrator.requests[0].disableKernelAutoLaunch);

  ASSERT_TRUE(await(broker->getIntegerData("/dev1/demods/0/phase")).hasValue());
  EXPECT_EQ(orchestrator.requests.size(), 1u);
  // Device 3 lives on the kernel of device 1 (and of "vq"): its connection is reused; a second
  // one would find no kernel listening behind the fake's one accepted client.
  auto third = await(broker->getIntegerData("/dev3/demods/0/freq"));
  ASSERT_TRUE(third.hasValue()) << failureOf(third);
  auto second = await(broker->getIntegerData("/dev2/demods/0/freq"));
  ASSERT_TRUE(second.hasValue()) << failureOf(second);
  EXPECT_EQ(orchestrator.requests.size(), 3u);
  EXPECT_EQ(kernelA.getValuesCalls, 3u);
  EXPECT_EQ(kernelB.getValuesCalls, 1u);
  EXPECT_EQ(logs.count(logging::info, "Connecting to data-server kernel "), 2u);
}

TEST_F(BrokerConnectionTest, ListingsFanOutInUidOrderAndMergeTheirJson) {
  connect();
  ASSERT_TRUE(await(broker->getIntegerData("/dev1/x")).hasValue());
  ASSERT_TRUE(await(broker->getIntegerData("/dev2/x")).hasValue());
  kernelA.nodes["/dev*/demods/0"] = {"/dev1/demods/0", "/dev3/demods/0"};
  kernelB.nodes["/dev*/demods/0"] = {"/dev2/demods/0", "/dev1/demods/0"};
  auto listed = await(broker->listNodes("/dev*/demods/0", 0));
  ASSERT_TRUE(listed.hasValue()) << failureOf(listed);
  EXPECT_EQ(listed.value(),
            (std::vector<std::string>{"/dev2/demods/0", "/dev1/demods/0", "/dev1/demods/0", "/dev3/demods/0"}));

  kernelB.nodeProps = R"({"/dev2/x":{"Type":"Double"},"/dev1/x":{"Type":"from B"}})";
  kernelA.nodeProps = R"({"/dev1/x":{"Type":"from A"},"/vq/y":1})";
  auto json = await(broker->listNodesJson("/dev*/x", 0));
  ASSERT_TRUE(json.hasValue()) << failureOf(json);
  EXPECT_EQ(json.value().text, R"({"/dev2/x":{"Type":"Double"},"/dev1/x":{"Type":"from B"},"/vq/y":1})");

  // A path without wildcard goes to its own kernel only.
  kernelA.nodes["/dev1/demods"] = {"/dev1/demods/0"};
  auto own = await(broker->listNodes("/dev1/demods", 0));
  ASSERT_TRUE(own.hasValue());
  EXPECT_EQ(own.value(), std::vector<std::string>{"/dev1/demods/0"});
  EXPECT_EQ(kernelB.listings.size(), 2u);
}

TEST_F(BrokerConnectionTest, AKernelThatAnswersJsonThatIsNoObjectFailsTheListing) {
  connect();
  kernelA.nodeProps = "[1, 2]";
  auto json = await(broker->listNodesJson("/vq/*", 0));
  EXPECT_NE(failureOf(json).find("not a JSON object"), std::string::npos) << failureOf(json);
}

TEST_F(BrokerConnectionTest, SeveralFailedPathsGiveTheFirstAndOneCollapsingRecord) {
  connect();
  auto listed = await(broker->listNodes("/dev8/x,/dev9/y", 0));
  EXPECT_EQ(failureOf(listed), "32782: " + std::string(ApiServerException(0x800E, "Unknown device DEV8").what()));
  const auto records = logs.records();
  std::size_t collapsing = 0;
  for (const auto& record : records) {
    if (record.severity != logging::debug || record.message.rfind("Collapsing ", 0) != 0) continue;
    ++collapsing;
    EXPECT_EQ(record.message.rfind("Collapsing 2 ExceptionOr<void> into one. The dropped exceptions are:\n", 0), 0u);
    EXPECT_NE(record.message.find("Unknown device DEV9"), std::string::npos);
  }
  EXPECT_EQ(collapsing, 1u);
}

TEST_F(BrokerConnectionTest, PathsOfNoDeviceAndNoRouteGiveTheRoutingRefusalOrNothing) {
  connect();
  auto value = await(broker->getIntegerData("/foo/bar"));
  EXPECT_EQ(failureOf(value), "32768: No ClientConnection found for path /foo/bar");
  auto tooLarge = await(broker->listNodes("/99999999999/demods", 0));
  ASSERT_TRUE(tooLarge.hasValue()) << failureOf(tooLarge);
  EXPECT_TRUE(tooLarge.value().empty());
  auto synced = await(broker->sync());
  ASSERT_TRUE(synced.hasValue());
  EXPECT_TRUE(synced.value().empty());
  EXPECT_TRUE(orchestrator.requests.empty());
}

// Each fault fails the request of its device clearly; the other devices keep working.
TEST_F(BrokerConnectionTest, BadOrchestratorAnswersFailOnlyTheirDevice) {
  connect();
  struct Case {
    Fault fault;
    std::int32_t code;
    std::string text;
  };
  const Case cases[] = {
      {Fault::err, 0x800E, "No kernel can be launched"},
      {Fault::errWithoutMessage, 0x800E, "Extended information: "},
      {Fault::noResult, 0x800F, "Received non-conformant response from orchestrator."},
      {Fault::shortUid, 0x801F, "15 bytes instead of 16"},
      {Fault::protocol2, 0x8000, "Unknown client wire protocol"},
      {Fault::portZero, 0x801B, "127.0.0.1:0"},
      {Fault::otherHost, 0x801B, "192.0.2.7:"},
  };
  int serial = 10;
  for (const Case& c : cases) {
    const std::string device = "DEV" + std::to_string(++serial);
    SCOPED_TRACE(device);
    orchestrator.devices[device] = {tcpA_.port(), 2, orvane_capnp::ClientWireProtocol::CAPNP, c.fault};
    auto value = await(broker->getIntegerData("/" + device + "/x"));
    const std::string failure = failureOf(value);
    EXPECT_EQ(failure.rfind(std::to_string(c.code) + ": ", 0), 0u) << failure;
    EXPECT_NE(failure.find(c.text), std::string::npos) << failure;
    EXPECT_TRUE(await(broker->getIntegerData("/dev1/x")).hasValue());
  }
  EXPECT_TRUE(broker->isConnected());
}

// A kernel that takes the connection and never sends its block fails its device once the
// kernel link's time-out has run out, well within a blocking caller's own time-out.
TEST_F(BrokerConnectionTest, ASilentKernelFailsItsDeviceAfterTheLinkTimeOut) {
  connect();
  testing::LoopbackRpcPeer silent(network(), waitScope(), "", testing::LoopbackRpcPeer::Then::stayQuiet);
  orchestrator.devices["DEV7"] = {silent.port(), 7};
  const auto started = std::chrono::steady_clock::now();
  auto value = await(broker->getIntegerData("/dev7/x"));
  const auto waited = std::chrono::steady_clock::now() - started;
  const std::string failure = failureOf(value);
  EXPECT_EQ(failure.rfind("32795: ", 0), 0u) << failure;
  EXPECT_LT(waited, std::chrono::seconds(15));
  EXPECT_TRUE(await(broker->getIntegerData("/dev1/x")).hasValue());
}

TEST_F(BrokerConnectionTest, ADeadKernelFailsOnlyItsDevicesAndItsDevicesArePlacedAgain) {
  connect();
  ASSERT_TRUE(await(broker->getIntegerData("/dev1/x")).hasValue());
  ASSERT_TRUE(await(broker->getIntegerData("/dev2/x")).hasValue());
  const std::string closing = "Closing connection to data server at " + kernelAddress(tcpB_);
  tcpB_.hangUp();
  turnUntil([&] { return logs.count(logging::info, closing) > 0; });
  EXPECT_EQ(logs.count(logging::info, closing), 1u);

  // The orchestrator still names the dead kernel, now at a port where nothing listens.
  const std::uint16_t dead = test::closedPort();
  orchestrator.devices["DEV2"].port = dead;
  const std::size_t asked = orchestrator.requests.size();
  auto value = await(broker->getIntegerData("/dev2/x"));
  const std::string failure = failureOf(value);
  EXPECT_EQ(failure.rfind("32795: ", 0), 0u) << failure;
  EXPECT_EQ(orchestrator.requests.size(), asked + 1);
  EXPECT_TRUE(await(broker->getIntegerData("/dev1/x")).hasValue());

  // A wildcard listing places the device once more, leaves it out, and lists the rest.
  kernelA.nodes["/dev*"] = {"/dev1", "/dev3"};
  auto listed = await(broker->listNodes("/dev*", 2));
  ASSERT_TRUE(listed.hasValue()) << failureOf(listed);
  EXPECT_EQ(listed.value(), (std::vector<std::string>{"/dev1", "/dev3"}));
  EXPECT_EQ(orchestrator.requests.size(), asked + 2);
  EXPECT_EQ(orchestrator.requests.back().deviceId, "DEV2");
  EXPECT_EQ(logs.count(logging::debug, "Device DEV2 is left out of the listing: "), 1u);
  EXPECT_TRUE(broker->isConnected());
  // The next listing remembers that the device could not be placed and does not ask again; a
  // request that names the device still does.
  listed = await(broker->listNodes("/dev*", 2));
  ASSERT_TRUE(listed.hasValue()) << failureOf(listed);
  EXPECT_EQ(listed.value(), (std::vector<std::string>{"/dev1", "/dev3"}));
  EXPECT_EQ(orchestrator.requests.size(), asked + 2);
  EXPECT_FALSE(await(broker->getIntegerData("/dev2/x")).hasValue());
  EXPECT_EQ(orchestrator.requests.size(), asked + 3);

  // The kernel comes back (same uid, a new port): the next request reaches it.
  FakeKernelScript restarted;
  testing::TcpKernel again(network(), waitScope(), restarted);
  orchestrator.devices["DEV2"].port = again.port();
  auto back = await(broker->getIntegerData("/dev2/x"));
  ASSERT_TRUE(back.hasValue()) << failureOf(back);
  EXPECT_EQ(restarted.getValuesCalls, 1u);
  restarted.handles.clear();
}

TEST_F(BrokerConnectionTest, SyncPrunesTheQueueOfTheSyncedDevices) {
  connect();
  kernelA.nodes["/dev1/demods/0/sample"] = {"/dev1/demods/0/sample"};
  { auto subscribed = await(broker->subscribe("/dev1/demods/0/sample")); ASSERT_TRUE(subscribed.hasValue()) << failureOf(subscribed); }
  ASSERT_EQ(kernelA.handles.size(), 1u);
  auto request = kernelA.handles[0].sendValuesRequest();
  auto values = request.initValues(2);
  testing::annotate(values[0], "/dev1/demods/0/sample", 100, testing::doubleValue(1.0));
  testing::annotate(values[1], "/dev1/demods/0/sample", 200, testing::doubleValue(2.0));
  await(Hopefully<void>(request.send().then([] { return ExceptionOr<void>(); }))).get();

  kernelA.syncPath = "/dev1/raw/stats/sync";
  kernelA.syncTimestamp = 150;
  auto synced = await(broker->sync());
  ASSERT_TRUE(synced.hasValue()) << failureOf(synced);
  ASSERT_EQ(synced.value().size(), 1u);
  EXPECT_EQ(synced.value()[0].device, DeviceSerial("dev1"));
  EXPECT_EQ(synced.value()[0].timestamp, 150u);

  auto event = std::make_unique<VQEvent>();
  ASSERT_TRUE(await(broker->poll(*event, std::chrono::milliseconds(100))).hasValue());
  EXPECT_STREQ(event->path, "/DEV1/DEMODS/0/SAMPLE");
  EXPECT_EQ(event->count, 1u);
  ASSERT_TRUE(await(broker->poll(*event, std::chrono::milliseconds(0))).hasValue());
  EXPECT_EQ(event->count, 0u);
}

TEST_F(BrokerConnectionTest, DeviceOperationsAndUnsubscribeChooseTheirKernels) {
  connect();
  // echoDevice of an unknown device asks the orchestrator with the interface "unknown".
  ASSERT_TRUE(await(broker->echoDevice(DeviceSerial("dev2"))).hasValue());
  ASSERT_EQ(orchestrator.requests.size(), 1u);
  EXPECT_EQ(orchestrator.requests[0].interface, orvane_capnp::DeviceInterface::UNKNOWN);
  ASSERT_TRUE(await(broker->getIntegerData("/dev1/x")).hasValue());
  // Known devices never consult the orchestrator again, whatever the interface.
  ASSERT_TRUE(await(broker->disconnectDevice(DeviceSerial("dev1"))).hasValue());
  (void)await(broker->connectDevice(DeviceSerial("dev2"), DeviceInterface::usb, ""));
  EXPECT_EQ(orchestrator.requests.size(), 2u);

  // A wildcard unsubscribe goes to every kernel of a matching device; the capability answers
  // join over all kernels.
  auto unsubscribed = await(broker->unsubscribe("/dev*/demods/0/sample"));
  ASSERT_TRUE(unsubscribed.hasValue()) << failureOf(unsubscribed);
  auto transactions = await(broker->hasTransactionSupport());
  ASSERT_TRUE(transactions.hasValue()) << failureOf(transactions);
  auto vrn = await(broker->isVrnServer());
  ASSERT_TRUE(vrn.hasValue());
  EXPECT_FALSE(vrn.value());
}

TEST_F(BrokerConnectionTest, ASecondConnectTearsTheFirstLinkDown) {
  connect();
  auto again = await(broker->connect("127.0.0.1", test::closedPort(), VQ_API_LEVEL6));
  EXPECT_TRUE(again.hasException());
  EXPECT_FALSE(broker->isConnected());
  EXPECT_THROW((void)broker->getIntegerData("/dev1/x"), VQAPIException);
}

TEST_F(BrokerConnectionTest, AConnectWhileLinkingCancelsTheFirstAndTheOrchestratorsLossResolvesOnDisconnect) {
  testing::LoopbackRpcPeer silent(network(), waitScope(), "", testing::LoopbackRpcPeer::Then::stayQuiet);
  Hopefully<void> first = broker->connect("127.0.0.1", silent.port(), VQ_API_LEVEL6);
  connect();
  auto superseded = await(std::move(first));
  EXPECT_NE(failureOf(superseded).find("disconnected while connecting"), std::string::npos) << failureOf(superseded);
  EXPECT_TRUE(broker->isConnected());

  Hopefully<void> lost = broker->onDisconnect();
  tcpOrchestrator_.hangUp();
  EXPECT_TRUE(await(std::move(lost)).hasValue());
  // The owner decides what a lost orchestrator means; the state stays.
  EXPECT_TRUE(broker->isConnected());
  broker->disconnect();
  EXPECT_FALSE(broker->isConnected());
}

TEST(BrokerJoins, ReducersAndTheJsonMerge) {
  auto bools = [](std::vector<bool> values) {
    auto array = kj::heapArrayBuilder<bool>(values.size());
    for (bool v : values) array.add(v);
    return array.finish();
  };
  EXPECT_TRUE(broker::allSupportTransactions(bools({})));
  EXPECT_TRUE(broker::allSupportTransactions(bools({true, true})));
  EXPECT_FALSE(broker::allSupportTransactions(bools({true, false})));
  EXPECT_FALSE(broker::commonVrnAnswer(bools({})));
  EXPECT_TRUE(broker::commonVrnAnswer(bools({true, true})));
  try {
    broker::commonVrnAnswer(bools({false, true}));
    ADD_FAILURE() << "a mix accepted";
  } catch (const VQException& e) {
    EXPECT_EQ(e.message(), "The Broker is connected to a mix of VRN and newer data servers. This is not supported");
  }

  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::string merged;
  };
  const Case cases[] = {
      {"no kernel", {}, "{}"},
      {"one kernel", {R"({"a": {"b": 1}})"}, R"({"a":{"b":1}})"},
      {"first empty", {"{}", R"({"a":1})"}, R"({"a":1})"},
      {"second empty", {R"({"a":1})", "{}"}, R"({"a":1})"},
      {"first wins", {R"({"a":1,"c":"}"})", R"({"a":2,"b":3})"}, R"({"a":1,"c":"}","b":3})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = kj::heapArrayBuilder<JsonString>(c.texts.size());
    for (const std::string& text : c.texts) parts.add(JsonString{text});
    EXPECT_EQ(broker::JoinResults{}(parts.finish()).text, c.merged);
  }
}

TEST(BrokerKernelTargets, OnlyTheOrchestratorsHostOrAllowedHostsAndNeverPortZero) {
  struct Case {
    const char* host;
    std::uint16_t port;
    bool allowed;
  };
  const broker::KernelTargetPolicy policy{"127.0.0.1", {"lab-kernels.example"}};
  const Case cases[] = {
      {"127.0.0.1", 8004, true},   {"localhost", 8004, true},  {"127.0.0.1", 0, false},
      {"192.0.2.7", 8004, false},  {"LAB-KERNELS.example", 8004, true},
      // Loopback by parsed address; a name that merely begins like one is another host.
      {"127.0.0.2", 8004, true},   {"::1", 8004, true},        {"::ffff:127.0.0.1", 8004, true},
      {"LocalHost", 8004, true},   {"127.attacker.example", 8004, false},
      {"127.0.0.1.attacker.example", 8004, false},           {"localhost.attacker.example", 8004, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
    KernelDescriptor kernel{c.host, c.port, {}, WireProtocol::capnp, 1};
    if (c.allowed) {
      EXPECT_NO_THROW(policy.check(kernel));
    } else {
      try {
        policy.check(kernel);
        ADD_FAILURE() << "allowed";
      } catch (const ApiServerException& e) {
        EXPECT_EQ(e.code(), VQ_ERROR_DEVICE_NOT_FOUND);
        EXPECT_NE(e.message().find(std::string(c.host) + ":" + std::to_string(c.port)), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace orvane
