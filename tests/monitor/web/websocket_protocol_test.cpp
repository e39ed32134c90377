// The websocket protocol over a real socket: the exact frames a client receives for its
// requests and for the changes of the systems it subscribed to.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/testing/log_capture.hpp"
#include "node_trees.hpp"
#include "server_fixture.hpp"
#include "system.hpp"

namespace orvane::brevixmon::testing {
namespace {

using ::testing::HasSubstr;

const std::string kOverview =
    R"({"type":"overview","payload":{"systems":[)"
    R"({"slug":"lab1","racks":[[{"height":1.0,"width":2.0,"devtype":"KORAX4","devid":"dev1234"},{"height":1.0,"width":2.0}],)"
    R"([{"height":2.5,"width":1.0,"devtype":"HOLVA","devid":"dev9000"}]]},)"
    R"({"slug":"empty","racks":[[{"height":1.0,"width":1.0}]]}]}})";

const std::string kEmptySnapshot =
    R"({"type":"system/empty","payload":{"system":{"slug":"empty","racks":[[{"height":1.0,"width":1.0}]],"wiring":null},"devices":null}})";

const std::string kLabSnapshot =
    R"({"type":"system/lab1","payload":{"system":{"slug":"lab1","racks":[[{"height":1.0,"width":2.0,"devtype":"KORAX4","devid":"dev1234"},{"height":1.0,"width":2.0}],)"
    R"([{"height":2.5,"width":1.0,"devtype":"HOLVA","devid":"dev9000"}]],"wiring":null},)"
    R"("devices":{"dev1234":{"reachable":false,"connected":0,"executing":0,"props":{}},)"
    R"("dev9000":{"reachable":false,"connected":0,"executing":0,"props":{}}}}})";

std::string withTag(const std::string& frame, const std::string& type) {
  const std::string head = R"({"type":")" + type + R"(")";
  return head + R"(,"meta":{"tag":"t-7"})" + frame.substr(head.size());
}

class WebSocketProtocol : public ServerFixture {
 protected:
  void SetUp() override { startServer(); }

  // Asks for the overview and expects it as the next frame: proves that nothing was sent in
  // between.
  void expectNothingPending(WsClient& client) {
    client.send(R"({"type":"subscribe","payload":{"channels":["overview"]}})");
    EXPECT_EQ(client.read(), kOverview);
  }
};

TEST_F(WebSocketProtocol, AnswersEachChannelInOrderAndEchoesTheTag) {
  struct Case {
    const char* name;
    std::string meta;
    bool tagged;
  };
  const std::vector<Case> cases = {
      {"untagged", "", false},
      {"tagged", R"("meta":{"tag":"t-7"},)", true},
      {"meta without a tag", R"("meta":{"id":1},)", false},
      {"meta that is no object", R"("meta":"t-7",)", false},
  };
  WsClient client(port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client.send(R"({"type":"subscribe",)" + c.meta + R"("payload":{"channels":["overview","system/lab9","racks"]}})");
    const std::string unknownSlug = R"({"type":"error","payload":{"code":1302,"error":"Slug 'lab9' is unknown"}})";
    const std::string unknownChannel = R"({"type":"error","payload":{"code":1301,"error":"Channel 'racks' is unknown"}})";
    EXPECT_EQ(client.read(), c.tagged ? withTag(kOverview, "overview") : kOverview);
    EXPECT_EQ(client.read(), c.tagged ? withTag(unknownSlug, "error") : unknownSlug);
    EXPECT_EQ(client.read(), c.tagged ? withTag(unknownChannel, "error") : unknownChannel);
  }
}

TEST_F(WebSocketProtocol, SnapshotsListEveryDeviceOrNullForASystemWithout) {
  WsClient client(port());
  client.send(R"({"type":"subscribe","payload":{"channels":["system/empty","system/lab1","system/"]}})");
  EXPECT_EQ(client.read(), kEmptySnapshot);
  EXPECT_EQ(client.read(), kLabSnapshot);
  EXPECT_EQ(client.read(), R"({"type":"error","payload":{"code":1302,"error":"Slug '' is unknown"}})");
}

TEST_F(WebSocketProtocol, BinaryFrameIsReportedAndStillHandled) {
  WsClient client(port());
  client.sendBinary(R"({"type":"subscribe","payload":{"channels":["overview"]}})");
  EXPECT_EQ(client.read(), R"({"type":"error","payload":{"code":1100,"error":"Only text frames are supported"}})");
  EXPECT_EQ(client.read(), kOverview);
}

TEST_F(WebSocketProtocol, InvalidJsonGetsTheParsersDescription) {
  WsClient client(port());
  client.send("{\"type\":");
  EXPECT_EQ(client.read(),
            R"({"type":"error","payload":{"code":1200,"error":"JSON is invalid","debug":)"
            R"("[json.exception.parse_error.101] parse error at line 1, column 9: syntax error while parsing value - )"
            R"(unexpected end of input; expected '[', '{', or a literal"}})");
  expectNothingPending(client);
}

TEST_F(WebSocketProtocol, BytesThatAreNotUtf8StillGiveValidJson) {
  WsClient client(port());
  client.sendBinary("\xff\xfe{");
  EXPECT_THAT(client.read(), HasSubstr("1100"));
  const auto reply = nlohmann::json::parse(client.read());
  EXPECT_EQ(reply["payload"]["code"], 1200);
  EXPECT_THAT(reply["payload"]["debug"].get<std::string>(), HasSubstr("\xEF\xBF\xBD"));
  expectNothingPending(client);
}

TEST_F(WebSocketProtocol, UnknownTypeIsAnErrorWithTheTag) {
  WsClient client(port());
  for (const char* type : {R"("publish")", "7", "null"}) {
    SCOPED_TRACE(type);
    client.send(std::string(R"({"type":)") + type + R"(,"meta":{"tag":"t-7"}})");
    EXPECT_EQ(client.read(), R"({"type":"error","meta":{"tag":"t-7"},"payload":{"code":1300,"error":"Message type is unknown"}})");
  }
}

TEST_F(WebSocketProtocol, MalformedRequestsGetAnErrorAndTheConnectionGoesOn) {
  struct Case {
    const char* name;
    const char* request;
    bool tagged;
  };
  const std::vector<Case> cases = {
      {"not an object", R"([1,2])", false},
      {"a bare string", R"("subscribe")", false},
      {"no type", R"({"meta":{"tag":"t-7"}})", true},
      {"no payload", R"({"type":"subscribe","meta":{"tag":"t-7"}})", true},
      {"no channels", R"({"type":"unsubscribe","meta":{"tag":"t-7"},"payload":{}})", true},
      {"channels not an array", R"({"type":"subscribe","meta":{"tag":"t-7"},"payload":{"channels":"overview"}})", true},
      {"a channel not a string", R"({"type":"subscribe","meta":{"tag":"t-7"},"payload":{"channels":["overview",3]}})", true},
      {"a tag not a string", R"({"type":"subscribe","meta":{"tag":7},"payload":{"channels":["overview"]}})", false},
  };
  WsClient client(port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client.send(c.request);
    const std::string malformed = R"({"type":"error","payload":{"code":1201,"error":"Request is malformed"}})";
    EXPECT_EQ(client.read(), c.tagged ? withTag(malformed, "error") : malformed);
  }
  expectNothingPending(client);
}

TEST_F(WebSocketProtocol, PagesOfOtherSitesCannotOpenASocket) {
  EXPECT_THROW(WsClient(port(), "http://evil.example"), beast::system_error);
  EXPECT_THROW(WsClient(port(), "null"), beast::system_error);
  WsClient samePage(port(), "http://127.0.0.1:" + std::to_string(port()));
  expectNothingPending(samePage);
}

TEST_F(WebSocketProtocol, TooLargeMessageClosesTheSocket) {
  WsClient client(port());
  client.send(std::string(16385, ' '));
  EXPECT_EQ(client.readUntilClosed(), websocket::close_code::too_big);
}

TEST_F(WebSocketProtocol, RepeatedSubscriptionSendsTwoSnapshotsAndPushesOnce) {
  WsClient client(port());
  const std::string subscribe = R"({"type":"subscribe","payload":{"channels":["system/lab1"]}})";
  client.send(subscribe);
  client.send(subscribe);
  EXPECT_EQ(client.read(), kLabSnapshot);
  EXPECT_EQ(client.read(), kLabSnapshot);

  ASSERT_EQ(httpRequest(port(), http::verb::post, "/lab1/wiring", R"({"cables":[]})").status, 200);
  EXPECT_EQ(client.read(), R"({"type":"system/lab1","payload":{"system":{"slug":"lab1","wiring":"{\"cables\":[]}"}}})");
  ASSERT_EQ(httpRequest(port(), http::verb::delete_, "/lab1/wiring").status, 200);
  EXPECT_EQ(client.read(), R"({"type":"system/lab1","payload":{"system":{"slug":"lab1","wiring":null}}})");
  expectNothingPending(client);
}

TEST_F(WebSocketProtocol, UnsubscribedClientsGetNoPush) {
  WsClient client(port());
  client.send(R"({"type":"subscribe","payload":{"channels":["system/lab1"]}})");
  EXPECT_EQ(client.read(), kLabSnapshot);
  client.send(R"({"type":"unsubscribe","meta":{"tag":"u"},"payload":{"channels":["system/lab1","system/never","overview","rack"]}})");
  EXPECT_EQ(client.read(), R"({"type":"error","meta":{"tag":"u"},"payload":{"code":1301,"error":"Channel 'rack' is unknown"}})");

  ASSERT_EQ(httpRequest(port(), http::verb::post, "/lab1/wiring", "{}").status, 200);
  expectNothingPending(client);
}

TEST_F(WebSocketProtocol, DevicePushesFollowReachabilityAndValues) {
  WsClient client(port());
  client.send(R"({"type":"subscribe","payload":{"channels":["system/lab1"]}})");
  EXPECT_EQ(client.read(), kLabSnapshot);

  monitor().onConnectedDevices({"dev1234"});
  EXPECT_EQ(client.read(),
            R"({"type":"system/lab1","payload":{"system":{"slug":"lab1"},)"
            R"("devices":{"dev1234":{"reachable":true,"connected":0,"executing":0,"props":{}}}}})");

  monitor().onData(TreeBuilder().real("/dev1234/system/clocks/referenceclock/freq", std::nan("")));
  const std::string push = client.read();
  EXPECT_THAT(push, HasSubstr(R"("/system/clocks/referenceclock/freq":null)"));
  EXPECT_TRUE(nlohmann::json::parse(push)["payload"]["devices"].contains("dev1234"));

  // The device leaves its data server's listing: its state is reset.
  monitor().onConnectedDevices({});
  EXPECT_EQ(client.read(),
            R"({"type":"system/lab1","payload":{"system":{"slug":"lab1"},)"
            R"("devices":{"dev1234":{"reachable":false,"connected":0,"executing":0,"props":{}}}}})");
  expectNothingPending(client);
}

TEST_F(WebSocketProtocol, TextValuesThatAreNotUtf8ArriveReplaced) {
  WsClient client(port());
  client.send(R"({"type":"subscribe","payload":{"channels":["system/lab1"]}})");
  EXPECT_EQ(client.read(), kLabSnapshot);
  monitor().onConnectedDevices({"dev9000"});
  EXPECT_THAT(client.read(), HasSubstr(R"("reachable":true)"));

  monitor().onData(TreeBuilder().text("/dev9000/tsyncs/0/connection/serial", "dev\xff"));
  const auto push = nlohmann::json::parse(client.read());
  EXPECT_EQ(push["payload"]["devices"]["dev9000"]["props"]["/tsyncs/0/connection/serial"], "dev\xEF\xBF\xBD");
}

TEST_F(WebSocketProtocol, ClientThatFallsBehindIsClosedWithPolicyViolation) {
  orvane::testing::LogCapture log;
  {
    WsClient slow(port(), std::nullopt, 4096);
    slow.send(R"({"type":"subscribe","payload":{"channels":["system/lab1"]}})");
    EXPECT_EQ(slow.read(), kLabSnapshot);
    // Every stored wiring is pushed to the client, which reads nothing meanwhile: once the
    // socket's buffers are full, its unsent data grows past the limit.
    const std::string document(512 * 1024, 'w');
    for (int round = 0; round < 64 && log.count(logging::warning, "cannot keep up") == 0; ++round) {
      ASSERT_EQ(httpRequest(port(), http::verb::post, "/lab1/wiring", document + std::to_string(round)).status, 200);
    }
    EXPECT_EQ(slow.readUntilClosed(), websocket::close_code::policy_error);

    // Everyone else is served as before.
    WsClient other(port());
    expectNothingPending(other);
  }
  // The log capture outlives the server's last log line.
  stopServer();
}

TEST_F(WebSocketProtocol, RepeatedChannelsOfOneRequestAreAnsweredOnce) {
  WsClient client(port());
  client.send(R"({"type":"subscribe","payload":{"channels":)"
              R"(["system/lab1","overview","system/lab1","rack","system/lab1","rack","overview"]}})");
  EXPECT_EQ(client.read(), kLabSnapshot);
  EXPECT_EQ(client.read(), kOverview);
  EXPECT_EQ(client.read(), R"({"type":"error","payload":{"code":1301,"error":"Channel 'rack' is unknown"}})");
  expectNothingPending(client);
  // Still subscribed once: one push per change.
  ASSERT_EQ(httpRequest(port(), http::verb::post, "/lab1/wiring", "{}").status, 200);
  EXPECT_EQ(client.read(), R"({"type":"system/lab1","payload":{"system":{"slug":"lab1","wiring":"{}"}}})");
  expectNothingPending(client);
}

// Reads one websocket frame off a raw socket: whether it ends its message, its opcode and its
// payload (servers send unmasked frames).
struct RawFrame {
  bool final = false;
  int opcode = 0;
  std::string payload;
};

RawFrame readRawFrame(boost::asio::io_context& io, tcp::socket& socket, std::string& pending) {
  const auto need = [&](std::size_t bytes) {
    if (pending.size() >= bytes) return;
    bool done = false;
    boost::asio::async_read(socket, boost::asio::dynamic_buffer(pending),
                            boost::asio::transfer_at_least(bytes - pending.size()),
                            [&](beast::error_code, std::size_t) { done = true; });
    awaitCompletion(io, socket, done);
    if (pending.size() < bytes) throw std::runtime_error("the connection ended inside a frame");
  };
  need(2);
  RawFrame frame;
  const auto b0 = static_cast<unsigned char>(pending[0]);
  const auto b1 = static_cast<unsigned char>(pending[1]);
  frame.final = (b0 & 0x80) != 0;
  frame.opcode = b0 & 0x0F;
  std::size_t header = 2;
  std::uint64_t length = b1 & 0x7F;
  const std::size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
  need(header + extended);
  if (extended > 0) {
    length = 0;
    for (std::size_t i = 0; i < extended; ++i) length = (length << 8) | static_cast<unsigned char>(pending[header + i]);
    header += extended;
  }
  need(header + length);
  frame.payload = pending.substr(header, length);
  pending.erase(0, header + length);
  return frame;
}

TEST_F(WebSocketProtocol, EveryMessageGoesOutAsOneTextFrameHoweverLong) {
  const std::string wiring(20000, 'w');
  ASSERT_EQ(httpRequest(port(), http::verb::post, "/lab1/wiring", wiring).status, 200);

  boost::asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port()));
  std::string pending = upgradeByHand(io, socket, "127.0.0.1:" + std::to_string(port()));
  ASSERT_EQ(pending.rfind("HTTP/1.1 ", 0), std::string::npos) << pending;

  // A masked text frame (mask key 0, so the payload stays as written).
  const std::string request = R"({"type":"subscribe","payload":{"channels":["system/lab1"]}})";
  std::string frame = {char(0x81), char(0x80 | request.size()), 0, 0, 0, 0};
  boost::asio::write(socket, boost::asio::buffer(frame + request));

  const RawFrame snapshot = readRawFrame(io, socket, pending);
  EXPECT_TRUE(snapshot.final);
  EXPECT_EQ(snapshot.opcode, 1);
  ASSERT_GT(snapshot.payload.size(), wiring.size());
  EXPECT_EQ(nlohmann::json::parse(snapshot.payload)["payload"]["system"]["wiring"], wiring);
}

TEST_F(WebSocketProtocol, AServerWhoseLoopThrewIsDestroyedWithItsWebsocketsOpen) {
  WsClient first(port());
  WsClient second(port());
  expectNothingPending(first);
  expectNothingPending(second);
  // A handler that throws ends the event loop with both websockets still open.
  boost::signals2::scoped_connection failing =
      monitor().findSystem("lab1")->connectWiring([](const Wiring&) { throw std::runtime_error("handler failed"); });
  boost::asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port()));
  const std::string post = "POST /lab1/wiring HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}";
  boost::asio::write(socket, boost::asio::buffer(post));
  thread_.join();
  EXPECT_EQ(runFailure_, "handler failed");
  failing.disconnect();
  // Closing the sockets and dropping the sessions must happen while their loop still exists.
  server_.reset();
  // The clients see their connections end.
  first.readUntilClosed();
  second.readUntilClosed();
}

TEST_F(WebSocketProtocol, OpenAndCloseAreLogged) {
  orvane::testing::LogCapture log;
  {
    WsClient client(port());
    expectNothingPending(client);
    client.close();
  }
  stopServer();
  EXPECT_EQ(log.count(logging::status, "Client connection from 127.0.0.1 opened."), 1U);
  EXPECT_EQ(log.count(logging::status, "Client connection from 127.0.0.1 closed."), 1U);
}

}  // namespace
}  // namespace orvane::brevixmon::testing
