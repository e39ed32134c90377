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

}  // namespace orvane::sequencer
