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

// The figures below are worked out by hand (50-digit decimal arithmetic) from the defining
// formulas, independently of the code under test:
//   α(r) = r / 2^30 for a fine register value r, (r - 2^17) / 2^18 for a coarse one (bit 17 set)
//   τ(r) = -divider / (clock × ln(1 - α(r)))
// with clock and divider per family: VRN 2.1e8 Hz / 114, KEX and KORAX 1.8e9 Hz / 128,
// PZ 6e7 Hz / 14, TRV 6e9 Hz / 128. A wrong clock or divider of any one family shows here.
constexpr double kRelativeTolerance = 1e-12;

TEST(HwTimeConstantTest, EachFamilysRangeFollowsItsClockAndDivider) {
  struct Case {
    std::uint32_t family;
    const char* name;
    double minimum;  // τ(0x3FFFF): α = 131071 / 262144
    double swap;     // τ(4097):    α = 4097 / 2^30
    double maximum;  // τ(1):       α = 1 / 2^30
  };
  const Case cases[] = {
      // -114 / (2.1e8 × ln(1 - α))
      {1, "VRN", 7.8318592831935986e-07, 0.14227173705132848, 582.88841847142862},
      // -128 / (1.8e9 × ln(1 - α))
      {2, "KEX", 1.0259277657516762e-07, 0.018636765555261742, 76.354974115555549},
      {8, "KORAX", 1.0259277657516762e-07, 0.018636765555261742, 76.354974115555549},
      // -14 / (6e7 × ln(1 - α))
      {4, "PZ", 3.3663254813726873e-07, 0.061151886978202598, 250.53975881666668},
      // -128 / (6e9 × ln(1 - α))
      {16, "TRV", 3.0777832972550285e-08, 0.0055910296665785232, 22.906492234666668},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HwTimeConstant constant(c.family);
    EXPECT_NEAR(constant.minimumTimeConstant(), c.minimum, c.minimum * kRelativeTolerance);
    EXPECT_NEAR(constant.switchTimeConstant(), c.swap, c.swap * kRelativeTolerance);
    EXPECT_NEAR(constant.maximumTimeConstant(), c.maximum, c.maximum * kRelativeTolerance);
    EXPECT_NEAR(constant.toTimeConstant(0x3FFFF), c.minimum, c.minimum * kRelativeTolerance);
    EXPECT_NEAR(constant.toTimeConstant(4097), c.swap, c.swap * kRelativeTolerance);
    EXPECT_NEAR(constant.toTimeConstant(1), c.maximum, c.maximum * kRelativeTolerance);
  }
}

TEST(HwTimeConstantTest, RegisterValuesOfEachFamilyFollowTheFormulas) {
  // For each time constant t: α = 1 - exp(-divider / (clock × t)); below the switch-over the
  // coarse candidates are a = ⌊α × 2^18⌋ and a + 1 (bit 17 set; a = 1 stands as fine 4097),
  // from it on the fine ones ⌊α × 2^30⌋ and the next; the one whose τ lies nearer to t wins.
  struct Case {
    std::uint32_t family;
    const char* name;
    double seconds;
    std::uint32_t expected;
  };
  const Case cases[] = {
      // α = 5.4270982e-4, ⌊α × 2^18⌋ = 142: τ(0x2008E) - t = 1.89e-6 < t - τ(0x2008F) = 5.12e-6
      {1, "VRN", 1e-3, 0x2008E},
      // α = 5.4285567e-6, ⌊α × 2^18⌋ = 1 → fine 4097: τ(4097) - t = 0.0423 > t - τ(0x20002) = 0.0289
      {1, "VRN", 0.1, 0x20002},
      // α = 5.4285713e-8, ⌊α × 2^30⌋ = 58: τ(58) - t = 0.0498 < t - τ(59) = 0.1205
      {1, "VRN", 10, 58},
      // α = 7.1085833e-4, ⌊α × 2^18⌋ = 186: τ(0x200BA) - t = 1.87e-7 < t - τ(0x200BB) = 3.49e-7
      {2, "KEX", 1e-4, 0x200BA},
      // α = 7.1111086e-7, ⌊α × 2^30⌋ = 763: τ(763) - t = 7.20e-5 > t - τ(764) = 5.90e-5
      {2, "KEX", 0.1, 764},
      // α = 7.1108583e-5, ⌊α × 2^18⌋ = 18: τ(0x20012) - t = 3.56e-5 > t - τ(0x20013) = 1.89e-5
      {8, "KORAX", 1e-3, 0x20013},
      // α = 7.1111111e-9, ⌊α × 2^30⌋ = 7: τ(7) - t = 0.908 > t - τ(8) = 0.456
      {8, "KORAX", 10, 8},
      // α = 2.3330611e-4, ⌊α × 2^18⌋ = 61: τ(0x2003D) - t = 2.62e-6 < t - τ(0x2003E) = 1.36e-5
      {4, "PZ", 1e-3, 0x2003D},
      // α = 2.3333306e-6, ⌊α × 2^30⌋ = 2505: τ(2505) - t = 1.58e-5 < t - τ(2506) = 2.42e-5
      {4, "PZ", 0.1, 2505},
      // α = 2.3333333e-8, ⌊α × 2^30⌋ = 25: τ(25) - t = 0.0216 < t - τ(26) = 0.364
      {4, "PZ", 10, 25},
      // α = 0.10117477, ⌊α × 2^18⌋ = 26522: τ(0x2679A) - t = 2.85e-12 < t - τ(0x2679B) = 5.11e-12
      {16, "TRV", 2e-7, 0x2679A},
      // α = 2.1333106e-5, ⌊α × 2^18⌋ = 5: τ(0x20005) - t = 1.19e-4 > t - τ(0x20006) = 6.79e-5
      {16, "TRV", 1e-3, 0x20006},
      // α = 2.1333333e-9, ⌊α × 2^30⌋ = 2: τ(2) - t = 1.45 < t - τ(3) = 2.37
      {16, "TRV", 10, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << ", " << c.seconds << " s");
    EXPECT_EQ(HwTimeConstant(c.family).toRegister(c.seconds), c.expected);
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
      EXPECT_EQ(constant.toRegister(longer), 1U) << longer << " s";
    }
    for (double shorter : {constant.minimumTimeConstant(), constant.minimumTimeConstant() / 10, 0.0,
                           -1.0, std::numeric_limits<double>::quiet_NaN()}) {
      EXPECT_EQ(constant.toRegister(shorter), 0x3FFFFU) << shorter << " s";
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
