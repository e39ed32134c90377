// The broker connection against real processes over TCP: simserver's orchestrator with its own
// kernel, a second Cap'n Proto kernel and a binary-message kernel, each a simserver program.
// Routing, one connection per kernel, fan-out and joins, the fair queue and the direct poll,
// and a kernel killed with SIGKILL and started again.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/algorithm/string/case_conv.hpp>

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/async-io.h>

#include "async/kj_io_context_thread.hpp"
#include "broker/broker_connection.hpp"
#include "broker_installation.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/eventually.hpp"
#include "foundation/testing/log_capture.hpp"
#include "samples/vq_event.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::LogCapture;

// Kernel uids in the order the broker joins them: the orchestrator's own kernel first.
constexpr const char* kOwnUid = "00000000-0000-4000-8000-000000000001";
constexpr const char* kSecondUid = "00000000-0000-4000-8000-000000000002";
constexpr const char* kBinmsgUid = "00000000-0000-4000-8000-000000000003";

// A device of plain nodes: /x holds `x`, /t toggles every 20 ms, /f is a double.
std::string device(const std::string& id, int x) {
  return R"({"id": ")" + id + R"(", "type": "PLAIN", "profile": false, "nodes": {"/x": )" + std::to_string(x) +
         R"(, "/f": 0.5, "/t": {"type": "integer", "value": 0, "setting": false,
              "generator": {"kind": "toggle", "period": 0.02}}}})";
}

std::string scenario(const std::vector<std::string>& devices, const std::string& revision = "23.2.41338") {
  std::string list;
  for (const std::string& d : devices) list += (list.empty() ? "" : ",") + d;
  return R"({"revision": ")" + revision + R"(", "devices": [)" + list + "]}";
}

// Established TCP connections to `port` on this machine (`ss -tn`).
int establishedTo(std::uint16_t port) {
  const std::string command = "ss -tnH state established '( dport = :" + std::to_string(port) + " )'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  int lines = 0;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) ++lines;
  ::pclose(pipe);
  return lines;
}

// The orchestrator serves dev8001 with its own kernel; a second simserver kernel serves dev2001
// and dev2002; a binary-message simserver (an older revision, without transactions) dev3001.
class BrokerRoadTest : public ::testing::Test {
 protected:
  BrokerRoadTest()
      : installation_(scenario({device("dev8001", 1)}), kOwnUid,
                      {{scenario({device("dev2001", 21), device("dev2002", 22)}), kSecondUid, "capnp",
                        {"dev2001", "dev2002"}},
                       {scenario({device("dev3001", 31)}, "0.0.63000"), kBinmsgUid, "binmsg", {"dev3001"}}}) {}
  ~BrokerRoadTest() noexcept override = default;

  template <class T>
  kj_asio::ExceptionOr<T> await(kj_asio::Hopefully<T>&& result) {
    return result.wait(loop_->waitScope());
  }

  void connect() { await(broker_.connect("127.0.0.1", installation_.orchestratorPort(), VQ_API_LEVEL6)).get(); }

  std::int64_t get(const std::string& path) { return await(broker_.getIntegerData(NodePath(path))).get(); }

  // Turns the event loop until `condition` holds, for at most ten seconds.
  bool turnUntil(const std::function<bool()>& condition) {
    return orvane::testing::eventually(condition, std::chrono::seconds(10), [&] {
      loop_->getTimer().afterDelay(10 * kj::MILLISECONDS).wait(loop_->waitScope());
    });
  }

  // How often the orchestrator was asked for the kernel of `serial`, with the fields a broker
  // sends.
  std::size_t questionsFor(const std::string& serial) {
    return test::ChildProcess::occurrences(
        installation_.orchestrator().err(),
        "Orchestrator asked for the kernel of " + serial + " (interface unknown, disableKernelAutoLaunch false).");
  }

  // Removes devices from the simulation of the simserver whose message port is `port`.
  static void removeDevices(std::uint16_t port, const std::vector<std::string>& devices) {
    ClientSession session("127.0.0.1", port, VQ_API_LEVEL6);
    session.connect();
    for (const std::string& device : devices) session.setString("/sim/devices/remove", device);
  }

  test::BrokerInstallation installation_;
  // The loop of this thread as the library's own loop threads hold it, so that a binary-message
  // kernel's connection runs on it as it does there.
  kj::Own<kj_asio::ThreadLocalExecutionContext> loop_ = kj_asio::ThreadLocalExecutionContext::getOrCreate();
  BrokerClientConnection broker_{loop_->getNetwork(), loop_->getTimer()};
};

TEST_F(BrokerRoadTest, ConnectLogsTheOrchestratorsAddress) {
  LogCapture log;
  connect();
  EXPECT_TRUE(broker_.isConnected());
  EXPECT_EQ(log.count(logging::debug, "Broker successfully connected to Orchestrator at 127.0.0.1:" +
                                          std::to_string(installation_.orchestratorPort())),
            1u);
  // The orchestrator's own tree is routed at once; no device was asked for.
  EXPECT_EQ(establishedTo(installation_.ownKernelPort()), 1);
  EXPECT_EQ(questionsFor("DEV8001"), 0u);
}

TEST_F(BrokerRoadTest, AnUnreachableOrchestratorFailsTheConnectWithItsDescriptionAlone) {
  const std::uint16_t nothing = test::freePort();
  LogCapture log;
  auto result = await(broker_.connect("127.0.0.1", nothing, VQ_API_LEVEL6));
  ASSERT_TRUE(result.hasException());
  std::string message;
  try {
    result.get();
  } catch (const VQException& e) {
    message = e.message();
  }
  EXPECT_FALSE(message.empty());
  EXPECT_THAT(message, Not(HasSubstr("Failed to connect to Orchestrator")));
  ASSERT_EQ(log.count(logging::error), 1u);
  EXPECT_EQ(log.count(logging::error, "Failed to connect to Orchestrator, " + message), 1u);
  EXPECT_FALSE(broker_.isConnected());
}

TEST_F(BrokerRoadTest, BeforeConnectTheSlotsThrowAtOnce) {
  const std::function<void()> slots[] = {
      [&] { (void)broker_.getIntegerData(NodePath("/dev2001/x")); },
      [&] { (void)broker_.listNodes(NodePaths("/dev*"), 2); },
      [&] { (void)broker_.sync(); },
      [&] { (void)broker_.subscribe(NodePath("/dev2001/x")); },
  };
  for (const auto& slot : slots) {
    try {
      slot();
      ADD_FAILURE() << "no throw";
    } catch (const VQAPIException& e) {
      EXPECT_EQ(e.message(), "Broker not connected to a data server/orchestrator.");
    }
  }
}

TEST_F(BrokerRoadTest, RoutesEachDeviceToItsKernelOverOneConnectionPerKernel) {
  connect();
  EXPECT_EQ(get("/dev2001/x"), 21);
  EXPECT_EQ(get("/dev2002/x"), 22);
  EXPECT_EQ(get("/dev2001/x"), 21);
  EXPECT_EQ(get("/dev8001/x"), 1);
  EXPECT_EQ(get("/dev3001/x"), 31);

  EXPECT_EQ(questionsFor("DEV2001"), 1u);
  EXPECT_EQ(questionsFor("DEV2002"), 1u);
  EXPECT_EQ(questionsFor("DEV8001"), 1u);
  EXPECT_EQ(establishedTo(installation_.namedPort(0)), 1);
  EXPECT_EQ(establishedTo(installation_.ownKernelPort()), 1);
  EXPECT_EQ(establishedTo(installation_.messagePort(1)), 1);

  // "vq" is the orchestrator's own kernel's: its answer, not a routing refusal.
  auto vq = await(broker_.getIntegerData(NodePath("/vq/nosuchnode")));
  ASSERT_TRUE(vq.hasException());
  try {
    vq.get();
  } catch (const VQException& e) {
    EXPECT_THAT(e.message(), Not(HasSubstr("No ClientConnection found")));
  }
  // A path of no device and no route: the routing refusal, as a failed result.
  auto nowhere = await(broker_.getIntegerData(NodePath("/nowhere/x")));
  ASSERT_TRUE(nowhere.hasException());
  try {
    nowhere.get();
  } catch (const VQException& e) {
    EXPECT_EQ(e.message(), "No ClientConnection found for path /nowhere/x");
  }
}

// A wildcard first level reaches every kernel held. (simserver's kernels list one expression
// per request, so the listings here name one.)
TEST_F(BrokerRoadTest, FansOutOverTwoKernelsAndJoinsInUidOrder) {
  connect();
  get("/dev2001/x");  // the second kernel first: the join's order is the uids', not the routes'
  get("/dev8001/x");
  const NodePaths paths("/dev*/x");

  const auto listed = await(broker_.listNodes(paths, 7)).get();
  EXPECT_EQ(listed, (std::vector<std::string>{"/dev8001/x", "/dev2001/x", "/dev2002/x"}));

  const std::string json = await(broker_.listNodesJson(paths, 7)).get().text;
  EXPECT_EQ(json.find('\n'), std::string::npos);
  const auto merged = nlohmann::ordered_json::parse(json);
  ASSERT_TRUE(merged.is_object());
  std::vector<std::string> members;
  for (const auto& member : merged.items()) members.push_back(member.key());
  EXPECT_EQ(members, (std::vector<std::string>{"/dev8001/x", "/dev2001/x", "/dev2002/x"}));
  EXPECT_EQ(merged["/dev2001/x"]["Node"], "/DEV2001/X");

  EXPECT_TRUE(await(broker_.hasTransactionSupport()).get());
  EXPECT_FALSE(await(broker_.isVrnServer()).get());
}

// Both kernels fail a sync once their devices are gone: the own kernel's failure (the lower
// uid) is the answer, the other one is logged in one debug record.
TEST_F(BrokerRoadTest, TheFirstFailureInUidOrderWinsAndTheOthersAreCollapsedIntoOneRecord) {
  connect();
  get("/dev2001/x");
  get("/dev8001/x");
  removeDevices(installation_.orchestrator().port(), {"dev8001"});
  removeDevices(installation_.messagePort(0), {"dev2001", "dev2002"});
  LogCapture log;
  auto result = await(broker_.sync());
  ASSERT_TRUE(result.hasException());
  EXPECT_EQ(log.count(logging::debug, "Collapsing 2 ExceptionOr<void> into one. The dropped exceptions are:\n"), 1u);
}

TEST_F(BrokerRoadTest, ABinaryMessageKernelWithoutTransactionsMakesTheJoinFalse) {
  connect();
  get("/dev8001/x");
  EXPECT_TRUE(await(broker_.hasTransactionSupport()).get());
  get("/dev3001/x");
  EXPECT_FALSE(await(broker_.hasTransactionSupport()).get());
  EXPECT_FALSE(await(broker_.isVrnServer()).get());
}

// The paths of the events one poll fills, and the timestamps of its timestamped integers.
struct Polled {
  std::string path;
  std::vector<std::uint64_t> timestamps;
};

class PollingBrokerRoadTest : public BrokerRoadTest {
 protected:
  Polled poll(std::chrono::milliseconds timeout) {
    await(broker_.poll(*event_, timeout)).get();
    // Events name their path in upper case.
    Polled polled{eventHasData(*event_) ? boost::algorithm::to_lower_copy(std::string(event_->path)) : std::string(), {}};
    if (event_->valueType == VQ_VALUE_TYPE_TIMESTAMPED_INTEGER) {
      const auto* data = static_cast<const std::uint8_t*>(event_->value);
      for (std::uint32_t i = 0; i < event_->count; ++i) {
        std::uint64_t timestamp = 0;
        std::memcpy(&timestamp, data + 16 * i, sizeof timestamp);
        polled.timestamps.push_back(timestamp);
      }
    }
    return polled;
  }

  std::unique_ptr<VQEvent> event_ = std::make_unique<VQEvent>();
};

TEST_F(PollingBrokerRoadTest, SyncDropsTheQueuedValuesOlderThanEachKernelsClock) {
  connect();
  get("/dev8001/x");
  await(broker_.subscribe(NodePath("/dev2001/t"))).get();
  // Values gather in the queue, unpolled.
  loop_->getTimer().afterDelay(300 * kj::MILLISECONDS).wait(loop_->waitScope());
  const auto stamps = await(broker_.sync()).get();
  std::map<std::string, std::uint64_t> clock;
  for (const SyncTimestamp& stamp : stamps) clock[stamp.device.toLowerString()] = stamp.timestamp;
  ASSERT_EQ(clock.size(), 2u);
  ASSERT_TRUE(clock.contains("dev2001"));
  ASSERT_TRUE(clock.contains("dev8001"));

  std::size_t seen = 0;
  for (int i = 0; i < 20 && seen < 3; ++i) {
    const Polled polled = poll(std::chrono::milliseconds(200));
    if (polled.path != "/dev2001/t") continue;
    for (const std::uint64_t timestamp : polled.timestamps) {
      EXPECT_GE(timestamp, clock["dev2001"]);
      ++seen;
    }
  }
  EXPECT_GE(seen, 3u);
}

TEST_F(PollingBrokerRoadTest, PollServesTheQueueAndABinaryMessageKernel) {
  connect();
  await(broker_.subscribe(NodePath("/dev2001/t"))).get();
  // Without a binary-message kernel the queue alone serves the poll.
  std::set<std::string> paths;
  for (int i = 0; i < 50 && !paths.contains("/dev2001/t"); ++i) paths.insert(poll(std::chrono::milliseconds(100)).path);
  EXPECT_TRUE(paths.contains("/dev2001/t"));

  EXPECT_EQ(get("/dev3001/x"), 31);
  await(broker_.subscribe(NodePath("/dev3001/t"))).get();
  paths.clear();
  for (int i = 0; i < 100 && paths.size() < 3; ++i) paths.insert(poll(std::chrono::milliseconds(100)).path);
  EXPECT_TRUE(paths.contains("/dev2001/t"));
  EXPECT_TRUE(paths.contains("/dev3001/t"));
}

TEST_F(BrokerRoadTest, AKilledKernelLosesItsRoutesAndIsReachedAgainOnceRestarted) {
  connect();
  EXPECT_EQ(get("/dev2001/x"), 21);
  EXPECT_EQ(get("/dev8001/x"), 1);
  const std::string closing = "Closing connection to data server at 127.0.0.1:" + std::to_string(installation_.namedPort(0));
  LogCapture log;

  installation_.kill(0);
  EXPECT_TRUE(turnUntil([&] { return log.count(logging::info, closing) >= 1; }));
  auto dead = await(broker_.getIntegerData(NodePath("/dev2001/x")));
  ASSERT_TRUE(dead.hasException());
  try {
    dead.get();
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.code(), 0x801B);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not an ApiServerException: " << e.what();
  }
  // The other kernels keep serving the same connection.
  EXPECT_EQ(get("/dev8001/x"), 1);
  EXPECT_TRUE(broker_.isConnected());

  installation_.start(0);
  EXPECT_EQ(get("/dev2001/x"), 21);
  EXPECT_EQ(get("/dev2002/x"), 22);
  EXPECT_EQ(log.count(logging::info, closing), 1u);
  EXPECT_EQ(establishedTo(installation_.namedPort(0)), 1);
}

}  // namespace
}  // namespace orvane
