#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <typeinfo>
#include <sstream>
#include <vector>

#include "../../files/files_test_support.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/command_output.hpp"
#include "foundation/testing/log_capture.hpp"
#include "foundation/testing/thrown_message.hpp"
#include "foundation/vector_element_type.hpp"
#include "modules/framework/chunk_name_generator.hpp"
#include "modules/framework/core_node_type_visitor.hpp"
#include "modules/framework/demodulator_filter.hpp"
#include "modules/framework/numeric_conversions.hpp"
#include "modules/framework/pointer_repository.hpp"
#include "nodes/vq_data.hpp"

namespace orvane::helper_tests {
namespace {

using testing::thrownMessage;
using testing::vectorOf;

TEST(ChunkNameGenerator, SameKeySameNameAndTheNumberWraps) {
  ChunkNameGenerator names;
  const std::string first = names.nextName(0);
  EXPECT_EQ(first.substr(0, 4), "000 ");
  ASSERT_EQ(first.size(), 4u + 13u);  // "HH:MM:SS.ffff"
  EXPECT_EQ(first[6], ':');
  EXPECT_EQ(first[12], '.');
  EXPECT_EQ(names.nextName(0), first);
  for (std::uint64_t key = 1; key < 1000; ++key) names.nextName(key);
  EXPECT_EQ(names.nextName(1000).substr(0, 4), "000 ");
  EXPECT_EQ(names.nextName(1001).substr(0, 4), "001 ");
}

// The bandwidth factors of an n-th order low pass |1 + j·2π·f·tc|^-n, computed by numpy: the
// 3 dB point, and the noise-equivalent bandwidth as the integral of the power response
// (1 + x²)^-n over x ≥ 0, taken with x = tan t as the integral of cos(t)^(2n-2) over 0 to π/2.
TEST(DemodulatorFilter, FactorsAgreeWithNumpy) {
  const std::string output = testing::commandOutput(
      "/usr/bin/python3 -c \""
      "import numpy as np\n"
      "t = np.linspace(0, np.pi / 2, 200001)\n"
      "for n in range(1, 9):\n"
      "    f3 = np.sqrt(2 ** (1 / n) - 1)\n"
      "    nep = np.trapz(np.cos(t) ** (2 * n - 2), t)\n"
      "    print(repr(f3), repr(nep))\n"
      "\"");
  std::istringstream lines(output);
  for (std::int64_t order = 1; order <= 8; ++order) {
    double f3 = 0, nep = 0;
    ASSERT_TRUE(lines >> f3 >> nep) << output;
    const DemodulatorFilter filter(order);
    EXPECT_NEAR(filter.getFactor(), f3, 1e-14) << order;
    // The stored figures are those the instruments are documented with: orders 1 to 4 agree
    // with the integral to 1e-12, 6 to 8 to 3e-7, and order 5 lies 2.4e-6 below it.
    EXPECT_NEAR(filter.getNepFactor(), nep, order <= 4 ? 1e-12 : 3e-6) << order;
  }
}

TEST(DemodulatorFilter, FiguresAndOrderChecks) {
  const DemodulatorFilter zero(0), first(1), fourth(4);
  EXPECT_EQ(zero.getFactor(), 1.0);
  EXPECT_DOUBLE_EQ(first.timeConstantToBandwidth3dB(0.0), 1.0 / (2 * std::numbers::pi * 1e-15));
  EXPECT_DOUBLE_EQ(first.timeConstantToBandwidthNep(1.0), 1.570796326794897 / (2 * std::numbers::pi));
  EXPECT_DOUBLE_EQ(fourth.bandwidth3dBToNep(1.0), 0.490873852123405 / 0.434979442046082);
  EXPECT_DOUBLE_EQ(first.settlingTimeFactor(std::exp(-3.0)), 3.0);
  EXPECT_DOUBLE_EQ(fourth.settlingTimeFactor(1e-20), 39.31);
  EXPECT_DOUBLE_EQ(fourth.settlingTimeFactor(0.9), 3.182);
  // Between the grid points 2 and 4 of order 2 (3.505 and 5.937).
  EXPECT_NEAR(DemodulatorFilter(2).settlingTimeFactor(std::exp(-3.0)), 4.721, 1e-12);
  for (const std::int64_t order : {9, -1}) {
    const DemodulatorFilter bad(order);
    EXPECT_EQ(thrownMessage<VQAPIException>([&] { bad.getFactor(); }), "Illegal order for demodulator.");
    EXPECT_EQ(thrownMessage<VQAPIException>([&] { bad.getNepFactor(); }), "Illegal order for demodulator.");
    EXPECT_EQ(thrownMessage<VQAPIException>([&] { bad.settlingTimeFactor(1e-3); }),
              "Illegal order for demodulator.");
  }
}

TEST(IsLowFrequency, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double f, x;
    bool low;
  } cases[] = {{1e-8, 0.0, true},      {1000, 999999, false}, {1000, 1000000, true},
               {1.0, -5.0, false},     {1.0, inf, true},      {1e300, 1e-300, false}};
  for (const auto& c : cases) EXPECT_EQ(isLowFrequency(c.f, c.x), c.low) << c.f << " " << c.x;
}

TEST(VectorConversions, ByElementType) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const CoreVectorData u8 = vectorOf<std::uint8_t>(VQ_VECTOR_ELEMENT_TYPE_UINT8, {1, 255});
  const CoreVectorData u32 = vectorOf<std::uint32_t>(VQ_VECTOR_ELEMENT_TYPE_UINT32, {0x12345678u});
  const CoreVectorData doubles = vectorOf<double>(VQ_VECTOR_ELEMENT_TYPE_DOUBLE, {2.9, -1.0, nan, inf, 1e300, 7e4});
  const CoreVectorData text = vectorOf<char>(VQ_VECTOR_ELEMENT_TYPE_ASCIIZ, {'a', static_cast<char>(0xFF)});
  const CoreVectorData complex = vectorOf<double>(VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, {1.0, 2.0});

  EXPECT_EQ(vectorToUint16(u8.elementType, u8), (std::vector<std::uint16_t>{1, 255}));
  EXPECT_EQ(vectorToUint16(u32.elementType, u32), (std::vector<std::uint16_t>{0x5678}));
  EXPECT_EQ(vectorToUint16(doubles.elementType, doubles),
            (std::vector<std::uint16_t>{2, 0xFFFF, 0, 0xFFFF, 0xFFFF, 4464}));
  EXPECT_EQ(vectorToUint16(text.elementType, text), (std::vector<std::uint16_t>{97, 0xFFFF}));
  EXPECT_TRUE(vectorToUint16(complex.elementType, complex).empty());

  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(vectorToUint64(u8.elementType, u8), (std::vector<std::uint64_t>{1, 255}));
  EXPECT_EQ(vectorToUint64(doubles.elementType, doubles), (std::vector<std::uint64_t>{2, 0, 0, max, max, 70000}));
  EXPECT_EQ(vectorToUint64(text.elementType, text), (std::vector<std::uint64_t>{97, max}));
  EXPECT_EQ(vectorToUint64(VQ_VECTOR_ELEMENT_TYPE_DOUBLE,
                           vectorOf<double>(VQ_VECTOR_ELEMENT_TYPE_DOUBLE, {9223372036854775808.0 * 1.5})),
            std::vector<std::uint64_t>{13835058055282163712ull});
  EXPECT_TRUE(vectorToUint64(complex.elementType, complex).empty());
  EXPECT_TRUE(vectorToUint64(42, u8).empty());
  CoreVectorData noData;
  noData.data.reset();
  EXPECT_TRUE(vectorToUint64(VQ_VECTOR_ELEMENT_TYPE_UINT8, noData).empty());
}

TEST(ToDoubleVector, PlainNumericCastPerElementType) {
  EXPECT_EQ(vectorOf<std::uint64_t>(3, {1ull << 40}).toDoubleVector<std::uint64_t>(),
            std::vector<double>{1099511627776.0});
  EXPECT_EQ(vectorOf<float>(4, {0.5f, -2.25f}).toDoubleVector<float>(), (std::vector<double>{0.5, -2.25}));
  EXPECT_EQ(vectorOf<char>(6, {'z', static_cast<char>(0x80)}).toDoubleVector<std::int8_t>(),
            (std::vector<double>{122.0, -128.0}));
  // Bytes that make no whole element are ignored.
  CoreVectorData odd = vectorOf<std::uint8_t>(1, {1, 0, 7});
  EXPECT_EQ(odd.toDoubleVector<std::uint16_t>(), std::vector<double>{1.0});
}

TEST(PointerRepository, ReleasesTrackedBuffersAndFreesTheRestWithItself) {
  static int freed = 0;
  freed = 0;
  const auto deleter = [](void* p) {
    ++freed;
    delete static_cast<int*>(p);
  };
  int* kept = new int(1);
  {
    testing::LogCapture log;
    PointerRepository repository;
    int* returned = new int(2);
    repository.track(returned, deleter);
    repository.track(kept, deleter);
    repository.track(nullptr, deleter);
    EXPECT_EQ(repository.size(), 2u);
    EXPECT_TRUE(repository.release(returned));
    EXPECT_FALSE(repository.release(returned));
    EXPECT_EQ(freed, 1);
    EXPECT_TRUE(repository.contains(kept));
  }
  EXPECT_EQ(freed, 2);
}

// Buffers a caller never gave back are counted in one info record when the repository goes;
// a repository with nothing left says nothing.
TEST(PointerRepository, CountsTheBuffersStillTrackedWhenItGoes) {
  const struct {
    std::size_t tracked;
    std::size_t released;
    const char* record;  // nullptr: no record at all
  } cases[] = {
      {2, 0, "Memory leak detected: 2 pointers are still in repository on lifecycle end. They will be forcibly freed."},
      {3, 2, "Memory leak detected: 1 pointers are still in repository on lifecycle end. They will be forcibly freed."},
      {2, 2, nullptr},
      {0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tracked);
    testing::LogCapture log;
    {
      PointerRepository repository;
      std::vector<void*> buffers;
      for (std::size_t i = 0; i < c.tracked; ++i) {
        buffers.push_back(std::malloc(16));
        repository.track(buffers.back(), &std::free);
      }
      for (std::size_t i = 0; i < c.released; ++i) EXPECT_TRUE(repository.release(buffers[i]));
    }
    std::vector<testing::LogCapture::Record> expected;
    if (c.record != nullptr) expected.push_back({logging::info, c.record});
    EXPECT_EQ(log.records(), expected);
  }
}

TEST(CoreNodeTypeVisitor, ValueTypesOfResultNodes) {
  const struct {
    std::shared_ptr<VqNode> node;
    std::uint32_t type;
  } cases[] = {
      {std::make_shared<vqData<CoreDouble>>(true), 32},   {std::make_shared<vqData<CoreDouble>>(false), 1},
      {std::make_shared<vqData<CoreInteger>>(true), 33},  {std::make_shared<vqData<CoreInteger>>(false), 2},
      {std::make_shared<vqData<std::string>>(false), 7},  {std::make_shared<vqData<CoreString>>(true), 38},
      {std::make_shared<vqData<CoreDemodSample>>(true), 3}, {std::make_shared<vqData<CoreComplex>>(true), 34},
      {std::make_shared<vqData<CoreVectorData>>(false), 67}, {std::make_shared<vqData<CoreAdvisorWave>>(true), 66},
      {std::make_shared<vqData<CoreSweeperWave>>(true), 64}, {std::make_shared<vqData<CoreSpectrumWave>>(true), 65},
      {std::make_shared<vqData<CoreImpedanceSample>>(true), 68},
      {std::make_shared<vqData<std::string>>(true), 38},    {std::make_shared<vqData<CoreString>>(false), 7},
      {std::make_shared<vqData<CoreScopeWave>>(true), 36},  {std::make_shared<vqData<CoreScopeWave>>(false), 4},
      {std::make_shared<vqData<CoreTreeChange>>(true), 48}, {std::make_shared<vqData<CoreTreeChange>>(false), 16},
      {std::make_shared<vqData<CoreAuxInSample>>(true), 5}, {std::make_shared<vqData<CoreDioSample>>(true), 6},
      {std::make_shared<vqData<CorePwaWave>>(true), 8},     {std::make_shared<vqData<CoreCounterSample>>(true), 46},
      {std::make_shared<vqData<CoreTriggerSample>>(true), 47}, {std::make_shared<vqData<CoreAsyncReply>>(true), 50},
      {std::make_shared<vqData<TrvDemodulatorVectorData>>(true), 0},
      {std::make_shared<vqData<TrvWaveformVectorData>>(true), 0},
      {std::make_shared<VqNodeNone>(), 0},
  };
  for (const auto& c : cases) {
    CoreNodeTypeVisitor visitor;
    c.node->accept(visitor);
    const VqNode& node = *c.node;
    EXPECT_EQ(visitor.valueType(), c.type) << typeid(node).name();
  }
}

}  // namespace
}  // namespace orvane::helper_tests
