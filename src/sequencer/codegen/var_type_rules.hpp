#pragma once

#include <cstdint>
#include <string>

#include "sequencer/front/eval_results.hpp"  // OperandKind
#include "sequencer/front/var_type.hpp"

namespace orvane::sequencer {

// "bool", "arg" or "vect"; "none" for 0 and any other value.
std::string operandKindToString(OperandKind kind);

// The type of the result of a binary operation on values of the two types, in the caller's
// operand order (the rule is not symmetric: a second operand of type void or var always
// decides). Throws VarTypeException "can't combine variables of type A and B" for a type
// outside the enumeration; values outside it print as "notype".
VarType combineVarTypes(VarType first, VarType second);

// The kind of the result of a binary operation: the other kind when one is none, else arg when
// either is arg, else bool when either is bool, else none (two vect kinds give none). Never
// fails.
OperandKind combineOperandKinds(OperandKind first, OperandKind second);

}  // namespace orvane::sequencer
