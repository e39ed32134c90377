#include <gtest/gtest.h>

#include <zlib.h>

#include <sstream>

using namespace std::string_literals;

#include "foundation/exceptions.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "mat/mat_convert.hpp"
#include "mat/mat_reader.hpp"
#include "mat_test_support.hpp"
#include "samples/sample_records.hpp"

namespace orvane {
namespace {

using testing::asArray;
using testing::asStruct;
using testing::decode;
using testing::dimsOf;
using testing::encode;
using testing::thrownMessage;

std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string tagBytes(std::uint32_t type, std::uint32_t bytes) { return le32(type) + le32(bytes); }

TEST(MatReader, SmallTagIsDecodedAndLogged) {
  const std::string bytes = "\x02\x00\x01\x00\x7B\x00\x00\x00"s;
  std::istringstream in(bytes);
  MATReadContext context(in, {});
  testing::LogCapture log;
  MATTag tag;
  tag.deserialize(context);
  EXPECT_TRUE(tag.compressed);
  EXPECT_EQ(tag.type, static_cast<std::uint32_t>(miUINT8));
  EXPECT_EQ(tag.bytes, 1u);
  EXPECT_EQ(tag.smallData, 123u);
  EXPECT_TRUE(log.contains(logging::status, "Deserialized MATTag: Type: miUINT8, bytes: 1, compressed: 1, zipped: 0."));
  std::istringstream illegal(tagBytes(8, 0));
  MATReadContext second(illegal, {});
  tag.deserialize(second);
  EXPECT_TRUE(log.contains(logging::status, "Deserialized MATTag: Type: Illegal type"));
}

TEST(MatReader, WriterElementsReadBackWithEqualValues) {
  std::vector<CoreDemodSample> samples(6);
  for (std::size_t i = 0; i < 6; ++i) {
    samples[i].timestamp = 100 + i;
    samples[i].x = i == 2 ? 0.0 : 1.5 * static_cast<double>(i);
    samples[i].bits = static_cast<std::uint32_t>(i);
  }
  vqDataChunk<CoreDemodSample> chunk;
  chunk.data = samples;
  chunk.header->gridRows = 2;
  chunk.header->gridCols = 3;
  chunk.header->name = "grid é";
  const auto written = chunkToMAT(chunk, true);
  const auto& w = asStruct(written);
  const auto read = decode(encode(*written));
  const auto& r = asStruct(read);
  EXPECT_EQ(r.fieldNames, w.fieldNames);
  EXPECT_EQ(asArray<double>(r.field(0, "x")).real, asArray<double>(w.field(0, "x")).real);
  EXPECT_EQ(asArray<std::uint64_t>(r.field(0, "timestamp")).real, asArray<std::uint64_t>(w.field(0, "timestamp")).real);
  EXPECT_EQ(dimsOf(r.field(0, "bits")), std::make_pair(2, 3));
  const auto& header = asStruct(r.field(0, "header"));
  EXPECT_EQ(dynamic_cast<const MATString&>(*header.field(0, "name")).text(), "grid é");
  EXPECT_EQ(asArray<std::uint32_t>(header.field(0, "gridrows")).real, std::vector<std::uint32_t>{2});
  // A logical comes back as a uint8 array that keeps the logical bit.
  const auto dataloss = asStruct(r.field(0, "time")).field(0, "dataloss");
  EXPECT_EQ(asArray<std::uint8_t>(dataloss).real, std::vector<std::uint8_t>{0});
  EXPECT_TRUE(dynamic_cast<const MATFlags&>(*dataloss->children[0]).logical);
}

TEST(MatReader, CellsComplexAndZeroDoublesReadBack) {
  MATCell cell("c", 2, 2);
  cell.entry(0) = std::make_shared<MATArray<double>>("", 1, 3, mxDOUBLE_CLASS, std::vector<double>{0, 0, 0});
  cell.entry(1) = std::make_shared<MATArray<double>>("", 1, 1, mxDOUBLE_CLASS, std::vector<double>{1}, std::vector<double>{2});
  cell.entry(3) = std::make_shared<MATArray<std::int16_t>>("", 1, 2, mxINT16_CLASS, std::vector<std::int16_t>{-1, 7});
  const auto read = decode(encode(cell));
  const auto& c = dynamic_cast<const MATCell&>(*read);
  ASSERT_EQ(c.rows * c.cols, 4u);
  EXPECT_EQ(asArray<double>(c.children[c.firstValue]).real, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(asArray<double>(c.children[c.firstValue + 1]).imag, std::vector<double>{2});
  EXPECT_EQ(asArray<std::int16_t>(c.children[c.firstValue + 3]).real, (std::vector<std::int16_t>{-1, 7}));
}

// A compressed element made by Python's zlib from the bytes of one of our elements.
TEST(MatReader, CompressedElementFromPythonZlibReadsBack) {
  MATArray<double> values("v", 1, 3, mxDOUBLE_CLASS, {1.0, 2.0, 3.0});
  const std::string plain = encode(values);
  std::string hex;
  for (unsigned char c : plain) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  const auto python = testing::runCommand("/usr/bin/python3 -c \"import sys,zlib; sys.stdout.write(zlib.compress(bytes.fromhex('" +
                                          hex + "')).hex())\"");
  ASSERT_EQ(python.status, 0) << python.output;
  std::string packed;
  for (std::size_t i = 0; i + 1 < python.output.size(); i += 2) {
    packed += static_cast<char>(std::stoi(python.output.substr(i, 2), nullptr, 16));
  }
  const std::string element = tagBytes(miCOMPRESSED, static_cast<std::uint32_t>(packed.size())) + packed +
                              std::string((8 - packed.size() % 8) % 8, '\0');
  testing::LogCapture log;
  const auto read = decode(element);
  EXPECT_EQ(asArray<double>(read).real, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(testing::nameOf(read), "v");
  EXPECT_TRUE(log.contains(logging::status, "Decompressed data from size " + std::to_string(packed.size()) + " to " +
                                                std::to_string(plain.size())));
}

TEST(MatReader, BadInputIsRefusedWithAClearError) {
  MATArray<std::uint8_t> good("g", 1, 2, mxUINT8_CLASS, {1, 2});
  const std::string ok = encode(good);
  struct Case {
    const char* label;
    std::string bytes;
    std::string message;  // prefix of the message
  };
  std::string negative = ok;
  negative.replace(32, 4, le32(0xFFFFFFFF));
  std::string huge = ok;
  huge.replace(32, 4, le32(0x7FFFFFFF));
  std::string bigSmall = ok;
  bigSmall.replace(56, 4, le32((5u << 16) | miUINT8));
  std::string overlong = ok;
  overlong.replace(4, 4, le32(4096));
  MATStruct s("", 1, 1, {"a"});
  std::string zeroLength = encode(s);
  zeroLength.replace(48, 8, le32((4u << 16) | miINT32) + le32(0));
  const Case cases[] = {
      {"negative dimension", negative, "Malformed MAT data: negative dimension"},
      {"dimensions beyond the data", huge, "Malformed MAT data"},
      {"small tag above 4 bytes", bigSmall, "Malformed MAT data: small data element of 5 bytes"},
      {"element longer than the input", overlong, "Malformed MAT data: element of 4096 bytes in 64"},
      {"short read", ok.substr(0, 30), "Malformed MAT data: element of 64 bytes in 22."},
      {"zero field-name length", zeroLength, "Malformed MAT data: field-name length 0"},
      {"sparse class", tagBytes(miMATRIX, 16) + tagBytes(miUINT32, 8) + le32(mxSPARSE_CLASS) + le32(0), "Not yet implemented."},
      {"top-level miUTF8", tagBytes(miUTF8, 0), "Not yet implemented."},
      {"empty compressed element", tagBytes(miCOMPRESSED, 0), "Error during zlib decompression: (-5) "},
      {"corrupt compressed element", tagBytes(miCOMPRESSED, 8) + "abcdefgh", "Error during zlib decompression: (-3) "},
      {"double part of a non-numeric type", tagBytes(miMATRIX, 48) + tagBytes(miUINT32, 8) + le32(mxDOUBLE_CLASS) + le32(0) +
                                      tagBytes(miINT32, 8) + le32(1) + le32(1) + tagBytes(miINT8, 0) + tagBytes(miMATRIX, 0),
       "Unsupported compression method of double values."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string message = thrownMessage<VQException>([&] { decode(c.bytes); });
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
  }
  // A short input through a stream that ends: the read stops at its end.
  std::istringstream cut(ok.substr(0, 30));
  EXPECT_THROW(readMATFile(cut), VQException);
}

TEST(MatReader, DeepNestingAndInflationAreBounded) {
  std::shared_ptr<MATBase> inner = std::make_shared<MATArray<std::uint8_t>>();
  for (int i = 0; i < 70; ++i) {
    auto cell = std::make_shared<MATCell>("", 1, 1);
    cell->entry(0) = inner;
    inner = cell;
  }
  EXPECT_EQ(thrownMessage<VQException>([&] { decode(encode(*inner)); }),
            "Malformed MAT data: arrays nested deeper than 64.");
  const std::string zeros(1 << 20, '\0');
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> packed(compressBound(zeros.size()));
  uLongf size = packed.size();
  ASSERT_EQ(compress(packed.data(), &size, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size()), Z_OK);
  packed.resize(size);
  EXPECT_EQ(thrownMessage<VQException>([&] { decompressVector(packed, out, 1000); }),
            "Decompressed MAT data exceeds the limit of 1000 bytes.");
  out.clear();
  EXPECT_EQ(decompressVector(packed, out), 0);
  EXPECT_EQ(out.size(), zeros.size());
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// Large chunks are gathered while they are written; the bytes must read back as the small
// path would have gathered them, zero-valued fields included.
TEST(MatReader, LargeGridChunkReadsBackInColumnMajorOrder) {
  constexpr std::size_t rows = 7;
  constexpr std::size_t cols = 10000;
  vqDataChunk<CoreDemodSample> chunk;
  chunk.data.resize(rows * cols);
  for (std::size_t i = 0; i < chunk.data.size(); ++i) {
    chunk.data[i].timestamp = i;
    chunk.data[i].x = static_cast<double>(i);
    chunk.data[i].y = 0.0;
  }
  chunk.header->gridRows = rows;
  chunk.header->gridCols = cols;
  const auto written = chunkToMAT(chunk, true);
  const auto& r = asStruct(decode(encode(*written)));
  const auto& x = asArray<double>(r.field(0, "x"));
  ASSERT_EQ(x.real.size(), rows * cols);
  for (std::size_t c : {std::size_t{0}, std::size_t{1}, cols - 1}) {
    for (std::size_t row = 0; row < rows; ++row) {
      ASSERT_EQ(x.real[c * rows + row], static_cast<double>(row * cols + c));
    }
  }
  EXPECT_EQ(asArray<double>(r.field(0, "y")).realTag.type, static_cast<std::uint32_t>(miUINT8));
  EXPECT_EQ(asArray<double>(r.field(0, "y")).real, std::vector<double>(rows * cols, 0.0));
  EXPECT_EQ(asArray<std::uint64_t>(r.field(0, "timestamp")).real[1], cols);

  chunk.header->gridRows = 0;  // no grid: one row in sample order
  const auto& row = asStruct(decode(encode(*chunkToMAT(chunk, true))));
  EXPECT_EQ(testing::dimsOf(row.field(0, "x")), std::make_pair(1, static_cast<std::int32_t>(rows * cols)));
  const auto& stamps = asArray<std::uint64_t>(row.field(0, "timestamp")).real;
  ASSERT_EQ(stamps.size(), rows * cols);
  for (std::size_t i = 0; i < stamps.size(); i += 9973) ASSERT_EQ(stamps[i], i);
}

}  // namespace
}  // namespace orvane
