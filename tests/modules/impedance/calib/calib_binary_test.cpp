// The calibration binary image: offsets of the header and the trace records, fixed text
// fields, and an independent decoder (Python's struct) that finds the data's values.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/testing/command_output.hpp"
#include "foundation/testing/temp_directory.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "modules/impedance/calib/calib_binary.hpp"
#include "modules/impedance/calib/calib_data.hpp"

using orvane::testing::TempDirectory;

namespace orvane::test {
namespace {

using C = std::complex<double>;

template <class T>
T at(const std::vector<std::uint8_t>& image, std::size_t offset) {
  T value;
  std::memcpy(&value, image.data() + offset, sizeof(T));
  return value;
}

std::string textAt(const std::vector<std::uint8_t>& image, std::size_t offset, std::size_t width) {
  return std::string(image.begin() + static_cast<std::ptrdiff_t>(offset),
                     image.begin() + static_cast<std::ptrdiff_t>(offset + width));
}

CalibData sample(std::size_t delays) {
  CalibData data;
  data.mode = CALIB_MODE_SOL;
  data.version = 3;
  data.device = "dev1234567";  // 10 characters: cut to 8
  data.preamp = "pre";
  data.time = "2024/01/02 03:04:05";
  data.comment = std::string(32, 'c');  // fills its field without terminator
  data.lastInternalCalib = "never";
  data.start = 100.5;
  data.stop = 2e6;
  data.points = 2;
  for (std::size_t i = 0; i < delays; ++i) data.compDelay.push_back(1e-9 * static_cast<double>(i + 1));
  data.setDefaultFreqLimits();
  CalibTrace trace(2);
  trace.flags = 0x4011;
  trace.voltageChannel = 1;
  trace.currentChannel = 2;
  trace.outputChannel = 3;
  trace.voltageRanges = {0.5f};
  trace.currentRanges = {0.25f};
  trace.extVoltageGain = 2.0f;
  trace.extCurrentGain = 4.0f;
  trace.shortRL = {1, 2};
  trace.openRC = {3, 4};
  trace.loadRC = {5, 6};
  trace.voltageOffset = 7;
  trace.currentOffset = 8;
  trace.short2TRL = {9, 10};
  trace.open2TRC = {11, 12};
  trace.load2TRC = {13, 14};
  trace.frequency = {1000, 2000};
  for (std::size_t list = 0; list < kCalibStepLists; ++list) {
    trace.stepValues[list] = {C(static_cast<double>(list), 0.5), C(-static_cast<double>(list), 1.5)};
  }
  data.traces.push_back(trace);
  return data;
}

TEST(CalibBinaryImage, HeaderAndOneTraceRecord) {
  for (const std::size_t n : {0u, 3u}) {
    SCOPED_TRACE(n);
    std::vector<std::uint8_t> image;
    writeCalibBinaryData(sample(n), image);
    const std::size_t b = 440 + 8 * n;
    ASSERT_EQ(image.size(), b + 380);
    EXPECT_EQ(at<std::int32_t>(image, 0), static_cast<std::int32_t>(image.size()));
    EXPECT_EQ(at<std::uint32_t>(image, 4), 3u);
    EXPECT_EQ(at<std::int32_t>(image, 8), static_cast<std::int32_t>(432 + 8 * n));
    EXPECT_EQ(at<std::uint32_t>(image, 12), 7u);
    EXPECT_EQ(at<std::int32_t>(image, 16), 1);
    EXPECT_EQ(at<std::uint32_t>(image, 20), 3u);
    EXPECT_EQ(textAt(image, 24, 8), "dev12345");
    EXPECT_EQ(textAt(image, 32, 8), std::string("pre\0\0\0\0\0", 8));
    EXPECT_EQ(textAt(image, 72, 32), std::string(32, 'c'));
    EXPECT_EQ(image[104], 'n');
    EXPECT_EQ(at<double>(image, 136), 100.5);
    EXPECT_EQ(at<std::int64_t>(image, 152), 2);
    EXPECT_EQ(at<std::int32_t>(image, 160), static_cast<std::int32_t>(n));
    EXPECT_EQ(at<std::int32_t>(image, 168 + 8 * n), 8);
    EXPECT_EQ(at<double>(image, 176 + 8 * n + 8), 1e7);
    EXPECT_EQ(at<std::int32_t>(image, 176 + 8 * n + 128), 8);
    EXPECT_EQ(at<double>(image, 184 + 8 * n + 128 + 32), 1e-4);

    EXPECT_EQ(at<std::int32_t>(image, b), static_cast<std::int32_t>(b + 380));
    EXPECT_EQ(at<std::int32_t>(image, b + 4), static_cast<std::int32_t>(b + 164));
    const std::size_t r = b + 36;
    EXPECT_EQ(at<double>(image, r + 40), 6.0);
    EXPECT_EQ(at<std::uint32_t>(image, r + 48), 3u);
    EXPECT_EQ(at<float>(image, r + 56), 4.0f);
    EXPECT_EQ(at<std::uint32_t>(image, r + 60), 0u) << "padding";
    EXPECT_EQ(at<double>(image, r + 120), 14.0);
    const std::size_t p = b + 164;
    EXPECT_EQ(at<std::int32_t>(image, p), 2);
    EXPECT_EQ(at<std::int32_t>(image, p + 4), 104);
    EXPECT_EQ(at<double>(image, p + 8 + 104), 2000.0);
    EXPECT_EQ(at<double>(image, p + 8 + 104 + 8 + 16 * 5), -5.0);
  }
}

TEST(CalibBinaryImage, PythonStructFindsTheValues) {
  CalibData data = sample(2);
  data.traces.push_back(data.traces[0]);
  data.traces[1].voltageRanges = {0.1f, 1.0f, 10.0f};
  data.traces[1].currentRanges = {};
  data.traces[1].frequency = {5, 6, 7};
  for (auto& list : data.traces[1].stepValues) list = {C(1, -1), C(2, -2), C(3, -3)};
  data.traces[1].stepValues[CALIB_LIST_OPEN][1] = C(std::numeric_limits<double>::quiet_NaN(), 0);
  std::vector<std::uint8_t> image;
  writeCalibBinaryData(data, image);

  TempDirectory directory;
  std::ofstream(directory.path() / "image.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  std::ofstream(directory.path() / "decode.py") << R"(import struct, sys
b = open(sys.argv[1], 'rb').read()
total, version, first, mode, count, version2 = struct.unpack_from('<iIiIiI', b, 0)
assert total == len(b) and first + 8 == 440 + 16 and version == version2
device, preamp, time, comment, last = struct.unpack_from('<8s8s32s32s32s', b, 24)
start, stop, points, n = struct.unpack_from('<ddqi', b, 136)
print(mode, count, device.rstrip(b'\0').decode(), preamp.rstrip(b'\0').decode(), time.rstrip(b'\0').decode(), start, stop, points, struct.unpack_from('<%dd' % n, b, 168))
o = first + 8
for t in range(count):
    end, ptab, flags, vch, nv = struct.unpack_from('<iiIIi', b, o)
    vr = struct.unpack_from('<%df' % nv, b, o + 20)
    v = o + 20 + 4 * nv
    cch, nc = struct.unpack_from('<Ii', b, v)
    cr = struct.unpack_from('<%df' % nc, b, v + 8)
    r = v + 8 + 4 * nc
    refs = struct.unpack_from('<6dIff4x8d', b, r)
    assert ptab == r + 128
    nf, size = struct.unpack_from('<ii', b, ptab)
    points = [struct.unpack_from('<13d', b, ptab + 8 + size * i) for i in range(nf)]
    print(flags, vch, [round(x, 6) for x in vr], cch, list(cr), refs, nf, size, points[-1][0], points[1][3:5])
    o = end
assert o == total
)";
  const std::string out = orvane::testing::commandOutput("/usr/bin/python3 " + (directory.path() / "decode.py").string() +
                                                         " " + (directory.path() / "image.bin").string());
  EXPECT_EQ(out,
            "7 2 dev12345 pre 2024/01/02 03:04:05 100.5 2000000.0 2 (1e-09, 2e-09)\n"
            "16401 1 [0.5] 2 [0.25] (1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 3, 2.0, 4.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0, 13.0, "
            "14.0) 2 104 2000.0 (-1.0, 1.5)\n"
            "16401 1 [0.1, 1.0, 10.0] 2 [] (1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 3, 2.0, 4.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0, "
            "13.0, 14.0) 3 104 7.0 (nan, 0.0)\n");
}

TEST(CalibBinaryImage, EmptyDataOddLimitTablesAndShortLists) {
  std::vector<std::uint8_t> image = {1, 2};
  writeCalibBinaryData(CalibData(), image);
  EXPECT_TRUE(image.empty());

  // Tables of another length are written as the default tables; the data keeps its own.
  CalibData odd = sample(0);
  odd.freqLimit4T.resize(3);
  writeCalibBinaryData(odd, image);
  EXPECT_EQ(image.size(), 440u + 380u);
  EXPECT_EQ(at<std::int32_t>(image, 168), 8);
  EXPECT_EQ(at<double>(image, 176 + 16 * 2), 1e-5);
  EXPECT_EQ(odd.freqLimit4T.size(), 3u);

  CalibData shortList = sample(0);
  shortList.traces[0].stepValues[CALIB_LIST_LOAD_2T].resize(1);
  image = {9};
  EXPECT_EQ(orvane::testing::thrownMessage<VQException>([&] { writeCalibBinaryData(shortList, image); }),
            "Impedance calibration trace has fewer compensation values than frequencies.");
  EXPECT_EQ(image, std::vector<std::uint8_t>{9});
}

}  // namespace
}  // namespace orvane::test
