#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/testing/log_capture.hpp"
#include "node_test_support.hpp"
#include "nodes/vq_data.hpp"

namespace orvane {
namespace {

using testing::EventBuilder;

constexpr uint8_t kUint32 = 2;

// One block of a vector transfer carrying uint32 elements.
std::unique_ptr<EventBuilder> vectorBlock(uint32_t valueType, uint64_t timestamp, uint32_t number, uint64_t total,
                                          uint64_t offset, const std::vector<uint32_t>& elements) {
  auto e = std::make_unique<EventBuilder>(valueType, "/dev1/vectors/0");
  e->u64(timestamp).u32(1).u32(number).u64(total).u64(offset).u32(static_cast<uint32_t>(elements.size()));
  e->u8(0).u8(kUint32).fill(2).u16(0).u8(0).u8(0);
  e->padElementTo(296);
  for (uint32_t v : elements) e->u32(v);
  e->endElement();
  return e;
}

TEST(AppendVector, CompleteVectorsAreAppendedAndTheNextTransferStartsEmpty) {
  orvane::testing::LogCapture capture;
  vqData<CoreVectorData> node(true);
  node.appendData(vectorBlock(VQ_VALUE_TYPE_VECTOR_DATA, 500, 0, 4, 0, {1, 2})->event());
  EXPECT_TRUE(node.hasNoChunks());
  EXPECT_TRUE(node.lastValue().transfer.inProgress);

  node.appendData(vectorBlock(VQ_VALUE_TYPE_VECTOR_DATA, 500, 1, 4, 2, {3, 4})->event());
  ASSERT_EQ(node.chunkCount(), 1u);
  const auto& data = node.chunks().back()->data;
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].timestamp, 500u);
  EXPECT_EQ(data[0].elementCount(), 4u);
  EXPECT_EQ(node.getLastChunkTimestamp(), 500u);
  EXPECT_TRUE(node.lastValue().data->empty());
  EXPECT_FALSE(node.lastValue().transfer.inProgress);
  EXPECT_NE(node.lastValue().data, data[0].data);

  node.appendData(vectorBlock(VQ_VALUE_TYPE_VECTOR_DATA, 400, 0, 1, 0, {9})->event());
  EXPECT_EQ(node.chunks().back()->data.size(), 2u);
  EXPECT_EQ(node.getLastChunkTimestamp(), 400u);
  EXPECT_EQ(capture.count(logging::Severity::warning, "Illegal timestamp"), 1u);
}

TEST(AppendVector, TrvWaveformsAreConvertedBeforeTheyAreAppended) {
  vqData<TrvWaveformVectorData> node(true);
  node.appendData(vectorBlock(VQ_VALUE_TYPE_TRV_WAVEFORM_VECTOR, 700, 0, 2, 0, {131071, 0})->event());
  ASSERT_EQ(node.chunkCount(), 1u);
  const auto samples = node.chunks().back()->data.back().complexSamples();
  ASSERT_EQ(samples.count, 1u);
  EXPECT_DOUBLE_EQ(samples[0].real(), 1.0);
  EXPECT_DOUBLE_EQ(samples[0].imag(), 0.0);
}

TEST(AppendVector, EventsOfAnotherVectorTypeAreRefused) {
  vqData<TrvScopeVectorData> node(true);
  EXPECT_THROW(node.appendData(vectorBlock(VQ_VALUE_TYPE_VECTOR_DATA, 1, 0, 1, 0, {1})->event()), VQException);
  EXPECT_FALSE(node.lastValue().transfer.inProgress);
  EXPECT_TRUE(node.hasNoChunks());
}

}  // namespace
}  // namespace orvane
