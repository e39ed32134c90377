// Discovery as a C API caller uses it: a default CoreDefaultDeviceConnectivity (every kind of
// local address, the ports 8019, 8017 and 8018, 2000 ms) in a network namespace of the test's
// own that holds only `lo`, so no request can leave the machine, and the simulated data
// server answering on those ports.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "loopback_namespace.hpp"
#include "piped_process.hpp"
#include "discovery/core_default_device_connectivity.hpp"
#include "discovery/discovery_client.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/network.hpp"
#include "foundation/testing/eventually.hpp"
#include "foundation/testing/log_capture.hpp"
#include "udp_responder.hpp"

namespace orvane {
namespace {

using Texts = std::vector<std::string>;

using test::enterLoopbackOnlyNamespace;
using test::ipProgram;

// As enterLoopbackOnlyNamespace, and a veth pair whose end v0 holds 10.213.0.1/24: a network
// interface that exists only inside the namespace (both ends stay there).
std::string enterNamespaceWithOneNetwork() {
  if (std::string why = enterLoopbackOnlyNamespace(); !why.empty()) return why;
  for (const Texts& args : {Texts{"link", "add", "v0", "type", "veth", "peer", "name", "v1"},
                            Texts{"addr", "add", "10.213.0.1/24", "dev", "v0"}, Texts{"link", "set", "v1", "up"},
                            Texts{"link", "set", "v0", "up"}}) {
    Texts command = {ipProgram()};
    command.insert(command.end(), args.begin(), args.end());
    test::PipedProcess ip(command);
    if (ip.wait() != 0) return "ip " + args[0] + " " + args[1] + " failed in the new namespace";
  }
  // The pair's carrier comes up a moment after the second end: until then a send out of "v0"
  // is dropped, which a busy machine can stretch past a discovery run.
  const auto carrierUp = [] {
    test::PipedProcess show({ipProgram(), "-o", "link", "show", "dev", "v0"});
    const Texts lines = show.readLinesToEnd();
    show.wait();
    return !lines.empty() && lines.front().find("LOWER_UP") != std::string::npos;
  };
  if (orvane::testing::eventually(carrierUp, std::chrono::seconds(10), std::chrono::milliseconds(10))) return {};
  return "the veth pair did not come up in the new namespace";
}

#define ENTER_NAMESPACE(enter)                           \
  do {                                                   \
    if (const std::string why = enter(); !why.empty()) { \
      GTEST_SKIP() << "Skipped: " << why;                \
    }                                                    \
  } while (false)
#define ENTER_LOOPBACK_ONLY_NAMESPACE() ENTER_NAMESPACE(enterLoopbackOnlyNamespace)

// One counter of the calling thread's namespace from /proc (e.g. "IpExt", "OutMcastPkts").
std::uint64_t ipCounter(const std::string& file, const std::string& group, const std::string& name) {
  std::ifstream in("/proc/thread-self/net/" + file);
  std::string names;
  std::string values;
  while (std::getline(in, names) && std::getline(in, values)) {
    if (names.rfind(group + ":", 0) != 0) continue;
    std::istringstream n(names);
    std::istringstream v(values);
    std::string key;
    std::string value;
    while (n >> key && v >> value) {
      if (key == name) return std::stoull(value);
    }
  }
  throw std::runtime_error("no counter " + group + " " + name + " in " + file);
}

TEST(DiscoveryInLoopbackNamespace, FindWithoutAnswerSendsOneRequestPerPortToLoopbackOnly) {
  ENTER_LOOPBACK_ONLY_NAMESPACE();
  const std::uint64_t multicastBefore = ipCounter("netstat", "IpExt", "OutMcastPkts");
  const std::uint64_t noRouteBefore = ipCounter("snmp", "Ip", "OutNoRoutes");
  test::PipedProcess capture({"/usr/bin/python3", CAPTURE_REQUESTS_SCRIPT, "8019", "8017", "8018"});
  ASSERT_EQ(capture.readLine(), "ports 8019 8017 8018");

  CoreDefaultDeviceConnectivity connectivity;
  testing::LogCapture log;
  EXPECT_EQ(connectivity.find("dev1234"), "DEV1234");
  capture.closeInput();
  const Texts lines = capture.readLinesToEnd();

  // The description of a VRN device that no server reported.
  const DeviceDescription d = connectivity.get("DEV1234");
  EXPECT_EQ(d.serveraddress, "127.0.0.1");
  EXPECT_EQ(d.serverport, 8005);
  EXPECT_EQ(d.apilevel, VQ_API_LEVEL1);
  EXPECT_EQ(d.interfaces, Texts{"USB"});
  EXPECT_FALSE(d.discoverable);

  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines.back(), "end");
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(lines[i]);
    const auto entry = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(entry["index"], i) << "one request per port, in the order 8019, 8017, 8018";
    EXPECT_TRUE(entry["compact"].get<bool>());
    EXPECT_EQ(entry["keys"].get<Texts>(), (Texts{"request", "version", "id", "servers"}));
    EXPECT_EQ(entry["message"]["request"], "vq-discovery-request");
    EXPECT_EQ(entry["message"]["version"], "3");
    EXPECT_EQ(entry["message"]["servers"], nlohmann::json::array());
  }
  EXPECT_EQ(ipCounter("netstat", "IpExt", "OutMcastPkts"), multicastBefore) << "a multicast datagram was sent";
  EXPECT_EQ(ipCounter("snmp", "Ip", "OutNoRoutes"), noRouteBefore);
  EXPECT_EQ(log.count(logging::warning), 0u);
}

constexpr const char* kScenario = R"({
  "revision": "23.2.41338",
  "devices": [
    {"id": "dev8001", "type": "KORAX8", "options": ["ME", "SKW"], "profile": false},
    {"id": "dev10", "type": "TRVQA2", "profile": false},
    {"id": "dev2", "type": "HOLVA", "profile": false,
     "discovery": {"interfaces": ["USB", "1GbE"], "connected": "USB", "owner": "alice", "status": "in use"}}
  ]
})";

// simserver in the namespace, answering discovery on the three ports.
class SimServerWithDiscovery {
 public:
  SimServerWithDiscovery()
      : scenario_(std::filesystem::temp_directory_path() / ("discovery-scenario-" + std::to_string(::getpid()) + ".json")) {
    std::ofstream(scenario_) << kScenario;
    process_ = std::make_unique<test::PipedProcess>(Texts{SIMSERVER_PROGRAM, "--port", "0", "--discovery-port", "8019",
                                                          "--discovery-port", "8017", "--discovery-port", "8018",
                                                          scenario_.string()});
    for (std::string line = process_->readLine(); line.rfind("simserver listening on ", 0) != 0;) {
      line = process_->readLine();
    }
  }
  ~SimServerWithDiscovery() { std::filesystem::remove(scenario_); }

 private:
  std::filesystem::path scenario_;
  std::unique_ptr<test::PipedProcess> process_;
};

// What python3 -m json.tool makes of a text: its exit code.
int jsonToolExitCode(const std::string& text) {
  test::PipedProcess tool({"/usr/bin/python3", "-m", "json.tool"});
  tool.write(text);
  tool.closeInput();
  tool.readLinesToEnd();
  return tool.wait();
}

TEST(DiscoveryInLoopbackNamespace, FindsTheDevicesOfTheSimulatedServer) {
  ENTER_LOOPBACK_ONLY_NAMESPACE();
  SimServerWithDiscovery server;
  CoreDefaultDeviceConnectivity connectivity;

  EXPECT_EQ(connectivity.findAll(), (Texts{"DEV2", "DEV10", "DEV8001"}));
  EXPECT_EQ(connectivity.get("dev2").owner, "alice");

  EXPECT_EQ(connectivity.find("dev8001"), "DEV8001");
  const DeviceDescription d = connectivity.get("DEV8001");
  EXPECT_TRUE(d.discoverable);
  EXPECT_EQ(d.devicetype, "KORAX8");
  EXPECT_EQ(d.serveraddress, "127.0.0.1");
  EXPECT_EQ(d.serverport, 8004);
  EXPECT_EQ(d.apilevel, VQ_API_LEVEL6);
  EXPECT_EQ(d.serverversion, "23.2.41338");
  EXPECT_EQ(d.interfaces, Texts{"1GbE"});
  EXPECT_EQ(d.connected, "1GbE");
  EXPECT_TRUE(d.available);
  EXPECT_EQ(d.status, "Available");
  EXPECT_EQ(d.options, (Texts{"ME", "SKW"}));

  const std::string json = connectivity.getJson("dev8001");
  EXPECT_EQ(jsonToolExitCode(json), 0) << json;
  EXPECT_EQ(nlohmann::json::parse(json)["interfaces"], nlohmann::json::array({"1GbE"}));
  EXPECT_EQ(jsonToolExitCode(connectivity.getJson("DEV10")), 0);

  EXPECT_EQ(connectivity.getPropInteger("DEV8001", "serverport"), 8004);
  EXPECT_EQ(connectivity.getPropInteger("DEV8001", "discoverable"), 1);
  EXPECT_EQ(connectivity.getPropInteger("DEV2", "available"), 0);
  EXPECT_EQ(connectivity.getPropString("DEV2", "interfaces"), "USB\n1GbE");
  EXPECT_EQ(connectivity.getPropString("DEV2", "status"), "in use");
  EXPECT_EQ(connectivity.getPropString("DEV8001", "options"), "ME\nSKW");

  const auto refusal = [](const auto& call) -> std::pair<std::int32_t, std::string> {
    try {
      call();
    } catch (const VQAPIException& e) {
      return {e.code(), e.what()};
    }
    return {0, "(nothing thrown)"};
  };
  EXPECT_EQ(refusal([&] { connectivity.getPropInteger("DEV8001", "owner"); }),
            std::make_pair(0x800E, std::string("Property 'owner' of type Integer not found.")));
  EXPECT_EQ(refusal([&] { connectivity.getPropString("DEV8001", "apilevel"); }),
            std::make_pair(0x800E, std::string("Property 'apilevel' of type String not found.")));
  EXPECT_EQ(refusal([&] { connectivity.getPropString("DEV9", "owner"); }),
            std::make_pair(0x801B, std::string("Device not found.")));
}

// On a network interface a request goes to the group, out of that interface; the answer is
// recorded under its sender's address, and only a local server may name another ("origin").
TEST(DiscoveryInPrivateNetwork, SendsToTheGroupOnEachInterfaceAndRecordsWhoAnswered) {
  ENTER_NAMESPACE(enterNamespaceWithOneNetwork);
  test::UdpResponder responder(
      [](const std::string& request, const std::string& sender) {
        return Texts{test::withId(R"({"request":"vq-discovery-answer","version":"3","id":"$ID","origin":"203.0.113.9",)"
                                  R"("servers":[{"uid":"from-)" + sender + R"(","type":"dataserver"}]})",
                                  test::requestId(request))};
      },
      "0.0.0.0", 0, "10.213.0.1");

  DiscoveryClient client(addressKindLoopback | addressKindOther, {responder.port()}, 1);
  testing::LogCapture log;
  // A run always lasts its whole window; this one leaves a busy machine room for both answers.
  client.discoverAll(kDiscoverServers, std::chrono::milliseconds(1500));

  // The loopback socket's answers come first.
  ASSERT_EQ(client.servers().size(), 2u);
  EXPECT_EQ(client.servers()[0].uid, "from-127.0.0.1");
  EXPECT_EQ(client.servers()[0].addresses, Texts{"203.0.113.9"});
  EXPECT_EQ(client.servers()[1].uid, "from-10.213.0.1");
  EXPECT_EQ(client.servers()[1].addresses, Texts{"10.213.0.1"});
  EXPECT_EQ(responder.requests().size(), 2u);
  // The namespace has no route to the group, yet the request left through the interface of its
  // socket's address (a failed send would log "Failed to send discovery request: ...").
  EXPECT_EQ(log.count(logging::warning), 0u);
}

}  // namespace
}  // namespace orvane
