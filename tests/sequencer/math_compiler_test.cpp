#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/math_compiler.hpp"

namespace orvane::sequencer {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Within one unit in the last place of `expected`.
::testing::AssertionResult withinOneUlp(double actual, double expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  if (std::nextafter(expected, kInf) == actual || std::nextafter(expected, -kInf) == actual) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << actual << " is not within 1 ulp of " << expected;
}

class MathCompilerTest : public ::testing::Test {
 protected:
  double call(const std::string& name, std::vector<double> arguments) { return math.call(name, arguments); }
  std::string failure(const std::string& name, std::vector<double> arguments) {
    try {
      math.call(name, arguments);
      return "no failure";
    } catch (const MathCompilerException& e) {
      return e.what();
    }
  }
  MathCompiler math;
};

TEST_F(MathCompilerTest, ExactFunctions) {
  struct Case {
    const char* name;
    std::vector<double> arguments;
    double expected;
  };
  const Case cases[] = {
      {"sqrt", {16}, 4.0},        {"sqrt", {2}, std::sqrt(2.0)}, {"abs", {-2.5}, 2.5},     {"ceil", {1.2}, 2.0},
      {"ceil", {-1.2}, -1.0},     {"floor", {-1.2}, -2.0},       {"floor", {1.8}, 1.0},    {"round", {2.5}, 3.0},
      {"round", {-2.5}, -3.0},    {"round", {2.4}, 2.0},         {"sign", {0.0}, 1.0},     {"sign", {-0.0}, -1.0},
      {"sign", {-3}, -1.0},       {"sign", {7}, 1.0},            {"max", {3, 7, 7, 1}, 7}, {"min", {2}, 2},
      {"min", {4, -1, 3}, -1},    {"sum", {1, 2, 3}, 6},         {"sum", {}, 0.0},         {"avg", {1, 2}, 1.5},
      {"pow", {2, 10}, 1024},     {"log10", {0}, -kInf},         {"ln", {0}, -kInf},       {"exp", {1000}, kInf},
      {"ln", {1}, 0.0},           {"acos", {1}, 0.0},            {"acosh", {1}, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.name, c.arguments), c.expected);
  }
  EXPECT_TRUE(std::isnan(call("sqrt", {-1})));
  EXPECT_TRUE(std::signbit(call("max", {-0.0, 0.0})));
  EXPECT_TRUE(std::isnan(call("max", {kNaN, 5})));
  EXPECT_EQ(call("max", {5, kNaN}), 5);
  EXPECT_EQ(call("min", {5, kNaN}), 5);
}

TEST_F(MathCompilerTest, TranscendentalFunctionsWithinOneUlp) {
  struct Case {
    const char* name;
    double argument;
    double expected;
  };
  // Each name reaches its own function: checked against the C library at points where the
  // functions differ from each other, and at points with exact answers.
  const Case cases[] = {
      {"log", 100, 2.0},          {"log10", 1000, 3.0},       {"log2", 8, 3.0},
      {"ln", std::exp(2.0), 2.0}, {"exp", 0.5, std::exp(0.5)},   {"sin", 0.5, std::sin(0.5)},
      {"cos", 0.5, std::cos(0.5)},   {"tan", 0.5, std::tan(0.5)},   {"asin", 0.5, std::asin(0.5)},
      {"acos", 0.5, std::acos(0.5)}, {"atan", 0.5, std::atan(0.5)}, {"sinh", 0.5, std::sinh(0.5)},
      {"cosh", 0.5, std::cosh(0.5)}, {"tanh", 0.5, std::tanh(0.5)}, {"asinh", 0.5, std::asinh(0.5)},
      {"acosh", 2, std::acosh(2.0)}, {"atanh", 0.5, std::atanh(0.5)}, {"ln", 0.5, std::log(0.5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(withinOneUlp(call(c.name, {c.argument}), c.expected));
  }
  // log2 is ln(x)/ln(2), which is not always the correctly rounded base-2 logarithm.
  EXPECT_EQ(call("log2", {536870912}), std::log(536870912.0) / std::log(2.0));
}

TEST_F(MathCompilerTest, DomainCountAndNameFailures) {
  struct Case {
    const char* name;
    std::vector<double> arguments;
    const char* message;
  };
  const Case cases[] = {
      {"ln", {-1}, "ln: invalid argument"},
      {"log", {-1e-300}, "log: invalid argument"},
      {"log2", {-2}, "log2: invalid argument"},
      {"log10", {-2}, "log10: invalid argument"},
      {"acos", {1.0000001}, "acos: invalid argument"},
      {"asin", {-1.5}, "asin: invalid argument"},
      {"acosh", {0.5}, "acosh: invalid argument"},
      {"atanh", {1}, "atanh: invalid argument"},
      {"atanh", {-1}, "atanh: invalid argument"},
      {"sqrt", {1, 2}, "function 'sqrt' accepts a single argument"},
      {"sin", {}, "function 'sin' accepts a single argument"},
      {"pow", {2}, "function 'pow' accepts exactly two arguments"},
      {"pow", {2, 3, 4}, "function 'pow' accepts exactly two arguments"},
      {"foo", {1}, "calling unknown function 'foo'"},
      {"max", {}, "function 'max' expects at least 1 argument(s), 0 arguments given"},
      {"min", {}, "function 'min' expects at least 1 argument(s), 0 arguments given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure(c.name, c.arguments), c.message);
  }
  // NaN passes every domain check.
  EXPECT_TRUE(std::isnan(call("acos", {kNaN})));
}

TEST_F(MathCompilerTest, HasFunction) {
  struct Case {
    const char* name;
    std::size_t count;
    bool anyCount;
    bool expected;
  };
  const Case cases[] = {
      {"sqrt", 1, false, true}, {"sqrt", 2, false, false}, {"sqrt", 2, true, true}, {"max", 0, false, false},
      {"max", 3, false, true},  {"max", 0, true, true},    {"pow", 1, false, true}, {"foo", 1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.count) + (c.anyCount ? " any" : ""));
    EXPECT_EQ(math.hasFunction(c.name, c.count, c.anyCount), c.expected);
  }
}

}  // namespace
}  // namespace orvane::sequencer
