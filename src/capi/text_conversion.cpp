#include "capi/text_conversion.hpp"

#include <cstring>

#include "foundation/exceptions.hpp"
#include "foundation/text_utils.hpp"

namespace orvane::capi {

namespace {

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string narrowValueText(const char* text) {
  const void* end = std::memchr(text, '\0', kMaxNarrowTextBytes + 1);
  if (end == nullptr) {
    ORVANE_THROW(ApiLengthException("Text longer than " + std::to_string(kMaxNarrowTextBytes) + " bytes."));
  }
  return std::string(text, static_cast<const char*>(end));
}

std::string unicodeValueText(const char16_t* text) {
  // Every unit gives at least one byte, so a text of more units than the byte limit can never
  // fit: the scan for the terminator stops there.
  std::size_t length = 0;
  while (length <= kMaxUnicodeTextBytes && text[length] != u'\0') ++length;
  std::string utf8 = length > kMaxUnicodeTextBytes ? std::string() : utf16ToUtf8({text, length});
  if (length > kMaxUnicodeTextBytes || utf8.size() > kMaxUnicodeTextBytes) {
    ORVANE_THROW(ApiLengthException("Text longer than " + std::to_string(kMaxUnicodeTextBytes) + " bytes in UTF-8."));
  }
  return utf8;
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (isHighSurrogate(unit)) {
      if (i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
        appendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
        ++i;
      }
      continue;
    }
    if (isLowSurrogate(unit)) continue;
    appendUtf8(out, unit);
  }
  return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      length = 1, c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
      ++i;  // a stray continuation byte or an impossible lead byte
      continue;
    }
    std::size_t taken = 1;
    while (taken < length && i + taken < text.size() &&
           (static_cast<unsigned char>(text[i + taken]) & 0xC0) == 0x80) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + taken]) & 0x3F);
      ++taken;
    }
    i += taken;
    if (taken < length || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) continue;
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

bool copyListText(const std::string& text, char* buffer, std::uint32_t size) {
  if (text.size() >= size) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace orvane::capi
