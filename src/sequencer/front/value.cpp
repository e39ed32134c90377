#include "sequencer/front/value.hpp"

#include <boost/assert/source_location.hpp>
#include <boost/numeric/conversion/converter_policies.hpp>
#include <boost/throw_exception.hpp>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "sequencer/front/c_locale.hpp"
#include "sequencer/front/compiler_exceptions.hpp"

namespace orvane::sequencer {

namespace {

constexpr double kTwoTo31 = 2147483648.0;
constexpr double kTwoTo32 = 4294967296.0;
constexpr double kEqualityTolerance = 2.220446049250313e-16;

[[noreturn]] void throwUnknownType(const char* function, const char* what) {
  boost::throw_exception(ValueException(std::string("unknown value type detected in ") + what),
                         boost::source_location(__FILE__, __LINE__, function));
}

// A NaN has no integer; boost's generic numeric-cast failure says so.
[[noreturn]] void throwNotANumber() { throw boost::numeric::bad_numeric_cast(); }

std::int32_t doubleToInt(double x) {
  if (std::isnan(x)) throwNotANumber();
  if (x <= -kTwoTo31 - 1.0) throw boost::numeric::negative_overflow();
  if (x < kTwoTo31) return static_cast<std::int32_t>(x);
  if (x < kTwoTo32) return static_cast<std::int32_t>(static_cast<std::uint32_t>(x));
  throw boost::numeric::positive_overflow();
}

std::uint32_t doubleToUint(double x) {
  if (std::isnan(x)) throwNotANumber();
  if (x <= -1.0) throw boost::numeric::negative_overflow();
  if (x < 1.0) return 0;
  if (x < kTwoTo32) return static_cast<std::uint32_t>(x);
  throw boost::numeric::positive_overflow();
}

// The decimal parse of the C library's strtol with a 32-bit long: leading blanks and a sign,
// digits up to the first that does not fit, the rest ignored.
std::int32_t parseInt(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(begin, &end, 10);
  if (end == begin) throw std::invalid_argument("invalid stol argument");
  if (errno == ERANGE || parsed < std::numeric_limits<std::int32_t>::min() ||
      parsed > std::numeric_limits<std::int32_t>::max()) {
    throw std::out_of_range("stol argument out of range");
  }
  return static_cast<std::int32_t>(parsed);
}

// As parseInt for a 32-bit unsigned long: a minus sign negates the magnitude modulo 2^32, and
// only a magnitude beyond 32 bits is out of range.
std::uint32_t parseUint(const std::string& text) {
  const char* at = text.c_str();
  while (std::isspace(static_cast<unsigned char>(*at))) ++at;
  bool negative = false;
  if (*at == '+' || *at == '-') negative = *at++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*at))) throw std::invalid_argument("invalid stoul argument");
  errno = 0;
  const unsigned long long magnitude = std::strtoull(at, nullptr, 10);
  if (errno == ERANGE || magnitude > std::numeric_limits<std::uint32_t>::max()) {
    throw std::out_of_range("stoul argument out of range");
  }
  const auto value = static_cast<std::uint32_t>(magnitude);
  return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

double parseDouble(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double parsed = strtod_l(begin, &end, cLocale());
  if (end == begin) throw std::invalid_argument("invalid stod argument");
  if (errno == ERANGE) throw std::out_of_range("stod argument out of range");
  return parsed;
}

// printf's "%f" with a point, whatever locale the process runs in.
std::string printFixed(double x) {
  const locale_t previous = uselocale(cLocale());
  const int size = std::snprintf(nullptr, 0, "%f", x);
  std::string text(static_cast<std::size_t>(size), '\0');
  std::snprintf(text.data(), text.size() + 1, "%f", x);
  uselocale(previous);
  return text;
}

}  // namespace

std::int32_t Value::toInt() const {
  switch (type_) {
    case ValueType::int_: return std::get<std::int32_t>(payload_);
    case ValueType::unsigned_: return static_cast<std::int32_t>(std::get<std::uint32_t>(payload_));
    case ValueType::bool_: return std::get<bool>(payload_) ? 1 : 0;
    case ValueType::double_: return doubleToInt(std::get<double>(payload_));
    case ValueType::string: return parseInt(std::get<std::string>(payload_));
    case ValueType::none: break;
  }
  throwUnknownType("toInt", "toInt conversion");
}

std::uint32_t Value::toUint() const {
  switch (type_) {
    case ValueType::int_: {
      const std::int32_t v = std::get<std::int32_t>(payload_);
      if (v < 0) throw boost::numeric::negative_overflow();
      return static_cast<std::uint32_t>(v);
    }
    case ValueType::unsigned_: return std::get<std::uint32_t>(payload_);
    case ValueType::bool_: return std::get<bool>(payload_) ? 1u : 0u;
    case ValueType::double_: return doubleToUint(std::get<double>(payload_));
    case ValueType::string: return parseUint(std::get<std::string>(payload_));
    case ValueType::none: break;
  }
  throwUnknownType("toUint", "toUint conversion");
}

double Value::toDouble() const {
  switch (type_) {
    case ValueType::int_: return std::get<std::int32_t>(payload_);
    case ValueType::unsigned_: return std::get<std::uint32_t>(payload_);
    case ValueType::bool_: return std::get<bool>(payload_) ? 1.0 : 0.0;
    case ValueType::double_: return std::get<double>(payload_);
    case ValueType::string: return parseDouble(std::get<std::string>(payload_));
    case ValueType::none: break;
  }
  throwUnknownType("toDouble", "toDouble conversion");
}

bool Value::toBool() const {
  switch (type_) {
    case ValueType::int_: return std::get<std::int32_t>(payload_) != 0;
    case ValueType::unsigned_: return std::get<std::uint32_t>(payload_) != 0;
    case ValueType::bool_: return std::get<bool>(payload_);
    case ValueType::double_: return !(std::fabs(std::get<double>(payload_)) < kEqualityTolerance);
    case ValueType::string: return std::get<std::string>(payload_) == "true";
    case ValueType::none: break;
  }
  throwUnknownType("toBool", "toBool conversion");
}

std::string Value::toString() const {
  switch (type_) {
    case ValueType::int_: return std::to_string(std::get<std::int32_t>(payload_));
    case ValueType::unsigned_: return std::to_string(std::get<std::uint32_t>(payload_));
    case ValueType::bool_: return std::get<bool>(payload_) ? "1" : "0";
    case ValueType::double_: return printFixed(std::get<double>(payload_));
    case ValueType::string: return std::get<std::string>(payload_);
    case ValueType::none: break;
  }
  throwUnknownType("toString", "toString conversion");
}

bool Value::operator==(const Value& other) const {
  if (type_ != other.type_) return false;
  switch (type_) {
    case ValueType::double_:
      return std::fabs(std::get<double>(payload_) - std::get<double>(other.payload_)) < kEqualityTolerance;
    case ValueType::int_:
    case ValueType::unsigned_:
    case ValueType::bool_:
    case ValueType::string: return payload_ == other.payload_;
    case ValueType::none: break;
  }
  throwUnknownType("operator ==", "comparison");
}

}  // namespace orvane::sequencer
