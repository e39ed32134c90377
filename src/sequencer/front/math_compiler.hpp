#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvane::sequencer {

// The mathematical functions a program may call on constant arguments (sqrt(2), max(a, b, c)),
// evaluated entirely at compile time. 23 functions take one argument, 5 take a list. The tables
// are fixed at construction, so a MathCompiler may be shared by readers.
class MathCompiler {
 public:
  MathCompiler();

  // True when `name` is a one-argument function and `anyCount` is set or `count` is 1; else
  // true when it is a list function and `anyCount` is set or `count` is at least 1. A
  // one-argument name with another count answers false.
  bool hasFunction(const std::string& name, std::size_t count, bool anyCount) const;

  // The result of `name` over `arguments`. Throws MathCompilerException with the compiler's
  // message for an unknown name (210), a one-argument function given another count (132), a
  // pow not given two (133) and an argument outside the function's domain (131). Arguments
  // are not checked for being finite: NaN passes every domain check and yields NaN.
  double call(const std::string& name, const std::vector<double>& arguments) const;

 private:
  std::map<std::string, std::function<double(double)>> unary_;
  std::map<std::string, std::function<double(const std::vector<double>&)>> lists_;
};

}  // namespace orvane::sequencer
