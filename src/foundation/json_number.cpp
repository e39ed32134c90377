#include "foundation/json_number.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace orvane {

JsonNumber::JsonNumber(double value, int significantDigits) {
  std::string_view fixed;
  if (!std::isfinite(value)) {
    fixed = "null";
  } else if (value == 0.0 && std::signbit(value)) {
    fixed = "-0.0";
  }
  if (!fixed.empty()) {
    std::memcpy(text_, fixed.data(), fixed.size());
    size_ = fixed.size();
    return;
  }
  // to_chars formats as printf does in the "C" locale, whatever the global locale. Seventeen
  // digits tell every double apart; more would only add noise and length.
  const auto result = significantDigits > 0
                          ? std::to_chars(text_, text_ + sizeof text_, value, std::chars_format::general,
                                          std::min(significantDigits, 17))
                          : std::to_chars(text_, text_ + sizeof text_, value);
  size_ = static_cast<std::size_t>(result.ptr - text_);
}

}  // namespace orvane
