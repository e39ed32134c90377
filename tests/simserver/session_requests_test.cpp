// What a client session relies on beyond plain gets and sets: listing flags, wildcard
// subscriptions that follow the tree, tagged replies to asynchronous requests and the
// request counts a test reads back.

#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "simserver/sim_server.hpp"
#include "server_thread.hpp"
#include "simserver/simulation.hpp"
#include "wire_client.hpp"

namespace orvane::sim {
namespace {

using test::at;
using test::Bytes;
using test::put;
using test::Reply;
using test::WireClient;

constexpr const char* kSessionScenario = R"({
  "devices": [
    {"id": "dev100", "type": "TESTDEV", "nodes": {
      "/int": 7,
      "/status": {"type": "integer", "value": 0, "setting": false},
      "/demods/0/enable": 1,
      "/demods/0/sample": {"type": "demod", "rate": 100}
    }},
    {"id": "dev200", "type": "OTHER"}
  ]
})";

Bytes sessionU32(std::uint32_t v) {
  Bytes out;
  put(out, v);
  return out;
}

Bytes sessionI64(std::int64_t v) {
  Bytes out;
  put(out, v);
  return out;
}

Bytes textBlock(const std::string& text) {
  Bytes out;
  put(out, static_cast<std::uint32_t>(text.size()));
  for (const char c : text) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

class SessionRequestsTest : public ::testing::Test {
 protected:
  SessionRequestsTest() : running_(kSessionScenario, ServerOptions{}) {}

  std::unique_ptr<WireClient> connect() {
    auto client = std::make_unique<WireClient>(server_.port());
    EXPECT_EQ(client->hello().type, 1);
    return client;
  }

  // Sets a text node and skips its acknowledgement and echo.
  static void setText(WireClient& client, const std::string& path, const std::string& text) {
    client.send(9, 900, path, textBlock(text));
    EXPECT_EQ(client.receive().type, 10);
    client.receiveType(15);
  }

  test::ServerThread running_;
  SimServer& server_ = running_.server;
};

// The fields of one tagged reply (value type 50).
struct AsyncReply {
  std::string path;
  std::uint16_t command = 0;
  std::uint16_t result = 0;
  std::uint32_t tag = 0;
};

AsyncReply asyncReply(const Reply& r) {
  EXPECT_EQ(r.type, 15);
  EXPECT_EQ(r.reference, 0);
  EXPECT_EQ(r.valueType(), 50);
  EXPECT_EQ(r.count(), 1u);
  EXPECT_EQ(r.payload.size(), r.valueOffset() + 24);
  return {r.path(), r.value<std::uint16_t>(16), r.value<std::uint16_t>(18), r.value<std::uint32_t>(20)};
}

TEST_F(SessionRequestsTest, ListingFlagsSelectLevelsLeavesSettingsAndPathForm) {
  struct Case {
    const char* expression;
    std::uint32_t flags;
    const char* listed;  // entries joined by line feeds
  };
  const Case cases[] = {
      {"/dev200", 0, "features\nsystem"},
      {"/dev200", 1, "features\nfeatures/devtype\nfeatures/options\nsystem\nsystem/properties\nsystem/properties/timebase"},
      {"/dev200", 2, "/dev200/features\n/dev200/system"},
      {"/dev200", 6, ""},
      {"/dev200", 7, "/dev200/features/devtype\n/dev200/features/options\n/dev200/system/properties/timebase"},
      {"/dev200", 7 | 32, "/dev200/features/devtype\n/dev200/features/options\n/dev200/system/properties/timebase"},
      {"/dev100", 4, "int\nstatus"},
      {"/dev100", 8, "int"},
      {"/dev100", 15, "/dev100/demods/0/enable\n/dev100/int"},
      {"/dev100/demods", 3, "/dev100/demods/0\n/dev100/demods/0/enable\n/dev100/demods/0/sample"},
      {"/DEV100/INT/", 0, "int"},
      {"/dev100/int", 2, "/dev100/int"},
      {"/dev*", 2, "/dev100/demods\n/dev100/features\n/dev100/int\n/dev100/status\n/dev100/system\n/dev200/features\n/dev200/system"},
      {"/dev*", 4, "dev100/int\ndev100/status"},
      {"/dev*/features/devtype", 0, "dev100/features/devtype\ndev200/features/devtype"},
      {"/dev100/demods/*", 2, "/dev100/demods/0/enable\n/dev100/demods/0/sample"},
      {"*", 0, "dev100\ndev200\nsim\nvq"},
      {"/nothing", 7, ""},
  };
  auto client = connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expression) + " flags " + std::to_string(c.flags));
    client->send(2, 1, c.expression, sessionU32(c.flags));
    const Reply reply = client->receive();
    ASSERT_EQ(reply.type, 3);
    EXPECT_EQ(std::string(reply.payload.begin(), reply.payload.end()), std::string(c.listed) + '\0');
  }
}

TEST_F(SessionRequestsTest, JsonListingDescribesTheSelectedNodes) {
  auto client = connect();
  client->send(35, 1, "/dev100", sessionU32(15));
  const Reply reply = client->receive();
  ASSERT_EQ(reply.type, 36);
  const auto json = nlohmann::json::parse(std::string(reply.payload.begin(), reply.payload.end() - 1));
  EXPECT_EQ(json.size(), 2u);
  EXPECT_EQ(json.at("/dev100/int").at("Properties"), "Read, Write, Setting");

  client->send(35, 2, "/dev100", sessionU32(4));
  const Reply leaves = client->receive();
  const auto relative = nlohmann::json::parse(std::string(leaves.payload.begin(), leaves.payload.end() - 1));
  EXPECT_EQ(relative.at("status").at("Properties"), "Read, Write");
  EXPECT_EQ(relative.at("status").at("Node"), "/DEV100/STATUS");
}

TEST_F(SessionRequestsTest, AsynchronousRequestsAreAnsweredWithTaggedReplies) {
  struct Case {
    const char* name;
    std::uint16_t type;
    const char* path;
    std::uint16_t command;
    std::uint16_t result;
  };
  const Case cases[] = {
      {"subscribe", 28, "/dev100/int", 12, 0},
      {"subscribe to nothing", 28, "/dev100/nothing", 12, 0x4003},
      {"subscribe on an absent device", 28, "/dev999/int", 12, 0x801B},
      {"unsubscribe", 29, "/dev100/int", 14, 0},
      {"get as poll data", 30, "/dev100/status", 6, 0},
      {"get as poll data of nothing", 30, "/dev100/nothing", 6, 0x4003},
  };
  auto client = connect();
  std::uint32_t tag = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client->send(c.type, 0, c.path, sessionU32(++tag));
    Reply reply = client->receive();
    if (c.type == 30 && c.result == 0) {
      EXPECT_EQ(reply.valueType(), 33) << "the value comes first";
      EXPECT_EQ(reply.path(), c.path);
      reply = client->receive();
    }
    const AsyncReply r = asyncReply(reply);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.command, c.command);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.tag, tag);
  }
  // A tag-less request is malformed: an error reply, and the connection stays.
  client->send(28, 0, "/dev100/int");
  EXPECT_EQ(client->receive().type, 16);
  client->send(26, 5, std::nullopt);
  EXPECT_EQ(client->receive().type, 27);
}

TEST_F(SessionRequestsTest, WildcardSubscriptionsCoverDevicesAddedLaterAndUnsubscribeExactly) {
  auto watcher = connect();
  auto writer = connect();
  watcher->send(11, 1, "/dev*/int");
  EXPECT_EQ(watcher->receive().type, 12);
  setText(*writer, Simulation::addDevicePath, R"({"id": "dev300", "type": "NEW", "nodes": {"/int": 1, "/other": 2}})");

  // Every write below is followed by a sync: what the watcher received before the sync reply
  // is exactly what its subscriptions covered.
  const auto pushedPaths = [&](const std::vector<const char*>& writes) {
    for (const char* path : writes) {
      writer->send(7, 2, path, sessionI64(5));
      writer->receiveType(15);
    }
    watcher->send(26, 3, std::nullopt);
    std::vector<std::string> paths;
    for (Reply r = watcher->receive(); r.type != 27; r = watcher->receive()) paths.push_back(r.path());
    return paths;
  };
  const std::vector<const char*> writes = {"/dev100/int", "/dev300/int", "/dev300/other"};
  EXPECT_THAT(pushedPaths(writes), ::testing::ElementsAre("/dev100/int", "/dev300/int"));

  watcher->send(13, 4, "/dev300");
  EXPECT_EQ(watcher->receive().type, 14);
  EXPECT_THAT(pushedPaths(writes), ::testing::ElementsAre("/dev100/int"));

  watcher->send(11, 5, "/dev300/other");
  EXPECT_EQ(watcher->receive().type, 12);
  EXPECT_THAT(pushedPaths(writes), ::testing::ElementsAre("/dev100/int", "/dev300/other"));

  watcher->send(13, 6, "/dev*/int");
  EXPECT_EQ(watcher->receive().type, 14);
  EXPECT_THAT(pushedPaths(writes), ::testing::ElementsAre("/dev300/other"));

  // A removed and re-added device is covered again by the expression that covered it.
  watcher->send(11, 7, "/dev*/int");
  EXPECT_EQ(watcher->receive().type, 12);
  setText(*writer, Simulation::removeDevicePath, "dev300");
  setText(*writer, Simulation::addDevicePath, R"({"id": "dev300", "type": "NEW", "nodes": {"/int": 1}})");
  EXPECT_THAT(pushedPaths({"/dev300/int"}), ::testing::ElementsAre("/dev300/int"));
}

TEST_F(SessionRequestsTest, RequestCountsPerPathAndKindCanBeReadAndReset) {
  auto client = connect();
  const auto counts = [&] {
    client->send(4, 1, Simulation::requestCountsPath);
    EXPECT_EQ(at<std::uint32_t>(client->receive().payload, 0), 1u);
    const Reply value = client->receive();
    const std::size_t text = value.valueOffset() + 8 + 4;
    return nlohmann::json::parse(std::string(value.payload.begin() + static_cast<std::ptrdiff_t>(text), value.payload.end()));
  };
  for (int i = 0; i < 3; ++i) {
    client->send(4, 2, "/DEV100/INT");
    client->receive();
    client->receive();
  }
  client->send(7, 3, "/dev100/int", sessionI64(1));
  client->receiveType(15);
  client->send(2, 4, "/dev100", sessionU32(0));
  client->receive();
  client->send(37, 5, "/dev100/int,/dev100/status", sessionU32(0));
  client->receiveType(39);

  const auto json = counts();
  EXPECT_EQ(json.at("/dev100/int"), nlohmann::json({{"get", 4}, {"set", 1}}));
  EXPECT_EQ(json.at("/dev100"), nlohmann::json({{"list", 1}}));
  EXPECT_EQ(json.at("/dev100/status"), nlohmann::json({{"get", 1}}));
  EXPECT_EQ(json.size(), 3u) << "requests on /sim are not counted";

  client->send(7, 6, Simulation::resetRequestCountsPath, sessionI64(1));
  client->receiveType(15);
  EXPECT_TRUE(counts().empty());
}

}  // namespace
}  // namespace orvane::sim
