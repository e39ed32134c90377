#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/text_utils.hpp"

namespace orvane {
namespace {

int sign(std::int32_t value) { return (value > 0) - (value < 0); }

TEST(AlphanumCompare, OrdersDigitRunsByValueAndOtherBytesAsSignedChars) {
  struct Case {
    std::string left;
    std::string right;
    int order;  // sign of the result
  };
  const std::string twentyDigits = "12345678901234567890";
  const Case cases[] = {
      {"dev2", "dev10", -1},
      {"dev10", "dev9", 1},
      {"DEV10", "dev10", -1},
      {"a", "a1", -1},
      {"a1", "a", 1},
      {"", "a", -1},
      {"a", "", 1},
      {"", "", 0},
      {"x01", "x1", 0},
      {"x007y", "x7y", 0},
      {"a1", "ab", -1},
      {"1a", "a1", -1},
      {"file2part10", "file2part9", 1},
      {"file2part10", "file10part1", -1},
      {"dev8001", "dev8001", 0},
      // Bytes from 0x80 up count as negative and sort before ASCII.
      {"\xc3\xa9", "e", -1},
      // Digit runs beyond 64 bits, and runs whose difference does not fit 32 bits.
      {"n" + twentyDigits, "n" + twentyDigits + "0", -1},
      {"n" + twentyDigits + "1", "n" + twentyDigits + "0", 1},
      {"n" + twentyDigits, "n00" + twentyDigits, 0},
      {"n" + twentyDigits + "x", "n" + twentyDigits + "y", -1},
      {"n99999999999999999999999", "n100000000000000000000000", -1},
      {"v4294967296", "v1", 1},
      {"v1", "v3000000000", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.left + "' against '" + c.right + "'");
    EXPECT_EQ(sign(alphanumCompare(c.left, c.right)), c.order);
    EXPECT_EQ(sign(alphanumCompare(c.left.c_str(), c.right.c_str())), c.order);
    EXPECT_EQ(sign(alphanumCompare(c.right, c.left)), -c.order);
  }
}

TEST(AlphanumCompare, CharacterDifferenceIsTheSignedByteDifference) {
  EXPECT_EQ(alphanumCompare("devA", "devC"), 'A' - 'C');
  EXPECT_EQ(alphanumCompare("\x80", "a"), -128 - 'a');
}

TEST(AlphanumCompare, AStdStringEndsAtItsFirstNul) {
  EXPECT_EQ(alphanumCompare(std::string("ab\0c", 4), std::string("ab\0d", 4)), 0);
}

TEST(AlphanumCompare, SortsDeviceIdsNaturally) {
  std::vector<std::string> ids = {"DEV10", "DEV2", "DEV100", "DEV1", "DEV20"};
  std::sort(ids.begin(), ids.end(),
            [](const std::string& a, const std::string& b) { return alphanumCompare(a, b) < 0; });
  EXPECT_EQ(ids, (std::vector<std::string>{"DEV1", "DEV2", "DEV10", "DEV20", "DEV100"}));
}

}  // namespace
}  // namespace orvane
