#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "conversion/event_processors.hpp"
#include "conversion/node_converter.hpp"
#include "conversion_test_support.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "nodes/vq_data.hpp"

namespace orvane {
namespace {

using detail::NodeDataHolder;
using detail::VqEventHolder;
using testing::Block;
using testing::bytesOf;
using testing::EventBuilder;
using testing::vectorEvent;

constexpr uint8_t kUint32 = 2, kUint64 = 3, kDouble = 5;

template <class T>
std::vector<T>* heldValues(NodeData* data) {
  auto* holder = dynamic_cast<NodeDataHolder<T>*>(data);
  return holder ? &holder->values : nullptr;
}

// The extra header of a TRV demodulator vector (version 0.1, 48 bytes): first timestamp,
// timestamp step in samples at the maximum demodulator rate, scaling.
std::string demodHeader(uint64_t first, uint32_t step, double scaling) {
  return bytesOf<uint64_t>({first}) + bytesOf<uint32_t>({step, 0}) + std::string(16, '\0') +
         bytesOf<double>({scaling}) + std::string(8, '\0');
}

// A TRV demodulator vector of (in-phase, quadrature) pairs in one block of uint64 units.
std::unique_ptr<EventBuilder> trvDemodEvent(std::initializer_list<int64_t> raw, uint64_t first = 1000,
                                            uint32_t step = 4, double scaling = 0.5) {
  const std::string bytes = demodHeader(first, step, scaling) + bytesOf<int64_t>(raw);
  const uint32_t units = static_cast<uint32_t>(bytes.size() / 8);
  return vectorEvent({.total = units, .elements = units, .elementType = kUint64, .extraHeaderWords = 12,
                      .version = 0x01, .bytes = bytes},
                     VQ_VALUE_TYPE_TRV_DEMOD_VECTOR, "/dev3/demods/0/sample");
}

class Processors : public ::testing::Test {
 protected:
  std::unique_ptr<detail::VqEventProcessor> make(uint32_t type, bool demodSamples = false,
                                                 const std::string& path = "/dev3/demods/0/sample") {
    return makeEventProcessor(path, type, demodSamples, session);
  }

  testing::FakeConversionSession session;
  orvane::testing::LogCapture capture;
};

TEST_F(Processors, KindFollowsTheFirstValueType) {
  struct Case {
    uint32_t type;
    bool demodSamples;
    bool (*is)(detail::VqEventProcessor*);
  };
  const Case cases[] = {
      {VQ_VALUE_TYPE_DEMOD_SAMPLE, true, [](auto* p) { return dynamic_cast<detail::VqEventIdentityProcessor*>(p) != nullptr; }},
      {VQ_VALUE_TYPE_DOUBLE, false, [](auto* p) { return dynamic_cast<detail::VqEventIdentityProcessor*>(p) != nullptr; }},
      {VQ_VALUE_TYPE_VECTOR_DATA, false, [](auto* p) { return dynamic_cast<detail::CoreVectorDeserializer*>(p) != nullptr; }},
      {VQ_VALUE_TYPE_TRV_WAVEFORM_VECTOR, false,
       [](auto* p) { return dynamic_cast<detail::TrvDeserializer<TrvWaveformVectorData>*>(p) != nullptr; }},
      {VQ_VALUE_TYPE_TRV_RESULT_LOGGER_VECTOR, false,
       [](auto* p) { return dynamic_cast<detail::TrvDeserializer<TrvResultLoggerVectorData>*>(p) != nullptr; }},
      {VQ_VALUE_TYPE_TRV_SCOPE_VECTOR, false,
       [](auto* p) { return dynamic_cast<detail::TrvDeserializer<TrvScopeVectorData>*>(p) != nullptr; }},
      {VQ_VALUE_TYPE_TRV_DEMOD_VECTOR, false,
       [](auto* p) { return dynamic_cast<detail::TrvDeserializer<TrvDemodulatorVectorData>*>(p) != nullptr; }},
      {VQ_VALUE_TYPE_TRV_DEMOD_VECTOR, true,
       [](auto* p) { return dynamic_cast<detail::TrvDemodSampleDeserializer*>(p) != nullptr; }},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.is(make(c.type, c.demodSamples).get())) << c.type;
  EXPECT_TRUE(session.stringRequests.empty());  // the device type is read on first use only
}

TEST_F(Processors, IdentityPassesEventsOfItsSeriesAndDropsOthers) {
  // A processor serves the one path it was made for; its holders carry that path.
  auto processor = make(VQ_VALUE_TYPE_DOUBLE, false, "/dev3/demods/0/rate");
  EventBuilder plain(VQ_VALUE_TYPE_DOUBLE, "/dev3/demods/0/rate");
  plain.f64(1.5).endElement();
  auto data = processor->process(plain.event());
  auto* holder = dynamic_cast<VqEventHolder*>(data.get());
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(&holder->event(), &plain.event());  // referenced, not copied
  EXPECT_EQ(holder->path, "/dev3/demods/0/rate");

  // Another value type of the same series passes; a vector or a demodulator sample would be
  // read under the wrong layout and is dropped with a warning.
  EventBuilder timestamped(VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE, "/dev3/demods/0/rate");
  timestamped.u64(5).f64(2.5).endElement();
  EXPECT_NE(processor->process(timestamped.event()), nullptr);
  const auto vector = vectorEvent({.total = 1, .elements = 1, .bytes = bytesOf<uint32_t>({7})},
                                  VQ_VALUE_TYPE_VECTOR_DATA, "/dev3/demods/0/rate");
  EXPECT_EQ(processor->process(vector->event()), nullptr);
  EventBuilder demod(VQ_VALUE_TYPE_DEMOD_SAMPLE, "/dev3/demods/0/rate");
  demod.fill(64).endElement();
  EXPECT_EQ(processor->process(demod.event()), nullptr);
  EXPECT_EQ(capture.count(logging::Severity::warning,
                          "Dropped an event of value type 67 for path /dev3/demods/0/rate, whose values are of "
                          "value type 1."),
            1u);
  EXPECT_EQ(capture.count(logging::Severity::warning, "Dropped an event of value type 3 "), 1u);
}

TEST_F(Processors, VectorInThreeBlocksThenAFreshTransfer) {
  auto processor = make(VQ_VALUE_TYPE_VECTOR_DATA, false, "/dev3/awgs/0/waveform");
  const auto block = [](uint32_t number, uint32_t sequence, std::string bytes) {
    return vectorEvent({.timestamp = 500u + number, .sequence = sequence, .number = number, .total = 6,
                        .offset = 2u * number, .elements = 2, .bytes = bytes},
                       VQ_VALUE_TYPE_VECTOR_DATA, "/dev3/awgs/0/waveform");
  };
  EXPECT_EQ(processor->process(block(0, 1, bytesOf<uint32_t>({1, 2}))->event()), nullptr);
  EXPECT_EQ(processor->process(block(1, 1, bytesOf<uint32_t>({3, 4}))->event()), nullptr);
  auto data = processor->process(block(2, 1, bytesOf<uint32_t>({5, 6}))->event());
  auto* values = heldValues<CoreVectorData>(data.get());
  ASSERT_TRUE(values && values->size() == 1);
  EXPECT_EQ(data->path, "/dev3/awgs/0/waveform");
  const std::string whole = bytesOf<uint32_t>({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(*values->front().data, ByteVector(whole.begin(), whole.end()));
  EXPECT_EQ(values->front().timestamp, 500u);
  EXPECT_EQ(values->front().flags, 0);

  // The next transfer starts from an empty value and leaves the handed-out one alone.
  const auto single = vectorEvent({.timestamp = 900, .sequence = 2, .total = 1, .elements = 1, .elementType = kDouble,
                                   .bytes = bytesOf<double>({2.5})},
                                  VQ_VALUE_TYPE_VECTOR_DATA, "/dev3/awgs/0/waveform");
  auto next = processor->process(single->event());
  auto* nextValues = heldValues<CoreVectorData>(next.get());
  ASSERT_TRUE(nextValues);
  EXPECT_EQ(nextValues->front().data->size(), 8u);
  EXPECT_EQ(nextValues->front().elementType, kDouble);
  EXPECT_EQ(values->front().data->size(), 24u);

  // A transfer that failed on the device finishes at once, with its failure status.
  const auto failed = vectorEvent({.sequence = 3, .total = 4, .elements = 0, .flags = 2, .bytes = {}}, VQ_VALUE_TYPE_VECTOR_DATA,
                                  "/dev3/awgs/0/waveform");
  auto failure = processor->process(failed->event());
  auto* failedValues = heldValues<CoreVectorData>(failure.get());
  ASSERT_TRUE(failedValues);
  EXPECT_EQ(failedValues->front().flags, 2);
  EXPECT_TRUE(failedValues->front().data->empty());

  // A scalar event on the vector path is dropped, not read as a block.
  EventBuilder scalar(VQ_VALUE_TYPE_DOUBLE, "/dev3/awgs/0/waveform");
  scalar.f64(1).endElement();
  EXPECT_EQ(processor->process(scalar.event()), nullptr);
  EXPECT_TRUE(capture.contains(logging::Severity::warning, "Dropped an event of value type 1 "));
}

TEST_F(Processors, TrvDemodulatorVectorBecomesDemodulatorSamples) {
  session.timeBase = 0.5;  // with a maximum rate of 1 a step of 4 samples is 8 ticks
  session.maxDemodRate = 1.0;
  auto processor = make(VQ_VALUE_TYPE_TRV_DEMOD_VECTOR, true);
  const auto event = trvDemodEvent({2, -4, 6, -8, 10, -12, 14, -16});
  auto data = processor->process(event->event());
  auto* samples = heldValues<CoreDemodSample>(data.get());
  ASSERT_TRUE(samples);
  EXPECT_EQ(data->path, "/dev3/demods/0/sample");
  ASSERT_EQ(samples->size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(::testing::Message() << "sample " << i);
    const CoreDemodSample& s = (*samples)[i];
    EXPECT_EQ(s.timestamp, 1000 + 8 * i);
    EXPECT_EQ(s.x, 1.0 + 2.0 * static_cast<double>(i));
    EXPECT_EQ(s.y, -2.0 - 2.0 * static_cast<double>(i));
    EXPECT_TRUE(std::isnan(s.frequency) && std::isnan(s.phase) && std::isnan(s.auxin0));
    EXPECT_EQ(s.bits, 0u);
  }
  EXPECT_EQ(session.demodRateRequests, std::vector<std::string>{"/dev3/demods/0/sample"});

  // Not wanted as samples: one TRV demodulator vector with its step in ticks.
  auto vectors = make(VQ_VALUE_TYPE_TRV_DEMOD_VECTOR, false)->process(event->event());
  auto* values = heldValues<TrvDemodulatorVectorData>(vectors.get());
  ASSERT_TRUE(values && values->size() == 1);
  EXPECT_EQ(values->front().firstTimestamp, 1000u);
  EXPECT_EQ(values->front().timestampDelta, 8u);
  EXPECT_TRUE(values->front().timestampDeltaInTicks);
  EXPECT_EQ(values->front().scaling, 0.5);
}

TEST_F(Processors, TrvErrorsReachTheCallerAndTheNextTransferStartsClean) {
  session.maxDemodRate = 0.0;  // no step can be derived
  auto processor = make(VQ_VALUE_TYPE_TRV_DEMOD_VECTOR, true);
  EXPECT_THROW(processor->process(trvDemodEvent({1, 1})->event()), VQOutOfRangeException);
  session.maxDemodRate = 2.0;
  session.timeBase = 0.5;
  auto data = processor->process(trvDemodEvent({1, 1})->event());
  ASSERT_TRUE(heldValues<CoreDemodSample>(data.get()));
  EXPECT_EQ(heldValues<CoreDemodSample>(data.get())->size(), 1u);

  // An extra-header major version this system does not know.
  const auto unsupported = vectorEvent({.total = 6, .elements = 6, .elementType = kUint64, .extraHeaderWords = 12,
                                        .version = 0x21, .bytes = demodHeader(1, 1, 1)},
                                       VQ_VALUE_TYPE_TRV_DEMOD_VECTOR, "/dev3/demods/0/sample");
  EXPECT_THROW(processor->process(unsupported->event()), VQVersionException);
}

TEST_F(Processors, TrvScopeSamplesScaledWithTheDeviceTypeReadOnce) {
  // Version 0.1 header of 48 bytes: sample flags at 12 (bit 16 complex), scaling at 16,
  // real-part selector at 24.
  const auto scopeEvent = [](uint32_t sampleFlags, double selector, uint32_t sequence) {
    const std::string header = std::string(12, '\0') + bytesOf<uint32_t>({sampleFlags}) +
                               bytesOf<double>({0.25, selector}) + std::string(16, '\0');
    const std::string bytes = header + bytesOf<uint32_t>({4, 8});
    return vectorEvent({.sequence = sequence, .total = 14, .elements = 14, .elementType = kUint32,
                        .extraHeaderWords = 12, .version = 0x01, .bytes = bytes},
                       VQ_VALUE_TYPE_TRV_SCOPE_VECTOR, "/dev5/scopes/0/stream/sample");
  };
  auto processor = make(VQ_VALUE_TYPE_TRV_SCOPE_VECTOR, false, "/dev5/scopes/0/stream/sample");
  struct Case {
    uint32_t flags;
    double selector;
    uint32_t elementType;
    std::size_t elements;
  };
  const Case cases[] = {{0, 0.0, kDouble, 2}, {1u << 16, 1.0, 8, 1}, {1u << 16, 0.0, 8, 1}, {1u << 16, 0.0, 8, 1}};
  uint32_t sequence = 0;
  for (const Case& c : cases) {
    auto data = processor->process(scopeEvent(c.flags, c.selector, ++sequence)->event());
    SCOPED_TRACE(::testing::Message() << "block " << sequence);
    auto* values = heldValues<TrvScopeVectorData>(data.get());
    ASSERT_TRUE(values && values->size() == 1);
    EXPECT_EQ(values->front().elementType, c.elementType) << sequence;
    EXPECT_EQ(values->front().elementCount(), c.elements) << sequence;
  }
  // Only the complex samples with a selector of 0 need the device's type, read once.
  EXPECT_EQ(session.stringRequests.size(), 2u);
  ASSERT_FALSE(session.stringRequests.empty());
  EXPECT_EQ(session.stringRequests.front(), "/dev5/features/devtype");
}

TEST_F(Processors, PipelineFromEventsToOneGrowingNode) {
  session.timeBase = 0.5;
  session.maxDemodRate = 1.0;
  auto processor = make(VQ_VALUE_TYPE_TRV_DEMOD_VECTOR, true);
  ContinuousTime record;
  std::shared_ptr<VqNode> node;
  for (uint64_t first : {1000u, 1016u}) {
    SCOPED_TRACE(::testing::Message() << "first timestamp " << first);
    auto data = processor->process(trvDemodEvent({1, 2, 3, 4}, first)->event());
    ASSERT_TRUE(data);
    detail::ConverterToVqNodeHelper converter(session, 0, VQ_API_LEVEL6, record);
    if (node) {
      converter.convertInto(*data, *node);
    } else {
      node = converter.convert(*data);
    }
  }
  const auto& demods = dynamic_cast<const vqData<CoreDemodSample>&>(*node);
  ASSERT_EQ(demods.chunks().back()->data.size(), 4u);
  EXPECT_EQ(demods.chunks().back()->data[3].timestamp, 1024u);
  EXPECT_EQ(demods.lastValue().timestamp, 1024u);
}

}  // namespace
}  // namespace orvane
