#include "binmsg/state_engine.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <numeric>

#include "test_support.hpp"

namespace orvane::test {
namespace {

using session_protocol::StateEngine;
using logging::Severity;
using orvane::testing::LogCapture;

// A decoded message with its block copied out, for comparisons.
struct Decoded {
  std::uint16_t type;
  std::uint16_t reference;
  std::string path;
  Bytes block;
  bool operator==(const Decoded&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Decoded& d) {
  return os << "{type " << d.type << ", ref " << d.reference << ", path '" << d.path << "', "
            << d.block.size() << " bytes}";
}

// Feeds a stream to a decoder cut into receive buffers at the given offsets, keeping every
// buffer alive as the session would while records point into it.
struct Feeder {
  StateEngine engine;
  MessageQueue queue;
  std::deque<ReceiveBuffer> buffers;

  explicit Feeder(std::uint32_t maxMessageSize = StateEngine::defaultMaxMessageSize)
      : engine(0x8000, maxMessageSize) {}

  ReceiveBuffer& feed(const Bytes& stream, std::size_t from, std::size_t to) {
    ReceiveBuffer& buffer = buffers.emplace_back();
    buffer.data.assign(stream.begin() + from, stream.begin() + to);
    buffer.size = buffer.data.size();
    engine.process(buffer, static_cast<std::uint16_t>(buffers.size() - 1), queue);
    return buffer;
  }

  void feedCut(const Bytes& stream, std::vector<std::size_t> cuts) {
    std::size_t from = 0;
    cuts.push_back(stream.size());
    for (const std::size_t to : cuts) {
      feed(stream, from, to);
      from = to;
    }
  }

  std::vector<Decoded> decoded() const {
    std::vector<Decoded> out;
    for (const auto& record : queue) {
      Bytes block;
      if (record.payload != nullptr) block.assign(record.payload, record.payload + record.size);
      out.push_back({record.type, record.reference, record.path, block});
    }
    return out;
  }
};

TEST(StateEngine, DecodesEachMessageShape) {
  Bytes headerOnly;
  put16(headerOnly, 4);  // a path-carrying type, but a header alone carries nothing
  put16(headerOnly, 0);
  put32(headerOnly, 12);
  put16(headerOnly, 77);
  put16(headerOnly, 0);
  Bytes emptyPathWithBlock = withPath(5, 3, "", pattern(6));

  struct Case {
    const char* name;
    Bytes stream;
    Decoded expected;
  };
  const Case cases[] = {
      {"header alone", headerOnly, {4, 77, "", {}}},
      {"path-less type with block", withoutPath(15, 9, pattern(5)), {15, 9, "", pattern(5)}},
      {"path without block", withPath(4, 1, "/dev1/x", {}), {4, 1, "/dev1/x", {}}},
      {"empty path, total 14", withPath(2, 2, "", {}), {2, 2, "", {}}},
      {"empty path, 6-byte block", emptyPathWithBlock, {5, 3, "", pattern(6)}},
      {"type 0 carries a path", withPath(0, 0, "/a", pattern(3)), {0, 0, "/a", pattern(3)}},
      {"type above 53 carries a path", withPath(60, 5, "/b", pattern(2)), {60, 5, "/b", pattern(2)}},
      {"error reply carries none", withoutPath(16, 8, pattern(4)), {16, 8, "", pattern(4)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Feeder feeder;
    feeder.feedCut(c.stream, {});
    ASSERT_EQ(feeder.decoded(), std::vector<Decoded>{c.expected});
    const SessionRawSequence& record = feeder.queue.front();
    EXPECT_EQ(record.sequence, 0u);
    EXPECT_EQ(record.flags, 0u);
    EXPECT_EQ(record.bufferId, 0u);
    EXPECT_EQ(record.payload == nullptr, c.expected.block.empty());
    EXPECT_EQ(feeder.engine.state(), StateEngine::State::header);
  }
}

// A stream with every shape, blocks of several sizes among them.
Bytes mixedStream() {
  Bytes headerOnly;
  put16(headerOnly, 30);
  put16(headerOnly, 0);
  put32(headerOnly, 12);
  put16(headerOnly, 0);
  put16(headerOnly, 0);
  return concat({withPath(5, 1, "/dev1/demods/0/sample", pattern(64)),
                 headerOnly,
                 withoutPath(15, 0, pattern(300, 3)),
                 withPath(2, 4, "", {}),
                 withPath(11, 5, "/dev2/sigouts/0/on", {}),
                 withoutPath(1, 0, pattern(6, 9)),
                 withPath(60, 6, "/p", pattern(1)),
                 withoutPath(16, 7, pattern(40, 5))});
}

TEST(StateEngine, DecodingDoesNotDependOnHowTheStreamIsSplit) {
  const Bytes stream = mixedStream();
  Feeder whole;
  whole.feedCut(stream, {});
  const std::vector<Decoded> expected = whole.decoded();
  ASSERT_EQ(expected.size(), 8u);

  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    Feeder feeder;
    feeder.feedCut(stream, {cut});
    ASSERT_EQ(feeder.decoded(), expected) << "cut at " << cut;
  }
  for (std::size_t first = 1; first < stream.size(); first += 5) {
    for (std::size_t second = first + 1; second < stream.size(); second += 7) {
      Feeder feeder;
      feeder.feedCut(stream, {first, second});
      ASSERT_EQ(feeder.decoded(), expected) << "cuts at " << first << ", " << second;
    }
  }
  std::vector<std::size_t> everyByte(stream.size() - 1);
  std::iota(everyByte.begin(), everyByte.end(), 1);
  Feeder bytewise;
  bytewise.feedCut(stream, everyByte);
  EXPECT_EQ(bytewise.decoded(), expected);
  for (std::size_t i = 0; i < bytewise.queue.size(); ++i) EXPECT_EQ(bytewise.queue[i].sequence, i);
}

TEST(StateEngine, BlocksInOneBufferAreNotCopiedAndSpanningBlocksAreReassembledOnce) {
  const Bytes message = withoutPath(15, 0, pattern(100));
  {
    // The block is exactly the unread rest of the buffer: delivered in place.
    Feeder feeder;
    ReceiveBuffer& buffer = feeder.feed(message, 0, message.size());
    ASSERT_EQ(feeder.queue.size(), 1u);
    EXPECT_EQ(feeder.queue[0].payload, buffer.data.data() + 12);
    EXPECT_EQ(feeder.queue[0].bufferId, 0u);
    EXPECT_EQ(buffer.size, message.size()) << "a buffer that records point into stays untouched";
  }
  {
    // One byte short: reassembled into the first temporary buffer when the next one arrives.
    Feeder feeder;
    ReceiveBuffer& first = feeder.feed(message, 0, message.size() - 1);
    EXPECT_TRUE(feeder.queue.empty());
    EXPECT_EQ(first.size, 0u) << "nothing points into it, so it is emptied at once";
    feeder.feed(message, message.size() - 1, message.size());
    ASSERT_EQ(feeder.queue.size(), 1u);
    EXPECT_EQ(feeder.queue[0].bufferId, 0x8000);
    EXPECT_EQ(feeder.decoded()[0].block, pattern(100));
  }
  {
    // Over three buffers: the middle one, from which no message is taken, is emptied too.
    Feeder feeder;
    feeder.feed(message, 0, 40);
    ReceiveBuffer& middle = feeder.feed(message, 40, 80);
    EXPECT_EQ(middle.size, 0u);
    feeder.feed(message, 80, message.size());
    ASSERT_EQ(feeder.queue.size(), 1u);
    EXPECT_EQ(feeder.queue[0].bufferId, 0x8000);
    EXPECT_EQ(feeder.decoded()[0].block, pattern(100));
    EXPECT_EQ(feeder.engine.temporaryBuffers().bytesHeld(), 100u);
  }
  {
    // A header split 5 + 7: the first 5 bytes are all the first buffer held.
    Feeder feeder;
    ReceiveBuffer& first = feeder.feed(message, 0, 5);
    EXPECT_EQ(first.size, 0u);
    EXPECT_EQ(feeder.engine.state(), StateEngine::State::partialHeader);
    feeder.feed(message, 5, message.size());
    EXPECT_EQ(feeder.decoded(), (std::vector<Decoded>{{15, 0, "", pattern(100)}}));
  }
}

TEST(StateEngine, FramingErrorStopsDecodingForGood) {
  auto header = [](std::uint16_t type, std::uint32_t total) {
    Bytes out;
    put16(out, type);
    put16(out, 0);
    put32(out, total);
    put16(out, 1);
    put16(out, 0);
    return out;
  };
  Bytes shortPath = header(4, 13);
  shortPath.push_back(0);
  Bytes longPath = header(4, 20);
  put16(longPath, 10);
  putText(longPath, "/dev1/x/y/");

  struct Case {
    const char* name;
    Bytes faulty;
    std::string log;
  };
  const Case cases[] = {
      {"path-carrying type of total length 13", shortPath,
       "Illegal path length detected. Serious protocol error."},
      {"path longer than the message", longPath, "Block length too short. Serious protocol error."},
      {"total length below a header", header(15, 5),
       "Illegal message length 5 detected. Serious protocol error."},
      {"total length above the maximum", header(15, 1000001),
       "Message length 1000001 exceeds the maximum of 1000000 bytes. Serious protocol error."},
  };
  const Bytes good = withoutPath(15, 2, pattern(20));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    Feeder feeder(1000000);
    feeder.feedCut(concat({good, c.faulty, good, good}), {});
    EXPECT_TRUE(logged(capture, Severity::error, c.log));
    EXPECT_TRUE(feeder.engine.framingError());
    // The message before the error is kept; nothing after it is read as a header.
    EXPECT_EQ(feeder.decoded(), (std::vector<Decoded>{{15, 2, "", pattern(20)}}));
    feeder.feedCut(good, {});
    EXPECT_EQ(feeder.queue.size(), 1u);
  }
}

TEST(StateEngine, ReassemblyIsBoundedByTheMaximumMessageSize) {
  // A header that claims 4 GiB must not make the decoder collect what follows.
  Bytes huge;
  put16(huge, 15);
  put16(huge, 0);
  put32(huge, 0xFFFFFFFF);
  put16(huge, 0);
  put16(huge, 0);
  Feeder feeder;
  feeder.feedCut(concat({huge, pattern(4096)}), {});
  EXPECT_TRUE(feeder.engine.framingError());
  EXPECT_EQ(feeder.engine.temporaryBuffers().bytesHeld(), 0u);
  EXPECT_TRUE(feeder.queue.empty());
}

}  // namespace
}  // namespace orvane::test
