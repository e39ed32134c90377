#include "foundation/text_utils.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <ostream>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <fmt/format.h>

namespace orvane {
namespace {

constexpr unsigned kMaxPrecision = 64;

// printf-style formatting into a string of whatever length the result needs.
template <class... Args>
std::string printfString(const char* format, Args... args) {
  const int length = std::snprintf(nullptr, 0, format, args...);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, args...);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// Removes the '+' after the exponent's 'e' ("e+11" becomes "e11").
std::string dropExponentPlus(std::string text) {
  if (const auto e = text.find("e+"); e != std::string::npos) text.erase(e + 1, 1);
  return text;
}

// Removes the leading zero of a two-digit negative exponent ("e-09" becomes "e-9").
std::string dropExponentZero(std::string text) {
  if (const auto e = text.find("e-0"); e != std::string::npos) text.erase(e + 2, 1);
  return text;
}

// A numeric character reference at `pos`: "&#<digits>;" or "&#x<hex digits>;".
struct NumericReference {
  std::size_t length = 0;  // 0: none at this position
  std::uint32_t value = 0;  // saturates at 0x110000 (beyond Unicode)
};

NumericReference numericReferenceAt(std::string_view text, std::size_t pos) {
  if (text.substr(pos, 2) != "&#") return {};
  std::size_t i = pos + 2;
  const bool hex = i < text.size() && text[i] == 'x';
  if (hex) ++i;
  const std::size_t digitsStart = i;
  std::uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    }
    if (digit < 0) break;
    value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit),
                                    0x110000);
  }
  if (i == digitsStart || i >= text.size() || text[i] != ';') return {};
  return {i + 1 - pos, value};
}

bool isSurrogate(std::uint32_t v) { return v >= 0xD800 && v <= 0xDFFF; }

// Characters that XML 1.0 allows in a document.
bool isXmlCharacter(std::uint32_t v) {
  return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) ||
         (v >= 0xE000 && v <= 0xFFFD) || (v >= 0x10000 && v <= 0x10FFFF);
}

// References that must not remain as references in a decoded text.
bool mustNeutralise(std::uint32_t v) {
  return v < 0x20 || isSurrogate(v) || v == 0xFFFE || v == 0xFFFF || v > 0x10FFFF;
}


void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

void eraseAll(std::string& text, std::string_view what) {
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos)) {
    text.erase(pos, what.size());
  }
}

}  // namespace

void appendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

FixedWidthText formatFixedWidth(double value, bool useSiPrefix, std::string_view unit,
                                unsigned precision) {
  const int p = static_cast<int>(unit == "Hz" ? 12u : std::min(precision, kMaxPrecision));
  if (std::isnan(value)) return {printfString("%14s", "NaN"), {}};
  if (useSiPrefix) {
    SiPrefix si = siPrefix(value, unit);
    return {printfString("% 14.*f", p, value * si.scale), std::move(si.prefix)};
  }
  const double a = std::fabs(value);
  if (a == 0 || (a >= 1e-8 && a < 1e11)) return {printfString("% 14.*f", p, value), {}};
  if (a >= 1e11 && a < 1e100) return {dropExponentPlus(printfString("% 14.8e", value)), {}};
  if (a >= 1e100) return {dropExponentPlus(printfString("% 14.7e", value)), {}};
  if (a >= 1e-9) return {dropExponentZero(printfString("% 14.8e", value)), {}};
  if (a >= 1e-99) return {printfString("% 14.7e", value), {}};
  return {printfString("% 14.6e", value), {}};
}

SiPrefix siPrefix(double value, std::string_view unit) {
  const bool powerForm = hasPowerUnit(unit);
  const double a = std::fabs(value);
  if (std::fpclassify(a) != FP_NORMAL) return {"", 1.0};
  const int e = static_cast<int>(std::trunc(std::log10(a)));
  struct Step {
    int minExponent;
    const char* letter;
    const char* power;
    double scale;
  };
  static constexpr Step kSteps[] = {
      {24, "Y", "e24", 1e-24}, {21, "Z", "e21", 1e-21}, {15, "P", "e15", 1e-15},
      {12, "T", "e12", 1e-12}, {9, "G", "e9", 1e-9},    {6, "M", "e6", 1e-6},
      {3, "k", "e3", 1e-3},
  };
  for (const Step& step : kSteps) {
    if (e >= step.minExponent) return {powerForm ? step.power : step.letter, step.scale};
  }
  if (e >= 0 && a >= 1) return {"", 1.0};
  static constexpr Step kSmallSteps[] = {
      {-2, "m", "e-3", 1e3},        {-5, "&#956;", "e-6", 1e6}, {-8, "n", "e-9", 1e9},
      {-11, "p", "e-12", 1e12},     {-14, "f", "e-15", 1e15},   {-17, "a", "e-18", 1e18},
      {-20, "z", "e-21", 1e21},
  };
  for (const Step& step : kSmallSteps) {
    if (e >= step.minExponent) return {powerForm ? step.power : step.letter, step.scale};
  }
  return {powerForm ? "e-24" : "y", 1e24};
}

bool hasPowerUnit(std::string_view unit) {
  return unit.find("&#178;") != std::string_view::npos ||
         unit.find("&#179;") != std::string_view::npos || unit.find('^') != std::string_view::npos;
}

std::string htmlEntitiesToText(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&#8201;", " "},  {"&#178;", "^2"}, {"&#179;", "^3"},   {"&#956;", "u"},
      {"&#60;", "<"},    {"&#62;", ">"},   {"&#38;", "&"},     {"&#8486;", "Ohm"},
      {"&#43;", "+"},    {"&#8722;", "-"}, {"&#215;", "x"},
  };
  std::string result(text);
  for (const auto& [entity, plain] : kEntities) replaceAll(result, entity, plain);
  return result;
}

void escapeXml(std::string& text) {
  static constexpr std::string_view kEntities[] = {"&gt;", "&lt;", "&amp;", "&quot;"};
  std::string out;
  out.reserve(text.size());
  const std::string_view in(text);
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '&') {
      const bool entity =
          std::any_of(std::begin(kEntities), std::end(kEntities),
                      [&](std::string_view e) { return in.substr(i, e.size()) == e; }) ||
          numericReferenceAt(in, i).length > 0;
      out += entity ? "&" : "&amp;";
    } else {
      out += c;
    }
  }
  text = std::move(out);
}

void unescapeXml(std::string& text) {
  std::string decoded;
  decoded.reserve(text.size());
  const std::string_view in(text);
  for (std::size_t i = 0; i < in.size();) {
    const NumericReference ref = numericReferenceAt(in, i);
    if (ref.length == 0) {
      decoded += in[i++];
      continue;
    }
    if (ref.value >= 0xD800 && ref.value <= 0xDBFF) {
      const NumericReference low = numericReferenceAt(in, i + ref.length);
      if (low.length > 0 && low.value >= 0xDC00 && low.value <= 0xDFFF) {
        appendUtf8(decoded, 0x10000 + ((ref.value - 0xD800) << 10) + (low.value - 0xDC00));
        i += ref.length + low.length;
        continue;
      }
    }
    if (isXmlCharacter(ref.value)) {
      appendUtf8(decoded, ref.value);
    } else {
      decoded += "&amp;";
      decoded += in.substr(i + 1, ref.length - 1);
    }
    i += ref.length;
  }
  // Decoding "&#38;" can create new references ("&#38;#1;" gives "&#1;"): neutralise those
  // that name a character XML forbids.
  std::string result;
  result.reserve(decoded.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const NumericReference ref = numericReferenceAt(decoded, i);
    result += (ref.length > 0 && mustNeutralise(ref.value)) ? std::string_view("&amp;")
                                                            : std::string_view(&decoded[i], 1);
  }
  text = std::move(result);
}

std::string formatTimestamp(const boost::posix_time::ptime& time, bool fileNameStyle) {
  if (time.is_special()) return boost::posix_time::to_simple_string(time);
  const auto date = time.date();
  const auto day = time.time_of_day();
  const int year = date.year();
  const int month = date.month();
  const int dayOfMonth = date.day();
  if (fileNameStyle) {
    return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", year, month, dayOfMonth, day.hours(),
                       day.minutes(), day.seconds());
  }
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", year, month, dayOfMonth, day.hours(),
                     day.minutes(), day.seconds());
}

std::ostream& operator<<(std::ostream& out, const VersionTriple& version) {
  return out << version.majorNumber << '.' << version.minorNumber << '.' << version.patchNumber;
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string toLowerAscii(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = toLowerAscii(c);
  return folded;
}

std::string toUpperAscii(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = toUpperAscii(c);
  return folded;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && startsWithIgnoringAsciiCase(a, b);
}

bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (toLowerAscii(text[i]) != toLowerAscii(prefix[i])) return false;
  }
  return true;
}

std::vector<std::string_view> splitAt(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = std::min(text.find(separator, begin), text.size());
    pieces.push_back(text.substr(begin, end - begin));
    if (end == text.size()) return pieces;
    begin = end + 1;
  }
}

void stripParentDirectoryReferences(std::string& text) {
  eraseAll(text, "../");
  eraseAll(text, "/");
  eraseAll(text, "..\\");
  eraseAll(text, "\\");
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  }
  if (text.empty() || text == "." || text == "..") text.assign(1, '_');
}

std::string toStringOrEmpty(const char* text) { return text == nullptr ? std::string() : text; }

void truncateAtUtf8Boundary(std::string& text, std::size_t maxBytes) {
  if (maxBytes >= text.size()) return;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  auto isContinuation = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
  std::size_t cut = maxBytes;
  if (maxBytes > 0 && isContinuation(maxBytes)) {
    std::size_t lead = maxBytes;
    while (lead > 0 && isContinuation(lead)) --lead;
    std::size_t length = 0;
    if ((byte(lead) & 0xE0) == 0xC0) {
      length = 2;
    } else if ((byte(lead) & 0xF0) == 0xE0) {
      length = 3;
    } else if ((byte(lead) & 0xF8) == 0xF0) {
      length = 4;
    }
    if (length > 0 && lead + length > maxBytes) cut = lead;
  }
  text.resize(cut);
}

namespace {

constexpr bool isAsciiDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Compares the digit runs that begin at `left` and `right` by value and moves both past their
// runs. Numbers are never built, so runs of any length compare without overflow: after the
// leading zeros, the longer run is the larger number, and runs of one length compare digit by
// digit.
int compareDigitRuns(const char*& left, const char*& right) {
  while (*left == '0') ++left;
  while (*right == '0') ++right;
  const char* leftDigits = left;
  const char* rightDigits = right;
  while (isAsciiDigit(*left)) ++left;
  while (isAsciiDigit(*right)) ++right;
  const auto leftLength = left - leftDigits;
  const auto rightLength = right - rightDigits;
  if (leftLength != rightLength) return leftLength < rightLength ? -1 : 1;
  for (; leftDigits != left; ++leftDigits, ++rightDigits) {
    if (*leftDigits != *rightDigits) return *leftDigits < *rightDigits ? -1 : 1;
  }
  return 0;
}

}  // namespace

std::int32_t alphanumCompare(const char* left, const char* right) {
  while (*left != '\0' && *right != '\0') {
    const bool leftDigit = isAsciiDigit(*left);
    const bool rightDigit = isAsciiDigit(*right);
    if (leftDigit && rightDigit) {
      if (const int order = compareDigitRuns(left, right); order != 0) return order;
      continue;
    }
    if (leftDigit) return -1;
    if (rightDigit) return 1;
    if (*left != *right) {
      return static_cast<std::int32_t>(static_cast<signed char>(*left)) -
             static_cast<std::int32_t>(static_cast<signed char>(*right));
    }
    ++left;
    ++right;
  }
  if (*left == '\0') return *right == '\0' ? 0 : -1;
  return 1;
}

std::int32_t alphanumCompare(const std::string& left, const std::string& right) {
  return alphanumCompare(left.c_str(), right.c_str());
}

bool exactlyEqual(double a, double b) { return a == b; }
bool exactlyEqual(float a, float b) { return a == b; }

bool nearlyEqual(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return false;
  if (std::isinf(b)) return std::isinf(a) && std::signbit(a) == std::signbit(b);
  if (std::isinf(a)) return false;
  if (std::signbit(a) != std::signbit(b) && a != 0 && b != 0) return false;
  const double A = std::max(std::fabs(a), DBL_MIN);
  const double B = std::max(std::fabs(b), DBL_MIN);
  const double r = std::max(std::fabs((A - B) / A), std::fabs((A - B) / B));
  if (r > DBL_MAX * DBL_EPSILON) return false;
  return r <= DBL_EPSILON;
}

}  // namespace orvane
