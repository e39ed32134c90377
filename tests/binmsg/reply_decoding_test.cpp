#include "binmsg/reply_decoding.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "binmsg/payload_reader.hpp"
#include "binmsg/state_engine.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/result_codes.hpp"
#include "test_support.hpp"

namespace orvane::test {
namespace {

using logging::Severity;
using orvane::testing::LogCapture;

const char* const kCorrupted =
    "Corrupted data detected in the communication between an API session and the data server.";

// A node-value payload: value type, count, path, value bytes.
Bytes nodeValue(std::uint16_t type, std::uint32_t count, std::string_view path, const Bytes& value) {
  Bytes out;
  put16(out, type);
  put32(out, count);
  put16(out, static_cast<std::uint16_t>(path.size()));
  putText(out, path);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// The event record is 4 MiB: always on the heap, filled with a marker so that stale bytes show.
std::unique_ptr<VQEvent> staleEvent() {
  auto event = std::make_unique<VQEvent>();
  std::memset(event.get(), 0xCC, sizeof(VQEvent));
  return event;
}

template <class T>
T at(const VQEvent& event, std::size_t offset) {
  T value;
  std::memcpy(&value, event.data + offset, sizeof value);
  return value;
}

void expectCorrupted(const std::function<void()>& decode) {
  LogCapture capture;
  try {
    decode();
    FAIL() << "expected corrupted data";
  } catch (const VQException& e) {
    EXPECT_STREQ(e.what(), kCorrupted);
  }
  EXPECT_TRUE(logged(capture, Severity::error, kCorrupted));
}

TEST(Replies, GoldenBytesDecodeToStatusAndValue) {
  const Bytes stream = {
      // set reply (type 10, reference 7): status 0, text "ok"
      0x0A, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 'o', 'k',
      // node value (type 15, reference 0): one double 1.0 of "/dev1"
      0x0F, 0x00, 0x00, 0x00, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, '/', 'd', 'e', 'v', '1',
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F};
  session_protocol::StateEngine engine;
  MessageQueue queue;
  ReceiveBuffer buffer;
  buffer.data.assign(stream.begin(), stream.end());
  buffer.size = stream.size();
  engine.process(buffer, 0, queue);
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].reference, 7);
  const StatusReply reply = readStatusReply(queue[0]);
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(reply.text, "ok");
  auto event = staleEvent();
  setEventData(queue[1], *event);
  EXPECT_EQ(event->valueType, 1u);
  EXPECT_EQ(event->count, 1u);
  EXPECT_EQ(getEventPath(*event), "/dev1");
  EXPECT_EQ(at<double>(*event, 0), 1.0);
}

TEST(NodeValue, FillsTheEventFromThePayload) {
  Bytes doubles;
  put64(doubles, 0x3FF8000000000000ull);  // 1.5
  put64(doubles, 0xC000000000000000ull);  // -2.0
  Bytes byteArray;
  put32(byteArray, 0);
  struct Case {
    const char* name;
    Bytes payload;
    std::uint32_t type;
    std::uint32_t count;
    std::string path;
  };
  const Case cases[] = {
      {"two doubles, path as received", nodeValue(1, 2, "/Dev1/Demods/0/Rate", doubles), 1, 2, "/Dev1/Demods/0/Rate"},
      {"no value bytes and no count", nodeValue(32, 0, "/dev1/x", {}), 32, 0, "/dev1/x"},
      {"empty byte array is a value", nodeValue(7, 1, "/dev1/s", byteArray), 7, 1, "/dev1/s"},
      {"path of 255 characters", nodeValue(2, 0, std::string(255, 'p'), {}), 2, 0, std::string(255, 'p')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto event = staleEvent();
    setEventData(recordOf(c.payload), *event);
    EXPECT_EQ(event->valueType, c.type);
    EXPECT_EQ(event->count, c.count);
    EXPECT_EQ(getEventPath(*event), c.path);
    EXPECT_EQ(event->value, static_cast<void*>(event->data));
    const std::size_t valueBytes = c.payload.size() - 8 - c.path.size();
    EXPECT_EQ(std::memcmp(event->data, c.payload.data() + 8 + c.path.size(), valueBytes), 0);
  }
}

TEST(NodeValue, RejectsPayloadsThatDoNotHoldWhatTheyAnnounce) {
  Bytes shortString;
  put32(shortString, 10);
  putText(shortString, "abc");
  Bytes shortTimestampedString;
  put64(shortTimestampedString, 1);
  put32(shortTimestampedString, 4);
  putText(shortTimestampedString, "ab");
  const Bytes full = nodeValue(1, 1, "/dev1/x", pattern(8));
  const Bytes cases[] = {
      Bytes(full.begin(), full.begin() + 1),                // value type cut off
      Bytes(full.begin(), full.begin() + 5),                // count cut off
      Bytes(full.begin(), full.begin() + 7),                // path length cut off
      Bytes(full.begin(), full.begin() + 10),               // path cut off
      nodeValue(1, 3, "/dev1/x", pattern(16)),              // 3 doubles in 16 bytes
      nodeValue(3, 1, "/dev1/x", pattern(63)),              // a demodulator sample is 64 bytes
      nodeValue(7, 1, "/dev1/s", shortString),              // byte array longer than its bytes
      nodeValue(38, 1, "/dev1/s", shortTimestampedString),  // the same with a timestamp
      nodeValue(7, 1, "/dev1/s", {1, 0}),                   // not even its length
  };
  for (const Bytes& payload : cases) {
    auto event = staleEvent();
    expectCorrupted([&] { setEventData(recordOf(payload), *event); });
  }
}

TEST(NodeValue, RejectsTooLongPathsWrongTypesAndOversizedValues) {
  auto event = staleEvent();
  try {
    setEventData(recordOf(nodeValue(1, 0, std::string(256, 'p'), {})), *event);
    FAIL() << "path of 256 characters accepted";
  } catch (const VQException& e) {
    EXPECT_STREQ(e.what(), "The node path contained in the message sequence is too large.");
  }
  try {
    setEventData(recordOf(nodeValue(1, 0, "/x", {}), 6), *event);
    FAIL() << "a get reply was taken for a value";
  } catch (const VQException& e) {
    EXPECT_STREQ(e.what(), "The message sequence contents do not represent a node value.");
  }
  LogCapture capture;
  const Bytes oversized = nodeValue(1, 1, "/x", Bytes(kMaxEventSize + 1, 0));
  EXPECT_THROW(setEventData(recordOf(oversized), *event), ApiLengthException);
  EXPECT_TRUE(logged(capture, Severity::error, "Node data larger than max event size"));
  const Bytes largest = nodeValue(1, kMaxEventSize / 8, "/x", Bytes(kMaxEventSize, 7));
  EXPECT_NO_THROW(setEventData(recordOf(largest), *event));
  EXPECT_EQ(event->data[kMaxEventSize - 1], 7);
}

struct VectorFrame {
  std::uint64_t timestamp = 0x1122334455667788ull;
  std::uint32_t totalBlocks = 3;
  std::uint32_t block = 1;
  std::uint32_t elementType = 2;  // uint32
  std::uint32_t totalBytes = 400;
  std::uint32_t error = 0;
  std::uint32_t offsetWords = 25;
  std::uint32_t extraHeader = 0x4A21000C;
  Bytes data = pattern(40);
  std::optional<std::uint16_t> frameLength;  // else 32 + data
};

Bytes vectorPayload(const VectorFrame& f) {
  Bytes value;
  put64(value, f.timestamp);
  put16(value, f.frameLength.value_or(static_cast<std::uint16_t>(32 + f.data.size())));
  put32(value, f.totalBlocks);
  put32(value, f.block);
  put32(value, f.elementType);
  put32(value, f.totalBytes);
  put32(value, f.error);
  put32(value, f.offsetWords);
  put32(value, 0xDEADBEEF);
  put32(value, f.extraHeader);
  value.insert(value.end(), f.data.begin(), f.data.end());
  return nodeValue(67, 1, "/dev1/vec", value);
}

struct ElementFields {
  std::uint32_t block;
  std::uint64_t totalElements;
  std::uint64_t offset;
  std::uint32_t blockElements;
  std::uint8_t flags;
  std::uint8_t elementType;
};

TEST(VectorFrame, DecodesTheBlockIntoTheVectorElement) {
  VectorFrame base;
  VectorFrame last = base;
  last.block = 2;
  VectorFrame failed = base;
  failed.block = 2;
  failed.error = 1;
  VectorFrame pastTheEnd = base;
  pastTheEnd.offsetWords = 95;  // 380 bytes in: 20 of the 40 bytes lie within the vector
  VectorFrame empty = base;
  empty.data.clear();
  VectorFrame doubles = base;
  doubles.elementType = 5;
  struct Case {
    const char* name;
    VectorFrame frame;
    ElementFields expected;
  };
  const Case cases[] = {
      {"middle block", base, {1, 100, 25, 10, 0, 2}},
      {"last block", last, {2, 100, 25, 10, 1, 2}},
      {"last block of a failed transfer", failed, {2, 100, 25, 10, 3, 2}},
      {"block past the vector's end", pastTheEnd, {1, 100, 95, 5, 0, 2}},
      {"header without data", empty, {1, 100, 25, 0, 0, 2}},
      {"doubles", doubles, {1, 50, 12, 5, 0, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto event = staleEvent();
    setEventData(recordOf(vectorPayload(c.frame)), *event);
    EXPECT_EQ(event->valueType, 67u);
    EXPECT_EQ(at<std::uint64_t>(*event, 0), c.frame.timestamp);
    EXPECT_EQ(at<std::uint32_t>(*event, 8), 0u) << "sequence number";
    EXPECT_EQ(at<std::uint32_t>(*event, 12), c.expected.block);
    EXPECT_EQ(at<std::uint64_t>(*event, 16), c.expected.totalElements);
    EXPECT_EQ(at<std::uint64_t>(*event, 24), c.expected.offset);
    EXPECT_EQ(at<std::uint32_t>(*event, 32), c.expected.blockElements);
    EXPECT_EQ(at<std::uint8_t>(*event, 36), c.expected.flags);
    EXPECT_EQ(at<std::uint8_t>(*event, 37), c.expected.elementType);
    EXPECT_EQ(at<std::uint32_t>(*event, 40), c.frame.extraHeader);
    EXPECT_EQ(at<std::uint8_t>(*event, 44), 0) << "reserved bytes hold nothing stale";
    EXPECT_EQ(Bytes(event->data + 296, event->data + 296 + c.frame.data.size()), c.frame.data)
        << "all bytes of the block are kept";
  }
}

TEST(VectorFrame, ErrorFramesAreFlaggedAndLogged) {
  struct Case {
    std::uint16_t frameLength;
    Bytes tail;
    std::string log;
  };
  const Case cases[] = {
      {4, {1, 0, 0xAA, 0xBB}, "Error on vector read: " + getResultCodeMessage(0x9001)},
      {0, {}, "Found a vector transfer error by payload length 0, which will trigger a flag 0x02."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frameLength);
    Bytes value;
    put64(value, 77);
    put16(value, c.frameLength);
    value.insert(value.end(), c.tail.begin(), c.tail.end());
    auto event = staleEvent();
    LogCapture capture;
    setEventData(recordOf(nodeValue(69, 1, "/dev1/w", value)), *event);
    EXPECT_TRUE(logged(capture, Severity::error, c.log));
    EXPECT_EQ(at<std::uint64_t>(*event, 0), 77u);
    EXPECT_EQ(at<std::uint8_t>(*event, 36), 2) << "failed";
    EXPECT_EQ(at<std::uint32_t>(*event, 32), 0u);
    EXPECT_EQ(at<std::uint8_t>(*event, 37), 0);
    EXPECT_EQ(at<std::uint32_t>(*event, 40), 0u);
  }
}

TEST(VectorFrame, RejectsFramesThatDoNotFit) {
  VectorFrame tooShort;
  tooShort.frameLength = 31;
  VectorFrame truncated;
  truncated.frameLength = 32 + 41;  // one byte more than follows
  VectorFrame beyondTheVector;
  beyondTheVector.offsetWords = 101;  // starts 4 bytes past a 400-byte vector
  Bytes errorFrameCut;
  put64(errorFrameCut, 1);
  put16(errorFrameCut, 4);
  put16(errorFrameCut, 1);
  for (const Bytes& payload : {vectorPayload(tooShort), vectorPayload(truncated), vectorPayload(beyondTheVector),
                               nodeValue(67, 1, "/v", pattern(9)), nodeValue(67, 1, "/v", errorFrameCut)}) {
    auto event = staleEvent();
    expectCorrupted([&] { setEventData(recordOf(payload), *event); });
  }
  VectorFrame unknownType;
  unknownType.elementType = 9;
  auto event = staleEvent();
  EXPECT_THROW(setEventData(recordOf(vectorPayload(unknownType)), *event), ApiLengthException);
}

TEST(VectorFrame, AsciizBlockWithANulKeepsItsElementsAndIsTerminated) {
  VectorFrame text;
  text.elementType = 6;
  text.totalBytes = 4;
  text.offsetWords = 0;
  text.totalBlocks = 1;
  text.block = 0;
  text.data = {'a', 'b', 0, 'c'};
  auto event = staleEvent();
  LogCapture capture;
  setEventData(recordOf(vectorPayload(text)), *event);
  EXPECT_TRUE(logged(capture, Severity::warning,
                     "Vector frame of type ASCIIZ contains null-characters (/dev1/vec). The number of "
                     "vector elements (4) does not match the string length (2)."));
  EXPECT_EQ(at<std::uint32_t>(*event, 32), 4u);
  EXPECT_EQ(Bytes(event->data + 296, event->data + 301), (Bytes{'a', 'b', 0, 'c', 0}));

  text.data = {'a', 'b', 'c', 'd'};
  LogCapture quiet;
  setEventData(recordOf(vectorPayload(text)), *event);
  EXPECT_FALSE(loggedContaining(quiet, Severity::warning, "ASCIIZ"));
  EXPECT_EQ(event->data[300], 0);
}

}  // namespace
}  // namespace orvane::test
