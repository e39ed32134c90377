#include "simserver/sim_server.hpp"

#include <bit>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server_thread.hpp"
#include "simserver/simulation.hpp"
#include "wire_client.hpp"

namespace orvane::sim {
namespace {

using test::at;
using test::Bytes;
using test::put;
using test::putText;
using test::Reply;
using test::WireClient;

constexpr const char* kServerScenario = R"({
  "revision": "23.2.41338",
  "devices": [
    {"id": "dev100", "type": "TESTDEV", "options": ["AA", "BB"], "nodes": {
      "/int": 7, "/dbl": 2.9, "/txt": "abc",
      "/cplx": {"type": "complex", "value": [1, 2]},
      "/raw": {"type": "bytes", "value": [1, 2, 3]},
      "/vec": {"type": "vector", "element": "double", "value": [1.5, 2.5]},
      "/demods/0/sample": {"type": "demod", "rate": 2000}
    }},
    {"id": "dev200", "type": "OTHER"}
  ]
})";

// A server on a free loopback port, serving on its own thread for the test's lifetime.
class SimServerTest : public ::testing::Test {
 protected:
  explicit SimServerTest(const char* scenario = kServerScenario) : running_(scenario, ServerOptions{}) {}

  // A client that completed the hello.
  std::unique_ptr<WireClient> connect() {
    auto client = std::make_unique<WireClient>(server_.port());
    EXPECT_EQ(client->hello().type, 1);
    return client;
  }

  test::ServerThread running_;
  SimServer& server_ = running_.server;
};

Bytes u32(std::uint32_t v) {
  Bytes out;
  put(out, v);
  return out;
}

TEST_F(SimServerTest, HelloSendsTheBannerAndTheRevisionRecord) {
  WireClient client(server_.port());
  EXPECT_EQ(client.readBanner(), "vqDataServer V23.02 revision 230241338, simulated data server\r\n");
  const std::string& line = protoBinReplyV1();
  client.sendRaw(Bytes(line.begin(), line.end()));
  const Reply first = client.receive();
  EXPECT_EQ(first.type, 1);
  EXPECT_EQ(first.reference, 0);
  EXPECT_EQ(first.payload, (Bytes{23, 0, 2, 0, 0x7A, 0xA1}));
}

TEST_F(SimServerTest, RefusedClientsAreDisconnectedAfterTheBanner) {
  for (const std::string& line : {std::string("proto bin\n"), std::string("proto bin v4 r41649\n"),
                                 std::string("hello\n"), std::string("proto bin v4 r99999999999\n"),
                                 std::string(2000, 'x') + "\n"}) {
    SCOPED_TRACE(line.substr(0, 40));
    WireClient client(server_.port());
    client.readBanner();
    client.sendRaw(Bytes(line.begin(), line.end()));
    EXPECT_TRUE(client.closedByServer());
  }
  auto client = connect();
  client->send(26, 1, std::nullopt);
  EXPECT_EQ(client->receive().type, 27) << "the server still serves clients";
}

struct GetCase {
  const char* path;
  std::uint16_t valueType;
  Bytes value;  // value bytes after the timestamp (or whole, for vectors: the frame data)
};

Bytes bytesOf(std::initializer_list<double> values) {
  Bytes out;
  for (double v : values) put(out, v);
  return out;
}

// A byte block as sets carry it and timed byte values hold it: u32 length, then the bytes.
Bytes bytesBlock(const std::string& text) {
  Bytes out;
  put(out, static_cast<std::uint32_t>(text.size()));
  // Byte by byte: a range insert here trips a false out-of-bounds warning of the optimiser.
  for (const char c : text) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

TEST_F(SimServerTest, GetAnswersEveryValueTypeWithStatusThenValue) {
  auto client = connect();
  Bytes seven;
  put(seven, std::int64_t{7});
  const GetCase cases[] = {
      {"/dev100/int", 33, seven},
      {"/DEV100/DBL", 32, bytesOf({2.9})},
      {"/dev100/cplx", 34, bytesOf({1, 2})},
      {"/dev100/txt", 38, bytesBlock("abc")},
      {"/dev100/raw", 38, bytesBlock("\x01\x02\x03")},
      {"/dev100/features/devtype", 38, bytesBlock("TESTDEV")},
      {"/dev100/features/options", 38, bytesBlock("AA\nBB\n")},
      {"/dev100/system/properties/timebase", 32, bytesOf({1 / 60e6})},
  };
  std::uint16_t reference = 1;
  for (const GetCase& c : cases) {
    SCOPED_TRACE(c.path);
    client->send(4, reference, c.path);
    const Reply status = client->receive();
    EXPECT_EQ(status.type, 6);
    EXPECT_EQ(status.reference, reference);
    EXPECT_EQ(at<std::uint32_t>(status.payload, 0), 1u);
    const Reply value = client->receive();
    ASSERT_EQ(value.type, 15);
    EXPECT_EQ(value.reference, reference);
    EXPECT_EQ(value.valueType(), c.valueType);
    EXPECT_EQ(value.count(), 1u);
    EXPECT_EQ(Bytes(value.payload.begin() + static_cast<std::ptrdiff_t>(value.valueOffset() + 8), value.payload.end()), c.value);
    ++reference;
  }
}

// The protocol line each connection sent, read back by that connection: the two a client
// library sends (API levels 0 and 1 without the extensions, 4 to 6 with them), open at once.
TEST_F(SimServerTest, EachConnectionReadsBackItsOwnProtocolLine) {
  const std::string lines[] = {protoBinReplyV1(), protoBinReplyV4()};
  std::vector<std::unique_ptr<WireClient>> clients;
  for (const std::string& line : lines) {
    clients.push_back(std::make_unique<WireClient>(server_.port()));
    clients.back()->readBanner();
    clients.back()->sendRaw(Bytes(line.begin(), line.end()));
    ASSERT_EQ(clients.back()->receive().type, 1);
  }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    clients[i]->send(4, 1, "/sim/connections/hello");
    const Reply status = clients[i]->receive();
    EXPECT_EQ(status.type, 6);
    ASSERT_EQ(at<std::uint32_t>(status.payload, 0), 1u) << "the node exists";
    const Reply value = clients[i]->receive();
    ASSERT_EQ(value.type, 15);
    EXPECT_EQ(value.valueType(), 38);
    const std::string withoutLineEnd = lines[i].substr(0, lines[i].size() - 1);
    EXPECT_EQ(Bytes(value.payload.begin() + static_cast<std::ptrdiff_t>(value.valueOffset() + 8), value.payload.end()),
              bytesBlock(withoutLineEnd));
  }
  // Nobody writes it.
  clients[0]->send(9, 2, "/sim/connections/hello", bytesBlock("proto bin"));
  EXPECT_EQ(clients[0]->receive().type, 16);
}

TEST_F(SimServerTest, GetOfVectorAndDemodNodes) {
  auto client = connect();
  client->send(4, 1, "/dev100/vec");
  client->receiveType(6);
  const Reply vector = client->receive();
  EXPECT_EQ(vector.valueType(), 67);
  EXPECT_EQ(vector.value<std::uint16_t>(8), 32 + 16) << "frame length";
  EXPECT_EQ(vector.value<std::uint32_t>(10), 1u) << "one block";
  EXPECT_EQ(vector.value<std::uint32_t>(18), 5u) << "element type double";
  EXPECT_EQ(vector.value<std::uint32_t>(22), 16u) << "total bytes";
  EXPECT_EQ(vector.value<double>(42), 1.5);
  EXPECT_EQ(vector.value<double>(50), 2.5);

  client->send(4, 2, "/dev100/demods/0/sample");
  client->receiveType(6);
  EXPECT_EQ(client->receive().valueType(), 3);
}

TEST_F(SimServerTest, MissingNodesAndDevicesAreReportedAsTheClientExpects) {
  auto client = connect();
  client->send(4, 1, "/dev100/nothing");
  Reply reply = client->receive();
  EXPECT_EQ(reply.type, 6);
  EXPECT_EQ(at<std::uint32_t>(reply.payload, 0), 0u) << "status 0: not found";

  for (const std::uint16_t type : {4, 5, 11}) {
    SCOPED_TRACE(type);
    client->send(type, 2, "/dev999/int");
    reply = client->receive();
    EXPECT_EQ(reply.type, 16);
    EXPECT_EQ(reply.reference, 2);
    EXPECT_EQ(at<std::uint16_t>(reply.payload, 0), 0x801B) << "device not found";
  }
}

struct SetCase {
  const char* name;
  std::uint16_t type;
  const char* path;
  Bytes block;
  std::uint16_t firstReply;     // 10 or 16
  std::uint32_t status;         // of a 10, or the error code of a 16
  std::uint16_t echoType;       // value type of the echo; 0 when none
  Bytes echo;                   // echoed value bytes
};

Bytes i64(std::int64_t v) {
  Bytes out;
  put(out, v);
  return out;
}

TEST_F(SimServerTest, SetsAcknowledgeAndEchoAsTheClientExpects) {
  const SetCase cases[] = {
      {"integer", 7, "/dev100/int", i64(-4), 10, 1, 2, i64(-4)},
      {"synchronous double", 20, "/dev100/dbl", bytesOf({0.25}), 10, 1, 1, bytesOf({0.25})},
      {"double onto integer truncates", 8, "/dev100/int", bytesOf({-2.9}), 10, 1, 2, i64(-2)},
      {"complex", 48, "/dev100/cplx", bytesOf({3, 4}), 10, 1, 34, bytesOf({3, 4})},
      {"double onto complex", 8, "/dev100/cplx", bytesOf({1}), 16, 0x801C, 0, {}},
      {"text", 9, "/dev100/txt", bytesBlock("hello"), 10, 1, 2, i64(5)},
      {"bytes onto integer", 21, "/dev100/int", bytesBlock("x"), 10, 4, 0, {}},
      {"missing node", 8, "/dev100/none", bytesOf({1}), 10, 0, 0, {}},
      {"missing device", 7, "/dev999/int", i64(1), 16, 0x801B, 0, {}},
      {"short payload", 8, "/dev100/dbl", Bytes{1, 2}, 16, 0x800E, 0, {}},
  };
  auto client = connect();
  std::uint16_t reference = 10;
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    client->send(c.type, reference, c.path, c.block);
    const Reply first = client->receive();
    EXPECT_EQ(first.reference, reference);
    ASSERT_EQ(first.type, c.firstReply);
    EXPECT_EQ(c.firstReply == 10 ? at<std::uint32_t>(first.payload, 0) : at<std::uint16_t>(first.payload, 0), c.status);
    if (c.echoType != 0) {
      const Reply echo = client->receive();
      EXPECT_EQ(echo.type, 15);
      EXPECT_EQ(echo.reference, reference);
      EXPECT_EQ(echo.valueType(), c.echoType);
      const std::size_t skip = c.echoType == 34 ? 8 : 0;
      EXPECT_EQ(Bytes(echo.payload.begin() + static_cast<std::ptrdiff_t>(echo.valueOffset() + skip), echo.payload.end()), c.echo);
    }
    ++reference;
  }
  client->send(4, 99, "/dev100/txt");
  client->receiveType(6);
  EXPECT_EQ(client->receive().value<std::uint32_t>(8), 5u) << "the text set was stored";
}

TEST_F(SimServerTest, RequestsSpanningManyReadsAreReassembled) {
  auto client = connect();
  std::string text(300000, 'q');
  text.back() = 'z';
  client->send(9, 1, "/dev100/txt", bytesBlock(text));
  EXPECT_EQ(client->receive().type, 10);
  EXPECT_EQ(client->receive().value<std::int64_t>(), 300000);
  client->send(4, 2, "/dev100/txt");
  client->receiveType(6);
  const Reply stored = client->receive();
  EXPECT_EQ(stored.value<std::uint32_t>(8), 300000u);
  EXPECT_EQ(stored.payload.back(), 'z');
}

TEST_F(SimServerTest, ListsNodesAsTextAndJson) {
  auto client = connect();
  client->send(2, 1, "/dev200", u32(7));
  Reply reply = client->receive();
  ASSERT_EQ(reply.type, 3);
  EXPECT_EQ(std::string(reply.payload.begin(), reply.payload.end()),
            std::string("/dev200/features/devtype\n/dev200/features/options\n/dev200/system/properties/timebase") + '\0');

  client->send(35, 3, "/dev100/int", u32(2));
  reply = client->receive();
  ASSERT_EQ(reply.type, 36);
  const std::string json(reply.payload.begin(), reply.payload.end() - 1);
  EXPECT_THAT(json, ::testing::HasSubstr(R"("/dev100/int":{"Description":"","Node":"/DEV100/INT")"));
  EXPECT_THAT(json, ::testing::HasSubstr(R"x("Type":"Integer (64 bit)")x"));
}

TEST_F(SimServerTest, SubscribersReceiveChangesUntilTheyUnsubscribe) {
  auto watcher = connect();
  auto writer = connect();
  watcher->send(11, 1, "/dev100/dbl");
  EXPECT_EQ(watcher->receive().type, 12);

  writer->send(8, 1, "/dev100/dbl", bytesOf({4.5}));
  writer->receiveType(15);
  Reply pushed = watcher->receive();
  EXPECT_EQ(pushed.type, 15);
  EXPECT_EQ(pushed.reference, 0);
  EXPECT_EQ(pushed.path(), "/dev100/dbl");
  EXPECT_EQ(pushed.valueType(), 32);
  EXPECT_EQ(pushed.value<double>(8), 4.5);

  watcher->send(13, 2, "/dev100/dbl");
  EXPECT_EQ(watcher->receive().type, 14);
  writer->send(8, 2, "/dev100/dbl", bytesOf({5.5}));
  writer->receiveType(15);
  watcher->send(26, 3, std::nullopt);
  EXPECT_EQ(watcher->receive().type, 27) << "no push after the unsubscribe, only the sync reply";
}

TEST_F(SimServerTest, StreamsDemodulatorSamplesToSubscribers) {
  auto client = connect();
  Bytes tag = u32(5);
  client->send(28, 0, "/dev100/demods/0/sample", tag);
  const Reply accepted = client->receiveType(15);
  ASSERT_EQ(accepted.valueType(), 50) << "the tagged reply comes first";
  EXPECT_EQ(accepted.value<std::uint32_t>(20), 5u);
  std::uint64_t next = 0;
  std::size_t samples = 0;
  while (samples < 200) {
    const Reply pushed = client->receiveType(15);
    ASSERT_EQ(pushed.valueType(), 3);
    EXPECT_EQ(pushed.payload.size(), pushed.valueOffset() + 64 * pushed.count());
    for (std::uint32_t i = 0; i < pushed.count(); ++i) {
      const auto stamp = pushed.value<std::uint64_t>(64 * i);
      if (samples > 0) {
        EXPECT_EQ(stamp, next) << "samples are contiguous at 30000 ticks";
      }
      next = stamp + 30000;
      ++samples;
    }
  }
}

TEST_F(SimServerTest, VectorUploadInBlocksIsAcknowledgedAndStored) {
  auto client = connect();
  constexpr std::uint64_t total = 3000;
  std::uint32_t blocks = 0;
  for (std::uint64_t offset = 0; offset < total; offset += 128) {
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(128, total - offset));
    Bytes block;
    put(block, total);
    put(block, offset);
    put(block, count);
    block.push_back(5);
    for (std::uint32_t i = 0; i < count; ++i) put(block, static_cast<double>(offset + i));
    client->send(31, 7, "/dev100/vec", block);
    ++blocks;
  }
  EXPECT_EQ(blocks, 24u);
  for (std::uint32_t i = 0; i < blocks; ++i) {
    SCOPED_TRACE(::testing::Message() << "block " << i);
    const Reply ack = client->receive();
    ASSERT_EQ(ack.type, 32) << "block " << i;
    EXPECT_EQ(ack.reference, 7);
  }
  client->send(4, 8, "/dev100/vec");
  client->receiveType(6);
  const Reply stored = client->receive();
  EXPECT_EQ(stored.value<std::uint32_t>(22), 3000u * 8) << "total bytes";
  EXPECT_EQ(stored.value<double>(42 + 8 * 2999), 2999.0);
}

TEST_F(SimServerTest, VectorUploadErrorsAreErrorReplies) {
  struct Case {
    const char* name;
    const char* path;
    std::uint64_t total, offset;
    std::uint32_t count;
    std::uint8_t type;
    std::size_t dataBytes;
    std::uint16_t code;
  };
  const Case cases[] = {
      {"block out of sequence", "/dev100/vec", 10, 5, 5, 5, 40, 0x800E},
      {"unknown element type", "/dev100/vec", 1, 0, 1, 9, 8, 0x8010},
      {"count and data differ", "/dev100/vec", 10, 0, 5, 5, 8, 0x8010},
      {"too large", "/dev100/vec", 1u << 30, 0, 1, 5, 8, 0x8010},
      {"not a vector node", "/dev100/int", 1, 0, 1, 5, 8, 0x801C},
      {"missing node", "/dev100/none", 1, 0, 1, 5, 8, 0x4003},
  };
  auto client = connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes block;
    put(block, c.total);
    put(block, c.offset);
    put(block, c.count);
    block.push_back(c.type);
    block.resize(block.size() + c.dataBytes);
    client->send(31, 3, c.path, block);
    const Reply reply = client->receive();
    ASSERT_EQ(reply.type, 16);
    EXPECT_EQ(at<std::uint16_t>(reply.payload, 0), c.code);
  }
}

TEST_F(SimServerTest, BulkGetStreamsValuesAndFailuresBetweenCountAndEnd) {
  auto client = connect();
  client->send(37, 4, "/dev100/int,/dev100/missing,/dev200/features/*", u32(0));
  const Reply count = client->receive();
  ASSERT_EQ(count.type, 38);
  EXPECT_EQ(at<std::uint32_t>(count.payload, 0), 4u);
  std::vector<std::string> values;
  std::vector<std::string> failures;
  for (;;) {
    const Reply reply = client->receive();
    EXPECT_EQ(reply.reference, 4);
    if (reply.type == 39) break;
    if (reply.type == 15) values.push_back(reply.path());
    if (reply.type == 16) {
      EXPECT_EQ(at<std::uint16_t>(reply.payload, 0), 0x4003);
      failures.emplace_back(reply.payload.begin() + 4, reply.payload.end());
    }
  }
  EXPECT_EQ(values, (std::vector<std::string>{"/dev100/int", "/dev200/features/devtype", "/dev200/features/options"}));
  EXPECT_EQ(failures, (std::vector<std::string>{"/dev100/missing"}));
}

TEST_F(SimServerTest, TransactionsSyncAndDeviceRequestsAreAnswered) {
  auto client = connect();
  client->send(52, 0, std::nullopt);
  client->send(7, 1, "/dev100/int", i64(11));
  client->send(8, 2, "/dev100/dbl", bytesOf({1.25}));
  Bytes end;
  put(end, std::uint64_t{60});
  client->send(53, 3, std::nullopt, end);
  EXPECT_EQ(client->receiveType(51).reference, 3);

  client->send(50, 0, std::nullopt, Bytes{0});
  client->send(50, 4, std::nullopt, Bytes{1});
  EXPECT_EQ(client->receive().type, 51);

  struct Case {
    std::uint16_t type;
    Bytes block;
    std::uint16_t reply;
  };
  Bytes disconnect, connectAgain, unknown;
  putText(disconnect, "DEV200");
  for (const char* text : {"DEV200", "1GbE", ""}) putText(connectAgain, text);
  for (const char* text : {"DEV300", "1GbE", ""}) putText(unknown, text);
  const Case cases[] = {{17, {}, 18}, {26, {}, 27}, {24, disconnect, 25}, {22, connectAgain, 23}, {22, unknown, 16}};
  std::uint16_t reference = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    client->send(c.type, reference, std::nullopt, c.block);
    const Reply reply = client->receive();
    EXPECT_EQ(reply.type, c.reply);
    EXPECT_EQ(reply.reference, reference);
    ++reference;
  }
  client->send(2, 30, "/dev200/features/devtype", u32(2));
  EXPECT_EQ(client->receive().payload.size(), std::string("/dev200/features/devtype").size() + 1)
      << "the device is back after connecting it";
}

TEST_F(SimServerTest, ControlNodesAddAndRemoveDevicesAndInjectFaults) {
  auto client = connect();
  client->send(9, 1, Simulation::addDevicePath, bytesBlock(R"({"id": "dev300", "type": "NEW", "nodes": {"/x": 1}})"));
  EXPECT_EQ(client->receive().type, 10);
  client->receiveType(15);
  client->send(4, 2, "/dev300/x");
  EXPECT_EQ(at<std::uint32_t>(client->receive().payload, 0), 1u);
  client->receiveType(15);

  client->send(9, 3, Simulation::addDevicePath, bytesBlock(R"({"id": "dev300", "type": "NEW"})"));
  Reply reply = client->receive();
  EXPECT_EQ(reply.type, 16) << "a device cannot be added twice";
  client->send(9, 4, Simulation::addDevicePath, bytesBlock("{"));
  EXPECT_EQ(client->receive().type, 16);

  client->send(9, 5, Simulation::removeDevicePath, bytesBlock("dev300"));
  client->receiveType(15);
  client->send(4, 6, "/dev300/x");
  EXPECT_EQ(at<std::uint16_t>(client->receive().payload, 0), 0x801B);

  client->send(7, 7, Simulation::errorFaultPath, i64(0x800D));
  client->receiveType(15);
  client->send(4, 8, "/dev100/int");
  reply = client->receive();
  EXPECT_EQ(reply.type, 16);
  EXPECT_EQ(at<std::uint16_t>(reply.payload, 0), 0x800D);
  client->send(7, 9, Simulation::errorFaultPath, i64(0));
  client->receiveType(15);

  client->send(7, 10, Simulation::silentFaultPath, i64(1));
  client->receiveType(15);
  client->send(4, 11, "/dev100/int");  // never answered
  client->send(7, 12, Simulation::silentFaultPath, i64(0));
  EXPECT_EQ(client->receive().reference, 12) << "the silenced request got no reply";
}

TEST_F(SimServerTest, DropControlClosesEveryConnection) {
  auto first = connect();
  auto second = connect();
  first->send(7, 1, Simulation::dropConnectionsPath, i64(1));
  EXPECT_TRUE(first->closedByServer());
  EXPECT_TRUE(second->closedByServer());
  auto third = connect();
  third->send(26, 1, std::nullopt);
  EXPECT_EQ(third->receive().type, 27) << "new clients are served after the drop";
}

TEST_F(SimServerTest, DropMidwayFaultLosesEveryConnectionBetweenTwoBlocks) {
  auto client = connect();
  auto other = connect();
  for (const char* text : {"/dev100/int 1", "/dev100/vec 2", "/dev100/vec", "/dev100/none 1"}) {
    SCOPED_TRACE(text);
    client->send(9, 1, Simulation::dropMidUploadPath, bytesBlock(text));
    EXPECT_EQ(client->receive().type, 16) << "refused";
  }
  client->send(9, 2, Simulation::dropMidUploadPath, bytesBlock("/DEV100/vec 1"));
  EXPECT_EQ(client->receive().type, 10);
  client->receiveType(15);
  const auto block = [](std::uint64_t total, std::uint64_t offset, std::uint32_t count) {
    Bytes out;
    put(out, total);
    put(out, offset);
    put(out, count);
    out.push_back(5);
    for (std::uint32_t i = 0; i < count; ++i) put(out, static_cast<double>(offset + i + 10));
    return out;
  };
  // An upload of one block is not affected.
  client->send(31, 3, "/dev100/vec", block(2, 0, 2));
  EXPECT_EQ(client->receive().type, 32);
  // The second block of an upload takes every connection with it.
  client->send(31, 4, "/dev100/vec", block(4, 0, 2));
  EXPECT_EQ(client->receive().type, 32);
  client->send(31, 4, "/dev100/vec", block(4, 2, 2));
  EXPECT_TRUE(client->closedByServer());
  EXPECT_TRUE(other->closedByServer());
  auto third = connect();
  third->send(4, 5, "/dev100/vec");
  third->receiveType(6);
  const Reply stored = third->receive();
  EXPECT_EQ(stored.value<std::uint32_t>(22), 2u * 8) << "the node keeps the last whole upload";
  third->send(9, 6, Simulation::dropMidUploadPath, bytesBlock("/dev100/vec 0"));
  EXPECT_EQ(third->receive().type, 10);
  third->receiveType(15);
  third->send(31, 7, "/dev100/vec", block(4, 0, 2));
  third->send(31, 7, "/dev100/vec", block(4, 2, 2));
  EXPECT_EQ(third->receive().type, 32);
  EXPECT_EQ(third->receive().type, 32) << "uploads go through again";
}

TEST_F(SimServerTest, MalformedStreamDropsOnlyThatClient) {
  auto good = connect();
  struct Case {
    const char* name;
    Bytes bytes;
  };
  Bytes hugeLength{8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0};
  Bytes shortPath{4, 0, 0, 0, 13, 0, 0, 0, 1, 0, 0, 0, 0};
  Bytes pathTooLong{4, 0, 0, 0, 20, 0, 0, 0, 1, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0};
  const Case cases[] = {{"length beyond the limit", hugeLength},
                        {"path-carrying type too short", shortPath},
                        {"path longer than the message", pathTooLong}};
  std::uint16_t reference = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bad = connect();
    bad->sendRaw(c.bytes);
    bad->sendRaw(Bytes(64, 0xAB));
    EXPECT_TRUE(bad->closedByServer());
    good->send(4, reference, "/dev100/int");
    EXPECT_EQ(good->receive().type, 6);
    EXPECT_EQ(good->receive().type, 15);
    ++reference;
  }
}

TEST_F(SimServerTest, UnknownRequestTypesGetAnErrorReply) {
  auto client = connect();
  client->send(60, 5, "/dev100/int");
  const Reply reply = client->receive();
  EXPECT_EQ(reply.type, 16);
  EXPECT_EQ(reply.reference, 5);
  EXPECT_EQ(at<std::uint16_t>(reply.payload, 0), 0x800E);
}

class OldServerTest : public SimServerTest {
 protected:
  OldServerTest() : SimServerTest(R"({"revision": "0.0.26999"})") {}
};

TEST_F(OldServerTest, BannerReportsTheConfiguredRevision) {
  WireClient client(server_.port());
  EXPECT_EQ(client.readBanner(), "vqDataServer V0.00 revision 26999, simulated data server\r\n");
}

}  // namespace
}  // namespace orvane::sim
