// What the settings round trips need of the server: listings in a device's own order, the
// record of sets and syncs, round-trip counts, refused sets, failed vector transfers, a
// reply delay and a hold that keeps a client waiting at a request of the test's choice.

#include <chrono>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/testing/eventually.hpp"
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

constexpr const char* kSettingsScenario = R"({
  "devices": [
    {"id": "dev123", "type": "VRNLI", "profile": false, "listing": "declared", "nodes": {
      "/sigouts/0/on": 1,
      "/extrefs/0/enable": 1,
      "/extrefs/0/demodselect": 0,
      "/big": 9007199254740993,
      "/locked": {"type": "double", "value": 1.5, "refuse": true},
      "/wave": {"type": "vector", "element": "double", "value": [1, 2]},
      "/broken": {"type": "vector", "element": "float", "value": [1], "transfererror": true},
      "/name": "abc",
      "/status": {"type": "integer", "value": 0, "setting": false}
    }},
    {"id": "dev200", "type": "OTHER", "profile": false, "nodes": {"/b": 1, "/a": 2}}
  ]
})";

Bytes settingsInt64(std::int64_t v) {
  Bytes out;
  put(out, v);
  return out;
}

Bytes f64(double v) {
  Bytes out;
  put(out, v);
  return out;
}

std::vector<std::string> lines(const Reply& listing) {
  std::vector<std::string> out;
  std::string text(listing.payload.begin(), listing.payload.end());
  if (!text.empty() && text.back() == '\0') text.pop_back();
  for (std::size_t begin = 0; begin <= text.size();) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    if (end > begin) out.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return out;
}

class SettingsSupportTest : public ::testing::Test {
 protected:
  SettingsSupportTest() : running_(kSettingsScenario, ServerOptions{}) { EXPECT_EQ(client_.hello().type, 1); }

  std::vector<std::string> list(const std::string& path, std::uint32_t flags) {
    Bytes block;
    put(block, flags);
    client_.send(2, 1, path, block);
    return lines(client_.receiveType(3));
  }

  // A text or integer node of the /sim branch.
  Reply get(const std::string& path) {
    client_.send(4, 2, path);
    EXPECT_EQ(at<std::uint32_t>(client_.receive().payload, 0), 1u);
    return client_.receive();
  }
  nlohmann::json getJson(const std::string& path) {
    const Reply value = get(path);
    const std::size_t text = value.valueOffset() + 8 + 4;
    return nlohmann::json::parse(std::string(value.payload.begin() + static_cast<std::ptrdiff_t>(text), value.payload.end()));
  }

  void setSim(const std::string& path, std::int64_t value) {
    client_.send(7, 3, path, settingsInt64(value));
    client_.receiveType(15);
  }
  void setSimText(const std::string& path, const std::string& text) {
    Bytes block;
    put(block, static_cast<std::uint32_t>(text.size()));
    block.insert(block.end(), text.begin(), text.end());
    client_.send(9, 5, path, block);
    client_.receiveType(15);
  }

  test::ServerThread running_;
  SimServer& server_ = running_.server;
  WireClient client_{server_.port()};
};

TEST_F(SettingsSupportTest, ADeviceWithItsOwnListingOrderListsLeavesAsDeclaredInUpperCase) {
  EXPECT_THAT(list("/dev123", 15),
              ::testing::ElementsAre("/DEV123/SIGOUTS/0/ON",
                                     "/DEV123/EXTREFS/0/ENABLE", "/DEV123/EXTREFS/0/DEMODSELECT", "/DEV123/BIG",
                                     "/DEV123/LOCKED", "/DEV123/WAVE", "/DEV123/BROKEN", "/DEV123/NAME"));
  EXPECT_THAT(list("/dev123/extrefs/0", 7), ::testing::ElementsAre("/DEV123/EXTREFS/0/ENABLE", "/DEV123/EXTREFS/0/DEMODSELECT"));
  EXPECT_THAT(list("/dev123/extrefs/0", 5), ::testing::ElementsAre("enable", "demodselect"));
  // Listings with branches, and other devices, stay sorted and lower-case.
  EXPECT_THAT(list("/dev123/extrefs", 3), ::testing::ElementsAre("/dev123/extrefs/0", "/dev123/extrefs/0/demodselect",
                                                                  "/dev123/extrefs/0/enable"));
  EXPECT_THAT(list("/dev200", 15), ::testing::ElementsAre("/dev200/a", "/dev200/b"));
  Bytes flags;
  put(flags, std::uint32_t{15});
  client_.send(35, 4, "/dev123/extrefs", flags);
  const Reply json = client_.receiveType(36);
  const auto listing = nlohmann::json::parse(std::string(json.payload.begin(), json.payload.end() - 1));
  EXPECT_EQ(listing.at("/DEV123/EXTREFS/0/ENABLE").at("Type"), "Integer (64 bit)");
}

TEST_F(SettingsSupportTest, SetsAndSyncsAreRecordedInOrderAndRoundTripsCounted) {
  setSim(Simulation::resetRequestCountsPath, 1);
  client_.send(7, 10, "/DEV123/EXTREFS/0/ENABLE", settingsInt64(0));  // a set the client does not wait for
  client_.send(26, 11, std::nullopt);
  client_.receiveType(27);
  client_.send(19, 12, "/dev123/big", settingsInt64(9007199254740993));
  client_.receiveType(15);
  client_.send(20, 13, "/dev123/locked", f64(2.5));
  const Reply refused = client_.receiveType(16);
  EXPECT_EQ(at<std::uint16_t>(refused.payload, 0), 0x8000);
  Bytes block;
  put(block, std::uint64_t{2});
  put(block, std::uint64_t{0});
  put(block, std::uint32_t{2});
  block.push_back(5);
  put(block, 3.0);
  put(block, 4.0);
  client_.send(31, 14, "/dev123/wave", block);
  client_.receiveType(32);
  client_.send(9, 15, "/dev123/name", [] {
    Bytes text;
    put(text, std::uint32_t{3});
    for (char c : std::string("xyz")) text.push_back(static_cast<std::uint8_t>(c));
    return text;
  }());
  client_.receiveType(15);
  client_.send(26, 16, std::nullopt);
  client_.receiveType(27);

  const nlohmann::json expected = nlohmann::json::parse(R"([
    {"kind": "setInteger", "path": "/dev123/extrefs/0/enable", "value": 0},
    {"kind": "sync"},
    {"kind": "syncSetInteger", "path": "/dev123/big", "value": 9007199254740993},
    {"kind": "syncSetDouble", "path": "/dev123/locked", "value": 2.5, "refused": true},
    {"kind": "setVector", "path": "/dev123/wave", "value": {"element": "double", "values": [3.0, 4.0]}},
    {"kind": "setBytes", "path": "/dev123/name", "value": "xyz"},
    {"kind": "sync"}
  ])");
  nlohmann::json record = getJson(Simulation::setRecordPath);
  // Every entry carries the milliseconds since the simulation started, in arrival order.
  double previous = 0;
  for (auto& entry : record) {
    ASSERT_TRUE(entry.contains("time")) << entry;
    EXPECT_GE(entry["time"].get<double>(), previous);
    previous = entry["time"].get<double>();
    entry.erase("time");
  }
  EXPECT_EQ(record, expected);
  // The two syncs, the sync sets, the vector block and the byte set; not the plain integer set.
  EXPECT_EQ(get(Simulation::roundTripsPath).value<std::int64_t>(8), 5);
  setSim(Simulation::resetRequestCountsPath, 1);
  EXPECT_TRUE(getJson(Simulation::setRecordPath).empty());
  EXPECT_EQ(get(Simulation::roundTripsPath).value<std::int64_t>(8), 0);
}

TEST_F(SettingsSupportTest, AFailedVectorTransferIsAFrameWithoutData) {
  client_.send(4, 20, "/dev123/broken");
  client_.receive();
  const Reply value = client_.receive();
  EXPECT_EQ(value.valueType(), 67);
  EXPECT_EQ(value.payload.size(), value.valueOffset() + 8 + 2);
  EXPECT_EQ(value.value<std::uint16_t>(8), 0);
}

TEST_F(SettingsSupportTest, RepliesWaitOutTheReplyDelay) {
  const auto timed = [&](const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    get(path);
    return std::chrono::steady_clock::now() - start;
  };
  setSim(Simulation::replyDelayPath, 300);
  EXPECT_GE(timed("/dev123/big"), std::chrono::milliseconds(300));
  EXPECT_LT(timed(Simulation::roundTripsPath), std::chrono::milliseconds(300)) << "the /sim branch is not delayed";
  client_.send(7, 21, Simulation::replyDelayPath, settingsInt64(60001));
  EXPECT_EQ(client_.receiveType(16).type, 16);
  setSim(Simulation::replyDelayPath, 0);
  EXPECT_LT(timed("/dev123/big"), std::chrono::milliseconds(300));
}

// The hold catches the first request on its path: the client gets no reply and none of its
// later requests is read until the hold is set again; then it goes on in order.
TEST_F(SettingsSupportTest, AHeldRequestWaitsForTheRelease) {
  WireClient held(server_.port());
  EXPECT_EQ(held.hello().type, 1);
  setSim(Simulation::resetRequestCountsPath, 1);
  setSimText(Simulation::holdPath, "DEV123/BIG");
  held.send(4, 30, "/dev123/big");
  ASSERT_TRUE(orvane::testing::eventually([&] { return get(Simulation::heldCountPath).value<std::int64_t>(8) == 1; }));
  // Sent while held: not read, so not counted.
  held.send(4, 31, "/dev123/big");
  EXPECT_EQ(getJson(Simulation::requestCountsPath).at("/dev123/big").at("get"), 1);
  client_.send(7, 6, Simulation::heldCountPath, settingsInt64(0));
  EXPECT_EQ(client_.receiveType(16).type, 16) << "read-only";

  setSimText(Simulation::holdPath, "");
  for (const std::uint16_t reference : {30, 31}) {
    const Reply status = held.receive();
    EXPECT_EQ(status.reference, reference);
    EXPECT_EQ(held.receive().value<std::int64_t>(8), 9007199254740993);
  }
  EXPECT_EQ(get(Simulation::heldCountPath).value<std::int64_t>(8), 0);
  // One request per setting: the next one on the path is answered at once.
  held.send(4, 32, "/dev123/big");
  EXPECT_EQ(held.receive().reference, 32);
}

}  // namespace
}  // namespace orvane::sim
