#include "discovery/discovery_client.hpp"

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "piped_process.hpp"
#include "foundation/logging.hpp"
#include "foundation/network.hpp"
#include "foundation/testing/log_capture.hpp"
#include "udp_responder.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::requestId;
using test::UdpResponder;
using test::withId;

// Ample for a responder on this machine to answer, even on one loaded by a parallel sanitizer
// run (400 ms once was not); every run lasts exactly this long.
constexpr auto kShortRun = 1500ms;

// An answer of one data server with one device, for the request id "$ID".
std::string serverAnswer(const std::string& uid, const std::string& serial = "DEV8001",
                         const std::string& headerExtra = "") {
  return R"({"request":"vq-discovery-answer","version":"3","id":"$ID")" + headerExtra +
         R"(,"devices":[{"serial":")" + serial + R"(","address":"10.9.9.9"}],"servers":[{"uid":")" + uid +
         R"(","type":"dataserver","addresses":["10.9.9.9"],"port":8004,"devices":[{"serial":")" + serial +
         R"(","address":"as sent"}]}]})";
}

// Answers every request with the given datagrams, "$ID" replaced by the request's id.
UdpResponder::Reply answering(std::vector<std::string> datagrams) {
  return [datagrams](const std::string& request, const std::string&) {
    std::vector<std::string> out;
    for (const std::string& d : datagrams) out.push_back(withId(d, requestId(request)));
    return out;
  };
}

std::vector<std::string> uidsOf(const DiscoveryClient& client) {
  std::vector<std::string> uids;
  for (const ServerRecord& server : client.servers()) uids.push_back(server.uid);
  return uids;
}

TEST(DiscoveryClient, CollectsAnswersUnderTheAddressTheyCameFrom) {
  UdpResponder responder(answering({serverAnswer("uid-a")}));
  DiscoveryClient client(addressKindLoopback, {responder.port()}, 1);

  client.discover(kDiscoverDevices | kDiscoverServers, {}, {}, kShortRun);
  ASSERT_EQ(client.servers().size(), 1u);
  const ServerRecord& server = client.servers()[0];
  EXPECT_EQ(server.uid, "uid-a");
  EXPECT_EQ(server.addresses, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(server.port, 8004);
  ASSERT_EQ(server.devices.size(), 1u);
  EXPECT_EQ(server.devices[0].address, "as sent");
  ASSERT_EQ(client.devices().size(), 1u);
  EXPECT_EQ(client.devices()[0].address, "127.0.0.1");

  // Servers only: the answer's own device list is not taken.
  client.discoverAll(kDiscoverServers, kShortRun);
  EXPECT_TRUE(client.devices().empty());
  EXPECT_EQ(uidsOf(client), std::vector<std::string>{"uid-a"});
  EXPECT_EQ(responder.requests().size(), 2u);
}

TEST(DiscoveryClient, TakesTheOriginOfALocalServer) {
  UdpResponder responder(answering({serverAnswer("uid-a", "DEV1", R"(,"origin":"192.168.1.5")")}));
  DiscoveryClient client(addressKindLoopback, {responder.port()}, 1);
  client.discover(kDiscoverDevices | kDiscoverServers, {}, {}, kShortRun);
  ASSERT_EQ(client.servers().size(), 1u);
  EXPECT_EQ(client.servers()[0].addresses, std::vector<std::string>{"192.168.1.5"});
  ASSERT_EQ(client.devices().size(), 1u);
  EXPECT_EQ(client.devices()[0].address, "192.168.1.5");
}

TEST(DiscoveryClient, ReadsTheHeaderOfEveryAnswerByTheProtocolsRules) {
  struct Case {
    const char* name;
    std::string datagram;
    bool used;
    const char* debugLine;  // "" for none
  };
  const std::string body = R"(,"servers":[{"uid":"u","serverVersion":"line one
line two"}]})";
  const Case cases[] = {
      {"current version", R"({"request":"vq-discovery-answer","version":"3","id":"$ID")" + body, true, ""},
      {"older version", R"({"request":"vq-discovery-answer","version":"2","id":"$ID")" + body, true,
       "Discovery answer sent by an outdated server"},
      {"version as a number", R"({"request":"vq-discovery-answer","version":3,"id":"$ID")" + body, true,
       "Discovery answer sent by an outdated server"},
      {"no version", R"({"request":"vq-discovery-answer","id":"$ID")" + body, true,
       "Discovery answer sent by an outdated server"},
      {"newer version", R"({"request":"vq-discovery-answer","version":"4","id":"$ID")" + body, true,
       "Discovery answer sent by a newer server. Please upgrade client."},
      {"wrong id", R"({"request":"vq-discovery-answer","version":"3","id":"$IDx")" + body, false, ""},
      {"a request", R"({"request":"vq-discovery-request","version":"3","id":"$ID")" + body, false, ""},
      {"an identify", R"({"request":"vq-discovery-identify","version":"3","id":"$ID")" + body, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdpResponder responder(answering({c.datagram}));
    DiscoveryClient client(addressKindLoopback, {responder.port()}, 1);
    testing::LogCapture log;
    client.discoverAll(kDiscoverServers, kShortRun);
    EXPECT_EQ(client.servers().size(), c.used ? 1u : 0u);
    if (c.used) {
      EXPECT_EQ(client.servers()[0].serverVersion, "line one\nline two");
    }
    EXPECT_EQ(log.count(logging::error), 0u);
    EXPECT_EQ(log.count(logging::debug, "Discovery answer sent by"), *c.debugLine == '\0' ? 0u : 1u);
    if (*c.debugLine != '\0') {
      EXPECT_TRUE(log.contains(logging::debug, c.debugLine));
    }
  }
}

TEST(DiscoveryClient, DropsBadDatagramsAndKeepsListeningForGoodOnes) {
  const std::string deep = R"({"request":"vq-discovery-answer","id":"$ID","x":)" + std::string(40, '[') +
                           std::string(40, ']') + "}";
  UdpResponder responder(answering({
      "no JSON at all",
      "{no JSON either",
      R"([{"request":"vq-discovery-answer","id":"$ID"}])",
      deep,
      R"({"request":"vq-discovery-answer","version":"3","id":"not-$ID","servers":[{"uid":"uid-other"}]})",
      "",
      serverAnswer("uid-good"),
  }));
  DiscoveryClient client(addressKindLoopback, {responder.port()}, 1);
  testing::LogCapture log;
  client.discoverAll(kDiscoverServers, kShortRun);

  // The good answer came after every bad one, the empty datagram included.
  EXPECT_EQ(uidsOf(client), std::vector<std::string>{"uid-good"});
  EXPECT_EQ(log.count(logging::error, "Error parsing discovery JSON: "), 2u);
  EXPECT_EQ(log.count(logging::debug, "does not start with '{'"), 2u);
}

TEST(DiscoveryClient, ReadsLargeAnswersWhole) {
  for (const std::size_t devices : {270u, 1650u}) {
    SCOPED_TRACE(devices);
    std::string list;
    for (std::size_t i = 0; i < devices; ++i) {
      list += std::string(i == 0 ? "" : ",") + R"({"serial":"DEV)" + std::to_string(10000 + i) + R"(","type":"KORAX8"})";
    }
    const std::string answer =
        R"({"request":"vq-discovery-answer","version":"3","id":"$ID","servers":[{"uid":"big","devices":[)" + list + "]}]}";
    ASSERT_GT(answer.size(), devices == 270 ? 10000u : 60000u);
    ASSERT_LT(answer.size(), 65000u);
    UdpResponder responder(answering({answer}));
    DiscoveryClient client(addressKindLoopback, {responder.port()}, 1);
    client.discoverAll(kDiscoverServers, kShortRun);
    ASSERT_EQ(client.servers().size(), 1u);
    EXPECT_EQ(client.servers()[0].devices.size(), devices);
    EXPECT_EQ(client.servers()[0].devices.back().serial, "DEV" + std::to_string(10000 + devices - 1));
  }
}

TEST(DiscoveryClient, TakesAnswersNewestFirstAndEveryPortInOrder) {
  UdpResponder first(answering({serverAnswer("a1"), serverAnswer("a2")}));
  UdpResponder second(answering({serverAnswer("b1")}));
  DiscoveryClient client(addressKindLoopback, {first.port(), second.port()}, 1);
  client.discoverAll(kDiscoverServers, kShortRun);
  // Loopback sockets go to the front as they are collected, so the later port comes first.
  EXPECT_EQ(uidsOf(client), (std::vector<std::string>{"b1", "a2", "a1"}));
  ASSERT_EQ(first.requests().size(), 1u);
  ASSERT_EQ(second.requests().size(), 1u);
  EXPECT_EQ(requestId(first.requests()[0]), requestId(second.requests()[0]));

  // A new run asks with a new id and replaces the results.
  client.discoverAll(kDiscoverServers, kShortRun);
  ASSERT_EQ(first.requests().size(), 2u);
  EXPECT_NE(requestId(first.requests()[0]), requestId(first.requests()[1]));
  EXPECT_EQ(client.servers().size(), 3u);
}

TEST(DiscoveryClient, AZeroTimeOutClosesRightAfterSending) {
  UdpResponder responder(answering({serverAnswer("late")}));
  DiscoveryClient client(addressKindLoopback, {responder.port()}, 1);
  client.discoverAll(kDiscoverServers, 0ms);
  // The sockets closed before any handler ran: the answer was never taken.
  EXPECT_TRUE(client.servers().empty());
  EXPECT_LE(responder.requests().size(), 1u);
}

TEST(DiscoveryClient, WithoutLocalAddressesKeepsThePreviousResults) {
  UdpResponder responder(answering({serverAnswer("kept")}));
  DiscoveryClient client(addressKindLoopback, {responder.port()}, 1);
  client.discoverAll(kDiscoverServers, kShortRun);
  ASSERT_EQ(uidsOf(client), std::vector<std::string>{"kept"});

  DiscoveryClient nowhere(0, {responder.port()}, 1);
  testing::LogCapture log;
  nowhere.discoverAll(kDiscoverServers, kShortRun);
  EXPECT_TRUE(log.contains(logging::debug, "No local adresses to discover on"));
  EXPECT_EQ(responder.requests().size(), 1u);
}

TEST(DiscoveryClient, RequestIdsAreTheHostNameAndAFreshVersion4Uuid) {
  DiscoveryClient client(addressKindLoopback, {9}, 1);
  const std::string host = getHostName();
  const std::regex form(std::regex_replace(host, std::regex(R"([.^$|()\[\]{}*+?\\-])"), R"(\$&)") +
                        "-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = client.makeRequestId();
  const std::string b = client.makeRequestId();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
}

// The requests as Python's json module reads them: compact, members in order, one per port
// in the order of the ports.
TEST(DiscoveryClient, RequestsAreCompactJsonWithTheirMembersInOrder) {
  test::PipedProcess capture({"/usr/bin/python3", CAPTURE_REQUESTS_SCRIPT});
  const std::string portsLine = capture.readLine();
  ASSERT_EQ(portsLine.rfind("ports ", 0), 0u) << portsLine;
  std::vector<std::uint16_t> ports;
  std::istringstream portTexts(portsLine.substr(6));
  for (unsigned port = 0; portTexts >> port;) ports.push_back(static_cast<std::uint16_t>(port));
  ASSERT_EQ(ports.size(), 3u);

  DiscoveryClient client(addressKindLoopback, ports, 1);
  client.discoverAll(kDiscoverServers, 50ms);
  client.discoverDevice("DEV8123", 50ms);
  client.discover(kDiscoverDevices | kDiscoverServers, {"DEV1", "", "DEV2"}, {"uid-1"}, 50ms);
  capture.closeInput();
  const std::vector<std::string> lines = capture.readLinesToEnd();
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines.back(), "end");

  using Keys = std::vector<std::string>;
  const Keys serversOnly = {"request", "version", "id", "servers"};
  const Keys both = {"request", "version", "id", "devices", "servers"};
  const Keys expected[] = {serversOnly, serversOnly, both};
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const auto entry = nlohmann::json::parse(lines[i]);
    ASSERT_FALSE(entry.contains("error"));
    EXPECT_EQ(entry["index"].get<std::size_t>(), i % 3);
    EXPECT_TRUE(entry["compact"].get<bool>());
    EXPECT_EQ(entry["keys"].get<Keys>(), expected[i / 3]);
    const auto& message = entry["message"];
    EXPECT_EQ(message["request"], "vq-discovery-request");
    EXPECT_EQ(message["version"], "3");
    EXPECT_EQ(message["id"].get<std::string>().rfind(getHostName() + "-", 0), 0u);
    EXPECT_EQ(message["servers"], i / 3 == 2 ? nlohmann::json::array({"uid-1"}) : nlohmann::json::array());
    if (i / 3 == 2) {
      EXPECT_EQ(message["devices"], nlohmann::json::array({"DEV1", "DEV2"}));
    }
  }
}

}  // namespace
}  // namespace orvane
