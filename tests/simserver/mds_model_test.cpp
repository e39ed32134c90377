// The synchronisation group nodes and the instruments' synchronisation model of the simulation.

#include <gtest/gtest.h>

#include "binmsg/message_header.hpp"
#include "simserver/simulation.hpp"
#include "wire_client.hpp"

namespace orvane::sim {
namespace {

using std::chrono::milliseconds;
using test::Bytes;

constexpr const char* kScenario = R"({"devices": [
  {"id": "dev1", "type": "KORAX8", "profile": false, "mds": {"next": "dev2", "readydelay": 2, "measure": 7}},
  {"id": "dev2", "type": "KORAX8", "profile": false, "mds": {"next": "dev3", "readydelay": 0}},
  {"id": "dev3", "type": "KORAX8", "profile": false, "mds": {"next": "dev1"}},
  {"id": "dev4", "type": "PZ", "profile": false, "mds": {"boardrevision": "1.2"}}
]})";

// The message types of the replies in a client's outbox, which is emptied.
std::vector<std::uint16_t> replies(SimClient& client) {
  std::vector<std::uint16_t> types;
  const Bytes& bytes = client.outbox();
  for (std::size_t at = 0; at < bytes.size();) {
    const MessageHeader header = MessageHeader::parse(bytes.data() + at);
    types.push_back(header.type);
    at += header.totalLength;
  }
  client.outbox().clear();
  return types;
}

class MdsModelTest : public ::testing::Test {
 protected:
  MdsModelTest() : simulation_(parseScenario(kScenario, "test")) {
    simulation_.setGroupKeepAliveTimeout(milliseconds(1000));
    simulation_.attach(a_);
    simulation_.attach(b_);
  }
  ~MdsModelTest() override {
    simulation_.detach(a_);
    simulation_.detach(b_);
  }

  // An integer set (type 7) of `client`: true when acknowledged, false on an error reply.
  bool set(SimClient& client, const std::string& path, std::int64_t value) {
    Bytes payload;
    test::put(payload, value);
    SessionRawSequence request;
    request.type = 7;
    request.reference = 5;
    request.path = path;
    request.payload = payload.data();
    request.size = static_cast<std::uint32_t>(payload.size());
    simulation_.handle(client, request);
    const std::vector<std::uint16_t> types = replies(client);
    return !types.empty() && types.front() == 10;
  }

  // A plain get of `client`; the node's value afterwards, or nothing when it is missing.
  std::optional<std::int64_t> get(SimClient& client, const std::string& path) {
    SessionRawSequence request;
    request.type = 4;
    request.reference = 6;
    request.path = path;
    simulation_.handle(client, request);
    replies(client);
    const SimNode* node = simulation_.tree().find(path);
    if (node == nullptr) return std::nullopt;
    return std::get<std::int64_t>(node->value);
  }

  Simulation simulation_;
  SimClient a_{1};
  SimClient b_{2};
};

TEST_F(MdsModelTest, GroupNodesAppearOnFirstAccessOnlyForGroupNumbers) {
  EXPECT_EQ(get(a_, "/vq/mds/groups/12/status"), 0);
  EXPECT_EQ(get(a_, "/vq/mds/groups/12/locked"), 0);
  EXPECT_EQ(get(a_, "/vq/mds/groups/-1/locked"), std::nullopt);
  EXPECT_EQ(get(a_, "/vq/mds/groups/x/locked"), std::nullopt);
  EXPECT_EQ(get(a_, "/vq/mds/groups/12/other"), std::nullopt);
}

TEST_F(MdsModelTest, OneConnectionHoldsAGroupUntilItReleasesIt) {
  ASSERT_TRUE(set(a_, "/vq/mds/groups/3/keepalive", 1));
  EXPECT_EQ(get(b_, "/vq/mds/groups/3/locked"), 1);
  // Every group write of the other connection is refused while a holds the group.
  EXPECT_FALSE(set(b_, "/vq/mds/groups/3/keepalive", 1));
  EXPECT_FALSE(set(b_, "/vq/mds/groups/3/status", 2));
  EXPECT_FALSE(set(b_, "/vq/mds/groups/3/locked", 0));
  // A lock is never written directly, by anyone.
  EXPECT_FALSE(set(a_, "/vq/mds/groups/3/locked", 1));
  EXPECT_TRUE(set(a_, "/vq/mds/groups/3/status", 2));
  ASSERT_TRUE(set(a_, "/vq/mds/groups/3/locked", 0));
  EXPECT_TRUE(set(b_, "/vq/mds/groups/3/keepalive", 1));
  EXPECT_EQ(get(a_, "/vq/mds/groups/3/status"), 2);
}

TEST_F(MdsModelTest, AGroupWithoutKeepAliveIsFreedWithItsStatusKept) {
  simulation_.advance(milliseconds(0));
  ASSERT_TRUE(set(a_, "/vq/mds/groups/3/keepalive", 1));
  ASSERT_TRUE(set(a_, "/vq/mds/groups/3/status", 2));
  simulation_.advance(milliseconds(900));
  ASSERT_TRUE(set(a_, "/vq/mds/groups/3/keepalive", 1));
  simulation_.advance(milliseconds(1800));
  EXPECT_EQ(get(b_, "/vq/mds/groups/3/locked"), 1);
  simulation_.advance(milliseconds(2000));
  EXPECT_EQ(get(b_, "/vq/mds/groups/3/locked"), 0);
  EXPECT_EQ(get(b_, "/vq/mds/groups/3/status"), 2);
}

TEST_F(MdsModelTest, TheNoLockSwitchAcceptsRequestsAndNeverLocks) {
  ASSERT_TRUE(set(a_, MdsModel::noGroupLockPath, 1));
  EXPECT_TRUE(set(a_, "/vq/mds/groups/3/keepalive", 1));
  EXPECT_EQ(get(a_, "/vq/mds/groups/3/locked"), 0);
}

TEST_F(MdsModelTest, TheReadyBitComesAfterTheConfiguredReadsAndCarriesFaults) {
  ASSERT_TRUE(set(a_, "/dev1/raw/mds/start", 2));
  EXPECT_EQ(get(a_, "/dev1/raw/mds/ready"), 0);
  EXPECT_EQ(get(a_, "/dev1/raw/mds/ready"), 0);
  EXPECT_EQ(get(a_, "/dev1/raw/mds/ready"), 4);
  ASSERT_TRUE(set(a_, "/dev1/raw/mds/start", 0));
  EXPECT_EQ(get(a_, "/dev1/raw/mds/ready"), 0);

  ASSERT_TRUE(set(a_, "/dev2/raw/mds/start", 3));
  EXPECT_EQ(get(a_, "/dev2/raw/mds/ready"), 4);  // no delay: the first read shows it
  SessionRawSequence fault;
  Bytes text;
  const std::string id = "dev2";
  test::put(text, static_cast<std::uint32_t>(id.size()));
  text.insert(text.end(), id.begin(), id.end());
  fault.type = 9;
  fault.reference = 7;
  fault.path = MdsModel::readyErrorPath;
  fault.payload = text.data();
  fault.size = static_cast<std::uint32_t>(text.size());
  simulation_.handle(a_, fault);
  replies(a_);
  ASSERT_TRUE(set(a_, "/dev2/raw/mds/start", 3));
  EXPECT_EQ(get(a_, "/dev2/raw/mds/ready"), 12);
}

TEST_F(MdsModelTest, TriggerActivityFollowsTheCabling) {
  ASSERT_TRUE(set(a_, "/dev1/raw/mds/trigger", 1));
  EXPECT_EQ(get(a_, "/dev2/raw/mds/trigger"), 1);
  EXPECT_EQ(get(a_, "/dev3/raw/mds/trigger"), 0);
  EXPECT_EQ(get(a_, "/dev1/raw/mds/trigger"), 0);
  ASSERT_TRUE(set(a_, "/dev1/raw/mds/trigger", 0));
  EXPECT_EQ(get(a_, "/dev2/raw/mds/trigger"), 0);
  // The oscillator pulse of the first device runs round the ring.
  ASSERT_TRUE(set(a_, "/dev1/raw/mds/start", 15));
  for (const char* device : {"/dev1", "/dev2", "/dev3"}) {
    EXPECT_EQ(get(a_, std::string(device) + "/raw/mds/trigger"), 2) << device;
  }
}

TEST_F(MdsModelTest, TimestampsAreAlignedOnTheStartCommand) {
  simulation_.advance(milliseconds(10));
  ASSERT_TRUE(set(a_, "/dev1/raw/system/mds/timestamp", 1000));
  ASSERT_TRUE(set(a_, "/dev2/raw/system/mds/timestamp", 1000));
  ASSERT_TRUE(set(a_, "/dev1/raw/mds/start", 7));
  EXPECT_EQ(simulation_.tree().find("/dev2/status/time")->clockOffset,
            simulation_.tree().find("/dev1/status/time")->clockOffset);
  EXPECT_EQ(get(a_, "/dev1/raw/mds/measure"), 7);
  EXPECT_EQ(std::get<ByteValue>(simulation_.tree().find("/dev4/system/boardrevisions/0")->value).bytes, "1.2");
}

}  // namespace
}  // namespace orvane::sim
