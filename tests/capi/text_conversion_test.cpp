// The value texts a C caller passes and the UTF-16 conversions.

#include <string>

#include <gtest/gtest.h>

#include "capi/text_conversion.hpp"
#include "foundation/exceptions.hpp"

namespace orvane::capi {
namespace {

TEST(TextConversion, Utf16AndUtf8BothWays) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  const Case cases[] = {
      {u"", ""},
      {u"plain", "plain"},
      {u"Gr\u00fc\u00dfe", "Gr\xC3\xBC\xC3\x9F" "e"},
      {u"\u65e5\u672c", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16);
  }
}

TEST(TextConversion, InvalidSequencesAreLeftOut) {
  EXPECT_EQ(utf16ToUtf8(std::u16string{u'a', char16_t(0xD800), u'b'}), "ab");       // lone high
  EXPECT_EQ(utf16ToUtf8(std::u16string{u'a', char16_t(0xDC00), u'b'}), "ab");       // lone low
  EXPECT_EQ(utf16ToUtf8(std::u16string{u'a', char16_t(0xD83D)}), "a");              // high at the end
  EXPECT_EQ(utf8ToUtf16("a\x80" "b"), u"ab");                                      // stray continuation
  EXPECT_EQ(utf8ToUtf16("a\xC3"), u"a");                                           // cut sequence
  EXPECT_EQ(utf8ToUtf16("a\xC0\xAF" "b"), u"ab");                                  // overlong
  EXPECT_EQ(utf8ToUtf16("a\xED\xA0\x80" "b"), u"ab");                              // encoded surrogate
  EXPECT_EQ(utf8ToUtf16("a\xF4\x90\x80\x80" "b"), u"ab");                          // beyond U+10FFFF
}

TEST(TextConversion, ValueTextsOverTheirLimitsAreRefusedNotCut) {
  const std::string narrow(kMaxNarrowTextBytes, 'x');
  EXPECT_EQ(narrowValueText(narrow.c_str()), narrow);
  const std::string tooLong = narrow + "y";
  EXPECT_THROW(narrowValueText(tooLong.c_str()), ApiLengthException);

  const std::u16string twoByteUnits(kMaxUnicodeTextBytes / 2, u'\u00e9');  // exactly 65536 bytes
  EXPECT_EQ(unicodeValueText(twoByteUnits.c_str()).size(), kMaxUnicodeTextBytes);
  EXPECT_THROW(unicodeValueText((u"x" + twoByteUnits).c_str()), ApiLengthException);
  const std::u16string units(kMaxUnicodeTextBytes + 1, u'a');
  EXPECT_THROW(unicodeValueText(units.c_str()), ApiLengthException);
}

TEST(TextConversion, ListTextNeedsRoomForItsTerminator) {
  char buffer[6] = "xxxxx";
  EXPECT_FALSE(copyListText("abcde", buffer, 5));
  EXPECT_STREQ(buffer, "xxxxx");
  EXPECT_TRUE(copyListText("abcde", buffer, 6));
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_FALSE(copyListText("", buffer, 0));
  EXPECT_EQ(joinLines(std::vector<std::string>{"a", "", "b"}), "a\n\nb");
  EXPECT_EQ(joinLines(std::vector<std::string>{}), "");
}

}  // namespace
}  // namespace orvane::capi
