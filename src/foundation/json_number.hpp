#pragma once

// Numbers in the JSON texts the library writes by hand: what is written reads back, in any JSON
// reader, as a double of the value written.

#include <cstddef>
#include <string_view>

namespace orvane {

// The JSON text of one double. JSON has no NaN or infinity: both are written as null. A
// negative zero is written "-0.0": readers take "-0" as the integer 0 and lose its sign. Every
// other value is written as printf's "%.<significantDigits>g" writes it in the C locale
// (1e-05, 0.001, 10000000, 1.2345679e+08; digits beyond 17 are not written), or, with 0
// significant digits, as the shortest text that reads back as exactly the value. A text without
// point or exponent reads back as an integer of the same value.
class JsonNumber {
 public:
  explicit JsonNumber(double value, int significantDigits = 0);

  std::string_view text() const { return {text_, size_}; }

 private:
  // The longest text: a sign, 17 digits, a point and an exponent of three digits.
  char text_[32];
  std::size_t size_ = 0;
};

}  // namespace orvane
