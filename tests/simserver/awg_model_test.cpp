// The simulated AWG instrument: core nodes, program-image uploads, the loading progress and
// the fault switches.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "binmsg/message_header.hpp"
#include "simserver/simulation.hpp"
#include "wire_client.hpp"

namespace orvane::sim {
namespace {

using test::Bytes;

constexpr const char* kAwgScenario = R"({"devices": [
  {"id": "dev1", "type": "KORAX8", "profile": false, "awg": {"grouping": 1, "revision": 0, "fifoplay": true}},
  {"id": "dev2", "type": "TRVSG4", "profile": false, "awg": {"cores": 2, "revision": 71000}},
  {"id": "dev3", "type": "TRVQA2", "profile": false, "awg": {}}
]})";

struct AwgAnswer {
  std::uint16_t type = 0;
  std::uint16_t code = 0;  // of an error reply
};

class AwgModelTest : public ::testing::Test {
 protected:
  AwgModelTest() : simulation_(parseScenario(kAwgScenario, "test")) { simulation_.attach(client_); }
  ~AwgModelTest() override { simulation_.detach(client_); }

  // The first reply in the client's outbox (which is emptied).
  AwgAnswer firstReply() {
    AwgAnswer reply;
    const Bytes& bytes = client_.outbox();
    if (!bytes.empty()) {
      const MessageHeader header = MessageHeader::parse(bytes.data());
      reply.type = header.type;
      if (header.type == 16) reply.code = test::at<std::uint16_t>(Bytes(bytes.begin() + MessageHeader::size, bytes.begin() + header.totalLength), 0);
    }
    client_.outbox().clear();
    return reply;
  }

  AwgAnswer send(std::uint16_t type, const std::string& path, const Bytes& payload) {
    SessionRawSequence request;
    request.type = type;
    request.reference = 9;
    request.path = path;
    request.payload = payload.data();
    request.size = static_cast<std::uint32_t>(payload.size());
    simulation_.handle(client_, request);
    return firstReply();
  }

  AwgAnswer setInt(const std::string& path, std::int64_t value) {
    Bytes payload;
    test::put(payload, value);
    return send(7, path, payload);
  }

  // One vector block holding the whole vector: `total` elements announced, `words` sent.
  AwgAnswer upload(const std::string& path, const std::vector<std::uint32_t>& words, std::uint64_t total,
               std::uint8_t elementType = 2) {
    Bytes block;
    test::put(block, total);
    test::put(block, std::uint64_t{0});
    test::put(block, static_cast<std::uint32_t>(words.size()));
    block.push_back(elementType);
    for (std::uint32_t w : words) test::put(block, w);
    return send(31, path, block);
  }

  // A plain get; the node's value afterwards.
  SimValue get(const std::string& path) {
    send(4, path, {});
    const SimNode* node = simulation_.tree().find(path);
    return node == nullptr ? SimValue{} : node->value;
  }
  double progress(const std::string& path) { return std::get<double>(get(path)); }

  // The record of sets, from the value message of a get.
  nlohmann::json setRecord() {
    SessionRawSequence request;
    request.type = 4;
    request.reference = 9;
    request.path = Simulation::setRecordPath;
    simulation_.handle(client_, request);
    const Bytes bytes = client_.outbox();
    client_.outbox().clear();
    for (std::size_t at = 0; at < bytes.size();) {
      const MessageHeader header = MessageHeader::parse(bytes.data() + at);
      if (header.type == 15) {
        const test::Reply value{header.type, header.reference,
                                Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at + MessageHeader::size),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(at + header.totalLength))};
        const std::size_t text = value.valueOffset() + 8 + 4;
        return nlohmann::json::parse(std::string(value.payload.begin() + static_cast<std::ptrdiff_t>(text), value.payload.end()));
      }
      at += header.totalLength;
    }
    return {};
  }

  Simulation simulation_;
  SimClient client_{1};
};

TEST_F(AwgModelTest, DevicesGetTheNodesOfTheirCoresAndSettings) {
  NodeTree& tree = simulation_.tree();
  struct Case {
    const char* path;
    bool present;
  };
  for (const Case& c : {Case{"/dev1/awgs/3/elf/data", true}, Case{"/dev1/awgs/3/elf/progress", true},
                        Case{"/dev1/awgs/3/enable", true}, Case{"/dev1/awgs/4/enable", false},
                        Case{"/dev1/system/slaverevision", true}, Case{"/dev1/system/awg/channelgrouping", true},
                        Case{"/dev1/raw/system/awg/fifoplay", true}, Case{"/dev1/system/clocks/sampleclock/freq", true},
                        Case{"/dev2/sgchannels/1/awg/elf/data", true}, Case{"/dev2/sgchannels/1/awg/enable", true},
                        Case{"/dev2/sgchannels/2/awg/enable", false}, Case{"/dev2/system/fpgarevision", true},
                        Case{"/dev2/raw/system/awg/fifoplay", false}, Case{"/dev2/system/awg/channelgrouping", false},
                        Case{"/dev3/qachannels/1/generator/elf/progress", true},
                        Case{"/dev3/qachannels/1/generator/enable", true}}) {
    EXPECT_EQ(tree.find(c.path) != nullptr, c.present) << c.path;
  }
  EXPECT_EQ(std::get<std::int64_t>(tree.find("/dev1/system/awg/channelgrouping")->value), 1);
  EXPECT_EQ(std::get<std::int64_t>(tree.find("/dev1/system/slaverevision")->value), 0);
  EXPECT_EQ(std::get<std::int64_t>(tree.find("/dev2/system/fpgarevision")->value), 71000);
}

TEST_F(AwgModelTest, AnImageRestartsTheProgressWhichClimbsToOneHundredOverReads) {
  ASSERT_EQ(upload("/dev1/awgs/1/elf/data", {1, 2, 3}, 3).type, 32);
  EXPECT_EQ(std::get<double>(simulation_.tree().find("/dev1/awgs/1/elf/progress")->value), 0.0);
  std::vector<double> seen;
  for (int i = 0; i < 6; ++i) seen.push_back(progress("/dev1/awgs/1/elf/progress"));
  EXPECT_EQ(seen, (std::vector<double>{20, 40, 60, 80, 100, 100}));
  // The next image starts over from 0.
  ASSERT_EQ(upload("/dev1/awgs/1/elf/data", {4}, 1).type, 32);
  EXPECT_EQ(progress("/dev1/awgs/1/elf/progress"), 20);

  // The record names the image by size and checksum; the node keeps no words.
  const nlohmann::json record = setRecord();
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(record[0]["kind"], "setVector");
  EXPECT_EQ(record[0]["path"], "/dev1/awgs/1/elf/data");
  EXPECT_EQ(record[0]["value"]["bytes"], 12);
  // CRC-16 (0x1021, initial 0xFFFF) of 01 00 00 00 02 00 00 00 03 00 00 00.
  EXPECT_EQ(record[0]["value"]["crc16"], 0x93F6);
  EXPECT_TRUE(std::get<VectorValue>(simulation_.tree().find("/dev1/awgs/1/elf/data")->value).data.empty());
}

TEST_F(AwgModelTest, TheStallSwitchHoldsTheProgressTheCrawlSwitchSlowsItAndTheBusySwitchRefusesImages) {
  ASSERT_EQ(setInt(AwgModel::stallPath, 40).type, 10);
  ASSERT_EQ(upload("/dev2/sgchannels/0/awg/elf/data", {7}, 1).type, 32);
  std::vector<double> seen;
  for (int i = 0; i < 4; ++i) seen.push_back(progress("/dev2/sgchannels/0/awg/elf/progress"));
  EXPECT_EQ(seen, (std::vector<double>{20, 40, 40, 40}));
  EXPECT_EQ(setInt(AwgModel::stallPath, 101).code, 0x8000);

  // A crawling load moves a hair on every read, so it never stands still and never ends soon.
  ASSERT_EQ(setInt(AwgModel::stallPath, 0).type, 10);
  ASSERT_EQ(setInt(AwgModel::crawlPath, 1).type, 10);
  ASSERT_EQ(upload("/dev2/sgchannels/0/awg/elf/data", {7}, 1).type, 32);
  double last = 0;
  for (int i = 0; i < 300; ++i) {
    const double now = progress("/dev2/sgchannels/0/awg/elf/progress");
    ASSERT_GT(now, last) << "read " << i;
    last = now;
  }
  EXPECT_NEAR(last, 300 * AwgModel::crawlStep, 1e-9);
  ASSERT_EQ(setInt(AwgModel::crawlPath, 0).type, 10);
  EXPECT_NEAR(progress("/dev2/sgchannels/0/awg/elf/progress"), last + AwgModel::progressStep, 1e-9);

  ASSERT_EQ(setInt(AwgModel::busyPath, 1).type, 10);
  EXPECT_EQ(upload("/dev2/sgchannels/1/awg/elf/data", {7}, 1).code, AwgModel::busyCode);
  EXPECT_EQ(setRecord().back()["refused"], true);
  ASSERT_EQ(setInt(AwgModel::busyPath, 0).type, 10);
  EXPECT_EQ(upload("/dev2/sgchannels/1/awg/elf/data", {7}, 1).type, 32);
}

TEST_F(AwgModelTest, ImageNodesTakeUint32VectorsUpTo256MiB) {
  // Announced sizes are checked before any data arrives.
  EXPECT_EQ(upload("/dev3/qachannels/0/generator/elf/data", {1}, (std::uint64_t{1} << 26) + 1).type, 16);
  EXPECT_EQ(upload("/dev3/qachannels/0/generator/elf/data", {1}, std::uint64_t{1} << 26).type, 32);
  EXPECT_EQ(upload("/dev3/qachannels/1/generator/elf/data", {1}, 1, 0).type, 16);
  // A plain vector node keeps the limit of an upload in blocks (64 MiB).
  EXPECT_EQ(upload("/dev1/awgs/0/enable", {1}, (std::uint64_t{1} << 24) + 1).type, 16);
}

}  // namespace
}  // namespace orvane::sim
