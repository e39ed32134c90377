#include "sequencer/front/math_compiler.hpp"

#include <cmath>

#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {

namespace {

constexpr int kInvalidArgument = 131;
constexpr int kSingleArgument = 132;
constexpr int kTwoArguments = 133;
constexpr int kUnknownFunction = 210;
constexpr int kTooFewArguments = 58;

// Wraps `f` with a domain check: `outside` true for an argument the function refuses.
template <class F, class Outside>
std::function<double(double)> checked(const char* name, F f, Outside outside) {
  return [name, f, outside](double x) {
    if (outside(x)) throw MathCompilerException(formatCompilerMessage(kInvalidArgument, name));
    return f(x);
  };
}

bool negative(double x) { return x < 0; }

}  // namespace

MathCompiler::MathCompiler() {
  const auto unary = [](double (*f)(double)) { return std::function<double(double)>(f); };
  unary_.emplace("abs", unary(std::fabs));
  unary_.emplace("acos", checked("acos", unary(std::acos), [](double x) { return x > 1 || x < -1; }));
  unary_.emplace("acosh", checked("acosh", unary(std::acosh), [](double x) { return x < 1; }));
  unary_.emplace("asin", checked("asin", unary(std::asin), [](double x) { return x > 1 || x < -1; }));
  unary_.emplace("asinh", unary(std::asinh));
  unary_.emplace("atan", unary(std::atan));
  unary_.emplace("atanh", checked("atanh", unary(std::atanh), [](double x) { return x >= 1 || x <= -1; }));
  unary_.emplace("cos", unary(std::cos));
  unary_.emplace("cosh", unary(std::cosh));
  unary_.emplace("exp", unary(std::exp));
  unary_.emplace("ln", checked("ln", unary(std::log), negative));
  unary_.emplace("log", checked("log", unary(std::log10), negative));
  // ln(x)/ln(2) rather than log2: the language has always computed it this way, and results
  // differ in the last bit for some arguments.
  unary_.emplace("log2", checked("log2", [](double x) { return std::log(x) / std::log(2.0); }, negative));
  unary_.emplace("log10", checked("log10", unary(std::log10), negative));
  unary_.emplace("sign", [](double x) { return std::copysign(1.0, x); });
  unary_.emplace("sin", unary(std::sin));
  unary_.emplace("sinh", unary(std::sinh));
  unary_.emplace("sqrt", unary(std::sqrt));
  unary_.emplace("tan", unary(std::tan));
  unary_.emplace("tanh", unary(std::tanh));
  unary_.emplace("ceil", unary(std::ceil));
  unary_.emplace("round", unary(std::round));
  unary_.emplace("floor", unary(std::floor));

  const auto sum = [](const std::vector<double>& v) {
    double total = 0.0;
    for (double x : v) total += x;
    return total;
  };
  lists_.emplace("avg", [sum](const std::vector<double>& v) { return sum(v) / static_cast<double>(v.size()); });
  lists_.emplace("max", [](const std::vector<double>& v) {
    double best = v.front();
    for (double x : v) if (x > best) best = x;
    return best;
  });
  lists_.emplace("min", [](const std::vector<double>& v) {
    double best = v.front();
    for (double x : v) if (x < best) best = x;
    return best;
  });
  lists_.emplace("pow", [](const std::vector<double>& v) {
    if (v.size() != 2) throw MathCompilerException(formatCompilerMessage(kTwoArguments, "pow"));
    return std::pow(v[0], v[1]);
  });
  lists_.emplace("sum", sum);
}

bool MathCompiler::hasFunction(const std::string& name, std::size_t count, bool anyCount) const {
  if (unary_.contains(name)) return anyCount || count == 1;
  if (lists_.contains(name)) return anyCount || count >= 1;
  return false;
}

double MathCompiler::call(const std::string& name, const std::vector<double>& arguments) const {
  if (const auto found = unary_.find(name); found != unary_.end()) {
    if (arguments.size() != 1) throw MathCompilerException(formatCompilerMessage(kSingleArgument, name));
    return found->second(arguments.front());
  }
  if (const auto found = lists_.find(name); found != lists_.end()) {
    // max and min of nothing have no answer; the dispatcher never asks, but a caller may.
    if (arguments.empty() && (name == "max" || name == "min")) {
      throw MathCompilerException(formatCompilerMessage(kTooFewArguments, name, 1, 0));
    }
    return found->second(arguments);
  }
  throw MathCompilerException(formatCompilerMessage(kUnknownFunction, name));
}

}  // namespace orvane::sequencer
