#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "foundation/json_number.hpp"

namespace orvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(JsonNumber, WritesAsPrintfOrShortestAndNegativeZeroWithAPoint) {
  struct Case {
    double value;
    int digits;
    const char* text;
  };
  const Case cases[] = {
      {0.001, 8, "0.001"},
      {1e-5, 8, "1e-05"},
      {1e7, 8, "10000000"},
      {123456789.0, 8, "1.2345679e+08"},
      {-0.25, 8, "-0.25"},
      {0.0, 8, "0"},
      {-0.0, 8, "-0.0"},
      {-0.0, 0, "-0.0"},
      {0.1, 0, "0.1"},
      {1.0 / 3.0, 0, "0.3333333333333333"},
      {1.0 / 3.0, 40, "0.33333333333333331"},
      {-1.7976931348623157e308, 40, "-1.7976931348623157e+308"},
      {kNaN, 8, "null"},
      {kInfinity, 0, "null"},
      {-kInfinity, 8, "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonNumber(c.value, c.digits).text(), c.text) << c.value << " with " << c.digits << " digits";
  }
}

// A JSON reader takes every finite text as a number of the value's sign, zero included, and the
// C library reads it back as the value written (boost.json's own conversion is not exact in its
// last bit for every text).
TEST(JsonNumber, ReadsBackAsTheValueWritten) {
  for (const double value : {-0.0, 0.0, 5e-324, -2.5e-300, 1e21, 12345678.0, -1.0, 1.0 / 3.0}) {
    for (const int digits : {0, 8, 17}) {
      const std::string text(JsonNumber(value, digits).text());
      const boost::json::value read = boost::json::parse(text);
      ASSERT_TRUE(read.is_number()) << text;
      EXPECT_EQ(std::signbit(read.to_number<double>()), std::signbit(value)) << text;
      const double back = std::strtod(text.c_str(), nullptr);
      EXPECT_EQ(JsonNumber(back, digits).text(), text) << "written again";
      if (digits != 8) EXPECT_EQ(back, value) << text;
    }
  }
}

}  // namespace
}  // namespace orvane
