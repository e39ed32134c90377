// Reassembly of scope shots from frames spread over messages: whole shots, lost frames, the
// continuation deadline, a mismatched encoding, the rate-limited continuity warning, and frames
// from a peer that would otherwise keep a poll busy for ever.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <future>

#include "binmsg/binmsg_connection_wire.hpp"
#include "binmsg/scope_frame_decoder.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/log_repeat_registry.hpp"
#include "foundation/text_utils.hpp"
#include "binmsg_connection_fake_server.hpp"
#include "test_support.hpp"

namespace orvane::test {
namespace {

constexpr std::uint32_t kDataWords = 4;              // 8 samples of 16 bits per frame
constexpr std::uint32_t kSamplesPerFrame = 8;

struct Frame {
  std::uint32_t sequence = 7;
  std::uint32_t totalFrames = 3;
  std::uint32_t number = 0;
  std::uint32_t length = 24;
  std::int32_t preTrigger = 13;  // with the timestamps below: no zero prefix, nothing skipped
  std::uint64_t trigger = 990;
  std::uint64_t last = 1000;
  std::uint32_t dataWords = kDataWords;
  std::uint16_t control = 1;  // channel 0 only
};

// One frame of encoding 2 (16-bit samples), rate 0; sample i holds number * 100 + i.
Bytes frameBytes(const Frame& f) {
  Bytes out;
  const std::uint16_t control = f.control;
  put32(out, f.sequence);
  put32(out, f.totalFrames | static_cast<std::uint32_t>(control & 0xFF) << 24);
  put32(out, f.number | static_cast<std::uint32_t>(control >> 8) << 24);
  put16(out, 0);
  put16(out, 0);
  put32(out, static_cast<std::uint32_t>(f.trigger));
  put32(out, f.length);
  const float gain = 1.0f;
  std::uint32_t bits;
  std::memcpy(&bits, &gain, 4);
  put32(out, bits);
  put32(out, bits);
  put32(out, static_cast<std::uint32_t>(f.preTrigger));
  put32(out, f.dataWords);
  put32(out, static_cast<std::uint32_t>(f.trigger >> 32));
  put64(out, f.last);
  for (std::uint32_t i = 0; i < 2 * f.dataWords; ++i) put16(out, static_cast<std::uint16_t>(f.number * 100 + i));
  return out;
}

// frameSize: bytes per frame; by default the header and exactly the announced data words.
Bytes scopeMessage(const std::vector<Frame>& frames, std::uint16_t encoding = 2,
                   std::string_view path = "/dev1/scopes0", std::size_t frameSize = 0) {
  Bytes out;
  put16(out, 35);
  put32(out, static_cast<std::uint32_t>(frames.size()));
  put16(out, static_cast<std::uint16_t>(path.size()));
  putText(out, path);
  put16(out, encoding);
  const double clock = 1.0e9;
  std::uint64_t bits;
  std::memcpy(&bits, &clock, 8);
  put64(out, bits);
  if (frameSize == 0) frameSize = 52 + 4 * frames.front().dataWords;
  put16(out, static_cast<std::uint16_t>(frameSize));
  for (const Frame& f : frames) {
    Bytes b = frameBytes(f);
    b.resize(frameSize);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// What a test looks at in a delivered scope element.
struct Block {
  std::uint32_t valueType = 0;
  std::uint32_t blockNumber = 0;
  std::uint32_t sampleCount = 0;
  std::uint8_t transferMode = 0;
  std::uint8_t blockMarker = 0;
  std::uint8_t flags = 0;
  std::vector<std::int16_t> samples;
};

// Offers messages to one decoder the way the connection's poll does.
class Poller {
 public:
  static constexpr std::size_t kMaxOffers = 200;

  explicit Poller(VQAPIVersion_enum level = VQ_API_LEVEL4)
      : clock_(TimeTracker::make([this] { return now_.load(); })),
        decoder_(queue_, clock_, "/dev1/scopes0", level, std::chrono::milliseconds(100)),
        event_(std::make_unique<VQEvent>()) {}

  void add(Bytes payload) {
    payloads_.push_back(std::move(payload));
    SessionRawSequence record;
    record.type = 15;
    record.payload = payloads_.back().data();
    record.size = static_cast<std::uint32_t>(payloads_.back().size());
    record.sequence = queue_.size();
    queue_.push_back(record);
  }

  void advanceClock(std::chrono::milliseconds by) { now_ += std::chrono::nanoseconds(by).count(); }

  // Every block the new messages and the pending check deliver. A decoder that keeps taking
  // messages back without delivering fails the test instead of hanging it.
  std::vector<Block> poll() {
    std::vector<Block> blocks;
    clock_->update();
    cursor_.update(queue_);
    std::size_t offers = 0;
    while (cursor_.before(queue_.size())) {
      SessionRawSequence& record = queue_[cursor_.position()];
      cursor_.advance();
      if (!record.isAvailable()) continue;
      if (++offers > kMaxOffers) {
        ADD_FAILURE() << "the decoder took a message back " << kMaxOffers << " times";
        break;
      }
      if (decoder_.processMessage(cursor_, *event_)) blocks.push_back(take());
    }
    if (decoder_.checkPending(*event_)) blocks.push_back(take());
    return blocks;
  }

  bool allConsumed() const {
    return std::all_of(queue_.begin(), queue_.end(), [](const auto& r) { return r.isConsumed(); });
  }
  bool idle() const { return decoder_.idle(); }

 private:
  Block take() {
    Block b;
    const std::uint8_t* e = event_->data;
    b.valueType = event_->valueType;
    if (b.valueType == 4) {
      std::memcpy(&b.sampleCount, e + 20, 4);
      return b;
    }
    std::memcpy(&b.blockNumber, e + 68, 4);
    b.transferMode = e[80];
    b.blockMarker = e[81];
    b.flags = e[82];
    std::memcpy(&b.sampleCount, e + 84, 4);
    if (b.sampleCount == 0 || b.sampleCount > 4096) return b;  // large blocks are only counted
    b.samples.resize(b.sampleCount);
    std::memcpy(b.samples.data(), e + 88, 2 * b.sampleCount);
    return b;
  }

  std::atomic<std::int64_t> now_ = 0;
  std::deque<Bytes> payloads_;
  MessageQueue queue_;
  MessageQueueCursor cursor_;
  std::shared_ptr<TimeTracker> clock_;
  ScopeFrameDecoder decoder_;
  std::unique_ptr<VQEvent> event_;
};

// The bytes of a base64 text (no line breaks).
Bytes fromBase64(std::string_view text) {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Bytes out;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<std::uint32_t>(alphabet.find(c));
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> held));
    }
  }
  return out;
}

std::vector<std::int16_t> frameSamples(std::initializer_list<int> numbers) {
  std::vector<std::int16_t> out;
  for (const int n : numbers) {
    for (std::uint32_t i = 0; i < kSamplesPerFrame; ++i) out.push_back(static_cast<std::int16_t>(n * 100 + i));
  }
  return out;
}

Frame frame(std::uint32_t number, std::uint32_t sequence = 7) {
  Frame f;
  f.number = number;
  f.sequence = sequence;
  return f;
}

TEST(ScopeFrameDecoder, ShotOverThreeMessagesBecomesOneElement) {
  Poller poller;
  poller.add(scopeMessage({frame(0)}));
  EXPECT_TRUE(poller.poll().empty());
  poller.add(scopeMessage({frame(1)}));
  EXPECT_TRUE(poller.poll().empty());
  poller.add(scopeMessage({frame(2)}));
  const auto blocks = poller.poll();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].valueType, 35u);
  EXPECT_EQ(blocks[0].transferMode, 0);
  EXPECT_EQ(blocks[0].blockMarker, 1);
  EXPECT_EQ(blocks[0].flags, 0);
  EXPECT_EQ(blocks[0].samples, frameSamples({0, 1, 2}));
}

TEST(ScopeFrameDecoder, LostFrameGivesTheReceivedSamplesThenAZeroFilledTail) {
  orvane::testing::LogCapture log;
  Poller poller;
  poller.add(scopeMessage({frame(0)}));
  poller.add(scopeMessage({frame(2)}));
  auto blocks = poller.poll();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].samples, frameSamples({0}));
  EXPECT_EQ(blocks[0].blockMarker, 0);
  EXPECT_EQ(blocks[0].transferMode, 1);
  EXPECT_TRUE(log.contains(logging::Severity::warning, "Detected scope frame counter continuity violation."));

  poller.add(scopeMessage({frame(0, 8)}));  // the next shot begins
  blocks = poller.poll();
  ASSERT_GE(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].blockNumber, 1u);
  EXPECT_EQ(blocks[0].flags, 1);
  EXPECT_EQ(blocks[0].blockMarker, 1);
  EXPECT_EQ(blocks[0].samples, std::vector<std::int16_t>(16, 0));
}

TEST(ScopeFrameDecoder, ShotWithoutItsLastFrameIsDeliveredAfterTheContinuationDeadline) {
  orvane::testing::LogCapture log;
  Poller poller;
  poller.add(scopeMessage({frame(0), frame(1)}));
  EXPECT_TRUE(poller.poll().empty());
  poller.advanceClock(std::chrono::milliseconds(150));
  const auto blocks = poller.poll();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].samples, frameSamples({0, 1}));
  EXPECT_EQ(blocks[0].blockMarker, 0);
  EXPECT_TRUE(log.contains(logging::Severity::error,
                           "Scope continuation was not received within timeout (10s), returning "
                           "pending samples."));
}

TEST(ScopeFrameDecoder, MessageOfAnotherEncodingIsDroppedFromTheShot) {
  orvane::testing::LogCapture log;
  Poller poller;
  poller.add(scopeMessage({frame(0)}));
  poller.add(scopeMessage({frame(1)}, 1));
  poller.add(scopeMessage({frame(1)}));
  poller.add(scopeMessage({frame(2)}));
  const auto blocks = poller.poll();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].samples, frameSamples({0, 1, 2}));
  EXPECT_TRUE(log.contains(logging::Severity::warning,
                           "Encoding type do not match between frames in one scope shot."));
}

TEST(ScopeFrameDecoder, ContinuityWarningIsLoggedAtMostOncePerFiveSeconds) {
  auto now = std::make_shared<std::atomic<std::int64_t>>(0);
  logging::setRepeatClockForTesting([now] { return now->load(); });
  const DeferredAction restore([] { logging::setRepeatClockForTesting({}); });
  orvane::testing::LogCapture log;
  Poller poller;
  const auto lostFrames = [&poller](std::uint32_t shot) {
    poller.add(scopeMessage({frame(0, shot)}));
    poller.add(scopeMessage({frame(2, shot)}));
    poller.poll();
  };
  for (std::uint32_t shot = 10; shot < 14; ++shot) lostFrames(shot);
  const char* const text = "Detected scope frame counter continuity violation.";
  EXPECT_EQ(log.count(logging::Severity::warning, text), 1u);
  *now += 6'000'000'000;
  lostFrames(20);
  EXPECT_EQ(log.count(logging::Severity::warning, text), 2u);
}

TEST(ScopeFrameDecoder, ShotLargerThanOneEventArrivesInBlocks) {
  constexpr std::uint32_t kWords = 4096;  // 8192 samples per frame
  constexpr std::uint32_t kFrames = 300;
  Poller poller;
  for (std::uint32_t first = 0; first < kFrames; first += 10) {
    std::vector<Frame> frames;
    for (std::uint32_t n = first; n < first + 10; ++n) {
      Frame f = frame(n);
      f.dataWords = kWords;
      f.totalFrames = kFrames;
      f.length = kFrames * 2 * kWords;
      f.preTrigger = static_cast<std::int32_t>(f.length) - 11;
      frames.push_back(f);
    }
    poller.add(scopeMessage(frames));
  }
  const auto blocks = poller.poll();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].blockNumber, 0u);
  EXPECT_EQ(blocks[0].sampleCount, 250u * 2 * kWords);
  EXPECT_EQ(blocks[0].blockMarker, 0);
  EXPECT_EQ(blocks[0].transferMode, 1);
  EXPECT_EQ(blocks[1].blockNumber, 1u);
  EXPECT_EQ(blocks[1].sampleCount, 50u * 2 * kWords);
  EXPECT_EQ(blocks[1].blockMarker, 1);
  EXPECT_EQ(blocks[1].transferMode, 1);
  EXPECT_EQ(blocks[1].flags, 0);
}

TEST(ScopeFrameDecoder, PreTriggerBeforeTheFirstSampleIsZeroFilledUpToTheLength) {
  orvane::testing::LogCapture log;
  Poller poller;
  for (std::uint32_t n = 0; n < 3; ++n) {
    Frame f = frame(n);
    f.preTrigger = 100;
    poller.add(scopeMessage({f}));
  }
  const auto blocks = poller.poll();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].samples, std::vector<std::int16_t>(24, 0));
  EXPECT_EQ(blocks[0].flags, 1);
  EXPECT_TRUE(log.contains(logging::Severity::warning,
                           "(pre-)trigger position precedes the first returned sample by 87 samples!"));
}

// Timestamps come from the peer: a trigger 2^63 ticks before the shot's end puts the whole
// requested window before the returned samples, without overflowing on the way.
TEST(ScopeFrameDecoder, TriggerFarBeforeTheShotPadsTheWholeLength) {
  orvane::testing::LogCapture log;
  Poller poller;
  for (std::uint32_t n = 0; n < 3; ++n) {
    Frame f = frame(n);
    f.last = (std::uint64_t{1} << 63) + 1000;
    poller.add(scopeMessage({f}));
  }
  const auto blocks = poller.poll();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].samples, std::vector<std::int16_t>(24, 0));
  EXPECT_EQ(blocks[0].flags, 1);
  EXPECT_TRUE(log.contains(logging::Severity::warning,
                           "(pre-)trigger position precedes the first returned sample by "
                           "9223372036854775808 samples!"));
}

TEST(ScopeFrameDecoder, BothChannelsHalveTheSampleCount) {
  for (const VQAPIVersion_enum level : {VQ_API_LEVEL4, VQ_API_LEVEL1}) {
    SCOPED_TRACE(level);
    Poller poller(level);
    for (std::uint32_t n = 0; n < 3; ++n) {
      Frame f = frame(n);
      f.control = 3;
      f.length = 12;    // per channel
      f.preTrigger = 1;  // 12 - 11
      poller.add(scopeMessage({f}));
    }
    const auto blocks = poller.poll();
    ASSERT_EQ(blocks.size(), 1u);
    if (level == VQ_API_LEVEL4) {
      EXPECT_EQ(blocks[0].sampleCount, 12u);
      EXPECT_EQ(blocks[0].valueType, 35u);
    } else {
      EXPECT_EQ(blocks[0].valueType, 4u);
      EXPECT_EQ(blocks[0].sampleCount, 12u);
    }
  }
}

// Frames whose own header makes the block accounting impossible: refused when the shot is set
// up, so the message is consumed and the decoder is free for the next shot.
TEST(ScopeFrameDecoder, FramesThatCannotFitABlockAreRefusedAtShotSetUp) {
  struct Case {
    const char* name;
    std::uint32_t dataWords;
    std::size_t frameSize;
    const char* reason;
  };
  const Case cases[] = {
      // 2,000,000 words are 4,000,000 samples: more than the 2,097,104 of a type-35 block.
      {"more samples than a block", 2'000'000, 68, "Scope frame announces 4000000 samples"},
      // 1,000 words need 4,000 data bytes; the frame has 16.
      {"more data words than the frame", 1'000, 68, "data words, more than its 16 data bytes hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orvane::testing::LogCapture log;
    Poller poller;
    Frame hostile = frame(0);
    hostile.dataWords = c.dataWords;
    poller.add(scopeMessage({hostile}, 2, "/dev1/scopes0", c.frameSize));
    EXPECT_TRUE(poller.poll().empty());
    EXPECT_TRUE(poller.allConsumed());
    EXPECT_TRUE(poller.idle());
    EXPECT_TRUE(log.contains(logging::Severity::warning, c.reason));
    EXPECT_TRUE(log.contains(logging::Severity::warning,
                             "Detected invalid scope frame. 1 frames will be ignored."));

    for (std::uint32_t n = 0; n < 3; ++n) poller.add(scopeMessage({frame(n)}));
    const auto blocks = poller.poll();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].samples, frameSamples({0, 1, 2}));
  }
}

// A shot whose first message names a frame far beyond its own total: the frames before it are
// missing, but zeros are filled only up to the requested length, not for every missing frame.
TEST(ScopeFrameDecoder, MissingFramesAreZeroFilledOnlyUpToTheShotLength) {
  for (const VQAPIVersion_enum level : {VQ_API_LEVEL4, VQ_API_LEVEL1}) {
    SCOPED_TRACE(level);
    constexpr std::uint32_t kWords = 16370;  // the largest frame: 32,740 samples
    Poller poller(level);
    Frame far = frame(0xFFFFFF);
    far.dataWords = kWords;
    far.length = 3 * 2 * kWords;
    far.preTrigger = static_cast<std::int32_t>(far.length) - 11;
    poller.add(scopeMessage({far}));
    const auto blocks = poller.poll();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].sampleCount, far.length);
    EXPECT_TRUE(poller.allConsumed());
    if (level == VQ_API_LEVEL4) {
      EXPECT_EQ(blocks[0].flags, 1);
    }
  }
}

// A message that the decoder would take back without delivering or moving on is consumed.
TEST(ScopeFrameDecoder, MessageWithMoreSamplesThanABlockIsNotTakenBackForEver) {
  // Frame numbers 0 and 2,000,000 in one message of a 3-frame shot: counted from its frame
  // numbers, the message would need more than one block.
  orvane::testing::LogCapture log;
  Poller poller;
  Frame first = frame(0);
  first.length = 3'000'000;
  Frame last = first;
  last.number = 2'000'000;
  poller.add(scopeMessage({first, last}));
  poller.poll();
  EXPECT_TRUE(poller.allConsumed());
  EXPECT_TRUE(log.contains(logging::Severity::warning,
                           "Scope shot reassembly cannot go on with this message."));
}

// The sample the issue was filed with: one value message of 107 bytes.
TEST(ScopeFrameDecoder, PollWithAHostileScopeFrameEndsAndTheConnectionServesOn) {
  const Bytes hostile = fromBase64(
      "IwABAAAAEwAvZGV2MS9zY29wZXMvMC93YXZlAgAAAAAAZc3NQUQABwAAAAMAAAEAAAAAAAAAAOgDAADAxi0AAACAPw"
      "AAgD8AAAAAgIQeAAAAAADoAwAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  ASSERT_EQ(hostile.size(), 107u);
  FakeServer server([&hostile](FakeServer& s, const Request& request) {
    if (request.type != 11) return;
    s.reply(12, request.reference);
    s.reply(15, 0, hostile);
  });
  orvane::testing::LogCapture log;
  BinmsgConnection connection;
  connection.connect("127.0.0.1", server.port(), VQ_API_LEVEL6);
  connection.subscribe("/dev1/scopes/0/wave");
  auto event = std::make_unique<VQEvent>();
  // Before the mend this poll never returned.
  connection.poll(*event, std::chrono::milliseconds(1000));
  EXPECT_EQ(event->count, 0u);
  EXPECT_TRUE(log.contains(logging::Severity::warning,
                           "Detected invalid scope frame. 1 frames will be ignored."));
  // The connection still answers.
  connection.subscribe("/dev1/scopes/0/wave");
  connection.disconnect();
}

// Once its first pass has scanned the queue, a poll stops at its deadline even in the middle
// of a pass: a clock that jumps a second per reading expires it after the first scope message.
TEST(ScopeFrameDecoder, PollStopsAtItsDeadlineWithinAPass) {
  std::promise<bool> burstReceived;
  FakeServer server([&burstReceived](FakeServer& s, const Request& request) {
    if (request.type != wire::asyncSubscribeRequest) return;
    Bytes burst = withoutPath(15, 0, scopeMessage({frame(0)}));  // a shot under way
    const Bytes value = withoutPath(15, 0, valuePayload(1, 1, "/dev1/after", doubleBytes(1.0)));
    burst.insert(burst.end(), value.begin(), value.end());
    s.send(burst);
    burstReceived.set_value(s.waitUntilReceived());
  });
  // Still while connecting; then a second later at every reading.
  auto jumping = std::make_shared<std::atomic<bool>>(false);
  auto now = std::make_shared<std::atomic<std::int64_t>>(0);
  BinmsgConnection connection(shortTimeouts(), [jumping, now] {
    return *jumping ? *now += 1'000'000'000 : now->load();
  });
  connection.connect("127.0.0.1", server.port(), VQ_API_LEVEL6);
  connection.asyncSubscribe("/dev1/scopes0", true, 1);
  // Both messages must be on hand when the first pass starts, or that pass ends early with
  // nothing to scan and the test shows nothing: the poll's first read takes them from the socket.
  ASSERT_TRUE(burstReceived.get_future().get()) << "the client's socket never took the messages";
  auto event = std::make_unique<VQEvent>();
  *jumping = true;
  connection.poll(*event, std::chrono::milliseconds(100));
  EXPECT_EQ(event->count, 0u);
  // The value behind the scope message waits for the next poll, whose first pass finds it.
  connection.poll(*event, std::chrono::milliseconds(100));
  EXPECT_STREQ(event->path, "/DEV1/AFTER");
  connection.disconnect();
}

// Decoders are kept only while a shot is under way, and only for so many paths at once.
TEST(ScopeFrameDecoder, PollKeepsDecodersOnlyForShotsUnderWay) {
  constexpr std::size_t kPaths = BinmsgConnection::maxScopePaths + 1;
  const auto pathOf = [](std::size_t i) { return "/dev1/scopes/" + std::to_string(i) + "/wave"; };
  FakeServer server([&pathOf](FakeServer& s, const Request& request) {
    if (request.type != 11) return;
    s.reply(12, request.reference);
    Bytes burst;
    const auto add = [&burst](const Bytes& payload) {
      const Bytes message = withoutPath(15, 0, payload);
      burst.insert(burst.end(), message.begin(), message.end());
    };
    if (request.text() == "/dev1/complete") {
      // Whole shots: each path is done with its message.
      for (std::size_t i = 0; i < kPaths; ++i) add(scopeMessage({frame(0), frame(1), frame(2)}, 2, pathOf(i)));
    } else {
      // Shots under way on every path, then the rest of the first path's shot.
      for (std::size_t i = 0; i < kPaths; ++i) add(scopeMessage({frame(0)}, 2, pathOf(i)));
      add(scopeMessage({frame(1), frame(2)}, 2, pathOf(0)));
    }
    s.send(burst);
  });
  BinmsgConnection connection;
  connection.connect("127.0.0.1", server.port(), VQ_API_LEVEL6);
  auto event = std::make_unique<VQEvent>();

  connection.subscribe("/dev1/complete");
  for (std::size_t i = 0; i < kPaths; ++i) {
    connection.poll(*event, std::chrono::milliseconds(2000));
    ASSERT_EQ(toLowerAscii(getEventPath(*event)), pathOf(i));
  }

  orvane::testing::LogCapture log;
  connection.subscribe("/dev1/underway");
  connection.poll(*event, std::chrono::milliseconds(2000));
  EXPECT_EQ(toLowerAscii(getEventPath(*event)), pathOf(0));
  EXPECT_TRUE(log.contains(logging::Severity::warning, "Scope data arrive for more than 1024 paths at once; the message for " + pathOf(kPaths - 1) + " is ignored."));
  connection.disconnect();
}

TEST(ScopeFrameDecoder, PollReassemblesShotsSplitOverMessagesFromTheServer) {
  FakeServer server([](FakeServer& s, const Request& request) {
    if (request.type != 11) return;
    s.reply(12, request.reference);
    for (std::uint32_t n = 0; n < 3; ++n) s.reply(15, 0, scopeMessage({frame(n)}));
    s.reply(15, 0, valuePayload(1, 1, "/dev1/other", doubleBytes(1.0)));
  });
  BinmsgConnection connection;
  connection.connect("127.0.0.1", server.port(), VQ_API_LEVEL6);
  connection.subscribe("/dev1/scopes0");
  auto event = std::make_unique<VQEvent>();
  connection.poll(*event, std::chrono::milliseconds(2000));
  ASSERT_EQ(event->valueType, 36u);
  EXPECT_STREQ(event->path, "/DEV1/SCOPES0");
  std::uint32_t count = 0;
  std::memcpy(&count, event->data + 84, 4);
  ASSERT_EQ(count, 24u);
  std::vector<std::int16_t> samples(count);
  std::memcpy(samples.data(), event->data + 376, 2 * count);
  EXPECT_EQ(samples, frameSamples({0, 1, 2}));
  connection.poll(*event, std::chrono::milliseconds(2000));
  EXPECT_STREQ(event->path, "/DEV1/OTHER");
  connection.disconnect();
}

}  // namespace
}  // namespace orvane::test
