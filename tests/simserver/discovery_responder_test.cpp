#include "simserver/discovery_responder.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/logging.hpp"
#include "foundation/testing/log_capture.hpp"
#include "server_thread.hpp"
#include "simserver/scenario.hpp"
#include "simserver/sim_server.hpp"

namespace orvane::sim {
namespace {

using json = nlohmann::json;

constexpr const char* kDiscoveryScenario = R"({
  "revision": "23.2.41338",
  "devices": [
    {"id": "dev8001", "type": "KORAX8", "options": ["ME", "SKW"], "profile": false},
    {"id": "dev2", "type": "HOLVA", "profile": false,
     "discovery": {"interfaces": ["USB", "PCIe"], "connected": "none", "owner": "alice", "status": "in use",
                   "options": "custom"}}
  ]
})";

// A UDP client socket on 127.0.0.1 that sends one datagram and waits for one answer.
class UdpClient {
 public:
  UdpClient() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket failed");
  }
  ~UdpClient() { ::close(fd_); }

  void send(std::uint16_t port, const std::string& text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  // The next datagram, or "" when none comes within two seconds.
  std::string receive() {
    pollfd fd{fd_, POLLIN, 0};
    if (::poll(&fd, 1, 2000) <= 0) return {};
    std::string buffer(65536, '\0');
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
  }

 private:
  int fd_;
};

class DiscoveryResponderTest : public ::testing::Test {
 protected:
  DiscoveryResponderTest() : running_(kDiscoveryScenario, options()) {}

  static ServerOptions options() {
    ServerOptions o;
    o.discoveryPorts = {0, 0};
    return o;
  }

  json ask(std::uint16_t port, const std::string& request) {
    client_.send(port, request);
    const std::string answer = client_.receive();
    return answer.empty() ? json() : json::parse(answer);
  }

  // Made before the server's thread starts, which logs from then on.
  testing::LogCapture log_;
  test::ServerThread running_;
  SimServer& server_ = running_.server;
  UdpClient client_;
};

TEST_F(DiscoveryResponderTest, AnswersWithItselfAndItsDevicesOnEveryPort) {
  const auto ports = server_.discoveryPorts();
  ASSERT_EQ(ports.size(), 2u);
  ASSERT_NE(ports[0], ports[1]);
  for (const std::uint16_t port : ports) {
    SCOPED_TRACE(port);
    const json answer = ask(port, R"({"request":"vq-discovery-request","version":"3","id":"h-1","servers":[]})");
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(answer["request"], "vq-discovery-answer");
    EXPECT_EQ(answer["version"], "3");
    EXPECT_EQ(answer["id"], "h-1");
    EXPECT_EQ(answer["devices"], json::array());
    ASSERT_EQ(answer["servers"].size(), 1u);
    const json& server = answer["servers"][0];
    EXPECT_FALSE(server["uid"].get<std::string>().empty());
    EXPECT_EQ(server["type"], "dataserver");
    EXPECT_EQ(server["port"], server_.port());
    EXPECT_EQ(server["serverVersion"], "23.2.41338");
    EXPECT_EQ(server["addresses"], json::array({"127.0.0.1"}));

    ASSERT_EQ(server["devices"].size(), 2u);
    const json& korax = server["devices"][1];
    EXPECT_EQ(korax["serial"], "DEV8001");
    EXPECT_EQ(korax["type"], "KORAX8");
    EXPECT_EQ(korax["interfaces"], json::array({"1GbE"}));
    EXPECT_EQ(korax["connected"], "1GbE");
    EXPECT_EQ(korax["connectedServerUid"], server["uid"]);
    EXPECT_EQ(korax["available"], 1);
    EXPECT_EQ(korax["status"], "free");
    EXPECT_EQ(korax["options"], "ME\nSKW");
    const json& holva = server["devices"][0];
    EXPECT_EQ(holva["serial"], "DEV2");
    EXPECT_EQ(holva["interfaces"], json::array({"USB", "PCIe"}));
    EXPECT_EQ(holva["connected"], "none");
    EXPECT_EQ(holva["connectedServerUid"], "");
    EXPECT_EQ(holva["available"], 0);
    EXPECT_EQ(holva["owner"], "alice");
    EXPECT_EQ(holva["status"], "in use");
    EXPECT_EQ(holva["options"], "custom");
  }
  const json both = ask(ports[0], R"({"request":"vq-discovery-request","version":"3","id":"h-2","devices":[],"servers":[]})");
  ASSERT_EQ(both["devices"].size(), 2u);
  EXPECT_EQ(both["devices"], both["servers"][0]["devices"]);
}

TEST_F(DiscoveryResponderTest, IgnoresWhatIsNoRequestAndKeepsAnswering) {
  const std::uint16_t port = server_.discoveryPorts()[0];
  for (const char* bad : {"not json", "[1]", R"({"request":"vq-discovery-answer","id":"x"})", "{\"a\":"}) {
    client_.send(port, bad);
  }
  const json answer = ask(port, R"({"request":"vq-discovery-request","version":"3","id":"after"})");
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ(answer["id"], "after");
  EXPECT_EQ(log_.count(logging::debug, "Ignoring discovery datagram "), 4u);
  EXPECT_TRUE(log_.contains(logging::debug, "Ignoring discovery datagram 4 from 127.0.0.1"));
}

TEST(DiscoveryAnswer, ListsTheDevicesPresentNow) {
  NodeTree tree;
  tree.addDevice(parseDevice(R"({"id": "dev10", "type": "KORAX8", "profile": false})", "test"));
  tree.addDevice(parseDevice(R"({"id": "dev20", "type": "HOLVA", "profile": false})", "test"));
  tree.removeDevice("dev10");
  DiscoveryRequest request;
  request.header.id = "req";
  request.flags = kDiscoverServers;
  const DiscoveryAnswer answer = discoveryAnswer(request, {"uid-1", "127.0.0.1", 8004, "1.2.3"}, tree);
  EXPECT_EQ(answer.header.kind, DiscoveryMessageKind::answer);
  EXPECT_EQ(answer.header.id, "req");
  EXPECT_TRUE(answer.devices.empty());
  ASSERT_EQ(answer.servers.size(), 1u);
  ASSERT_EQ(answer.servers[0].devices.size(), 1u);
  EXPECT_EQ(answer.servers[0].devices[0].serial, "DEV20");
}

TEST(DiscoveryScenario, RefusesDiscoveryFieldsOfTheWrongForm) {
  struct Case {
    const char* discovery;
    const char* message;
  };
  const Case cases[] = {
      {R"({"interface": []})", "test: discovery.interface: unknown key"},
      {R"({"interfaces": "USB"})", "test: discovery.interfaces: expected an array of interface names"},
      {R"({"interfaces": [1]})", "test: discovery.interfaces[0]: expected a text"},
      {R"({"owner": 5})", "test: discovery.owner: expected a text"},
      {R"([])", "test: discovery: expected a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.discovery);
    try {
      parseDevice(std::string(R"({"id": "dev1", "type": "KORAX8", "discovery": )") + c.discovery + "}", "test");
      ADD_FAILURE() << "accepted";
    } catch (const ScenarioError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  const DeviceSpec plain = parseDevice(R"({"id": "dev1", "type": "KORAX8"})", "test");
  EXPECT_EQ(plain.discovery.interfaces, std::vector<std::string>{"1GbE"});
  EXPECT_EQ(plain.discovery.connected, "1GbE");
  EXPECT_EQ(plain.discovery.status, "free");
  EXPECT_FALSE(plain.discovery.options.has_value());
}

}  // namespace
}  // namespace orvane::sim
