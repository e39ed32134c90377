#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace orvane::sequencer {

// The tag of a Value; the number is the variant alternative plus one.
enum class ValueType : std::int32_t {
  none = 0,
  int_ = 1,
  unsigned_ = 2,
  bool_ = 3,
  double_ = 4,
  string = 5,
};

// The payload alternatives in tag order: int, unsigned, bool, double, string.
using ValueVariant = std::variant<std::int32_t, std::uint32_t, bool, double, std::string>;

// A typed constant of the compiler: a literal, the content of a const, cvar or string variable,
// a folded result. A default Value is of type none and every conversion of it fails; the
// integers are 32 bits wide, and conversions between them wrap or fail exactly as documented
// on each operation.
class Value {
 public:
  Value() = default;
  Value(std::int32_t v) : type_(ValueType::int_), payload_(v) {}
  Value(std::uint32_t v) : type_(ValueType::unsigned_), payload_(v) {}
  Value(bool v) : type_(ValueType::bool_), payload_(v) {}
  Value(double v) : type_(ValueType::double_), payload_(v) {}
  Value(std::string v) : type_(ValueType::string), payload_(std::move(v)) {}
  Value(const char* v) : Value(std::string(v)) {}

  ValueType type() const noexcept { return type_; }
  const ValueVariant& payload() const noexcept { return payload_; }

  // As a signed 32-bit integer. An unsigned is read as the same 32 bits; a double is truncated
  // toward zero, and one in [2^31, 2^32) wraps to the same 32 bits; text is parsed in decimal
  // (leading blanks, a sign, trailing rest ignored). Fails with boost's numeric-cast overflow
  // errors for a double at or below -2^31-1 or -infinity (negative), at or above 2^32 or
  // +infinity (positive), or NaN ("bad numeric conversion: overflow"); for text with
  // std::invalid_argument "invalid stol argument" or std::out_of_range "stol argument out of
  // range"; for none with a ValueException.
  std::int32_t toInt() const;

  // As an unsigned 32-bit integer. A negative int fails; a double in (-1, 2^32) is truncated
  // toward zero; text is parsed in decimal, a leading minus negating modulo 2^32. Failures as
  // toInt, with "invalid stoul argument" and "stoul argument out of range" for text.
  std::uint32_t toUint() const;

  // As a double; text by the C rules (decimal, exponent, hexadecimal, inf, nan). Text fails with
  // "invalid stod argument" or "stod argument out of range"; none with a ValueException.
  double toDouble() const;

  // Numbers are true when not zero (a double when its magnitude reaches 2^-52, NaN included);
  // text is true only when it is exactly "true".
  bool toBool() const;

  // Integers in decimal, a bool as "1" or "0", a double as printf's "%f", text unchanged.
  std::string toString() const;

  // Equal only when of the same type and equal payloads; doubles within 2^-52 of each other
  // count as equal. Comparing two none values throws a ValueException.
  bool operator==(const Value& other) const;

 private:
  ValueType type_ = ValueType::none;
  ValueVariant payload_{std::int32_t{0}};
};

}  // namespace orvane::sequencer
