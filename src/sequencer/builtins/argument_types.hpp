#pragma once

#include "sequencer/front/eval_results.hpp"

namespace orvane::sequencer {

// The argument classes the built-ins check their calls against.

// A number known at compile time: a const or a cvar.
inline bool isConstOrCvar(const EvalResultValue& v) {
  return v.varType == VarType::const_ || v.varType == VarType::cvar;
}
// A number, known at compile time or held in a register.
inline bool isNumberArg(const EvalResultValue& v) { return v.varType == VarType::var || isConstOrCvar(v); }

// 2^63, just past the largest 64-bit signed integer: the bound of a double that converts to one.
inline constexpr double kTwoTo63 = 9223372036854775808.0;

}  // namespace orvane::sequencer
