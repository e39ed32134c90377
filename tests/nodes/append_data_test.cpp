#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "node_test_support.hpp"
#include "nodes/vq_data.hpp"

namespace orvane {
namespace {

using testing::demodEvent;
using testing::EventBuilder;
using DemodNode = vqData<CoreDemodSample>;

constexpr const char* kPath = "/dev1/demods/0/sample";

class AppendDemod : public ::testing::Test {
 protected:
  AppendDemod() { node.setChunkCount(1); }

  ContinuousTime& status() { return node.chunks().back()->continuousTime; }
  std::vector<uint64_t> timestamps() const { return testing::timestampsOf(*node.chunks().back()); }
  void append(const std::vector<uint64_t>& block) { node.appendData(demodEvent(kPath, block)->event()); }

  DemodNode node{true};
};

TEST_F(AppendDemod, FirstEventNamesTheNodeAndLaterOnesMustComeFromItsPath) {
  append({10});
  EXPECT_EQ(node.name(), kPath);
  node.appendData(demodEvent("/DEV1/Demods/0/SAMPLE", {20})->event());
  EXPECT_EQ(timestamps(), (std::vector<uint64_t>{10, 20}));

  struct Case {
    std::string path, message;
  };
  const Case cases[] = {
      {"/dev2/demods/0/sample",
       "Attempting to append data from node `/DEV2/DEMODS/0/SAMPLE' to node '/dev1/demods/0/sample'."},
      {"", "Attempting to append data to node '/dev1/demods/0/sample' from unspecified origin."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      node.appendData(demodEvent(c.path, {30})->event());
      ADD_FAILURE() << "accepted " << c.path;
    } catch (const VQAPIException&) {
      ADD_FAILURE() << "wrong class for " << c.path;
    } catch (const VQException& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  EXPECT_EQ(node.name(), kPath);
  EXPECT_EQ(timestamps(), (std::vector<uint64_t>{10, 20}));
}

TEST_F(AppendDemod, ElementsArriveFieldByField) {
  append({1000, 1001});
  const CoreDemodSample& s = node.chunks().back()->data.back();
  EXPECT_EQ(s.timestamp, 1001u);
  EXPECT_EQ(s.x, 100.1);
  EXPECT_EQ(s.y, -100.1);
  EXPECT_EQ(s.frequency, 1e3);
  EXPECT_EQ(s.phase, 0.5);
  EXPECT_EQ(s.bits, 3u);
  EXPECT_EQ(s.trigger, 4u);
  EXPECT_EQ(s.auxin0, 0.25);
  EXPECT_EQ(s.auxin1, 0.75);
  EXPECT_EQ(node.lastValue().timestamp, 1001u);
  EXPECT_EQ(status().lastTimestamp, 1001u);
}

struct LossCase {
  const char* name;
  bool detect, fill;
  std::vector<std::vector<uint64_t>> blocks;
  std::vector<uint64_t> appended;
  std::vector<uint64_t> placeholders;
  bool dataLoss, invalidDelta;
  std::optional<uint64_t> previousTimestamp;  // none: the detector did not run
};

class AppendLoss : public AppendDemod, public ::testing::WithParamInterface<LossCase> {};

TEST_P(AppendLoss, PlaceholdersFillTheHolesTheSettingsAskFor) {
  const LossCase& c = GetParam();
  status().detectSampleLoss = c.detect;
  status().fillHoles = c.fill;
  for (const auto& block : c.blocks) append(block);
  EXPECT_EQ(timestamps(), c.appended);
  std::vector<uint64_t> placeholders;
  for (const auto& s : node.chunks().back()->data) {
    if (std::isnan(s.x)) placeholders.push_back(s.timestamp);
  }
  EXPECT_EQ(placeholders, c.placeholders);
  EXPECT_EQ(status().dataLoss, c.dataLoss);
  EXPECT_EQ(status().invalidDelta, c.invalidDelta);
  EXPECT_EQ(node.previousTimestamp(), c.previousTimestamp);
  EXPECT_EQ(status().lastTimestamp, c.appended.back());
  EXPECT_EQ(node.lastValue().timestamp, c.appended.back());
}

INSTANTIATE_TEST_SUITE_P(
    AppendData, AppendLoss,
    ::testing::Values(
        LossCase{"filled", true, true, {{1000, 1100, 1400, 1500}},
                 {1000, 1100, 1200, 1300, 1400, 1500}, {1200, 1300}, true, false, 1500},
        LossCase{"detected only", true, false, {{1000, 1100, 1400, 1500}},
                 {1000, 1100, 1400, 1500}, {}, true, false, 1500},
        LossCase{"unchecked", false, false, {{1000, 1100, 1400, 1500}},
                 {1000, 1100, 1400, 1500}, {}, false, false, std::nullopt},
        // A gap that is no multiple of the spacing cannot be filled, but every sample is kept
        // and the next block continues from the last one.
        LossCase{"irregular gap keeps every sample", true, true, {{1000, 1100, 1400, 1500}, {1600, 1750, 1850}},
                 {1000, 1100, 1200, 1300, 1400, 1500, 1600, 1750, 1850}, {1200, 1300}, true, true, 1850},
        LossCase{"stream continues after an irregular gap", true, true,
                 {{1000, 1100, 1400, 1500}, {1600, 1750, 1850}, {1950, 2050}},
                 {1000, 1100, 1200, 1300, 1400, 1500, 1600, 1750, 1850, 1950, 2050}, {1200, 1300}, true, true, 2050},
        LossCase{"filled across blocks", true, true, {{1000, 1100, 1400, 1500}, {1800, 1900}},
                 {1000, 1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900}, {1200, 1300, 1600, 1700}, true,
                 false, 1900}),
    [](const ::testing::TestParamInfo<LossCase>& info) {
      std::string name = info.param.name;
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST_F(AppendDemod, SampleLossThrowsAfterTheSamplesAreAppended) {
  status().detectSampleLoss = true;
  status().throwOnSampleLoss = true;
  append({1000, 1100});
  for (const auto& block : {std::vector<uint64_t>{1400, 1500}, std::vector<uint64_t>{1600}}) {
    SCOPED_TRACE(::testing::Message() << "block of " << block.size());
    try {
      append(block);
      ADD_FAILURE() << "no sample-loss error";
    } catch (const ApiSampleLossException& e) {
      EXPECT_NE(std::string(e.what()).find("Sample loss in '/DEV1/DEMODS/0/SAMPLE' detected."), std::string::npos)
          << e.what();
      EXPECT_EQ(e.code(), 0x8021);
    }
    EXPECT_EQ(node.lastValue().timestamp, block.back());
  }
  EXPECT_EQ(timestamps(), (std::vector<uint64_t>{1000, 1100, 1400, 1500, 1600}));
}

TEST_F(AppendDemod, EmptyChunkContinuesTheSpacingOfTheChunkBefore) {
  status().detectSampleLoss = true;
  append({1000, 1100, 1200});
  status().deltaChangePending = true;
  node.growBy(1);
  append({1300});
  // The pending deviation of the previous chunk is confirmed as a loss by the regular step.
  EXPECT_EQ(status().minDelta, 100u);
  EXPECT_TRUE(status().dataLoss);
  EXPECT_FALSE(status().deltaChangePending);
  EXPECT_EQ(timestamps(), (std::vector<uint64_t>{1300}));
}

TEST_F(AppendDemod, BackwardTimestampsAreWarnedAndKept) {
  orvane::testing::LogCapture capture;
  status().detectSampleLoss = true;
  append({1000, 1100});
  append({900, 1000});
  EXPECT_EQ(timestamps(), (std::vector<uint64_t>{1000, 1100, 900, 1000}));
  EXPECT_EQ(capture.count(logging::Severity::warning, "Illegal timestamp 0x0000000000000384 < 0x000000000000044c"),
            1u);
}

TEST_F(AppendDemod, HugeGapsAreFilledWithinBounds) {
  status().fillHoles = true;
  append({0, 10, 40, 50});
  const size_t before = node.chunks().back()->data.size();
  // A wild timestamp: at most 9999 placeholders for the one gap.
  append({50 + 1'000'000'000ull * 10, 50 + 1'000'000'001ull * 10});
  EXPECT_EQ(node.chunks().back()->data.size() - before, 9999u + 2u);

  // A hostile event: a gap of 9000 steps before every second sample.
  auto event = std::make_unique<EventBuilder>(VQ_VALUE_TYPE_DEMOD_SAMPLE, kPath);
  uint64_t t = 50 + 1'000'000'001ull * 10;
  constexpr size_t kSamples = 1000;
  for (size_t i = 0; i < kSamples; ++i) {
    t += (i % 2 == 0) ? 9000 * 10 : 10;
    event->u64(t).fill(56).endElement();
  }
  const size_t beforeHostile = node.chunks().back()->data.size();
  node.appendData(event->event());
  const size_t added = node.chunks().back()->data.size() - beforeHostile;
  EXPECT_GE(added, kSamples);
  EXPECT_LE(added, kSamples + SampleLossDetector::fillBudget(kSamples));
  EXPECT_TRUE(status().invalidDelta);
}

TEST_F(AppendDemod, BadEventsAreRefusedWithoutChangingTheNode) {
  append({10, 20});
  struct Case {
    const char* name;
    std::unique_ptr<EventBuilder> event;
  };
  std::vector<Case> cases;
  cases.push_back({"count beyond the value area", demodEvent(kPath, {30})});
  cases.back().event->count(kMaxEventSize / 64 + 1);
  cases.push_back({"vector event", std::make_unique<EventBuilder>(VQ_VALUE_TYPE_VECTOR_DATA, kPath)});
  cases.back().event->fill(300).endElement();
  cases.push_back({"plain doubles", std::make_unique<EventBuilder>(VQ_VALUE_TYPE_DOUBLE, kPath)});
  cases.back().event->f64(1).endElement();
  for (const Case& c : cases) {
    EXPECT_THROW(node.appendData(c.event->event()), VQException) << c.name;
    EXPECT_EQ(timestamps(), (std::vector<uint64_t>{10, 20})) << c.name;
  }
  // An empty event appends nothing and is no error.
  node.appendData(EventBuilder(VQ_VALUE_TYPE_DEMOD_SAMPLE, kPath).event());
  EXPECT_EQ(timestamps(), (std::vector<uint64_t>{10, 20}));
}

TEST(AppendData, NodeWithoutChunkRefusesSamples) {
  DemodNode node(true);
  try {
    node.appendData(demodEvent(kPath, {1})->event());
    FAIL();
  } catch (const VQAPIException& e) {
    EXPECT_STREQ(e.what(), "Accessing last data chunk on empty data.");
  }
}

TEST(AppendData, AFullValueAreaAppendsEveryElementAndOneMoreIsRefused) {
  // The largest counts an event can carry: every element is appended, the last one included.
  constexpr uint32_t kDoubles = kMaxEventSize / 8;
  vqData<CoreDouble> doubles(false);
  doubles.setChunkCount(1);
  EventBuilder event(VQ_VALUE_TYPE_DOUBLE, "/dev1/x");
  event.seek(kMaxEventSize - 8).f64(7.5).count(kDoubles);
  doubles.appendData(event.event());
  ASSERT_EQ(doubles.chunks().back()->data.size(), kDoubles);
  EXPECT_EQ(doubles.chunks().back()->data.front().value, 0.0);
  EXPECT_EQ(doubles.lastValueAsDouble(), 7.5);

  // One element more than the value area holds is refused and appends nothing.
  event.count(kDoubles + 1);
  EXPECT_THROW(doubles.appendData(event.event()), VQOutOfRangeException);
  EXPECT_EQ(doubles.chunks().back()->data.size(), kDoubles);

  constexpr uint32_t kSamples = kMaxEventSize / 64;
  std::vector<uint64_t> timestamps(kSamples);
  for (uint32_t i = 0; i < kSamples; ++i) timestamps[i] = 1000 + 10 * uint64_t{i};
  DemodNode demods(true);
  demods.setChunkCount(1);
  demods.setDetectSampleLoss(true);
  demods.appendData(demodEvent(kPath, timestamps)->event());
  const auto& status = demods.chunks().back()->continuousTime;
  EXPECT_EQ(testing::timestampsOf(*demods.chunks().back()), timestamps);
  EXPECT_FALSE(status.dataLoss);
  EXPECT_EQ(status.lastTimestamp, timestamps.back());
}

TEST(AppendData, PlainDoublesKeepTheChunksLastTimestamp) {
  vqData<CoreDouble> node(false);
  node.setChunkCount(1);
  node.chunks().back()->continuousTime.lastTimestamp = 55;
  EventBuilder event(VQ_VALUE_TYPE_DOUBLE, "/dev1/x");
  event.f64(1.5).endElement().f64(2.5).endElement().f64(3.5).endElement();
  node.appendData(event.event());
  const auto& data = node.chunks().back()->data;
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[2].value, 3.5);
  EXPECT_EQ(data[2].timestamp, 0u);
  EXPECT_EQ(node.chunks().back()->continuousTime.lastTimestamp, 55u);
  EXPECT_EQ(node.lastValueAsDouble(), 3.5);
}

TEST(AppendData, TimestampedValuesTakeTheDetectingPathOnlyWhenEquisampled) {
  for (bool equisampled : {false, true}) {
    SCOPED_TRACE(::testing::Message() << (equisampled ? "equisampled" : "not equisampled"));
    vqData<CoreInteger> node(true);
    node.setEquisampled(equisampled);
    node.setChunkCount(1);
    node.setDetectSampleLoss(true);
    EventBuilder event(VQ_VALUE_TYPE_TIMESTAMPED_INTEGER, "/dev1/x");
    for (uint64_t t : {100, 200, 500, 600}) event.u64(t).i64(-static_cast<int64_t>(t)).endElement();
    node.appendData(event.event());
    EXPECT_EQ(node.chunks().back()->continuousTime.dataLoss, equisampled);
    EXPECT_EQ(node.lastValueAsDouble(), -600.0);
    EXPECT_EQ(node.getLastChunkTimestamp(), 600u);
  }
}

TEST(AppendData, RecordsAppendedAsTheyCome) {
  orvane::testing::LogCapture capture;
  {
    vqData<CoreTriggerSample> node(true);
    node.setChunkCount(1);
    EventBuilder event(VQ_VALUE_TYPE_TRIGGER_SAMPLE, "/dev1/triggers/streams/0/sample");
    event.u64(500).u64(7).u32(1).u32(2).u32(3).u32(4).u32(5).fill(4).endElement();
    event.u64(400).u64(8).u32(1).u32(2).u32(3).u32(4).u32(6).fill(4).endElement();
    node.appendData(event.event());
    EXPECT_EQ(node.getLastChunkTimestamp(), 400u);
    EXPECT_EQ(node.lastValue().sequenceIndex, 6u);
  }
  {
    vqData<CoreAsyncReply> node(true);
    node.setChunkCount(1);
    node.setLastChunkTimestamp(1000);
    EventBuilder event(VQ_VALUE_TYPE_ASYNC_REPLY, "/dev1/x");
    event.u64(900).u64(1).u16(2).u16(0xFFFF).u32(42).endElement();
    node.appendData(event.event());
    EXPECT_EQ(node.getLastChunkTimestamp(), 900u);
    EXPECT_EQ(node.lastValue().resultcode, 0xFFFFu);
    EXPECT_EQ(capture.count(logging::Severity::warning, "Illegal timestamp"), 1u);
  }
  {
    vqData<CoreTreeChange> node(false);
    node.setChunkCount(1);
    EventBuilder empty(VQ_VALUE_TYPE_TREE_CHANGE_V1, "/dev1/x");
    node.appendData(empty.event());
    EventBuilder event(VQ_VALUE_TYPE_TREE_CHANGE_V1, "/dev1/x");
    event.u32(1).bytes("/dev1/a").padElementTo(36).endElement();
    node.appendData(event.event());
    EXPECT_EQ(node.getLastChunkTimestamp(), 2u);
    EXPECT_EQ(node.lastValue().name, "/dev1/a");
    EXPECT_EQ(node.lastValue().timestamp, 0u);
  }
}

TEST(AppendData, ByteArraysBecomeOneTextEach) {
  const std::string text("a\0b", 3);
  vqData<CoreString> records(true);
  records.setChunkCount(1);
  EventBuilder stamped(VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY, "/dev1/x");
  stamped.u64(77).u32(3).bytes(text).endElement();
  records.appendData(stamped.event());
  EXPECT_EQ(records.lastValue().value, text);
  EXPECT_EQ(records.getLastChunkTimestamp(), 77u);

  vqData<std::string> plain(false);
  plain.setChunkCount(1);
  EventBuilder bytes(VQ_VALUE_TYPE_BYTE_ARRAY, "/dev1/x");
  bytes.u32(3).bytes(text).endElement();
  plain.appendData(bytes.event());
  plain.appendData(EventBuilder(VQ_VALUE_TYPE_BYTE_ARRAY, "/dev1/x").event());
  ASSERT_EQ(plain.chunks().back()->data.size(), 1u);
  EXPECT_EQ(plain.lastValue(), text);

  // A length that reaches beyond the value area is refused.
  EventBuilder hostile(VQ_VALUE_TYPE_BYTE_ARRAY, "/dev1/x");
  hostile.u32(0xFFFFFFFF).endElement();
  EXPECT_THROW(plain.appendData(hostile.event()), VQException);
  EXPECT_EQ(plain.chunks().back()->data.size(), 1u);
}

TEST(AppendData, ScopeWavesAreDecodedByTheirLayout) {
  vqData<CoreScopeWave> node(true);
  node.setTimeBase(1e-9);
  node.setChunkCount(1);
  node.setLastChunkTimestamp(100);

  EventBuilder first(VQ_VALUE_TYPE_SCOPE_WAVE_V1, "/dev1/scopes/0/wave");
  first.f64(1e-6).u32(0).u32(0).u32(0).u32(2).u16(7).u16(8).endElement();
  node.appendData(first.event());
  EXPECT_EQ(node.getLastChunkTimestamp(), 100u);

  EventBuilder wave(VQ_VALUE_TYPE_SCOPE_WAVE, "/dev1/scopes/0/wave");
  wave.u64(500).u64(400).f64(1e-6).u8(1).fill(3).fill(4).u8(0).u8(0).fill(2).fill(4).fill(4);
  wave.f32(1).f32(1).f32(1).f32(1).u32(1).u32(0).u32(0).u64(2).u8(3).u8(1).u8(0).u8(0).u32(2);
  wave.u16(5).u16(6).endElement();
  node.appendData(wave.event());
  ASSERT_EQ(node.chunks().back()->data.size(), 2u);
  EXPECT_EQ(node.chunks().back()->data.back().timestamp, 500u);
  EXPECT_EQ(node.chunks().back()->data.back().triggertimestamp, 400u);
  EXPECT_EQ(node.getLastChunkTimestamp(), 500u);
  EXPECT_EQ(node.lastValue().timestamp, 0u);
}

TEST(AppendData, PwaWavesAreAppendedOnePerEvent) {
  vqData<CorePwaWave> node(true);
  node.setChunkCount(1);
  node.appendData(EventBuilder(VQ_VALUE_TYPE_PWA_WAVE, "/dev1/pwas/0/wave").event());
  EXPECT_TRUE(node.hasNoSamples());
  EventBuilder wave(VQ_VALUE_TYPE_PWA_WAVE, "/dev1/pwas/0/wave");
  wave.u64(900).u64(10).u32(0).u32(0).u32(1).u32(1).f64(50.0).u8(0).u8(0).u8(0).u8(0).fill(4);
  wave.f64(0.5).f64(1.0).f64(2.0).u32(3).fill(4).endElement();
  node.appendData(wave.event());
  ASSERT_EQ(node.chunks().back()->data.size(), 1u);
  EXPECT_EQ(node.lastValue().timestamp, 900u);
  ASSERT_EQ(node.lastValue().bins.size(), 1u);
  EXPECT_EQ(node.lastValue().bins[0].countbin, 3u);
  EXPECT_EQ(node.getLastChunkTimestamp(), 900u);
}

TEST(AppendData, ScopeEventsReserveRoomAndRefuseOtherTypes) {
  vqData<CoreScopeWave> node(true);
  node.setChunkCount(1);
  node.appendData(EventBuilder(VQ_VALUE_TYPE_SCOPE_WAVE, "/dev1/scopes/0/wave").event());
  EXPECT_GE(node.chunks().back()->data.capacity(), 100u);
  EventBuilder doubles(VQ_VALUE_TYPE_INTEGER, "/dev1/scopes/0/wave");
  doubles.i64(1).endElement();
  try {
    node.appendData(doubles.event());
    FAIL();
  } catch (const VQException& e) {
    EXPECT_STREQ(e.what(), "Attempt to append non-scope event to scope data");
  }
}

}  // namespace
}  // namespace orvane
