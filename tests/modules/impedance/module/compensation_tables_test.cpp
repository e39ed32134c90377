// The measurement conditions per family, the step membership rule and the expected status.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "modules/impedance/module/compensation_tables.hpp"
#include "modules/impedance/module/user_data_blocks.hpp"

namespace orvane {
namespace {

std::vector<std::size_t> measured(const CompensationTable& table, std::int64_t step, bool twoTerminal) {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (isMeasuredInStep(table[i], step, twoTerminal)) indices.push_back(i);
  }
  return indices;
}

TEST(CompensationTables, HoldTheConditionsOfEachFamily) {
  EXPECT_EQ(vrnInternalRanges().size(), 16u);
  EXPECT_EQ(vrnUserRanges().size(), 1u);
  EXPECT_EQ(pzInternalRanges().size(), 36u);
  EXPECT_EQ(pzUserRanges().size(), 3u);
  EXPECT_EQ(pzHighImpedanceRanges().size(), 6u);
  // Input ranges of the VRN form: current range times both gains in single precision.
  const CompensationTable vrn = vrnInternalRanges();
  EXPECT_EQ(vrn[0].inputRange, 1.0f);
  EXPECT_EQ(vrn[4].inputRange, 1.0f);
  EXPECT_EQ(vrn[8].inputRange, 1000.0f * 1e-4f);
  EXPECT_EQ(vrn[12].inputRange, static_cast<float>(10000) * 1e-5f);
  EXPECT_EQ(vrn[14].rules[RULE_LOAD_4T], (CalculationRule{15, 10, 11}));
  EXPECT_EQ(vrn[14].rules[RULE_LOAD_2T], (CalculationRule{15, 10, 11}));
  const CompensationTable pz = pzInternalRanges();
  EXPECT_EQ(pz[9].rules[RULE_SHORT_4T], (CalculationRule{10, 3, 4}));
  EXPECT_EQ(pz[35].rules[RULE_LOAD_4T], (CalculationRule{33, 29, 27}));
  EXPECT_EQ(pz[19].loadStep2T, 3);
  EXPECT_EQ(pz[19].loadStep4T, 2);
  EXPECT_EQ(pz[24].loadStep4T, 3);
}

TEST(CompensationTables, DecideWhichConditionsAStepMeasures) {
  const CompensationTable pz = pzInternalRanges();
  EXPECT_EQ(measured(pz, 0, false), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 10, 11, 17}));
  EXPECT_EQ(measured(pz, 0, true), (std::vector<std::size_t>{0, 6, 12}));
  EXPECT_EQ(measured(pz, 1, false).size(), 36u);
  EXPECT_EQ(measured(pz, 3, false), (std::vector<std::size_t>{24, 25, 26, 27, 28, 29, 33}));
  EXPECT_EQ(measured(pz, 3, true), (std::vector<std::size_t>{18, 24, 30}));
  // The high-impedance load: the two lowest ranges take their load in step 3.
  const CompensationTable high = pzHighImpedanceRanges();
  EXPECT_EQ(measured(high, 2, false), (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(measured(high, 3, false), (std::vector<std::size_t>{4, 5}));
  EXPECT_EQ(measured(high, 0, false), (std::vector<std::size_t>{0}));
  EXPECT_TRUE(measured(high, 7, false).empty());
  EXPECT_TRUE(measured(high, -1, false).empty());
}

TEST(CompensationTables, ExpectedStatusPerMode) {
  struct Case {
    std::int64_t mode;
    bool high;
    std::int64_t bits;
  };
  for (const Case& c : std::vector<Case>{{0, false, 0},  {1, false, 1},  {3, true, 3},  {4, false, 4},
                                         {4, true, 12},  {6, true, 14},  {7, false, 7}, {8, false, 7},
                                         {8, true, 7},   {16, false, 13}, {16, true, 13}, {9, false, 0}}) {
    EXPECT_EQ(expectedStatusFor(c.mode, c.high), c.bits) << c.mode << " " << c.high;
  }
}

TEST(CompensationTables, InternalOpenCurvesPassThroughTheirCalibratedPoints) {
  const auto a = internalOpenCurveA();
  const auto b = internalOpenCurveB();
  ASSERT_EQ(a.size(), 201u);
  ASSERT_EQ(b.size(), 201u);
  EXPECT_NEAR(a[0].real(), 27798438.482721, 1e-6);
  EXPECT_NEAR(a[0].imag(), -6172510269.605996, 1e-3);
  EXPECT_NEAR(a[100].real(), 243390.49966, 1e-6);
  EXPECT_NEAR(a[200].imag(), -53241.559252, 1e-6);
  EXPECT_NEAR(b[0].real(), 98096604.616587, 1e-6);
  EXPECT_NEAR(b[100].imag(), -17228657.970168, 1e-6);
  EXPECT_NEAR(b[200].real(), 2141.626623, 1e-6);
}

TEST(CompensationTables, BoardRevisionsMatchAsPrefixesInAnyCase) {
  EXPECT_TRUE(boardRevisionMatches("1.3a", "1.3"));
  EXPECT_TRUE(boardRevisionMatches("1.4", "1.4"));
  EXPECT_FALSE(boardRevisionMatches("1.", "1.3"));
  EXPECT_TRUE(boardRevisionMatches("abc", "ABC"));
}

// A vector block as the session hands it over: the 296-byte header, then the bytes.
std::vector<std::uint8_t> block(std::uint64_t total, std::uint64_t offset, const std::string& bytes,
                                std::uint8_t elementType = 0, std::uint32_t claimed = 0xFFFFFFFF) {
  std::vector<std::uint8_t> b(296, 0);
  const auto put = [&](std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(16, total, 8);
  put(24, offset, 8);
  put(32, claimed == 0xFFFFFFFF ? bytes.size() : claimed, 4);
  b[37] = elementType;
  b.insert(b.end(), bytes.begin(), bytes.end());
  return b;
}

TEST(UserDataAssembler, JoinsBlocksThatFollowOnAndRefusesTheRest) {
  UserDataAssembler whole;
  EXPECT_EQ(whole.add(67, block(6, 0, "abc")), UserDataAssembler::Outcome::more);
  EXPECT_EQ(whole.add(67, block(6, 3, "def")), UserDataAssembler::Outcome::complete);
  EXPECT_EQ(whole.bytes(), "abcdef");

  struct Case {
    const char* what;
    std::uint32_t valueType;
    std::vector<std::uint8_t> second;
  };
  const std::vector<Case> refused{
      {"no event", 0, {}},
      {"another value type", 38, block(6, 3, "def")},
      {"not uint8", 67, block(6, 3, "def", 5)},
      {"a gap", 67, block(6, 4, "ef")},
      {"a changed total", 67, block(7, 3, "def")},
      {"past the total", 67, block(6, 3, "defg")},
      {"more than the event holds", 67, block(6, 3, "def", 0, 1000)},
      {"a block without bytes", 67, block(6, 3, "")},
      {"a short header", 67, std::vector<std::uint8_t>(100, 0)},
  };
  for (const Case& c : refused) {
    UserDataAssembler assembler;
    ASSERT_EQ(assembler.add(67, block(6, 0, "abc")), UserDataAssembler::Outcome::more);
    EXPECT_EQ(assembler.add(c.valueType, c.second), UserDataAssembler::Outcome::rejected) << c.what;
    EXPECT_EQ(assembler.add(67, block(6, 3, "def")), UserDataAssembler::Outcome::rejected) << c.what;
  }
  UserDataAssembler huge;
  EXPECT_EQ(huge.add(67, block(UserDataAssembler::kMaxTotal, 0, "abc")), UserDataAssembler::Outcome::rejected);
}

}  // namespace
}  // namespace orvane
