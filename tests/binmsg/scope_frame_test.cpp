#include "binmsg/scope_frame.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/exceptions.hpp"
#include "test_support.hpp"

namespace orvane::test {
namespace {

// Frame header bytes written field by field from the frame layout.
struct HeaderFields {
  std::uint32_t sequence = 0x123456;
  std::uint32_t rate = 3;
  std::uint32_t totalFrames = 10;
  std::uint32_t frameNumber = 4;
  std::uint16_t control = 0xA5C3;
  std::uint16_t segment = 2;
  std::uint16_t missedTriggers = 1;
  std::uint64_t trigger = 0x0000000500000007ull;
  std::uint32_t length = 4096;
  float gain0 = 0.5f;
  float gain1 = -2.0f;
  std::int32_t preTrigger = -16;
  std::uint32_t dataWords = 6;
  std::uint64_t last = 0x1122334455667788ull;
  double offset0 = 0.25;
  double offset1 = -0.75;
  std::uint16_t totalSegments = 8;
  std::uint16_t extension = 0x1234;
};

Bytes headerBytes(const HeaderFields& f, bool longHeader) {
  Bytes out;
  put32(out, f.sequence | f.rate << 24);
  put32(out, f.totalFrames | static_cast<std::uint32_t>(f.control & 0xFF) << 24);
  put32(out, f.frameNumber | static_cast<std::uint32_t>(f.control >> 8) << 24);
  put16(out, f.segment);
  put16(out, f.missedTriggers);
  put32(out, static_cast<std::uint32_t>(f.trigger));
  put32(out, f.length);
  std::uint32_t bits;
  std::memcpy(&bits, &f.gain0, 4);
  put32(out, bits);
  std::memcpy(&bits, &f.gain1, 4);
  put32(out, bits);
  put32(out, static_cast<std::uint32_t>(f.preTrigger));
  put32(out, f.dataWords);
  put32(out, static_cast<std::uint32_t>(f.trigger >> 32));
  put64(out, f.last);
  if (longHeader) {
    std::uint64_t word;
    std::memcpy(&word, &f.offset0, 8);
    put64(out, word);
    std::memcpy(&word, &f.offset1, 8);
    put64(out, word);
    put16(out, f.totalSegments);
    put16(out, f.extension);
    put32(out, 0);
  }
  return out;
}

TEST(ScopeFrameHeader, DecodesEveryFieldOfBothHeaderLengths) {
  const HeaderFields f;
  for (const std::uint16_t encoding : {1, 2, 3, 5, 6, 7}) {
    SCOPED_TRACE(encoding);
    const bool longHeader = encoding >= 5;
    Bytes frame = headerBytes(f, longHeader);
    ASSERT_EQ(frame.size(), longHeader ? 76u : 52u);
    frame.resize(frame.size() + 24);
    const ScopeFrameHeader h = ScopeFrameHeader::parse(frame.data(), frame.size(), encoding);
    EXPECT_TRUE(h.valid);
    EXPECT_EQ(h.sequence, f.sequence);
    EXPECT_EQ(h.rate, f.rate);
    EXPECT_EQ(h.totalFrames, f.totalFrames);
    EXPECT_EQ(h.frameNumber, f.frameNumber);
    EXPECT_EQ(h.control, f.control);
    EXPECT_EQ(h.channelCount, 2u);
    EXPECT_EQ(h.segment, f.segment);
    EXPECT_EQ(h.missedTriggers, f.missedTriggers);
    EXPECT_EQ(h.triggerTimestamp, f.trigger);
    EXPECT_EQ(h.length, f.length);
    EXPECT_EQ(h.gain0, f.gain0);
    EXPECT_EQ(h.gain1, f.gain1);
    EXPECT_EQ(h.preTrigger, f.preTrigger);
    EXPECT_EQ(h.dataWords, f.dataWords);
    EXPECT_EQ(h.lastTimestamp, f.last);
    EXPECT_EQ(h.samples, frame.data() + (longHeader ? 76 : 52));
    const std::uint64_t perFrame[] = {0, 16, 12, 8, 0, 16, 12, 8};
    EXPECT_EQ(h.samplesPerFrame, perFrame[encoding]);
    EXPECT_EQ(h.offset0, longHeader ? f.offset0 : 0.0);
    EXPECT_EQ(h.offset1, longHeader ? f.offset1 : 0.0);
    EXPECT_EQ(h.totalSegments, longHeader ? f.totalSegments : 0);
    EXPECT_EQ(h.extension, longHeader ? f.extension : 0);
  }
}

TEST(ScopeFrameHeader, UnusableHeadersAreInvalid) {
  HeaderFields f;
  Bytes frame = headerBytes(f, true);
  EXPECT_FALSE(ScopeFrameHeader::parse(frame.data(), frame.size(), 0).valid) << "encoding 0";
  EXPECT_FALSE(ScopeFrameHeader::parse(frame.data(), frame.size(), 4).valid) << "encoding 4";
  EXPECT_FALSE(ScopeFrameHeader::parse(frame.data(), 75, 5).valid) << "shorter than its header";
  f.rate = 64;
  frame = headerBytes(f, false);
  EXPECT_FALSE(ScopeFrameHeader::parse(frame.data(), frame.size(), 2).valid) << "rate 64";
  f.rate = 63;
  frame = headerBytes(f, false);
  EXPECT_TRUE(ScopeFrameHeader::parse(frame.data(), frame.size(), 2).valid) << "rate 63";
  f.control = 0x0001;
  frame = headerBytes(f, false);
  EXPECT_EQ(ScopeFrameHeader::parse(frame.data(), frame.size(), 2).channelCount, 1u);
}

TEST(ScopeFrameHeader, DescribesItselfForDiagnostics) {
  HeaderFields f;
  Bytes frame = headerBytes(f, false);
  EXPECT_EQ(ScopeFrameHeader::parse(frame.data(), frame.size(), 1).describe(),
            "[sequence=1193046, totalFrames=10, frameNumber=4, control=42435, channelCount=2, "
            "segment=2, missedTriggers=1, rate=3, length=4096, preTrigger=-16, dataSizeInDWords=6, "
            "triggerTS=21474836487, lastTS=1234605616436508552, gain0=0.5, gain1=-2, "
            "dataSizeInSamples=16]");
}

TEST(ScopeSamples, UnpackTwelveSixteenAndTwentyFourBitGroups) {
  struct Case {
    std::uint16_t encoding;
    Bytes data;
    std::vector<std::uint32_t> samples;
  };
  const Case cases[] = {
      {1, {0x21, 0x43, 0x65}, {0x3210, 0x6540}},
      {5, {0x21, 0x43, 0x65, 0xFF, 0x0F}, {0x3210, 0x6540}},  // incomplete group not read
      {2, {0x01, 0x80, 0xFF, 0x7F, 0x05}, {0x8001, 0x7FFF}},
      {3, {1, 2, 3}, {0x03020100}},
      {7, {1, 2, 3, 4, 5, 6, 7, 8}, {0x03020100, 0x06050400}},
      {0, {1, 2, 3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    std::vector<std::uint32_t> samples;
    forEachScopeSample(c.data.data(), c.data.size(), c.encoding,
                       [&](auto value) { samples.push_back(value); });
    EXPECT_EQ(samples, c.samples);
    EXPECT_EQ(scopeSampleCount(c.data.size(), c.encoding), c.samples.size());
  }
  EXPECT_EQ(scopeInput(0x9, 0x0), 9);
  EXPECT_EQ(scopeInput(0x9, 0x1), 0x31);
  EXPECT_EQ(scopeInput(0xF, 0xF), 0xF7) << "cut to 8 bits";
}

Bytes scopePayload(std::uint32_t frameCount, std::optional<std::uint16_t> encoding,
                   std::uint16_t frameSize, std::size_t frameBytes) {
  Bytes out;
  put16(out, 35);
  put32(out, frameCount);
  put16(out, 6);
  putText(out, "/dev1/");
  if (encoding) {
    put16(out, *encoding);
    const double clock = 4.0e9;
    std::uint64_t bits;
    std::memcpy(&bits, &clock, 8);
    put64(out, bits);
    put16(out, frameSize);
  } else {
    put16(out, frameSize);
  }
  const Bytes frames = pattern(frameBytes);
  out.insert(out.end(), frames.begin(), frames.end());
  return out;
}

TEST(ScopeMessageView, ReadsBothMessageForms) {
  struct Case {
    const char* name;
    Bytes payload;
    std::uint16_t encoding;
    double clock;
    std::size_t framesAt;
  };
  const Case cases[] = {
      {"newer form", scopePayload(3, 6, 100, 300), 6, 4.0e9, 26},
      {"older form, 12-bit", scopePayload(2, std::nullopt, 116, 232), 1, 1.8e9, 16},
      {"older form, 16-bit", scopePayload(1, std::nullopt, 120, 120), 2, 6.0e7, 16},
      {"older form, invalid", scopePayload(1, std::nullopt, 118, 118), 0, 0.0, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopeMessageView view = ScopeMessageView::fromPayload(c.payload.data(), c.payload.size());
    EXPECT_EQ(view.encoding, c.encoding);
    EXPECT_EQ(view.sampleClock, c.clock);
    EXPECT_EQ(view.path, "/dev1/");
    EXPECT_EQ(view.firstFrame, c.payload.data() + c.framesAt);
    EXPECT_EQ(view.lastFrame, view.firstFrame + (view.frameCount - 1) * view.frameSize);
  }
}

TEST(ScopeMessageView, FramesThatDoNotFitThePayloadAreCorruptedData) {
  const Bytes cases[] = {
      scopePayload(3, 6, 100, 299),               // last frame one byte short
      scopePayload(0, 6, 100, 0),                 // no frame
      scopePayload(0xFFFFFFFF, 2, 0xFFFF, 1000),  // counts far beyond the payload
      scopePayload(1, 2, 0, 0),                   // frames of no size
      Bytes{35, 0, 1, 0, 0, 0, 2, 0, '/', 'd', 3, 0, 0, 0},  // clock cut off
  };
  for (const Bytes& payload : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << &payload - cases);
    EXPECT_THROW(ScopeMessageView::fromPayload(payload.data(), payload.size()), VQException);
  }
}

}  // namespace
}  // namespace orvane::test
