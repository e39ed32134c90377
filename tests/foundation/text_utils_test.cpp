#include "foundation/text_utils.hpp"

#include <cmath>
#include <limits>
#include <sstream>
#include <string_view>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(FormatFixedWidth, WithoutPrefix) {
  struct Case {
    double value;
    const char* unit;
    unsigned precision;
    const char* text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1234.5, "V", 3, "      1234.500"},
      {1234.5, "Hz", 3, " 1234.500000000000"},
      {-1234.5, "V", 3, "     -1234.500"},
      {0.0, "V", 2, "          0.00"},
      {2.5e12, "", 3, " 2.50000000e12"},
      {-2.5e12, "", 3, "-2.50000000e12"},
      {1e100, "", 3, " 1.0000000e100"},
      {1.5e-10, "", 3, " 1.5000000e-10"},
      {5e-9, "", 3, " 5.00000000e-9"},
      {2e-120, "", 3, " 2.000000e-120"},
      {nan, "V", 3, "           NaN"},
      {inf, "V", 3, "           inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value << " " << c.unit << ", precision " << c.precision);
    const FixedWidthText t = formatFixedWidth(c.value, false, c.unit, c.precision);
    EXPECT_EQ(t.value, c.text) << c.value;
    EXPECT_EQ(t.prefix, "");
  }
}

TEST(FormatFixedWidth, WithPrefixAndHugePrecision) {
  const FixedWidthText micro = formatFixedWidth(0.0005, true, "V", 3);
  EXPECT_EQ(micro.value, "       500.000");
  EXPECT_EQ(micro.prefix, "&#956;");
  EXPECT_EQ(formatFixedWidth(0.0005, true, "m^2", 3).prefix, "e-6");
  // Far beyond a column: the text grows instead of overrunning anything.
  EXPECT_GT(formatFixedWidth(1e300, true, "V", 2).value.size(), 270u);
  EXPECT_EQ(formatFixedWidth(1.0, false, "V", 4'000'000'000u).value.size(), 67u);  // " 1." and 64 decimals
}

TEST(SiPrefix, Steps) {
  struct Case {
    double value;
    const char* unit;
    const char* prefix;
    double scale;
  };
  const Case cases[] = {
      {1500, "V", "k", 1e-3},        {0.5, "V", "m", 1e3},          {1, "V", "", 1},
      {2e19, "V", "P", 1e-15},       {0, "V", "", 1},               {-3e9, "V", "G", 1e-9},
      {0.001, "V", "&#956;", 1e6},   {1e-30, "V", "y", 1e24},       {5e25, "V", "Y", 1e-24},
      {1500, "m&#178;", "e3", 1e-3}, {2e-7, "A^2", "e-9", 1e9},     {4e-300, "V", "y", 1e24},
      {1e-310, "V", "", 1},          {std::nan(""), "V", "", 1},
  };
  for (const auto& c : cases) {
    const SiPrefix si = siPrefix(c.value, c.unit);
    EXPECT_EQ(si.prefix, c.prefix) << c.value;
    EXPECT_EQ(si.scale, c.scale) << c.value;
  }
}

TEST(TextUtils, HtmlEntitiesToText) {
  EXPECT_EQ(htmlEntitiesToText("1&#8201;&#956;V, 5&#8201;&#8486;, a&#60;b&#62;c &#38; x&#178;"),
            "1 uV, 5 Ohm, a<b>c & x^2");
  EXPECT_EQ(htmlEntitiesToText("&#43;&#8722;&#215;&#179;"), "+-x^3");
}

TEST(TextUtils, EscapeXml) {
  const std::pair<const char*, const char*> cases[] = {
      {"a<b & c &amp; d>", "a&lt;b &amp; c &amp; d&gt;"},
      {"&gt;&lt;&quot;&#65;&#x4a;", "&gt;&lt;&quot;&#65;&#x4a;"},
      {"&apos; &# &#x; &#12", "&amp;apos; &amp;# &amp;#x; &amp;#12"},
      {"\"q\" 'a'", "\"q\" 'a'"},
  };
  for (const auto& [in, out] : cases) {
    std::string text = in;
    escapeXml(text);
    EXPECT_EQ(text, out) << in;
  }
}

TEST(TextUtils, UnescapeXml) {
  const std::pair<const char*, const char*> cases[] = {
      {"&#65;&#x42;", "AB"},
      {"&#xD83D;&#xDE00;", "\xF0\x9F\x98\x80"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#xD83D;", "&amp;#xD83D;"},
      {"&#xDE00;&#xD83D;", "&amp;#xDE00;&amp;#xD83D;"},
      {"&#38;#1;", "&amp;#1;"},
      {"&#1;x&#0;", "&amp;#1;x&amp;#0;"},
      {"&#65582;&#65582;", "\xF0\x90\x80\xAE\xF0\x90\x80\xAE"},
      {"&#99999999999;", "&amp;#99999999999;"},
      {"&#xFFFE;&#9;", "&amp;#xFFFE;\t"},
      {"&#X41; &amp; &#;", "&#X41; &amp; &#;"},
      {"caf&#233;", "caf\xC3\xA9"},
  };
  for (const auto& [in, out] : cases) {
    std::string text = in;
    unescapeXml(text);
    EXPECT_EQ(text, out) << in;
  }
}

TEST(TextUtils, FormatTimestampAndVersion) {
  const boost::posix_time::ptime t(boost::gregorian::date(2024, 3, 7),
                                   boost::posix_time::time_duration(9, 5, 2, 123456));
  EXPECT_EQ(formatTimestamp(t, true), "20240307_090502");
  EXPECT_EQ(formatTimestamp(t, false), "2024/03/07 09:05:02");
  std::ostringstream out;
  out << VersionTriple{1, 0, 17};
  EXPECT_EQ(out.str(), "1.0.17");
}

TEST(TextUtils, StripParentDirectoryReferences) {
  const std::pair<const char*, const char*> cases[] = {
      {"../a/b\\..\\c.txt", "abc.txt"},
      {"plain.csv", "plain.csv"},
      {"../..", "_"},
      {"..././", "_"},
      {"", "_"},
      {".", "_"},
      {"/x/y", "xy"},
      {"a\nb\x01", "a_b_"},
  };
  for (const auto& [in, out] : cases) {
    std::string text = in;
    stripParentDirectoryReferences(text);
    EXPECT_EQ(text, out) << in;
  }
}

TEST(TextUtils, SplitAtKeepsEmptyPieces) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> pieces;
  };
  const Case cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a,,b", {"a", "", "b"}},
      {",a,", {"", "a", ""}},
      {" x , y", {" x ", " y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitAt(c.text, ','), c.pieces) << c.text;
}

TEST(TextUtils, AsciiCaseFoldTouchesOnlyAsciiLetters) {
  struct Case {
    std::string_view text;
    std::string_view lower;
    std::string_view upper;
  };
  const Case cases[] = {
      {"/DEV1/Demods/0/Sample", "/dev1/demods/0/sample", "/DEV1/DEMODS/0/SAMPLE"},
      {"@[`{ 09_*", "@[`{ 09_*", "@[`{ 09_*"},  // the neighbours of the letters stay
      {"\xC4\xB0I\xC4\xB1i", "\xC4\xB0i\xC4\xB1i", "\xC4\xB0I\xC4\xB1I"},  // UTF-8 bytes stay
      {"\xFD\xDDz", "\xFD\xDDz", "\xFD\xDDZ"},  // Latin-5 letters stay too
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(toLowerAscii(c.text), c.lower);
    EXPECT_EQ(toUpperAscii(c.text), c.upper);
    EXPECT_TRUE(equalsIgnoringAsciiCase(c.lower, c.upper));
  }
  EXPECT_FALSE(equalsIgnoringAsciiCase("\xC4\xB0", "\xC4\xB1"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("dev", "dev1"));
  EXPECT_TRUE(startsWithIgnoringAsciiCase("DEV12", "dev"));
  EXPECT_FALSE(startsWithIgnoringAsciiCase("de", "dev"));
}

TEST(TextUtils, SmallGuards) {
  EXPECT_TRUE(isAscii(""));
  EXPECT_TRUE(isAscii("abc~\x7f"));
  EXPECT_FALSE(isAscii("caf\xC3\xA9"));
  EXPECT_EQ(toStringOrEmpty(nullptr), "");
  EXPECT_EQ(toStringOrEmpty("x"), "x");
}

TEST(TextUtils, TruncateAtUtf8Boundary) {
  struct Case {
    const char* text;
    std::size_t max;
    const char* result;
  };
  const Case cases[] = {
      {"a\xC3\xA9", 2, "a"},
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"a\xC3\xA9", 0, ""},
      {"\xF0\x9F\x98\x80z", 3, ""},
      {"\xF0\x9F\x98\x80z", 4, "\xF0\x9F\x98\x80"},
      {"ab\x80\x80\x80", 3, "ab\x80"},  // malformed: cut where asked
      {"abc", 10, "abc"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    truncateAtUtf8Boundary(text, c.max);
    EXPECT_EQ(text, c.result) << c.text << " " << c.max;
  }
}

TEST(TextUtils, FloatingPointComparisons) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double a, b;
    bool nearly;
  };
  const Case cases[] = {
      {1.0, 1.0, true},
      {1.0, 1.0 + std::ldexp(1.0, -52), true},
      {1.0, 1.0 + std::ldexp(1.0, -51), false},
      {0.0, -0.0, true},
      {inf, inf, true},
      {inf, -inf, false},
      {1.0, inf, false},
      {1e-310, 0.0, true},
      {1.0, -1.0, false},
      {nan, nan, false},
  };
  for (const auto& c : cases) EXPECT_EQ(nearlyEqual(c.a, c.b), c.nearly) << c.a << " " << c.b;
  EXPECT_FALSE(exactlyEqual(nan, nan));
  EXPECT_TRUE(exactlyEqual(0.0, -0.0));
  EXPECT_TRUE(exactlyEqual(1.5f, 1.5f));
  EXPECT_FALSE(exactlyEqual(std::nanf(""), std::nanf("")));
}

}  // namespace
}  // namespace orvane
