#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace boost::posix_time {
class ptime;
}

namespace orvane {

// A number formatted for a column: the value text (normally 14 characters, right-aligned, a
// space in place of a plus sign) and the SI prefix (or exponent) text that goes before the unit.
struct FixedWidthText {
  std::string value;
  std::string prefix;
};

// Formats `value` for a 14-character column. With `useSiPrefix` the value is scaled by siPrefix
// and printed fixed; without, magnitudes outside 1e-8 to 1e11 are printed in exponent form with
// the exponent shortened so the text stays 14 wide. The precision is 12 for the unit "Hz",
// otherwise `precision` (at most 64 is used). NaN gives "NaN" right-aligned.
FixedWidthText formatFixedWidth(double value, bool useSiPrefix, std::string_view unit,
                                unsigned precision);

struct SiPrefix {
  std::string prefix;  // "k", "&#956;", ...; "e3", "e-6", ... for a unit with a power
  double scale;        // multiply the value by this to print it with the prefix
};

// The SI prefix for the magnitude of `value` (by its decimal exponent truncated toward zero;
// no exa step). Zero, subnormal, infinite and NaN values get no prefix and scale 1.
SiPrefix siPrefix(double value, std::string_view unit);

// True when the unit carries a power ("&#178;", "&#179;" or "^"); its prefixes are then written
// as exponents.
bool hasPowerUnit(std::string_view unit);

// Replaces the HTML character entities that module messages carry (thin space, squared, cubed,
// micro, <, >, &, ohm, +, minus, times) by plain text, e.g. "&#956;V" by "uV".
std::string htmlEntitiesToText(std::string_view text);
inline std::string htmlEntitiesToPlainText(std::string_view text) { return htmlEntitiesToText(text); }

// Escapes for XML element content, in place: an '&' that does not begin "&gt;", "&lt;",
// "&amp;", "&quot;" or a numeric reference becomes "&amp;"; '<' and '>' become "&lt;" and
// "&gt;". Quotes and apostrophes are left as they are.
void escapeXml(std::string& text);

// Decodes numeric character references ("&#65;", "&#x42;") into UTF-8, in place; a pair of
// surrogate references written back to back forms one character. A reference to a character
// XML forbids (controls other than tab, line feed and carriage return, a lone surrogate,
// U+FFFE, U+FFFF, beyond U+10FFFF) stays as text with its '&' written as "&amp;", and so does
// any such reference that decoding produces.
void unescapeXml(std::string& text);

// "%Y%m%d_%H%M%S" with `fileNameStyle`, else "%Y/%m/%d %H:%M:%S".
std::string formatTimestamp(const boost::posix_time::ptime& time, bool fileNameStyle);

// A three-part version, written as "major.minor.patch".
struct VersionTriple {
  std::uint32_t majorNumber = 0;
  std::uint32_t minorNumber = 0;
  std::uint32_t patchNumber = 0;
};
std::ostream& operator<<(std::ostream& out, const VersionTriple& version);

// ASCII case folding, the same under every global locale: only the letters A-Z and a-z
// change; every other byte, those of UTF-8 sequences included, stays as it is. Node paths,
// node names and protocol keywords are folded with these, never with the locale's rules.
constexpr char toLowerAscii(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char toUpperAscii(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);
// True when a and b differ at most in the case of ASCII letters.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept;
// True when text begins with prefix, ignoring the case of ASCII letters.
bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) noexcept;

// True when every byte is below 0x80 (an empty text is ASCII).
bool isAscii(std::string_view text);

// The pieces of `text` between the `separator`s, empty pieces kept: "a,,b" gives "a", "", "b",
// and an empty text one empty piece. The pieces view `text`, which must outlive them.
std::vector<std::string_view> splitAt(std::string_view text, char separator);

// Makes a text safe to use as a single file name, in place: removes every "../", then "/",
// then "..\", then "\"; control characters become '_', and a name that is then empty, "." or
// ".." becomes "_". The result never leaves the folder it is joined to.
void stripParentDirectoryReferences(std::string& text);

// The text of a zero-terminated string, or an empty text for null.
std::string toStringOrEmpty(const char* text);

// Appends the UTF-8 form of code point `c` (below 0x110000; surrogates are the caller's to
// refuse).
void appendUtf8(std::string& out, std::uint32_t c);

// Shortens a UTF-8 text to at most `maxBytes` bytes without splitting a multi-byte character.
void truncateAtUtf8Boundary(std::string& text, std::size_t maxBytes);

// Natural text order: runs of decimal digits compare by their numeric value, so "dev2" sorts
// before "dev10"; every other byte compares as a signed 8-bit value, so letter case counts
// ("DEV10" before "dev10") and bytes from 0x80 up sort before ASCII. At the same position a
// digit sorts before a non-digit, and a text sorts before every longer text it begins.
// Leading zeros do not count ("x01" equals "x1"); digit runs of any length compare exactly.
// Negative when left sorts first, 0 when the two are equivalent, positive when right does;
// callers use the sign only. A std::string is compared up to its first NUL byte.
std::int32_t alphanumCompare(const char* left, const char* right);
std::int32_t alphanumCompare(const std::string& left, const std::string& right);

// IEEE equality: false when either is NaN, true for +0 and -0.
bool exactlyEqual(double a, double b);
bool exactlyEqual(float a, float b);

// True when a and b differ by at most one machine epsilon relative to each (magnitudes below
// DBL_MIN count as DBL_MIN); never for NaN; infinities only equal infinities of the same sign.
bool nearlyEqual(double a, double b);

}  // namespace orvane
