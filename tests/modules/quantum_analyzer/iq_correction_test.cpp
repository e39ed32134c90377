// The I/Q correction of quantum-analyzer results.

#include "modules/quantum_analyzer/iq_correction.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "samples/vector_data.hpp"

namespace orvane {
namespace {

using C = std::complex<double>;

TEST(IqCorrection, ShiftRotateAndScale) {
  struct Case {
    const char* what;
    IqCorrection correction;
    C in, out;
  };
  const Case cases[] = {
      {"identity", {}, {0.5, -2.0}, {0.5, -2.0}},
      {"rotation 90 turns I into Q", {0, 0, 90, 1, 1}, {1, 0}, {0, 1}},
      {"rotation 90 turns Q into -I", {0, 0, 90, 1, 1}, {0, 1}, {-1, 0}},
      {"scalingq 0 zeroes Q", {0, 0, 37, 1, 0}, {3, 4}, {3 * std::cos(37 * std::numbers::pi / 180) - 4 * std::sin(37 * std::numbers::pi / 180), 0}},
      {"shift before the rotation", {1, 2, 180, 1, 1}, {0, 0}, {-1, -2}},
      {"scaling after the rotation", {0, 0, 90, 2, 3}, {1, 0}, {0, 3}},
  };
  for (const Case& c : cases) {
    const C result = c.correction.apply(c.in);
    EXPECT_NEAR(result.real(), c.out.real(), 1e-12) << c.what;
    EXPECT_NEAR(result.imag(), c.out.imag(), 1e-12) << c.what;
  }
}

TEST(IqCorrection, CorrectsComplexDoubleVectorsIntoANewBuffer) {
  CoreVectorData vector;
  vector.timestamp = 77;
  const std::vector<C> values = {{1, 0}, {0, 1}, {2, -1}};
  vector.assignComplexDoubles(values);
  const auto original = vector.data;

  const IqCorrection rotate{0, 0, 90, 1, 1};
  const CoreVectorData corrected = correctedCopy(vector, rotate);
  EXPECT_EQ(corrected.timestamp, 77u);
  EXPECT_NE(corrected.data, original);
  const std::vector<C> out = corrected.toComplexDoubles();
  ASSERT_EQ(out.size(), 3u);
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_NEAR(std::abs(out[i] - rotate.apply(values[i])), 0.0, 1e-12) << i;
  }
  // The received vector is not touched.
  EXPECT_EQ(vector.toComplexDoubles(), values);
}

TEST(IqCorrection, OtherElementTypesStayAsTheyAre) {
  CoreVectorData floats;
  floats.elementType = 7;  // complex float
  const float pairs[] = {1.0f, 2.0f, -3.0f, 0.5f};
  floats.data->resize(sizeof pairs);
  std::memcpy(floats.data->data(), pairs, sizeof pairs);
  CoreVectorData reals;
  reals.assignDoubles(std::vector<double>{1.0, 2.0});

  const IqCorrection strong{5, 5, 45, 3, 0};
  for (const CoreVectorData* vector : {&floats, &reals}) {
    const CoreVectorData copy = correctedCopy(*vector, strong);
    EXPECT_EQ(copy.elementType, vector->elementType);
    EXPECT_EQ(copy.data, vector->data);
  }
}

}  // namespace
}  // namespace orvane
