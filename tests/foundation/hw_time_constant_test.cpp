#include "foundation/hw_time_constant.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"

namespace orvane {
namespace {

constexpr std::uint32_t kFamilies[] = {1, 2, 4, 8, 16};

TEST(HwTimeConstantTest, UnknownFamiliesAreRefused) {
  for (std::uint32_t family : {0U, 3U, 32U, 512U}) {
    SCOPED_TRACE(family);
    try {
      HwTimeConstant constant(family);
      ADD_FAILURE() << "no exception";
    } catch (const VQAPIException& e) {
      EXPECT_STREQ(e.what(), "Unknown device family.");
    }
  }
}

TEST(HwTimeConstantTest, TheRangeEndsMapToTheExtremeRegisters) {
  for (std::uint32_t family : kFamilies) {
    SCOPED_TRACE(family);
    const HwTimeConstant constant(family);
    EXPECT_LT(constant.minimumTimeConstant(), constant.switchTimeConstant());
    EXPECT_LT(constant.switchTimeConstant(), constant.maximumTimeConstant());
    EXPECT_DOUBLE_EQ(constant.toTimeConstant(1), constant.maximumTimeConstant());
    for (double longer : {constant.maximumTimeConstant(), constant.maximumTimeConstant() * 10, 1e30}) {
      EXPECT_EQ(constant.toRegister(longer), 1U);
    }
    for (double shorter : {constant.minimumTimeConstant(), constant.minimumTimeConstant() / 10, 0.0,
                           -1.0, std::numeric_limits<double>::quiet_NaN()}) {
      EXPECT_EQ(constant.toRegister(shorter), 0x3FFFFU);
    }
  }
}

TEST(HwTimeConstantTest, EveryRegisterValueRoundTrips) {
  // Fine values up to the switch-over, then coarse ones (bit 17 set).
  const std::uint32_t registers[] = {1, 2, 100, 4096, 4097, 0x20002, 0x20100, 0x30000, 0x3FFFE, 0x3FFFF};
  for (std::uint32_t family : kFamilies) {
    const HwTimeConstant constant(family);
    for (std::uint32_t value : registers) {
      SCOPED_TRACE(::testing::Message() << "family " << family << ", register " << value);
      EXPECT_EQ(constant.toRegister(constant.toTimeConstant(value)), value);
    }
  }
}

TEST(HwTimeConstantTest, PicksTheNearerOfTwoNeighbours) {
  const HwTimeConstant constant(2);
  const double longer = constant.toTimeConstant(200);
  const double shorter = constant.toTimeConstant(201);
  EXPECT_EQ(constant.toRegister(longer - (longer - shorter) * 0.1), 200U);
  EXPECT_EQ(constant.toRegister(shorter + (longer - shorter) * 0.1), 201U);
}

}  // namespace
}  // namespace orvane
