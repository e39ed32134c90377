#include "samples/vector_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "device/read_device_type.hpp"
#include "foundation/exceptions.hpp"

namespace orvane {
namespace {

constexpr uint32_t kUint8 = 0, kUint16 = 1, kUint32 = 2, kUint64 = 3, kFloat = 4, kDouble = 5,
                   kAsciiz = 6, kComplexFloat = 7, kComplexDouble = 8;

template <class T>
std::shared_ptr<ByteVector> vectorBytesOf(std::initializer_list<T> values) {
  auto bytes = std::make_shared<ByteVector>(values.size() * sizeof(T));
  std::memcpy(bytes->data(), std::data(values), bytes->size());
  return bytes;
}

std::vector<double> doublesOf(const CoreVectorData& v) {
  std::vector<double> out(v.data->size() / sizeof(double));
  std::memcpy(out.data(), v.data->data(), v.data->size());
  return out;
}

TEST(CoreVectorDataCopies, ShareTheBuffersUntilOneIsReplaced) {
  CoreVectorData original;
  original.timestamp = 7;
  original.elementType = kDouble;
  original.data = vectorBytesOf<double>({1, 2, 3});
  original.transfer.inProgress = true;
  original.transfer.data = {1, 2, 3};

  CoreVectorData copy(original);
  EXPECT_EQ(copy.data, original.data);
  EXPECT_EQ(copy.extraHeader, original.extraHeader);
  EXPECT_EQ(copy.timestamp, 7u);
  EXPECT_FALSE(copy.transfer.inProgress);  // a copy starts with an idle transfer
  EXPECT_TRUE(copy.transfer.data.empty());

  const double replacement[] = {9};
  original.assignDoubles(replacement);
  EXPECT_EQ(doublesOf(copy), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(doublesOf(original), (std::vector<double>{9}));

  CoreVectorData target;
  target.transfer.blocksReceived = 4;
  target = copy;
  EXPECT_EQ(target.data, copy.data);
  EXPECT_EQ(target.transfer.blocksReceived, 4u);  // assignment keeps the target's transfer
}

TEST(CoreVectorDataCopies, DefaultValuesOwnSeparateEmptyBuffers) {
  const CoreVectorData a;
  const CoreVectorData b;
  ASSERT_TRUE(a.data && b.data);
  EXPECT_NE(a.data, b.data);
  EXPECT_EQ(a.elementCount(), 0u);
  EXPECT_FALSE(a.isValid());
}

TEST(CoreVectorData, ElementCountFollowsTheElementSize) {
  struct Case {
    uint32_t type;
    std::size_t bytes;
    std::size_t count;
  };
  const Case cases[] = {{kUint8, 5, 5},        {kAsciiz, 5, 5},         {kUint16, 6, 3},
                        {kUint32, 8, 2},       {kFloat, 8, 2},          {kUint64, 16, 2},
                        {kDouble, 16, 2},      {kComplexFloat, 16, 2},  {kComplexDouble, 160, 10},
                        {9, 160, 0},           {kUint32, 7, 1}};
  for (const Case& c : cases) {
    CoreVectorData v;
    v.elementType = c.type;
    v.data = std::make_shared<ByteVector>(c.bytes);
    EXPECT_EQ(v.elementCount(), c.count) << c.type;
  }
  CoreVectorData noBuffer;
  noBuffer.elementType = kUint8;
  noBuffer.data.reset();
  EXPECT_EQ(noBuffer.elementCount(), 0u);
}

TEST(CoreVectorData, ValidWhenTimestampedAndNotFailed) {
  struct Case {
    uint64_t timestamp;
    uint8_t flags;
    bool valid;
  };
  for (const Case& c : {Case{1, 0, true}, Case{0, 0, false}, Case{1, 2, false}, Case{1, 1, true}}) {
    CoreVectorData v;
    v.timestamp = c.timestamp;
    v.flags = c.flags;
    EXPECT_EQ(v.isValid(), c.valid) << c.timestamp << "/" << int{c.flags};
  }
}

TEST(CoreVectorData, RawInt32SamplesByElementType) {
  struct Case {
    const char* what;
    uint32_t type;
    std::shared_ptr<ByteVector> bytes;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {"uint8", kUint8, vectorBytesOf<uint8_t>({0, 255}), {0, 255}},
      {"asciiz", kAsciiz, vectorBytesOf<uint8_t>({0x41, 0xFF}), {0x41, -1}},
      {"uint16", kUint16, vectorBytesOf<uint16_t>({65535}), {65535}},
      {"uint32", kUint32, vectorBytesOf<uint32_t>({0xFFFFFFFF, 5}), {-1, 5}},
      {"uint64", kUint64, vectorBytesOf<uint64_t>({(1ull << 32) + 5}), {5}},
      {"float", kFloat, vectorBytesOf<float>({3.9f, -3.9f}), {3, -3}},
      {"double", kDouble, vectorBytesOf<double>({3.9, -3.9, 4294967297.0}), {3, -3, 1}},
      {"double without integer part", kDouble,
       vectorBytesOf<double>({std::nan(""), INFINITY, -INFINITY, 1e300}), {0, 0, 0, 0}},
      {"complex", kComplexDouble, vectorBytesOf<double>({1, 2}), {}},
      {"unknown", 9, vectorBytesOf<uint32_t>({1}), {}},
  };
  for (const Case& c : cases) {
    CoreVectorData v;
    v.elementType = c.type;
    v.data = c.bytes;
    EXPECT_EQ(v.rawInt32Samples(), c.expected) << c.what;
  }
}

TEST(CoreVectorData, ComplexAssignmentAndView) {
  CoreVectorData v;
  const std::complex<double> values[] = {{1, -1}, {2.5, 0}};
  v.assignComplexDoubles(values);
  EXPECT_EQ(v.elementType, kComplexDouble);
  EXPECT_EQ(v.elementCount(), 2u);
  const ComplexSampleView view = v.complexSamples();
  ASSERT_EQ(view.count, 2u);
  EXPECT_EQ(view.complexDouble(0), std::complex<double>(1, -1));
  EXPECT_EQ(view.complexDouble(1), std::complex<double>(2.5, 0));

  // The same bytes read as the raw integer pairs of a TRV demodulator vector.
  CoreVectorData raw;
  raw.data = vectorBytesOf<int64_t>({-5, 6, 7, INT64_MIN, 9});
  ASSERT_EQ(raw.complexSamples().count, 2u);  // the odd 8 bytes make no element
  EXPECT_EQ(raw.complexSamples().integerPair(1), (std::array<int64_t, 2>{7, INT64_MIN}));
}

TEST(CoreVectorData, ToComplexDoublesByElementType) {
  using C = std::complex<double>;
  struct Case {
    const char* what;
    uint32_t type;
    std::shared_ptr<ByteVector> bytes;
    std::vector<C> expected;
  };
  const Case cases[] = {
      {"complex double copied", kComplexDouble, vectorBytesOf<double>({1.5, -2, 0, 1e300}),
       {C(1.5, -2), C(0, 1e300)}},
      {"complex float widened", kComplexFloat, vectorBytesOf<float>({0.25f, -3, 7, 0}),
       {C(0.25, -3), C(7, 0)}},
      {"trailing partial element dropped", kComplexFloat, vectorBytesOf<float>({1, 2, 3}),
       {C(1, 2)}},
      {"empty complex", kComplexDouble, std::make_shared<ByteVector>(), {}},
      {"real double", kDouble, vectorBytesOf<double>({1, 2}), {}},
      {"integer", kUint32, vectorBytesOf<uint32_t>({1, 2}), {}},
      {"unknown", 9, vectorBytesOf<uint32_t>({1}), {}},
  };
  for (const Case& c : cases) {
    CoreVectorData v;
    v.elementType = c.type;
    v.data = c.bytes;
    EXPECT_EQ(v.toComplexDoubles(), c.expected) << c.what;
  }
  CoreVectorData noBuffer;
  noBuffer.elementType = kComplexDouble;
  noBuffer.data.reset();
  EXPECT_TRUE(noBuffer.toComplexDoubles().empty());
}

// Extra headers built byte by byte: little-endian fields at the device's offsets.
class HeaderBytes {
 public:
  template <class T>
  HeaderBytes& at(std::size_t offset, T value) {
    if (bytes_.size() < offset + sizeof value) bytes_.resize(offset + sizeof value);
    std::memcpy(bytes_.data() + offset, &value, sizeof value);
    return *this;
  }
  HeaderBytes& size(std::size_t n) {
    bytes_.resize(n);
    return *this;
  }
  std::shared_ptr<ByteVector> shared() const { return std::make_shared<ByteVector>(bytes_); }

 private:
  ByteVector bytes_;
};

CoreVectorData withHeader(const HeaderBytes& header, uint32_t major, uint32_t minor) {
  CoreVectorData v;
  v.timestamp = 1;
  v.extraHeader = header.shared();
  v.extraHeaderVersion = {major, minor, 0};
  return v;
}

HeaderBytes scopeHeader() {
  return HeaderBytes()
      .at<uint64_t>(0, 11)
      .at<uint32_t>(8, 12)
      .at<uint32_t>(12, 0x10000)
      .at<double>(16, 0.5)
      .at<double>(24, 2.0)
      .at<uint64_t>(32, 13)
      .at<uint32_t>(40, 14)
      .at<uint32_t>(44, 15)
      .at<uint32_t>(48, 16)
      .at<uint32_t>(52, 17)
      .at<uint32_t>(56, 18)
      .at<uint32_t>(60, 19);
}

TEST(TrvExtraHeader, ScopeFieldsFollowTheMinorVersion) {
  TrvScopeVectorData minor2;
  minor2.assignFrom(withHeader(scopeHeader(), 0, 2));
  EXPECT_TRUE(minor2.extraHeaderParsed);
  EXPECT_EQ(minor2.headerValue0, 11u);
  EXPECT_EQ(minor2.sampleFlags, 0x10000u);
  EXPECT_EQ(minor2.scaling, 0.5);
  EXPECT_EQ(minor2.realPartSelector, 2.0);
  EXPECT_EQ(minor2.headerValue44, 15u);
  EXPECT_EQ(minor2.extensionValues[0], 16u);
  EXPECT_EQ(minor2.extensionValues[3], 19u);

  TrvScopeVectorData minor1;
  minor1.assignFrom(withHeader(scopeHeader(), 0, 1));
  EXPECT_EQ(minor1.scaling, 0.5);
  EXPECT_EQ(minor1.extensionValues[0], 1u);  // defined from minor 2 on: default kept
  EXPECT_EQ(minor1.extensionValues[2], 0u);

  TrvScopeVectorData minor0;
  minor0.assignFrom(withHeader(scopeHeader(), 0, 0));
  EXPECT_TRUE(minor0.extraHeaderParsed);
  EXPECT_EQ(minor0.scaling, 1.0);
  EXPECT_EQ(minor0.sampleFlags, 0u);

  // A header shorter than its version promises: the missing fields keep their defaults.
  TrvScopeVectorData shortHeader;
  shortHeader.assignFrom(withHeader(scopeHeader().size(20), 0, 2));
  EXPECT_EQ(shortHeader.sampleFlags, 0x10000u);
  EXPECT_EQ(shortHeader.scaling, 1.0);
  EXPECT_EQ(shortHeader.extensionValues[0], 1u);
}

TEST(TrvExtraHeader, DemodulatorAndResultLoggerFields) {
  const HeaderBytes demodBytes = HeaderBytes()
                                     .at<uint64_t>(0, 1000)
                                     .at<uint32_t>(8, 4)
                                     .at<uint8_t>(12, 0x3)
                                     .at<uint8_t>(13, 0x7F)
                                     .at<uint32_t>(16, 21)
                                     .at<uint32_t>(28, 24)
                                     .at<double>(32, 0.25)
                                     .at<uint64_t>(40, 25)
                                     .at<uint16_t>(48, 26)
                                     .at<uint16_t>(50, 27);
  TrvDemodulatorVectorData demod;
  demod.assignFrom(withHeader(demodBytes, 0, 2));
  EXPECT_EQ(demod.firstTimestamp, 1000u);
  EXPECT_EQ(demod.timestampDelta, 4u);
  EXPECT_TRUE(demod.headerFlag12);
  EXPECT_EQ(demod.headerValue13, 0x7Fu);
  EXPECT_EQ(demod.headerValues16[0], 21u);
  EXPECT_EQ(demod.headerValues16[3], 24u);
  EXPECT_EQ(demod.scaling, 0.25);
  EXPECT_EQ(demod.headerValue40, 25u);
  EXPECT_EQ(demod.extensionValues[1], 27u);
  EXPECT_FALSE(demod.timestampDeltaInTicks);

  const HeaderBytes loggerBytes = HeaderBytes().at<uint64_t>(0, 1).at<uint32_t>(12, 3).at<double>(16, 4.0).at<uint64_t>(24, 5);
  TrvResultLoggerVectorData logger;
  logger.assignFrom(withHeader(loggerBytes, 0, 1));
  EXPECT_EQ(logger.headerValue12, 3u);
  EXPECT_EQ(logger.scaling, 4.0);
  EXPECT_EQ(logger.headerValue24, 5u);
  EXPECT_TRUE(logger.extraHeaderParsed);
}

TEST(TrvExtraHeader, MajorVersionOtherThanZeroIsRefused) {
  struct Case {
    ExtraHeaderVersion version;
    const char* numbers;
  };
  for (const Case& c : {Case{{1, 0, 0}, "1.0.0"}, Case{{7, 31, 2}, "7.31.2"}}) {
    SCOPED_TRACE(c.numbers);
    TrvDemodulatorVectorData demod;
    try {
      CoreVectorData source = withHeader(scopeHeader(), 0, 0);
      source.extraHeaderVersion = c.version;
      demod = source;
      ADD_FAILURE() << c.numbers;
    } catch (const VQVersionException& e) {
      EXPECT_EQ(std::string(e.what()), std::string("The extra header version sent by the device (") +
                                           c.numbers +
                                           ") is not supported. Consider to upgrade the Arvenic API.");
    }
  }
  // A plain vector value does not look at its extra header.
  CoreVectorData plain;
  EXPECT_NO_THROW(plain = withHeader(scopeHeader(), 1, 0));
}

TEST(TrvScopeScaling, RealComplexAndInPhaseOnly) {
  // Answers the device-type reads and counts them: the type may only be read when needed.
  struct CountingReader : StringNodeReader {
    std::string model;
    int reads = 0;
    std::string getString(const NodePath& path) override {
      ++reads;
      return path.str().ends_with("devtype") ? model : "";
    }
  };
  struct Case {
    const char* what;
    uint32_t sampleFlags;
    double selector;
    const char* device;
    bool readsType;
    uint32_t elementType;
    std::vector<double> expected;  // doubles, or (re, im) pairs for complex
  };
  const Case cases[] = {
      {"real", 0, 0.0, "TRVLI", false, kDouble, {2, -4, 6}},
      {"complex, in-phase on a TRVLI", 0x10000, 0.0, "TRVLI", true, kDouble, {2, 6}},
      {"complex on another device", 0x10000, 0.0, "TRVQA4", true, kComplexDouble, {2, -4}},
      {"complex with a selector", 0x10000, 1.0, "TRVLI", false, kComplexDouble, {2, -4}},
  };
  for (const Case& c : cases) {
    TrvScopeVectorData v;
    v.elementType = kUint32;
    v.data = vectorBytesOf<int32_t>({1, -2, 3});
    v.sampleFlags = c.sampleFlags;
    v.realPartSelector = c.selector;
    v.scaling = 2;
    CountingReader reader;
    reader.model = c.device;
    LazyDeviceType device(reader, "dev1");
    v.scaleSamples(device);
    EXPECT_EQ(reader.reads > 0, c.readsType) << c.what;
    EXPECT_EQ(v.elementType, c.elementType) << c.what;
    EXPECT_EQ(doublesOf(v), c.expected) << c.what;  // the odd last value has no partner
  }
}

TEST(TrvDemodulatorTimestamps, DeltaInTicksOfTheTimeBase) {
  TrvDemodulatorVectorData v;
  v.timestampDelta = 3;
  v.setTimestampDeltaFromMaxDemodRate(8.0, 1.0 / 1024);  // 128 ticks per sample
  EXPECT_EQ(v.timestampDelta, 384u);
  EXPECT_TRUE(v.timestampDeltaInTicks);

  for (const auto& [rate, timeBase] : {std::pair{0.0, 1e-9}, std::pair{1e6, 0.0},
                                       std::pair{std::nan(""), 1e-9}, std::pair{-1.0, 1e-9},
                                       std::pair{1e-30, 1e-9}}) {
    TrvDemodulatorVectorData bad;
    bad.timestampDelta = 3;
    EXPECT_THROW(bad.setTimestampDeltaFromMaxDemodRate(rate, timeBase), VQOutOfRangeException) << rate;
    EXPECT_EQ(bad.timestampDelta, 3u);
  }
}

TEST(TrvWaveform, PreprocessorAndConversionRoundTrip) {
  const std::complex<double> input[] = {{1, 0}, {0.6, -0.8}, {0, -1}, {-0.5, 0.5}};
  const PreprocessedValue out =
      TrvWaveformPreprocessor::instance().validate(input, kComplexDouble, std::size(input));
  EXPECT_EQ(out.elementType, static_cast<int32_t>(kUint32));
  ASSERT_EQ(out.count, 8u);
  EXPECT_EQ(out.passedThrough, nullptr);
  EXPECT_EQ(out.data(), out.buffer.data());
  std::vector<int32_t> raw(8);
  std::memcpy(raw.data(), out.buffer.data(), out.buffer.size());
  EXPECT_EQ(raw, (std::vector<int32_t>{131071, 0, 78643, -104857, 0, -131071, -65536, 65536}));

  TrvWaveformVectorData waveform;
  waveform.elementType = out.elementType;
  waveform.data = std::make_shared<ByteVector>(out.buffer);
  waveform.convertRawWaveform();
  ASSERT_EQ(waveform.elementCount(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(waveform.complexSamples().complexDouble(i).real(), input[i].real(), 1e-5) << i;
    EXPECT_NEAR(waveform.complexSamples().complexDouble(i).imag(), input[i].imag(), 1e-5) << i;
  }
  EXPECT_EQ(waveform.complexSamples().complexDouble(0).real(), 1.0);
  EXPECT_EQ(TrvWaveformPreprocessor::instance().name(), "TrvWaveformPreprocessor");
}

TEST(TrvWaveform, PreprocessorRefusesWrongTypesAndPointsOutsideTheUnitCircle) {
  const std::complex<double> outside[] = {{0.1, 0}, {0.8, 0.8}};
  EXPECT_THROW(TrvWaveformPreprocessor::instance().validate(outside, kComplexDouble, 2), VQOutOfRangeException);
  const std::complex<double> notANumber[] = {{std::nan(""), 0}};
  EXPECT_THROW(TrvWaveformPreprocessor::instance().validate(notANumber, kComplexDouble, 1), VQOutOfRangeException);
  const double doubles[] = {0.5};
  try {
    TrvWaveformPreprocessor::instance().validate(doubles, kDouble, 1);
    ADD_FAILURE();
  } catch (const VQTypeMismatchException& e) {
    EXPECT_EQ(std::string(e.what()), "The vector elements for TRV waveforms must be of type complex.");
  }
  // Just on the circle after rounding is still inside.
  const std::complex<double> onCircle[] = {std::polar(1.0, 0.3)};
  EXPECT_NO_THROW(TrvWaveformPreprocessor::instance().validate(onCircle, kComplexDouble, 1));
}

}  // namespace
}  // namespace orvane
