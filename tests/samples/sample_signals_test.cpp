#include "samples/sample_signals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"

namespace orvane {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(BitSignalValue, SelectsBitsAndTheUnmaskedTopIndex) {
  struct Case {
    uint32_t word;
    uint64_t index;
    uint32_t expected;
  };
  const Case cases[] = {
      {0b101, 100, 1}, {0b101, 101, 0}, {0b101, 102, 1},
      {1u << 17, 117, 1}, {0xFFFFFFFF, 117, 1},
      {1u << 18 | 1u << 19, 118, 3},  // everything from bit 18 up
      {0xFFFFFFFF, 118, 0x3FFF},
  };
  for (const Case& c : cases) EXPECT_EQ(bitSignalValue(c.word, c.index), c.expected) << c.index;
}

TEST(BitSignalValue, OtherIndicesRaiseTheIllegalIndexError) {
  for (uint64_t index : {0ull, 99ull, 119ull, 1000ull, 18446744073709551615ull}) {
    SCOPED_TRACE(::testing::Message() << "index " << index);
    try {
      bitSignalValue(1, index);
      ADD_FAILURE() << index;
    } catch (const VQAPIException& e) {
      EXPECT_EQ(std::string(e.what()), "Illegal signal index " + std::to_string(index) + ".");
    }
  }
}

TEST(PhaseUnwrapper, AddsWholeTurnsAcrossJumpsLargerThanPi) {
  struct Case {
    const char* what;
    std::vector<double> phases;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"upward wrap", {3.0, -3.0}, {3.0, -3.0 + 2 * kPi}},
      {"downward wrap", {-3.0, 3.0}, {-3.0, 3.0 - 2 * kPi}},
      {"step of exactly pi", {0.0, kPi, 0.0}, {0.0, kPi, 0.0}},
      {"two turns",
       {3.0, -3.0, -1.0, 1.5, 3.1, -3.1},
       {3.0, -3.0 + 2 * kPi, -1.0 + 2 * kPi, 1.5 + 2 * kPi, 3.1 + 2 * kPi, -3.1 + 4 * kPi}},
      {"wrap and back", {3.0, -3.0, 3.0}, {3.0, -3.0 + 2 * kPi, 3.0}},
  };
  for (const Case& c : cases) {
    const UnwrapperFunction unwrap = detail::makePhaseUnwrapper(true);
    for (std::size_t i = 0; i < c.phases.size(); ++i) {
      EXPECT_DOUBLE_EQ(unwrap(c.phases[i]), c.expected[i]) << c.what << " #" << i;
    }
  }
  const UnwrapperFunction identity = detail::makePhaseUnwrapper(false);
  EXPECT_EQ(identity(3.0), 3.0);
  EXPECT_EQ(identity(-3.0), -3.0);
}

}  // namespace
}  // namespace orvane
