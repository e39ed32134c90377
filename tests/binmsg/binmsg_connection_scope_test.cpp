// Reassembly of scope shots from frames spread over messages: whole shots, lost frames, the
// continuation deadline, a mismatched encoding and the rate-limited continuity warning.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>

#include "binmsg/scope_frame_decoder.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/log_repeat_registry.hpp"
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

Bytes scopeMessage(const std::vector<Frame>& frames, std::uint16_t encoding = 2) {
  Bytes out;
  put16(out, 35);
  put32(out, static_cast<std::uint32_t>(frames.size()));
  put16(out, 13);
  putText(out, "/dev1/scopes0");
  put16(out, encoding);
  const double clock = 1.0e9;
  std::uint64_t bits;
  std::memcpy(&bits, &clock, 8);
  put64(out, bits);
  put16(out, static_cast<std::uint16_t>(52 + 4 * frames.front().dataWords));
  for (const Frame& f : frames) {
    const Bytes b = frameBytes(f);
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

  // Every block the new messages and the pending check deliver.
  std::vector<Block> poll() {
    std::vector<Block> blocks;
    clock_->update();
    cursor_.update(queue_);
    while (cursor_.before(queue_.size())) {
      SessionRawSequence& record = queue_[cursor_.position()];
      cursor_.advance();
      if (!record.isAvailable()) continue;
      if (decoder_.processMessage(cursor_, *event_)) blocks.push_back(take());
    }
    if (decoder_.checkPending(*event_)) blocks.push_back(take());
    return blocks;
  }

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

TEST(ScopeFrameDecoder, PollReassemblesShotsSplitOverMessagesFromTheServer) {
  FakeServer server([](FakeServer& s, const Request& request) {
    if (request.type != 11) return;
    s.reply(12, request.reference);
    for (std::uint32_t n = 0; n < 3; ++n) s.reply(15, 0, scopeMessage({frame(n)}));
    s.reply(15, 0, valuePayload(1, 1, "/dev1/other", doubleBytes(1.0)));
  });
  BinmsgConnection connection(shortTimeouts());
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
  EXPECT_STREQ(event->path, "/dev1/other");
  connection.disconnect();
}

}  // namespace
}  // namespace orvane::test
