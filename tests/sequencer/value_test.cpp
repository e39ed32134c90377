#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>

#include <clocale>
#include <cmath>
#include <exception>
#include <limits>
#include <sstream>
#include <string>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/value.hpp"

namespace orvane::sequencer {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What a conversion gives: its result written out, or "!" and the failure's text.
template <class F>
std::string outcome(F&& convert) {
  try {
    std::ostringstream out;
    out << convert();
    return out.str();
  } catch (const std::exception& e) {
    return std::string("!") + e.what();
  }
}

struct Case {
  Value value;
  std::string expected;
};

std::string describe(const Value& value) {
  std::ostringstream out;
  out << "type " << static_cast<int>(value.type()) << " ";
  std::visit([&](const auto& payload) { out << payload; }, value.payload());
  return out.str();
}

template <class F>
void expectOutcomes(const std::vector<Case>& cases, F&& convert) {
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.value));
    EXPECT_EQ(outcome([&] { return convert(c.value); }), c.expected);
  }
}

TEST(Value, ToInt) {
  expectOutcomes(
      {
          {Value(-7), "-7"},
          {Value(2147483648u), "-2147483648"},
          {Value(4294967295u), "-1"},
          {Value(true), "1"},
          {Value(false), "0"},
          {Value(2.9), "2"},
          {Value(-2.9), "-2"},
          {Value(-2147483648.5), "-2147483648"},
          {Value(2147483647.9), "2147483647"},
          {Value(2147483648.0), "-2147483648"},
          {Value(3000000000.0), "-1294967296"},
          {Value(4294967295.0), "-1"},
          {Value(-2147483649.0), "!bad numeric conversion: negative overflow"},
          {Value(4294967296.0), "!bad numeric conversion: positive overflow"},
          {Value(kInf), "!bad numeric conversion: positive overflow"},
          {Value(-kInf), "!bad numeric conversion: negative overflow"},
          {Value(kNaN), "!bad numeric conversion: overflow"},
          {Value(" 42x"), "42"},
          {Value("\t-17"), "-17"},
          {Value("12abc"), "12"},
          {Value("-2147483648"), "-2147483648"},
          {Value("x42"), "!invalid stol argument"},
          {Value(""), "!invalid stol argument"},
          {Value("+"), "!invalid stol argument"},
          {Value("3000000000"), "!stol argument out of range"},
          {Value("-2147483649"), "!stol argument out of range"},
          {Value("99999999999999999999999"), "!stol argument out of range"},
          {Value(), "!unknown value type detected in toInt conversion"},
      },
      [](const Value& v) { return v.toInt(); });
}

TEST(Value, ToUint) {
  expectOutcomes(
      {
          {Value(5), "5"},
          {Value(-1), "!bad numeric conversion: negative overflow"},
          {Value(4294967295u), "4294967295"},
          {Value(true), "1"},
          {Value(-0.5), "0"},
          {Value(4294967295.9), "4294967295"},
          {Value(-1.0), "!bad numeric conversion: negative overflow"},
          {Value(4294967296.0), "!bad numeric conversion: positive overflow"},
          {Value(kInf), "!bad numeric conversion: positive overflow"},
          {Value(-kInf), "!bad numeric conversion: negative overflow"},
          {Value(kNaN), "!bad numeric conversion: overflow"},
          {Value("-1"), "4294967295"},
          {Value(" +7 apples"), "7"},
          {Value("4294967295"), "4294967295"},
          {Value("-4294967295"), "1"},
          {Value("4294967296"), "!stoul argument out of range"},
          {Value("-4294967296"), "!stoul argument out of range"},
          {Value("- 1"), "!invalid stoul argument"},
          {Value("u1"), "!invalid stoul argument"},
          {Value(), "!unknown value type detected in toUint conversion"},
      },
      [](const Value& v) { return v.toUint(); });
}

TEST(Value, ToDouble) {
  expectOutcomes(
      {
          {Value(-3), "-3"},
          {Value(4294967295u), "4.29497e+09"},
          {Value(true), "1"},
          {Value(0.25), "0.25"},
          {Value(" 1.5e3x"), "1500"},
          {Value("0x10"), "16"},
          {Value("inf"), "inf"},
          {Value("1e999"), "!stod argument out of range"},
          {Value("."), "!invalid stod argument"},
          {Value(), "!unknown value type detected in toDouble conversion"},
      },
      [](const Value& v) { return v.toDouble(); });
}

TEST(Value, ToBool) {
  expectOutcomes(
      {
          {Value(0), "0"},
          {Value(-3), "1"},
          {Value(0u), "0"},
          {Value(2u), "1"},
          {Value(true), "1"},
          {Value(1e-16), "0"},
          {Value(-1e-16), "0"},
          {Value(1e-15), "1"},
          {Value(kNaN), "1"},
          {Value("true"), "1"},
          {Value("True"), "0"},
          {Value("1"), "0"},
          {Value(), "!unknown value type detected in toBool conversion"},
      },
      [](const Value& v) { return v.toBool(); });
  // The text of true does not read back as true.
  EXPECT_FALSE(Value(Value(true).toString()).toBool());
}

TEST(Value, ToString) {
  expectOutcomes(
      {
          {Value(-12), "-12"},
          {Value(4294967295u), "4294967295"},
          {Value(true), "1"},
          {Value(false), "0"},
          {Value(2.0), "2.000000"},
          {Value(1e-7), "0.000000"},
          {Value(-0.25), "-0.250000"},
          {Value("as is"), "as is"},
          {Value(), "!unknown value type detected in toString conversion"},
      },
      [](const Value& v) { return v.toString(); });
}

TEST(Value, NumberTextIgnoresTheProcessLocale) {
  // A locale whose decimal mark is a comma must not change how numbers are read or written.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr && std::setlocale(LC_NUMERIC, "tr_TR.UTF-8") == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma";
  }
  const std::string written = Value(1.5).toString();
  const double read = Value("2.25").toDouble();
  std::setlocale(LC_NUMERIC, previous.c_str());
  EXPECT_EQ(written, "1.500000");
  EXPECT_EQ(read, 2.25);
}

TEST(Value, EqualityNeedsTheSameTypeAndToleratesTwoToTheMinus52) {
  EXPECT_TRUE(Value(5) == Value(5));
  EXPECT_FALSE(Value(5u) == Value(5));
  EXPECT_FALSE(Value(1) == Value(1.0));
  EXPECT_FALSE(Value(true) == Value(1));
  EXPECT_TRUE(Value(0.1 + 0.2) == Value(0.3));
  EXPECT_TRUE(Value(0.0) == Value(1e-17));
  EXPECT_FALSE(Value(1.0) == Value(1.0 + std::ldexp(1.0, -52)));
  EXPECT_TRUE(Value("ab") == Value("ab"));
  EXPECT_FALSE(Value("ab") == Value("abc"));
  EXPECT_FALSE(Value() == Value(1));
  EXPECT_FALSE(Value(1) == Value());
  EXPECT_THROW((void)(Value() == Value()), ValueException);
}

TEST(Value, TypeFailuresCarryTheConversionAsThrowLocation) {
  for (const auto& [name, convert] : std::vector<std::pair<std::string, std::function<void()>>>{
           {"toInt", [] { Value().toInt(); }},
           {"toUint", [] { Value().toUint(); }},
           {"toDouble", [] { Value().toDouble(); }},
           {"toBool", [] { Value().toBool(); }},
           {"toString", [] { Value().toString(); }},
           {"operator ==", [] { (void)(Value() == Value()); }},
       }) {
    SCOPED_TRACE(name);
    try {
      convert();
      FAIL() << "no exception";
    } catch (const ValueException& e) {
      const auto* function = boost::get_error_info<boost::throw_function>(e);
      ASSERT_NE(function, nullptr);
      EXPECT_EQ(std::string(*function), name);
    }
  }
}

TEST(Value, CopiesAndAssignmentsKeepTypeAndPayload) {
  Value a("text");
  Value b = a;
  a = Value(3);
  EXPECT_EQ(b.type(), ValueType::string);
  EXPECT_EQ(b.toString(), "text");
  EXPECT_EQ(a.type(), ValueType::int_);
  b = a;
  EXPECT_TRUE(b == Value(3));
  EXPECT_EQ(Value().type(), ValueType::none);
}

}  // namespace
}  // namespace orvane::sequencer
