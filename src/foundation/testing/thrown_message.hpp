#pragma once

#include <string>

namespace orvane::testing {

// The message of the Exception that f throws, or "(nothing thrown)" when f returns. Anything
// else f throws passes through, so the test fails on it: a check of a message is also a check
// of the exception's type.
template <class Exception, class F>
std::string thrownMessage(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

}  // namespace orvane::testing
