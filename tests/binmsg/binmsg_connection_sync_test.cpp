// Echo synchronisation with a VRN-family server and the dropping of data nobody polls.

#include <gtest/gtest.h>

#include <atomic>

#include "binmsg_connection_fake_server.hpp"
#include "foundation/exceptions.hpp"

namespace orvane::test {
namespace {

const std::string kVrnBanner = "vqServer V1.2 revision 40000\n";

// A VRN-family server whose devices echo every write of status/echowrite on
// status/echoread (written in upper case, as such servers may); echoing is off for the
// devices listed in silent.
FakeServer::Responder vrnDevices(std::string list, std::vector<std::string> silent = {}) {
  return [list = std::move(list), silent = std::move(silent)](FakeServer& server,
                                                              const Request& request) {
    switch (request.type) {
      case 2: {
        Bytes payload(list.begin(), list.end());
        payload.push_back(0);
        server.reply(3, request.reference, payload);
        break;
      }
      case 11:
        server.reply(12, request.reference);
        break;
      case 13:
        server.reply(14, request.reference);
        break;
      case 7: {
        const std::string path = request.text();
        const std::string device = path.substr(1, path.find('/', 1) - 1);
        server.reply(10, request.reference, Bytes{1, 0, 0, 0});
        if (std::find(silent.begin(), silent.end(), device) != silent.end()) break;
        std::string echoRead = "/" + device + "/status/echoread";
        for (char& c : echoRead) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        Bytes value;
        put64(value, request.at<std::uint64_t>(2 + path.size()));
        server.reply(15, 0, valuePayload(2, 1, echoRead, value));
        break;
      }
      default:
        break;
    }
  };
}

TEST(BinmsgConnectionVrnSync, SyncEchoesThroughEveryListedDevice) {
  FakeServer server(vrnDevices("dev8\ndev9\nzi"), kVrnBanner);
  BinmsgConnection connection;
  connection.connect("127.0.0.1", server.port(), VQ_API_LEVEL1);
  ASSERT_TRUE(connection.isVrnServer());
  connection.sync();
  connection.echoDevice(DeviceSerial("dev9"));
  const auto writes = server.requestsOfType(7);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].text(), "/dev8/status/echowrite");
  EXPECT_EQ(writes[1].text(), "/dev9/status/echowrite");
  EXPECT_EQ(writes[2].text(), "/dev9/status/echowrite");
  EXPECT_EQ(writes[0].at<std::uint64_t>(24), writes[1].at<std::uint64_t>(24));
  EXPECT_LT(writes[0].at<std::uint64_t>(24), std::uint64_t{1} << 32);
  EXPECT_EQ(server.requestsOfType(11).size(), 3u);
  EXPECT_EQ(server.requestsOfType(13).size(), 3u);
  connection.disconnect();
}

TEST(BinmsgConnectionVrnSync, MissingEchoTimesOutAndSyncWithoutDevicesSendsNothing) {
  FakeServer server(vrnDevices("dev8", {"dev8"}), kVrnBanner);
  BinmsgConnection connection(shortTimeouts());
  connection.connect("127.0.0.1", server.port(), VQ_API_LEVEL0);
  EXPECT_THROW(connection.echoDevice(DeviceSerial("dev8")), ApiTimeoutException);
  EXPECT_FALSE(connection.asyncSubscribe("/dev8/demods/0/sample", true, 5));
  EXPECT_EQ(server.requestsOfType(28).size(), 0u);
  connection.disconnect();

  FakeServer empty(vrnDevices("zi\nstatus"), kVrnBanner);
  connection.connect("127.0.0.1", empty.port(), VQ_API_LEVEL1);
  connection.sync();
  EXPECT_EQ(empty.requestsOfType(7).size(), 0u);
  connection.disconnect();
}

TEST(BinmsgConnectionPendingData, UnpolledValuesAreDroppedByTheNextWaitWithOneWarning) {
  FakeServer server([](FakeServer& s, const Request& request) {
    if (request.type == 11) {
      s.reply(12, request.reference);
      s.reply(15, 0, valuePayload(1, 1, "/dev1/a", doubleBytes(1.0)));
    }
    if (request.type == 17) s.reply(18, request.reference);
  });
  // Time creeps on by a microsecond per reading and jumps when the test says so.
  auto now = std::make_shared<std::atomic<std::int64_t>>(0);
  BinmsgConnection connection(BinmsgTimeouts{}, [now] { return now->fetch_add(1000); });
  connection.connect("127.0.0.1", server.port(), VQ_API_LEVEL6);
  connection.subscribe("/dev1/a");
  connection.updateDevices();  // reads the value past the reply cursor
  *now += 12'000'000'000;
  orvane::testing::LogCapture log;
  connection.updateDevices();
  EXPECT_EQ(log.count(logging::Severity::warning, "No poll within"), 1u);
  EXPECT_TRUE(log.contains(logging::Severity::debug, "Dropped pending data for paths: /dev1/a"));
  auto event = std::make_unique<VQEvent>();
  connection.poll(*event, std::chrono::milliseconds(0));
  EXPECT_EQ(event->count, 0u);
  connection.disconnect();
}

}  // namespace
}  // namespace orvane::test
