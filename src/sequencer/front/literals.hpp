#pragma once

#include <string>
#include <string_view>

namespace orvane::sequencer {

// The number a numeric literal stands for, or why it stands for none.
struct LiteralValue {
  double value = 0.0;
  bool inRange = true;
  // When not in range: the compiler's message 5 naming the literal and the bits it must fit.
  std::string rangeMessage;
};

// Decimal digits, a leading zero meaning nothing special. A value up to 4294967295 stands for
// itself ("3000000000" is 3e9, which a 32-bit immediate then holds as the same 32 bits); a
// larger one is out of range.
LiteralValue decimalLiteral(std::string_view text);
// "0x" and hexadecimal digits: up to 0xFFFFFFFF, that unsigned number; beyond, out of range.
LiteralValue hexadecimalLiteral(std::string_view text);
// "0b" and binary digits: any value that fits 64 bits (as the nearest double); beyond, out of
// range.
LiteralValue binaryLiteral(std::string_view text);
// A decimal floating-point number as the C library reads it.
LiteralValue floatingLiteral(std::string_view text);

}  // namespace orvane::sequencer
