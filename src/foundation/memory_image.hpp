#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/result_codes.hpp"

namespace orvane {

// Loads a memory-image file into a caller's byte buffer: a text of hexadecimal data tokens,
// "@" address marks and "//" or "/* */" comments. The whole buffer is zeroed first; data bytes
// land at the current offset, which starts at 0 and advances by one per byte.
//
// Never throws and never writes outside the buffer; every outcome is a result code:
// 0 success, 0x8011 the file cannot be opened or read, 0x800E a character outside the format,
// 0x8010 a token longer than 4095 characters, an address wider than nine digits, or a byte
// that would land at or beyond the buffer's end. Bytes written before a failure stay, and
// `extent` (when given) always ends as one past the highest byte written. A data token still
// open at the end of the file is stored like any other.
VQResult_enum writeBuffer(const char* fileName, std::uint8_t* buffer, std::uint32_t bufferSize,
                         std::int32_t* extent) noexcept;

// Converts the first `digitCount` hexadecimal digits of `text` (digits only, at most
// `text.size()` of them) to their value. More than nine digits throws `VQOutOfRangeException`.
std::uint64_t readValue(std::string_view text, std::size_t digitCount);

}  // namespace orvane
