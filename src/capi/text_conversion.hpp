#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The conversions between the C caller's texts and buffers and the library's texts: value texts
// taken in under their size limits, UTF-16 to and from UTF-8, and the copy-out rules of the
// text and list outputs. Every refusal is an ApiLengthException (0x8010), thrown before anything
// is sent or copied.

namespace orvane::capi {

// The most bytes of a narrow value text (terminator not counted).
inline constexpr std::size_t kMaxNarrowTextBytes = 4096;
// The most bytes of a UTF-16 value text once converted to UTF-8.
inline constexpr std::size_t kMaxUnicodeTextBytes = 65536;

// A narrow value text up to its terminator. A text without a terminator in its first 4096
// bytes is refused: it is never cut and sent.
std::string narrowValueText(const char* text);

// A UTF-16 value text up to its terminator, as UTF-8. Unpaired surrogates are left out. A text
// longer than 65536 bytes in UTF-8 is refused, as is one without a terminator within the
// 65536 units that could make such a text.
std::string unicodeValueText(const char16_t* text);

// UTF-8 to UTF-16; invalid sequences are left out.
std::u16string utf8ToUtf16(std::string_view text);

// UTF-16 to UTF-8; unpaired surrogates are left out.
std::string utf16ToUtf8(std::u16string_view text);

// The list-text rule: copies `text` and its terminator into `buffer` of `size` bytes when the
// text is shorter than the buffer and returns true; else copies nothing and returns false.
bool copyListText(const std::string& text, char* buffer, std::uint32_t size);

// Joins texts with "\n" between them.
template <class Texts>
std::string joinLines(const Texts& texts) {
  std::string joined;
  bool first = true;
  for (const auto& text : texts) {
    if (!first) joined += '\n';
    first = false;
    joined += text;
  }
  return joined;
}

}  // namespace orvane::capi
