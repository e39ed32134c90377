#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "mat/mat_convert.hpp"
#include "mat_test_support.hpp"
#include "samples/module_waves.hpp"
#include "samples/sample_records.hpp"
#include "samples/scope_wave.hpp"
#include "samples/vector_data.hpp"

namespace orvane {
namespace {

using testing::asArray;
using testing::asStruct;
using testing::dimsOf;
using testing::nameOf;

template <class T>
vqDataChunk<T> chunkOf(std::vector<T> samples) {
  vqDataChunk<T> chunk;
  chunk.data = std::move(samples);
  return chunk;
}

TEST(MatConvert, DemodulatorGridIsGatheredColumnMajor) {
  std::vector<CoreDemodSample> samples(6);
  for (std::size_t i = 0; i < 6; ++i) {
    samples[i].timestamp = i;
    samples[i].x = static_cast<double>(i);
  }
  auto chunk = chunkOf(samples);
  struct Case {
    std::uint32_t rows, cols;
    std::pair<std::int32_t, std::int32_t> dims;
    std::vector<double> x;
  };
  const Case cases[] = {
      {2, 3, {2, 3}, {0, 3, 1, 4, 2, 5}},
      {2, 2, {1, 6}, {0, 1, 2, 3, 4, 5}},
      {0, 0, {1, 6}, {0, 1, 2, 3, 4, 5}},
      {65536, 65536, {1, 6}, {0, 1, 2, 3, 4, 5}},  // the product does not wrap to a match
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
    chunk.header->gridRows = c.rows;
    chunk.header->gridCols = c.cols;
    const auto& s = asStruct(chunkToMAT(chunk, true));
    EXPECT_EQ(s.fieldNames, (std::vector<std::string>{"header", "timestamp", "x", "y", "frequency", "phase", "bits",
                                                      "auxin0", "auxin1", "time"}));
    EXPECT_EQ(dimsOf(s.field(0, "x")), c.dims);
    EXPECT_EQ(asArray<double>(s.field(0, "x")).real, c.x);
    EXPECT_EQ(nameOf(s.field(0, "x")), "x");
  }
}

TEST(MatConvert, EmptyChunksKeepTheirShapes) {
  vqDataChunk<CoreDouble> doubles;
  doubles.header->gridCols = 5;
  EXPECT_EQ(dimsOf(asStruct(chunkToMAT(doubles, true)).field(0, "value")), std::make_pair(0, 5));
  vqDataChunk<CoreComplex> complex;
  const auto& value = asArray<double>(asStruct(chunkToMAT(complex, true)).field(0, "value"));
  EXPECT_FALSE(value.complex);
  vqDataChunk<CoreCounterSample> counters;
  EXPECT_EQ(dimsOf(asStruct(chunkToMAT(counters, true)).field(0, "counter")), std::make_pair(1, 0));
  vqDataChunk<CoreAsyncReply> replies;
  const auto element = chunkToMAT(replies, true);
  EXPECT_EQ(nameOf(element), "asyncreply");
  EXPECT_EQ(dimsOf(element), std::make_pair(1, 0));
  vqDataChunk<CoreAdvisorWave> waves;
  EXPECT_EQ(dimsOf(chunkToMAT(waves, true)), std::make_pair(0, 0));
}

TEST(MatConvert, HeaderAndStatusStructuresCarryTheirFieldsAndWarnings) {
  vqDataChunk<CoreDemodSample> chunk;
  chunk.data.resize(1);
  chunk.header->name = "caf&#xE9;";
  chunk.header->moduleFlags = 7;
  chunk.continuousTime.dataLoss = true;
  chunk.continuousTime.invalidDelta = true;
  testing::LogCapture log;
  const auto& s = asStruct(chunkToMAT(chunk, true));
  const auto& header = asStruct(s.field(0, "header"));
  ASSERT_EQ(header.fieldCount, 25u);
  EXPECT_EQ(dynamic_cast<const MATString&>(*header.field(0, "name")).text(), "caf\xC3\xA9");
  EXPECT_EQ(asArray<std::uint32_t>(header.field(0, "moduleFlags")).realTag.smallData, 7u);
  const auto& time = asStruct(s.field(0, "time"));
  EXPECT_EQ(dynamic_cast<const MATLogicArray&>(*time.field(0, "dataloss")).dataTag.smallData, 1u);
  const auto records = log.records();
  std::vector<std::string> warnings;
  for (const auto& r : records) {
    if (r.severity == logging::warning) warnings.push_back(r.message);
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{"Data loss detected. Check data loss indicators.",
                                                "Timestamp delta detected. Timestamp data may be invalid."}));
}

CoreScopeWave scopeRecord(std::uint8_t format, std::uint8_t flags = 0) {
  CoreScopeWave w;
  w.enabledchannels = 2;
  w.samplecount = 4;
  w.totalsamples = 1000;
  w.sampleformat = format;
  w.flags = flags;
  for (int i = 0; i < 8; ++i) {
    w.int16Samples.push_back(static_cast<std::int16_t>(i));
    w.int32Samples.push_back(i * 100000);
    w.floatSamples.push_back(static_cast<float>(i) + 0.25f);
  }
  return w;
}

TEST(MatConvert, ScopeWaveShapesFollowTheInterleaveBit) {
  struct Case {
    const char* label;
    std::uint8_t format;
    std::uint8_t flags;
    std::pair<std::int32_t, std::int32_t> dims;
    int mxClass;
  };
  const Case cases[] = {
      {"int16 contiguous", 0, 0, {4, 2}, mxINT16_CLASS},
      {"int16 interleaved", 4, 0, {2, 4}, mxINT16_CLASS},
      {"int32", 1, 0, {4, 2}, mxINT32_CLASS},
      {"float interleaved", 6, 0, {2, 4}, mxDOUBLE_CLASS},
      {"total samples disagree with the data", 0, 8, {1, 8}, mxINT16_CLASS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto chunk = chunkOf(std::vector<CoreScopeWave>{scopeRecord(c.format, c.flags)});
    testing::LogCapture log;
    const auto& s = asStruct(chunkToMAT(chunk, true));
    ASSERT_EQ(s.fieldCount, 20u);
    const auto wave = s.field(0, "wave");
    EXPECT_EQ(dimsOf(wave), c.dims);
    EXPECT_EQ(static_cast<int>(dynamic_cast<const MATFlags&>(*wave->children[0]).flags & 0xFF), c.mxClass);
    EXPECT_EQ(log.count(logging::error), c.flags == 8 ? 1u : 0u);
    if (c.format == 6) {
      EXPECT_EQ(asArray<double>(wave).real[1], 1.25);
    }
  }
}

TEST(MatConvert, ScopeFormatThreeFailsOnlyInTheTimestampedLayout) {
  for (std::uint8_t format : {3, 7}) {
    SCOPED_TRACE(static_cast<int>(format));
    auto chunk = chunkOf(std::vector<CoreScopeWave>{scopeRecord(format)});
    EXPECT_EQ(testing::thrownMessage<VQException>([&] { chunkToMAT(chunk, true); }),
              "Not supported scope sample format " + std::to_string(format));
    const auto& old = asStruct(chunkToMAT(chunk, false));
    EXPECT_EQ(old.fieldNames, (std::vector<std::string>{"dt", "scopechannel", "triggerchannel", "bwlimit", "wave"}));
    EXPECT_EQ(dimsOf(old.field(0, "wave")), std::make_pair(1, 8));
  }
}

TEST(MatConvert, ModuleWaveFieldsAreTheUnionOfAllSignalsFilledByName) {
  CoreSweeperWave first;
  first.signals = {{"x", {1, 2}}, {"frequency", {10, 20}}};
  first.integerSignals = {{"count", {3, 4}}};
  CoreSweeperWave second;
  second.signals = {{"y", {5}}, {"x", {6}}};
  auto chunk = chunkOf(std::vector<CoreSweeperWave>{first, second});
  const auto& s = asStruct(chunkToMAT(chunk, true));
  EXPECT_EQ(s.fieldNames, (std::vector<std::string>{"header", "timestamp", "samplecount", "flags", "sampleformat",
                                                    "sweepmode", "bandwidthmode", "frequency", "x", "y", "count"}));
  EXPECT_EQ(asArray<double>(s.field(1, "x")).real, std::vector<double>{6});
  EXPECT_EQ(dimsOf(s.field(1, "frequency")), std::make_pair(0, 0));
  EXPECT_EQ(dimsOf(s.field(0, "y")), std::make_pair(0, 0));
  EXPECT_EQ(asArray<std::uint64_t>(s.field(0, "count")).real, (std::vector<std::uint64_t>{3, 4}));
}

TEST(MatConvert, TextsBecomeByteRowsAndTreeChangeNamesCharacters) {
  auto strings = chunkOf(std::vector<CoreString>{{1, "ab"}, {2, std::string("\0z", 2)}});
  const auto& s = asStruct(chunkToMAT(strings, true));
  const auto& values = dynamic_cast<const MATCell&>(*s.field(0, "value"));
  EXPECT_EQ(asArray<std::uint8_t>(values.children.at(values.firstValue + 1)).real, (std::vector<std::uint8_t>{0, 'z'}));
  auto plain = chunkOf(std::vector<std::string>{});
  EXPECT_EQ(dimsOf(chunkToMAT(plain, true)), std::make_pair(1, 0));
  auto changes = chunkOf(std::vector<CoreTreeChange>{{1, 2, "/dev1/x"}});
  const auto& t = asStruct(chunkToMAT(changes, true));
  EXPECT_EQ(nameOf(chunkToMAT(changes, true)), "treechange");
  EXPECT_EQ(dynamic_cast<const MATString&>(*t.field(0, "name")).text(), "/dev1/x");
  auto triggers = chunkOf(std::vector<CoreTriggerSample>(3));
  triggers.data[2].dio = 9;
  const auto& tr = asStruct(chunkToMAT(triggers, true));
  EXPECT_EQ(asArray<std::uint32_t>(tr.field(0, "dio")).real, (std::vector<std::uint32_t>{0, 0, 9}));
}

CoreVectorData vectorOf(std::uint32_t type, std::vector<std::uint8_t> bytes) {
  CoreVectorData v;
  v.elementType = type;
  v.data->assign(bytes.begin(), bytes.end());
  return v;
}

template <class T>
std::vector<std::uint8_t> raw(std::vector<T> values) {
  std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

TEST(MatConvert, VectorValuesAreTypedByTheirElementType) {
  struct Case {
    const char* label;
    CoreVectorData value;
    int mxClass;
    std::pair<std::int32_t, std::int32_t> dims;
    bool complex;
  };
  const Case cases[] = {
      {"uint8", vectorOf(0, {1, 2, 3}), mxUINT8_CLASS, {1, 3}, false},
      {"uint16 with a stray byte", vectorOf(1, {0x40, 0x9C, 1, 0, 2, 0, 7}), mxUINT16_CLASS, {1, 3}, false},
      {"uint32", vectorOf(2, raw<std::uint32_t>({7})), mxUINT32_CLASS, {1, 1}, false},
      {"uint64", vectorOf(3, raw<std::uint64_t>({7, 8})), mxUINT64_CLASS, {1, 2}, false},
      {"float", vectorOf(4, raw<float>({1.5f})), mxSINGLE_CLASS, {1, 1}, false},
      {"double", vectorOf(5, raw<double>({0, 0, 0})), mxDOUBLE_CLASS, {1, 3}, false},
      {"asciiz", vectorOf(6, {'a', 'b', 'c', 0}), mxCHAR_CLASS, {1, 4}, false},
      {"complex float", vectorOf(7, raw<float>({1, 2, 3})), mxSINGLE_CLASS, {1, 1}, true},
      {"complex double", vectorOf(8, raw<double>({1, 2, 3, 4})), mxDOUBLE_CLASS, {1, 2}, true},
      {"empty double", vectorOf(5, {}), mxUINT8_CLASS, {0, 0}, false},
      {"unknown type", vectorOf(9, {1, 2}), mxUINT8_CLASS, {0, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto element = vectorValueToMAT(c.value);
    const auto& flags = dynamic_cast<const MATFlags&>(*element->children[0]);
    EXPECT_EQ(flags.arrayClass(), c.mxClass);
    EXPECT_EQ(flags.complex, c.complex);
    EXPECT_EQ(dimsOf(element), c.dims);
  }
  auto chunk = chunkOf(std::vector<CoreVectorData>{vectorOf(1, {0x40, 0x9C})});
  const auto element = chunkToMAT(chunk, true);
  EXPECT_EQ(nameOf(element), "vectordata");
  EXPECT_EQ(asArray<std::uint16_t>(asStruct(element).field(0, "value")).real, std::vector<std::uint16_t>{40000});
  vqDataChunk<std::uint64_t> none;
  EXPECT_EQ(dimsOf(chunkToMAT(none, true)), std::make_pair(1, 0));
}

}  // namespace
}  // namespace orvane
