#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "conversion/node_converter.hpp"
#include "conversion_test_support.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "nodes/vq_data.hpp"

namespace orvane {
namespace {

using detail::ConverterToVqNodeHelper;
using detail::NodeDataHolder;
using detail::VqEventHolder;
using testing::EventBuilder;

// Demodulator samples at the given timestamps, x = timestamp, y = -timestamp.
std::vector<CoreDemodSample> demodSamples(std::initializer_list<uint64_t> timestamps) {
  std::vector<CoreDemodSample> samples;
  for (uint64_t t : timestamps) {
    CoreDemodSample s;
    s.timestamp = t;
    s.x = static_cast<double>(t);
    s.y = -static_cast<double>(t);
    samples.push_back(s);
  }
  return samples;
}

class Converter : public ::testing::Test {
 protected:
  ConverterToVqNodeHelper converter(uint32_t flags) { return ConverterToVqNodeHelper(session, flags, VQ_API_LEVEL6, record); }

  testing::FakeConversionSession session;
  ContinuousTime record;
};

TEST_F(Converter, DemodulatorEventBecomesANamedNodeWithTheSessionsTimeBase) {
  EventBuilder b(VQ_VALUE_TYPE_DEMOD_SAMPLE, "/dev8/demods/0/sample");
  for (uint64_t t : {100u, 200u}) {
    b.u64(t).f64(0.5 * t).f64(-0.5 * t).f64(1e3).f64(0.25).u32(3).u32(4).f64(0.1).f64(0.2).endElement();
  }
  VqEventHolder holder(b.event());
  EXPECT_EQ(holder.path, "/dev8/demods/0/sample");  // the event stores its path in upper case
  session.timeBase = 1.0 / 1.8e9;

  struct Case {
    uint32_t flags;
    bool fill, throwing, detect;
  };
  for (const Case& c : {Case{13, true, true, true}, Case{0, false, false, false}, Case{0xFFFFFFF2, false, false, false}}) {
    SCOPED_TRACE(::testing::Message() << "flags " << c.flags);
    std::shared_ptr<VqNode> node = converter(c.flags).convert(holder);
    auto* demods = dynamic_cast<vqData<CoreDemodSample>*>(node.get());
    ASSERT_NE(demods, nullptr);
    EXPECT_EQ(demods->name(), "/dev8/demods/0/sample");
    EXPECT_EQ(demods->timeBase(), 1.0 / 1.8e9);
    EXPECT_FALSE(demods->equisampled());
    ASSERT_EQ(demods->chunkCount(), 1u);
    const auto& chunk = *demods->chunks().back();
    ASSERT_EQ(chunk.data.size(), 2u);
    EXPECT_EQ(chunk.data[1].timestamp, 200u);
    EXPECT_EQ(chunk.data[1].x, 100.0);
    EXPECT_EQ(chunk.data[1].bits, 3u);
    EXPECT_EQ(chunk.continuousTime.fillHoles, c.fill) << c.flags;
    EXPECT_EQ(chunk.continuousTime.throwOnSampleLoss, c.throwing) << c.flags;
    EXPECT_EQ(chunk.continuousTime.detectSampleLoss, c.detect) << c.flags;
  }
  EXPECT_EQ(session.timeBaseRequests.back(), "/dev8/demods/0/sample");
}

TEST_F(Converter, EventsOfEveryNodeClassAndUnknownTypes) {
  EventBuilder text(VQ_VALUE_TYPE_TIMESTAMPED_BYTE_ARRAY, "/dev2/features/serial");
  text.u64(5).u32(3).bytes("abc").endElement();
  VqEventHolder textHolder(text.event());
  for (const auto level : {VQ_API_LEVEL6, VQ_API_LEVEL5}) {
    SCOPED_TRACE(::testing::Message() << "API level " << level);
    const auto node = ConverterToVqNodeHelper(session, 0, level, record).convert(textHolder);
    EXPECT_EQ(dynamic_cast<vqData<CoreString>*>(node.get()) != nullptr, level == VQ_API_LEVEL6);
    EXPECT_EQ(node->hasNoSamples(), false);
  }

  EventBuilder unknown(99, "/dev2/x");
  unknown.u64(1).endElement();
  VqEventHolder unknownHolder(unknown.event());
  try {
    converter(0).convert(unknownHolder);
    ADD_FAILURE() << "nothing thrown";
  } catch (const VQException& e) {
    EXPECT_EQ(std::string(e.what()), "Unknown node type (99). Consider to upgrade the Arvenic API.");
  }
}

TEST_F(Converter, AFullValueAreaBecomesANodeOfEveryElement) {
  // The largest count an event of timestamped doubles can carry, the last element marked.
  constexpr uint32_t kValues = kMaxEventSize / 16;
  EventBuilder event(VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE, "/dev3/demods/0/rate");
  event.seek(kMaxEventSize - 16).u64(99).f64(2.5).count(kValues);
  VqEventHolder holder(event.event());
  const auto node = converter(0).convert(holder);
  const auto* doubles = dynamic_cast<const vqData<CoreDouble>*>(node.get());
  ASSERT_NE(doubles, nullptr);
  ASSERT_EQ(doubles->chunks().back()->data.size(), kValues);
  EXPECT_EQ(doubles->lastValue().timestamp, 99u);
  EXPECT_EQ(doubles->lastValue().value, 2.5);
}

TEST(EquisampledPaths, WholePathMustMatchInAnyCase) {
  struct Case {
    const char* path;
    bool equisampled;
  };
  const Case cases[] = {
      {"/dev8/boxcars/0/sample", true},
      {"/DEV8/BOXCARS/12/SAMPLE", true},
      {"/dev8/boxcars/0/sample/x", false},
      {"/dev8/boxcars/a/sample", false},
      {"/dev/boxcars/0/sample", false},
      {"/dev1/pids/3/stream/error", true},
      {"/dev1/pids/3/stream/shift", true},
      {"/dev1/pids/3/stream/value", true},
      {"/dev1/pids/3/stream/values", false},
      {"/dev1/pids/3/stream/", false},
      {"/dev8/demods/0/sample", false},
      {"x/dev8/boxcars/0/sample", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isEquisampledPath(c.path), c.equisampled) << c.path;
}

TEST_F(Converter, HolderOfAnEquisampledPathMakesAnEquisampledNode) {
  for (const std::string path : {"/dev8/boxcars/0/sample", "/dev8/boxcars/0/sample/x"}) {
    SCOPED_TRACE(path);
    NodeDataHolder<CoreDemodSample> holder(path, demodSamples({10, 20}));
    const auto node = converter(0).convert(holder);
    EXPECT_EQ(node->equisampled(), path == "/dev8/boxcars/0/sample") << path;
    EXPECT_TRUE(node->timestamped());
  }
}

TEST_F(Converter, HolderReplacesTheWholeStatusRecordOfTheLastChunk) {
  record = {.detectSampleLoss = false, .fillHoles = true, .throwOnSampleLoss = false, .minDelta = 8,
            .dataLoss = true, .lastTimestamp = 77};
  NodeDataHolder<CoreDemodSample> holder("/dev1/demods/0/sample", demodSamples({10, 20}));
  auto helper = converter(13);  // the record, not the poll flags, has the last word
  record.minDelta = 16;         // the record is read when the holder is visited
  const auto node = helper.convert(holder);
  const auto& demods = dynamic_cast<const vqData<CoreDemodSample>&>(*node);
  const ContinuousTime& ct = demods.chunks().back()->continuousTime;
  EXPECT_FALSE(ct.detectSampleLoss);
  EXPECT_TRUE(ct.fillHoles);
  EXPECT_FALSE(ct.throwOnSampleLoss);
  EXPECT_EQ(ct.minDelta, 16u);
  EXPECT_TRUE(ct.dataLoss);
  EXPECT_EQ(ct.lastTimestamp, 77u);
}

TEST_F(Converter, HoldersAppendInTurnAndEmptyOnesOnlyReplaceTheRecord) {
  NodeDataHolder<CoreDemodSample> first("/dev1/demods/0/sample", demodSamples({10, 20}));
  auto node = converter(0).convert(first);
  EXPECT_TRUE(first.values.empty());  // moved out
  auto& demods = dynamic_cast<vqData<CoreDemodSample>&>(*node);

  NodeDataHolder<CoreDemodSample> second("/dev1/demods/0/sample", demodSamples({30, 40, 50}));
  converter(0).convertInto(second, *node);
  ASSERT_EQ(demods.chunks().back()->data.size(), 5u);
  EXPECT_EQ(demods.chunks().back()->data[2].timestamp, 30u);
  EXPECT_EQ(demods.lastValue().timestamp, 50u);

  orvane::testing::LogCapture capture;
  record.lastTimestamp = 999;
  NodeDataHolder<CoreDemodSample> empty("/dev1/demods/0/sample", {});
  converter(0).convertInto(empty, *node);
  EXPECT_EQ(demods.chunks().back()->data.size(), 5u);
  EXPECT_EQ(demods.chunks().back()->continuousTime.lastTimestamp, 999u);
  EXPECT_EQ(capture.count(logging::Severity::error, "Received empty data for path /dev1/demods/0/sample"), 1u);
}

TEST_F(Converter, AppendingToANodeOfAnotherClassOrWithoutChunkIsRefused) {
  NodeDataHolder<CoreDemodSample> holder("/dev1/demods/0/sample", demodSamples({10}));
  vqData<CoreDouble> doubles(true);
  doubles.setChunkCount(1);
  EXPECT_THROW(converter(0).convertInto(holder, doubles), VQTypeMismatchException);
  EXPECT_TRUE(doubles.hasNoSamples());

  vqData<CoreDemodSample> noChunk(true);
  try {
    converter(0).convertInto(holder, noChunk);
    ADD_FAILURE() << "nothing thrown";
  } catch (const VQAPIException& e) {
    EXPECT_EQ(std::string(e.what()), "Accessing last data chunk on empty data.");
  }
}

TEST_F(Converter, VectorHoldersMakeTimestampedVectorNodes) {
  CoreVectorData vector;
  vector.timestamp = 42;
  vector.assignDoubles(std::vector<double>{1.0, 2.0});
  NodeDataHolder<CoreVectorData> holder("/dev1/awgs/0/waveform", {vector});
  const auto node = converter(0).convert(holder);
  const auto* vectors = dynamic_cast<const vqData<CoreVectorData>*>(node.get());
  ASSERT_NE(vectors, nullptr);
  ASSERT_EQ(vectors->chunks().back()->data.size(), 1u);
  EXPECT_EQ(vectors->chunks().back()->data[0].elementCount(), 2u);
  EXPECT_EQ(vectors->lastValue().timestamp, 42u);
}

}  // namespace
}  // namespace orvane
