#include "sequencer/front/literals.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "sequencer/front/c_locale.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {

namespace {

constexpr int kOutOfRange = 5;

LiteralValue inRange(double value) { return {value, true, {}}; }

LiteralValue outOfRange(std::string_view text, int bits) {
  return {0.0, false, formatCompilerMessage(kOutOfRange, std::string(text), bits)};
}

// The digits after leading zeros.
std::string_view significant(std::string_view digits) {
  const auto first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

std::uint64_t accumulate(std::string_view digits, unsigned base) {
  std::uint64_t value = 0;
  for (char c : digits) {
    const unsigned digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * base + digit;
  }
  return value;
}

}  // namespace

LiteralValue decimalLiteral(std::string_view text) {
  const auto digits = significant(text);
  if (digits.size() > 10) return outOfRange(text, 32);
  const std::uint64_t value = accumulate(digits, 10);
  if (value > UINT32_MAX) return outOfRange(text, 32);
  return inRange(static_cast<double>(value));
}

LiteralValue hexadecimalLiteral(std::string_view text) {
  const auto digits = significant(text.substr(2));
  if (digits.size() > 8) return outOfRange(text, 32);
  return inRange(static_cast<std::uint32_t>(accumulate(digits, 16)));
}

LiteralValue binaryLiteral(std::string_view text) {
  const auto digits = significant(text.substr(2));
  if (digits.size() > 64) return outOfRange(text, 64);
  return inRange(static_cast<double>(accumulate(digits, 2)));
}

LiteralValue floatingLiteral(std::string_view text) {
  const std::string copy(text);
  return inRange(strtod_l(copy.c_str(), nullptr, cLocale()));
}

}  // namespace orvane::sequencer
