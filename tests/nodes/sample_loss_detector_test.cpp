#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/testing/log_capture.hpp"
#include "nodes/sample_loss_detector.hpp"

namespace orvane {
namespace {

struct Flags {
  uint64_t minDelta;
  bool pending, dataLoss, blockLoss, rateChange, invalidDelta;
};

void expectFlags(const ContinuousTime& ct, const Flags& f, const std::string& where) {
  EXPECT_EQ(ct.minDelta, f.minDelta) << where;
  EXPECT_EQ(ct.deltaChangePending, f.pending) << where;
  EXPECT_EQ(ct.dataLoss, f.dataLoss) << where;
  EXPECT_EQ(ct.blockLoss, f.blockLoss) << where;
  EXPECT_EQ(ct.rateChange, f.rateChange) << where;
  EXPECT_EQ(ct.invalidDelta, f.invalidDelta) << where;
}

std::vector<uint64_t> detect(SampleLossDetector& detector, const std::vector<uint64_t>& block, ContinuousTime& ct) {
  return detector.detectSampleLoss(TimestampView(block.data(), sizeof(uint64_t), block.size()), ct);
}

struct Step {
  std::vector<uint64_t> block;
  Flags after;
  std::vector<uint64_t> fills;
};

struct Scenario {
  const char* name;
  bool fillHoles;
  std::vector<Step> steps;
};

class DetectorScenarios : public ::testing::TestWithParam<Scenario> {};

TEST_P(DetectorScenarios, FlagsAndFillsFollowTheBlocks) {
  const Scenario& scenario = GetParam();
  SampleLossDetector detector;
  ContinuousTime ct;
  ct.detectSampleLoss = true;
  ct.fillHoles = scenario.fillHoles;
  for (size_t i = 0; i < scenario.steps.size(); ++i) {
    const Step& step = scenario.steps[i];
    const auto fills = detect(detector, step.block, ct);
    expectFlags(ct, step.after, std::string(scenario.name) + ", block " + std::to_string(i));
    EXPECT_EQ(fills, step.fills) << scenario.name << ", block " << i;
    EXPECT_EQ(detector.previousTimestamp(), step.block.back()) << scenario.name << ", block " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    SampleLoss, DetectorScenarios,
    ::testing::Values(
        // Learned spacing, a regular junction, then two lost samples before a uniform block.
        Scenario{"lost block",
                 true,
                 {{{1000, 1100, 1200}, {100, false, false, false, false, false}, {}},
                  {{1300, 1400}, {100, false, false, false, false, false}, {}},
                  {{1700, 1800, 1900}, {100, false, true, true, false, false}, {1500, 1600}}}},
        Scenario{"lost block without filling",
                 false,
                 {{{1000, 1100, 1200}, {100, false, false, false, false, false}, {}},
                  {{1700, 1800, 1900}, {100, false, true, true, false, false}, {}}}},
        // One odd step inside a block followed by a regular one.
        Scenario{"gap inside a block",
                 true,
                 {{{1000, 1100, 1400, 1500}, {100, false, true, true, false, false}, {1200, 1300}}}},
        // Junction tolerance: below 16 ticks is normal, 16 deviates.
        Scenario{"junction 115 is normal",
                 false,
                 {{{0, 100}, {100, false, false, false, false, false}, {}},
                  {{215}, {100, false, false, false, false, false}, {}}}},
        Scenario{"junction 116 deviates",
                 false,
                 {{{0, 100}, {100, false, false, false, false, false}, {}},
                  {{216}, {100, true, false, false, false, false}, {}}}},
        // Inside a block a deviation of 16 is normal, 17 deviates.
        Scenario{"in-block 116 is normal",
                 false,
                 {{{0, 100, 216, 316}, {100, false, false, false, false, false}, {}}}},
        Scenario{"in-block 117 deviates",
                 false,
                 {{{0, 100, 217}, {100, true, false, false, false, false}, {}}}},
        // Two odd steps in a row are a new rate; with loss flagged nothing can be filled.
        Scenario{"rate change",
                 true,
                 {{{0, 100, 300, 500}, {200, false, false, false, true, false}, {}},
                  {{600, 700, 1000, 1100}, {100, false, true, true, true, true}, {}}}}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
      std::string name = info.param.name;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(SampleLossDetector, HugeGapFillsAtMost9999Timestamps) {
  SampleLossDetector detector;
  ContinuousTime ct;
  ct.fillHoles = true;
  detect(detector, {0, 10, 20}, ct);
  const auto fills = detect(detector, {20 + 2'000'000 * 10, 20 + 2'000'001 * 10}, ct);
  ASSERT_EQ(fills.size(), 9999u);
  EXPECT_EQ(fills.front(), 30u);
  EXPECT_EQ(fills.back(), 20u + 9999 * 10);
}

TEST(SampleLossDetector, ManyGapsInOneBlockStopAtTheBlockBudget) {
  // Every second step skips 5000 samples: without a per-block budget two samples would bring
  // 5000 placeholders each.
  std::vector<uint64_t> block{0, 1};
  for (int i = 0; i < 200; ++i) {
    block.push_back(block.back() + 5000);
    block.push_back(block.back() + 1);
  }
  SampleLossDetector detector;
  ContinuousTime ct;
  ct.fillHoles = true;
  const auto fills = detect(detector, block, ct);
  EXPECT_LE(fills.size(), SampleLossDetector::fillBudget(block.size()));
  EXPECT_GT(fills.size(), 0u);
  EXPECT_TRUE(ct.dataLoss);
  EXPECT_TRUE(ct.invalidDelta);
}

TEST(SampleLossDetector, GapThatIsNoMultipleThrowsWithTheFillsSoFar) {
  SampleLossDetector detector;
  ContinuousTime ct;
  ct.fillHoles = true;
  detect(detector, {1000, 1100, 1400, 1500}, ct);
  try {
    detect(detector, {1700, 1800, 1950, 2050}, ct);
    FAIL() << "expected an invalid time delta";
  } catch (const detail::InvalidTimeDeltaException& e) {
    EXPECT_EQ(e.timestamps, (std::vector<uint64_t>{1600}));
    EXPECT_EQ(e.index, 2u);
    EXPECT_STREQ(e.what(), "VQException");
  }
  EXPECT_TRUE(ct.invalidDelta);
  EXPECT_EQ(detector.previousTimestamp(), 1500u);
}

TEST(SampleLossDetector, EmptyBlockChangesNothing) {
  SampleLossDetector detector;
  ContinuousTime ct;
  ct.detectSampleLoss = true;
  EXPECT_TRUE(detect(detector, {}, ct).empty());
  EXPECT_FALSE(detector.previousTimestamp().has_value());
  EXPECT_EQ(ct.minDelta, 0u);
}

TEST(SampleLossDetector, WithoutSettingsOnlyTheLastTimestampIsKept) {
  SampleLossDetector detector;
  ContinuousTime ct;
  detect(detector, {0, 100, 500}, ct);
  EXPECT_EQ(ct.minDelta, 0u);
  EXPECT_EQ(detector.previousTimestamp(), 500u);
}

TEST(SampleLossDetector, BackwardJunctionIsLoggedAndNotClassified) {
  testing::LogCapture capture;
  SampleLossDetector detector;
  ContinuousTime ct;
  ct.detectSampleLoss = true;
  ct.fillHoles = true;
  detect(detector, {1000, 1100, 1400, 1500}, ct);
  const auto fills = detect(detector, {900, 1000}, ct);
  EXPECT_TRUE(fills.empty());
  EXPECT_FALSE(ct.deltaChangePending);
  EXPECT_TRUE(ct.invalidDelta);
  EXPECT_EQ(detector.previousTimestamp(), 1000u);
  EXPECT_EQ(capture.count(logging::Severity::warning,
                          "Illegal timestamp 0x0000000000000384 < 0x00000000000005dc (last) detected."),
            1u);
}

TEST(ContinuousTime, InheritCopiesSettingsAndLastTimestampOnly) {
  ContinuousTime source;
  source.detectSampleLoss = true;
  source.throwOnSampleLoss = true;
  source.lastTimestamp = 1000;
  source.minDelta = 7;
  source.dataLoss = true;
  ContinuousTime destination;
  destination.minDelta = 3;
  destination.timestamp = 9;
  ContinuousTime::inherit(source, destination);
  EXPECT_TRUE(destination.detectSampleLoss);
  EXPECT_FALSE(destination.fillHoles);
  EXPECT_TRUE(destination.throwOnSampleLoss);
  EXPECT_EQ(destination.lastTimestamp, 1000u);
  EXPECT_EQ(destination.minDelta, 3u);
  EXPECT_FALSE(destination.dataLoss);
  EXPECT_EQ(destination.timestamp, 9u);
}

TEST(ContinuousTime, UpdateLastTimestampWarnsWhenTimeRunsBackwards) {
  testing::LogCapture capture;
  ContinuousTime ct;
  ct.updateLastTimestamp(0x20);
  ct.updateLastTimestamp(0x10);
  EXPECT_EQ(ct.lastTimestamp, 0x10u);
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].severity, logging::Severity::warning);
  EXPECT_EQ(records[0].message, "Illegal timestamp 0x0000000000000010 < 0x0000000000000020 (last) detected.");
}

}  // namespace
}  // namespace orvane
